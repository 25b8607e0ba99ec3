# SPDX-License-Identifier: BSD-2-Clause-Patent
# Builds x86-64 UEFI PE32+ images with clang and lld-link, next to the host
# build in the same tree. Each source is compiled by a custom command so the
# host toolchain (g++ or clang for Linux) is never involved.

find_program(UEFI_CLANG NAMES clang++-14 clang++ REQUIRED)
find_program(UEFI_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)
set(ASSET_AREA_UEFI_RUNTIME_SOURCE "${CMAKE_CURRENT_LIST_DIR}/UefiImageRuntime.cpp")

set(UEFI_CXX_FLAGS
    --target=x86_64-unknown-windows -std=c++20 -Oz
    -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -mno-red-zone -fno-stack-protector -nostdlibinc -mno-stack-arg-probe
    -fno-asynchronous-unwind-tables -fshort-wchar
    -Wall -Wextra ${ASSET_AREA_WERROR_FLAG} -Wglobal-constructors -Wexit-time-destructors
    ${ASSET_AREA_FIRMWARE_WARNINGS}
    -fstack-usage)

# The UEFI build's compile database: ${CMAKE_BINARY_DIR}/uefi/compile_commands.json
# holds the exact command of every source of every UEFI image, written when
# the configure step ends, so clang-tidy (clang-tidy -p <build>/uefi) checks
# each image as it is built. An object several images share (below) appears
# once.
set_property(GLOBAL PROPERTY ASSET_AREA_UEFI_COMPILE_COMMANDS "")

function(_asset_area_json_string OUT VALUE)
  string(REPLACE "\\" "\\\\" VALUE "${VALUE}")
  string(REPLACE "\"" "\\\"" VALUE "${VALUE}")
  set(${OUT} "\"${VALUE}\"" PARENT_SCOPE)
endfunction()

function(_asset_area_record_uefi_compile DIRECTORY FILE OUTPUT)
  set(arguments)
  foreach(argument IN LISTS ARGN)
    _asset_area_json_string(quoted "${argument}")
    list(APPEND arguments "${quoted}")
  endforeach()
  list(JOIN arguments ", " arguments)
  _asset_area_json_string(directory "${DIRECTORY}")
  _asset_area_json_string(file "${FILE}")
  _asset_area_json_string(output "${OUTPUT}")
  set_property(GLOBAL APPEND_STRING PROPERTY ASSET_AREA_UEFI_COMPILE_COMMANDS
    "  {\"directory\": ${directory}, \"file\": ${file}, \"output\": ${output},\n   \"arguments\": [${arguments}]},\n")
endfunction()

function(_asset_area_write_uefi_compile_commands)
  get_property(entries GLOBAL PROPERTY ASSET_AREA_UEFI_COMPILE_COMMANDS)
  string(REGEX REPLACE ",\n$" "\n" entries "${entries}")
  file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/uefi/compile_commands.json"
       CONTENT "[\n${entries}]\n" @ONLY)
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _asset_area_write_uefi_compile_commands)

# One object per source and compile command in the tree: an image whose
# source compiles with the very flags, includes and defines another image
# already compiles it with links that image's object instead of compiling it
# again (the platform ports' broken copies share all but their fault's
# source with the port; the firmware support sources serve every image that
# lists them). Such an object stays in the directory of the image that
# compiles it first, or of its source group (add_uefi_source_group).
#
# add_uefi_source_group(<name> INCLUDES <dirs or header targets...> SOURCES <files...>)
# These sources compile with these includes in whichever image lists them,
# not with the image's, so that one object (in <build>/uefi/<name>.uefi-obj)
# serves every image. Only for sources that need nothing of the images'
# own include directories.
function(add_uefi_source_group NAME)
  cmake_parse_arguments(G "" "" "INCLUDES;SOURCES" ${ARGN})
  foreach(src IN LISTS G_SOURCES)
    get_filename_component(abs "${src}" ABSOLUTE)
    set_property(GLOBAL PROPERTY "ASSET_AREA_UEFI_SOURCE_GROUP:${abs}" "${NAME}")
    set_property(GLOBAL PROPERTY "ASSET_AREA_UEFI_SOURCE_INCLUDES:${abs}" "${G_INCLUDES}")
  endforeach()
endfunction()

function(_asset_area_uefi_include_flags OUT)
  set(flags)
  foreach(dir IN LISTS ARGN)
    if(TARGET "${dir}")
      get_target_property(dirs "${dir}" INTERFACE_INCLUDE_DIRECTORIES)
      foreach(sub IN LISTS dirs)
        list(APPEND flags "-I${sub}")
      endforeach()
    else()
      list(APPEND flags "-I${dir}")
    endif()
  endforeach()
  set(${OUT} "${flags}" PARENT_SCOPE)
endfunction()

