# SPDX-License-Identifier: BSD-2-Clause-Patent
# add_uefi_depex(<uefi image target> <service or GUID>...)
# add_uefi_depex(<uefi image target> BEFORE <file GUID>)
# Writes <target>.depex beside the target's .efi with AssetAreaFfsGen depex
# (Tools/ffs): PUSH for each service in the given order (device, errorlog,
# settings, smbios, or a GUID in registry form), AND between them, END.
# With BEFORE: BEFORE <file GUID> END, which has the dispatcher start the
# target right before the driver of that firmware file name.
# Target property UEFI_DEPEX holds its path (add_firmware_file's default).
function(add_uefi_depex TARGET)
  if(ARGC LESS 2)
    message(FATAL_ERROR "add_uefi_depex(${TARGET}): at least one service is needed")
  endif()
  set(generator_args ${ARGN})
  if(ARGV1 STREQUAL "BEFORE")
    if(NOT ARGC EQUAL 3)
      message(FATAL_ERROR "add_uefi_depex(${TARGET} BEFORE <file GUID>): one GUID, nothing else")
    endif()
    set(generator_args --before ${ARGV2})
  endif()
  get_target_property(image ${TARGET} UEFI_IMAGE)
  get_filename_component(dir "${image}" DIRECTORY)
  set(depex "${dir}/${TARGET}.depex")
  list(JOIN ARGN " " services)
  add_custom_command(
    OUTPUT "${depex}"
    COMMAND AssetAreaFfsGen depex --output "${depex}" ${generator_args}
    DEPENDS AssetAreaFfsGen
    COMMENT "Dependency expression ${TARGET}.depex (${services})"
    VERBATIM)
  add_custom_target(${TARGET}Depex ALL DEPENDS "${depex}")
  add_dependencies(${TARGET} ${TARGET}Depex)
  set_target_properties(${TARGET} PROPERTIES UEFI_DEPEX "${depex}")
endfunction()

