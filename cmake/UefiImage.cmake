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
# each image as it is built. A source shared by several images appears once
# per image.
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

# add_uefi_image(<target> ENTRY <symbol> SUBSYSTEM <efi_boot_service_driver|efi_application>
#                SOURCES <files...> [INCLUDES <dirs or header targets...>] [DEFINES <defs...>]
#                [DEPENDS <files...>])
# An INCLUDES entry that names a target (AssetAreaUefiHeaders, ...) stands for
# that target's INTERFACE_INCLUDE_DIRECTORIES.
# Produces ${CMAKE_CURRENT_BINARY_DIR}/<target>.efi; the target property UEFI_IMAGE holds its path.
# Every image also gets UefiImageRuntime.cpp (memset and memcpy).
function(add_uefi_image TARGET)
  cmake_parse_arguments(U "" "ENTRY;SUBSYSTEM" "SOURCES;INCLUDES;DEFINES;DEPENDS" ${ARGN})
  set(objects)
  set(include_flags)
  foreach(dir IN LISTS U_INCLUDES)
    if(TARGET "${dir}")
      get_target_property(dirs "${dir}" INTERFACE_INCLUDE_DIRECTORIES)
      foreach(sub IN LISTS dirs)
        list(APPEND include_flags "-I${sub}")
      endforeach()
    else()
      list(APPEND include_flags "-I${dir}")
    endif()
  endforeach()
  set(define_flags)
  foreach(def IN LISTS U_DEFINES)
    list(APPEND define_flags "-D${def}")
  endforeach()
  set(objdir "${CMAKE_CURRENT_BINARY_DIR}/${TARGET}.uefi-obj")
  file(MAKE_DIRECTORY "${objdir}")
  foreach(src IN LISTS U_SOURCES ITEMS "${ASSET_AREA_UEFI_RUNTIME_SOURCE}")
    get_filename_component(abs "${src}" ABSOLUTE)
    get_filename_component(stem "${src}" NAME_WE)
    get_filename_component(dir "${abs}" DIRECTORY)
    get_filename_component(dir "${dir}" NAME)
    # Named after folder and file: two folders may both have a Guids.cpp.
    set(obj "${objdir}/${dir}-${stem}.obj")
    set(command "${UEFI_CLANG}" ${UEFI_CXX_FLAGS} ${include_flags} ${define_flags}
                -MD -MF "${obj}.d" -c "${abs}" -o "${obj}")
    _asset_area_record_uefi_compile("${objdir}" "${abs}" "${obj}" ${command})
    add_custom_command(
      OUTPUT "${obj}"
      COMMAND ${command}
      DEPENDS "${abs}" ${U_DEPENDS}
      DEPFILE "${obj}.d"
      WORKING_DIRECTORY "${objdir}"
      COMMENT "UEFI compile ${stem}"
      VERBATIM)
    list(APPEND objects "${obj}")
  endforeach()
  set(image "${CMAKE_CURRENT_BINARY_DIR}/${TARGET}.efi")
  add_custom_command(
    OUTPUT "${image}"
    COMMAND "${UEFI_LLD_LINK}" /nologo /nodefaultlib /entry:${U_ENTRY} /subsystem:${U_SUBSYSTEM}
            /machine:x64 /opt:ref /opt:icf /debug:none "/out:${image}" ${objects}
    DEPENDS ${objects}
    COMMENT "UEFI link ${TARGET}.efi"
    VERBATIM)
  add_custom_target(${TARGET} ALL DEPENDS "${image}")
  # The sources and includes too: a test builds a broken copy of an image from them.
  set_target_properties(${TARGET} PROPERTIES UEFI_IMAGE "${image}" UEFI_OBJECT_DIR "${objdir}"
                                             UEFI_SOURCES "${U_SOURCES}" UEFI_INCLUDES "${U_INCLUDES}")
endfunction()