# add_uefi_image(<target> ENTRY <symbol> SUBSYSTEM <efi_boot_service_driver|efi_application>
#                SOURCES <files...> [INCLUDES <dirs or header targets...>] [DEFINES <defs...>]
#                [DEFINES_FOR <files...>] [DEPENDS <files...>])
# An INCLUDES entry that names a target (AssetAreaUefiHeaders, ...) stands for
# that target's INTERFACE_INCLUDE_DIRECTORIES.
# DEFINES apply to every source, or with DEFINES_FOR only to those sources
# (the others then compile as in an image without the defines, and may share
# that image's objects).
# Produces ${CMAKE_CURRENT_BINARY_DIR}/<target>.efi; the target property UEFI_IMAGE holds its path,
# UEFI_OBJECTS its objects in link order, UEFI_OBJECT_DIR the directory of the objects it compiles
# itself (<target>.uefi-obj).
# Every image also gets UefiImageRuntime.cpp (memset and memcpy).
function(add_uefi_image TARGET)
  cmake_parse_arguments(U "" "ENTRY;SUBSYSTEM" "SOURCES;INCLUDES;DEFINES;DEFINES_FOR;DEPENDS" ${ARGN})
  _asset_area_uefi_include_flags(image_include_flags ${U_INCLUDES})
  set(define_flags)
  foreach(def IN LISTS U_DEFINES)
    list(APPEND define_flags "-D${def}")
  endforeach()
  set(defined_sources)
  foreach(src IN LISTS U_DEFINES_FOR)
    get_filename_component(abs "${src}" ABSOLUTE)
    list(APPEND defined_sources "${abs}")
  endforeach()
  set(objects)
  set(own_objects)
  set(object_owners)
  set(objdir "${CMAKE_CURRENT_BINARY_DIR}/${TARGET}.uefi-obj")
  file(MAKE_DIRECTORY "${objdir}")
  foreach(src IN LISTS U_SOURCES ITEMS "${ASSET_AREA_UEFI_RUNTIME_SOURCE}")
    get_filename_component(abs "${src}" ABSOLUTE)
    get_filename_component(stem "${src}" NAME_WE)
    get_filename_component(dir "${abs}" DIRECTORY)
    get_filename_component(dir "${dir}" NAME)
    set(include_flags "${image_include_flags}")
    set(source_objdir "${objdir}")
    get_property(group GLOBAL PROPERTY "ASSET_AREA_UEFI_SOURCE_GROUP:${abs}")
    if(group)
      get_property(group_includes GLOBAL PROPERTY "ASSET_AREA_UEFI_SOURCE_INCLUDES:${abs}")
      _asset_area_uefi_include_flags(include_flags ${group_includes})
    endif()
    set(source_define_flags "${define_flags}")
    if(defined_sources AND NOT abs IN_LIST defined_sources)
      set(source_define_flags)
    endif()
    if(group AND NOT source_define_flags)
      set(source_objdir "${CMAKE_BINARY_DIR}/uefi/${group}.uefi-obj")
    endif()
    # The object's key: everything its compile depends on but the output.
    string(SHA1 key "${abs};${UEFI_CLANG};${UEFI_CXX_FLAGS};${include_flags};${source_define_flags};${U_DEPENDS}")
    get_property(shared GLOBAL PROPERTY "ASSET_AREA_UEFI_OBJECT:${key}")
    if(shared)
      list(GET shared 0 obj)
      list(GET shared 1 owner)
      list(APPEND objects "${obj}")
      list(APPEND object_owners "${owner}")
      continue()
    endif()
    file(MAKE_DIRECTORY "${source_objdir}")
    # Named after folder and file: two folders may both have a Guids.cpp.
    set(obj "${source_objdir}/${dir}-${stem}.obj")
    set(command "${UEFI_CLANG}" ${UEFI_CXX_FLAGS} ${include_flags} ${source_define_flags}
                -MD -MF "${obj}.d" -c "${abs}" -o "${obj}")
    _asset_area_record_uefi_compile("${source_objdir}" "${abs}" "${obj}" ${command})
    add_custom_command(
      OUTPUT "${obj}"
      COMMAND ${command}
      DEPENDS "${abs}" ${U_DEPENDS}
      DEPFILE "${obj}.d"
      WORKING_DIRECTORY "${source_objdir}"
      COMMENT "UEFI compile ${stem}"
      VERBATIM)
    set_property(GLOBAL PROPERTY "ASSET_AREA_UEFI_OBJECT:${key}" "${obj};${TARGET}UefiObjects")
    list(APPEND objects "${obj}")
    list(APPEND own_objects "${obj}")
  endforeach()
  # The objects this image compiles, in a target of their own that depends
  # on nothing: an image that shares them waits for their compiles alone,
  # not for whatever else this image's target needs (its dependency
  # expression's tool).
  add_custom_target(${TARGET}UefiObjects DEPENDS ${own_objects})
  set(image "${CMAKE_CURRENT_BINARY_DIR}/${TARGET}.efi")
  add_custom_command(
    OUTPUT "${image}"
    COMMAND "${UEFI_LLD_LINK}" /nologo /nodefaultlib /entry:${U_ENTRY} /subsystem:${U_SUBSYSTEM}
            /machine:x64 /opt:ref /opt:icf /debug:none "/out:${image}" ${objects}
    DEPENDS ${objects}
    COMMENT "UEFI link ${TARGET}.efi"
    VERBATIM)
  add_custom_target(${TARGET} ALL DEPENDS "${image}")
  add_dependencies(${TARGET} ${TARGET}UefiObjects)
  list(REMOVE_DUPLICATES object_owners)
  if(object_owners)
    add_dependencies(${TARGET} ${object_owners})
  endif()
  # The sources and includes too: a test builds a broken copy of an image from them.
  set_target_properties(${TARGET} PROPERTIES UEFI_IMAGE "${image}" UEFI_OBJECT_DIR "${objdir}"
                                             UEFI_OBJECTS "${objects}"
                                             UEFI_SOURCES "${U_SOURCES}" UEFI_INCLUDES "${U_INCLUDES}")
endfunction()