# add_firmware_file(<uefi image target> NAME_GUID <guid>
#                   [DEPEX <file>] [UI <name>] [VERSION <text>] [BUILD_NUMBER <n>]
#                   [NO_DATA_CHECKSUM] [INF]
#                   [PACKAGES <dec>...] [PROTOCOLS <entry>...] [GUIDS <entry>...])
# Writes <target>.ffs beside the target's .efi: a PI firmware file of type
# EFI_FV_FILETYPE_DRIVER named NAME_GUID, holding, in this order, the DXE
# dependency expression (DEPEX, default: the target's UEFI_DEPEX property,
# if any), the PE32 image, a user-interface section (UI, default: the target
# name) and a version section (VERSION, default: the project version;
# BUILD_NUMBER, default 0). The file checksum covers the data unless
# NO_DATA_CHECKSUM. With INF it also writes <target>.inf, the binary module
# description a platform build takes (cmake/BinaryModule.inf.in), with
# PACKAGES as its [Packages] and PROTOCOLS and GUIDS as its [Protocols] and
# [Guids]: each entry NAME|USAGE or NAME|USAGE|KIND (gFooGuid|CONSUMES|Event)
# becomes the line "NAME ## USAGE [## KIND]".
# Target properties: UEFI_FFS, UEFI_INF, UEFI_FILE_GUID, UEFI_INF_USES (the
# .inf's [Packages], [Protocols] and [Guids] text, for another .inf of the
# same module), UEFI_FFS_UI,
# UEFI_FFS_VERSION, UEFI_FFS_DEPEX; the global property
# ASSET_AREA_FIRMWARE_FILE_TARGETS lists every such target.
function(add_firmware_file TARGET)
  cmake_parse_arguments(F "NO_DATA_CHECKSUM;INF" "NAME_GUID;DEPEX;UI;VERSION;BUILD_NUMBER"
                        "PACKAGES;PROTOCOLS;GUIDS" ${ARGN})
  # CMake regular expressions have no {n}: build 8-4-4-4-12 hex digits.
  string(REPEAT "[0-9A-Fa-f]" 4 hex4)
  if(NOT F_NAME_GUID MATCHES "^${hex4}${hex4}-${hex4}-${hex4}-${hex4}-${hex4}${hex4}${hex4}$")
    message(FATAL_ERROR "add_firmware_file(${TARGET}): NAME_GUID must be a GUID in registry form")
  endif()
  string(TOUPPER "${F_NAME_GUID}" F_NAME_GUID)
  if(NOT DEFINED F_DEPEX)
    get_target_property(F_DEPEX ${TARGET} UEFI_DEPEX)
    if(NOT F_DEPEX)
      set(F_DEPEX "")
    endif()
  endif()
  if(NOT DEFINED F_UI)
    set(F_UI "${TARGET}")
  endif()
  if(NOT DEFINED F_VERSION)
    set(F_VERSION "${PROJECT_VERSION}")
  endif()
  if(NOT DEFINED F_BUILD_NUMBER)
    set(F_BUILD_NUMBER 0)
  endif()

  get_target_property(image ${TARGET} UEFI_IMAGE)
  get_filename_component(dir "${image}" DIRECTORY)
  get_filename_component(image_name "${image}" NAME)
  set(ffs "${dir}/${TARGET}.ffs")
  set(args --name "${F_NAME_GUID}" --type driver --pe32 "${image}" --ui "${F_UI}"
           --version "${F_VERSION}" --build-number "${F_BUILD_NUMBER}" -o "${ffs}")
  set(depends AssetAreaFfsGen "${image}")
  set(depex_name "")
  if(F_DEPEX)
    list(APPEND args --depex "${F_DEPEX}")
    list(APPEND depends "${F_DEPEX}")
    get_filename_component(depex_name "${F_DEPEX}" NAME)
  endif()
  if(F_NO_DATA_CHECKSUM)
    list(APPEND args --no-data-checksum)
  endif()
  add_custom_command(
    OUTPUT "${ffs}"
    COMMAND AssetAreaFfsGen file ${args}
    DEPENDS ${depends}
    COMMENT "Firmware file ${TARGET}.ffs"
    VERBATIM)
  add_custom_target(${TARGET}Ffs ALL DEPENDS "${ffs}")
  set_target_properties(${TARGET} PROPERTIES UEFI_FFS "${ffs}" UEFI_FILE_GUID "${F_NAME_GUID}"
                        UEFI_FFS_UI "${F_UI}" UEFI_FFS_VERSION "${F_VERSION}"
                        UEFI_FFS_DEPEX "${F_DEPEX}")
  # Every firmware file of the tree, for the tests that check them all.
  set_property(GLOBAL APPEND PROPERTY ASSET_AREA_FIRMWARE_FILE_TARGETS ${TARGET})

  if(F_INF)
    set(INF_BASE_NAME "${TARGET}")
    set(INF_FILE_GUID "${F_NAME_GUID}")
    set(INF_VERSION_STRING "${F_VERSION}")
    set(INF_PE32 "${image_name}")
    if(depex_name)
      set(INF_DEPEX_LINE "  DXE_DEPEX|${depex_name}|*")
      set(INF_CONTENTS "image and its dependency expression")
    else()
      set(INF_DEPEX_LINE "")
      set(INF_CONTENTS "image (no dependency expression: it waits for all architectural protocols)")
    endif()
    set(INF_USES "")
    if(F_PACKAGES)
      string(APPEND INF_USES "\n[Packages]\n")
      foreach(package IN LISTS F_PACKAGES)
        string(APPEND INF_USES "  ${package}\n")
      endforeach()
    endif()
    foreach(section Protocols Guids)
      string(TOUPPER "${section}" key)
      if(NOT F_${key})
        continue()
      endif()
      string(APPEND INF_USES "\n[${section}]\n")
      foreach(entry IN LISTS F_${key})
        string(REPLACE "|" ";" fields "${entry}")
        list(LENGTH fields count)
        if(count LESS 2 OR count GREATER 3)
          message(FATAL_ERROR "add_firmware_file(${TARGET}): ${key} entry '${entry}' is not NAME|USAGE[|KIND]")
        endif()
        list(GET fields 0 name)
        list(GET fields 1 usage)
        string(LENGTH "${name}" length)
        math(EXPR pad "32 - ${length}")
        if(pad LESS 1)
          set(pad 1)
        endif()
        string(REPEAT " " ${pad} spaces)
        string(APPEND INF_USES "  ${name}${spaces}## ${usage}")
        if(count EQUAL 3)
          list(GET fields 2 kind)
          string(APPEND INF_USES " ## ${kind}")
        endif()
        string(APPEND INF_USES "\n")
      endforeach()
    endforeach()
    set(inf "${dir}/${TARGET}.inf")
    configure_file("${ASSET_AREA_FIRMWARE_FILE_DIR}/BinaryModule.inf.in" "${inf}" @ONLY)
    set_target_properties(${TARGET} PROPERTIES UEFI_INF "${inf}" UEFI_INF_USES "${INF_USES}")
  endif()
endfunction()
set(ASSET_AREA_FIRMWARE_FILE_DIR "${CMAKE_CURRENT_LIST_DIR}")
