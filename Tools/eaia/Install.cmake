# SPDX-License-Identifier: BSD-2-Clause-Patent
# The installed tool (component eaia): bin/eaia, the host build of the driver
# for `--image host`, the driver image its default boot runs (also in the
# component AssetAreaDxe) and the samples, so this component alone gives a
# tool whose every default works. An installed eaia finds these and the
# installed AssetAreaDxe.efi relative to its own directory, so it works from
# any copy of the prefix and never reads the build tree.
include(GNUInstallDirs)
set(ASSET_AREA_INSTALL_HOST_DRIVER_DIR "${CMAKE_INSTALL_LIBDIR}/AssetAreaDxe" CACHE STRING
    "Where the host build of the driver (AssetAreaDxe.so) is installed, relative to the prefix")
set(ASSET_AREA_INSTALL_SAMPLES_DIR "${CMAKE_INSTALL_DATADIR}/AssetAreaDxe/samples" CACHE STRING
    "Where the sample EAIA images and scenarios are installed, relative to the prefix")

foreach(_dir ASSET_AREA_INSTALL_IMAGE_DIR ASSET_AREA_INSTALL_HOST_DRIVER_DIR
             ASSET_AREA_INSTALL_SAMPLES_DIR CMAKE_INSTALL_BINDIR)
  if(IS_ABSOLUTE "${${_dir}}")
    message(FATAL_ERROR "${_dir} must be relative to the install prefix; got ${${_dir}}")
  endif()
endforeach()
get_target_property(_eaia_efi_path AssetAreaDxe UEFI_IMAGE)
get_filename_component(_eaia_efi_name "${_eaia_efi_path}" NAME)
file(RELATIVE_PATH _eaia_to_image "/${CMAKE_INSTALL_BINDIR}" "/${ASSET_AREA_INSTALL_IMAGE_DIR}")
file(RELATIVE_PATH _eaia_to_host "/${CMAKE_INSTALL_BINDIR}" "/${ASSET_AREA_INSTALL_HOST_DRIVER_DIR}")
file(RELATIVE_PATH _eaia_to_samples "/${CMAKE_INSTALL_BINDIR}" "/${ASSET_AREA_INSTALL_SAMPLES_DIR}")

target_compile_definitions(EaiaToolLib PRIVATE
    EAIA_VERSION="${PROJECT_VERSION}"
    EAIA_BUILD_EXECUTABLE="$<TARGET_FILE:eaia>"
    EAIA_INSTALLED_DRIVER_EFI="${_eaia_to_image}/${_eaia_efi_name}"
    EAIA_INSTALLED_DRIVER_HOST="${_eaia_to_host}/$<TARGET_FILE_NAME:AssetAreaDxeHost>"
    EAIA_INSTALLED_SAMPLES_DIR="${_eaia_to_samples}")

install(TARGETS eaia RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT eaia)
# Installed stripped: the debug information (most of the file in a tree with
# line tables) goes to lib/debug/<bindir>/eaia.debug, found by gdb through
# the executable's .gnu_debuglink.
if(CMAKE_OBJCOPY AND CMAKE_STRIP)
  install(CODE "
    set(_eaia \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/eaia\")
    set(_debug_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/debug/${CMAKE_INSTALL_BINDIR}\")
    file(MAKE_DIRECTORY \"\${_debug_dir}\")
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \"\${_eaia}\" \"\${_debug_dir}/eaia.debug\"
                    COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --strip-unneeded \"\${_eaia}\"
                    COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" \"--add-gnu-debuglink=\${_debug_dir}/eaia.debug\" \"\${_eaia}\"
                    COMMAND_ERROR_IS_FATAL ANY)
  " COMPONENT eaia)
endif()
install(TARGETS AssetAreaDxeHost LIBRARY DESTINATION "${ASSET_AREA_INSTALL_HOST_DRIVER_DIR}"
        COMPONENT eaia)
install(FILES "${_eaia_efi_path}" DESTINATION "${ASSET_AREA_INSTALL_IMAGE_DIR}" COMPONENT eaia)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/samples/" DESTINATION "${ASSET_AREA_INSTALL_SAMPLES_DIR}"
        COMPONENT eaia FILES_MATCHING PATTERN "*.bin" PATTERN "*.json")
asset_area_install_license(eaia)

# Man pages (eaia(1) and eaia-COMMAND(1)) and the bash completion, made from
# the built tool's --help, the text docs/eaia-commands.md holds.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(_eaia_man_dir "${CMAKE_CURRENT_BINARY_DIR}/man")
set(_eaia_completion "${CMAKE_CURRENT_BINARY_DIR}/completion/eaia")
add_custom_command(
  OUTPUT "${_eaia_man_dir}/eaia.1" "${_eaia_completion}"
  COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/scripts/eaia-man-completion.py"
          "$<TARGET_FILE:eaia>" "${PROJECT_VERSION}" "${PROJECT_SOURCE_DIR}" "${_eaia_man_dir}"
          "${_eaia_completion}"
  DEPENDS eaia "${PROJECT_SOURCE_DIR}/scripts/eaia-man-completion.py"
  COMMENT "eaia man pages and bash completion from its --help")
add_custom_target(EaiaManPages ALL DEPENDS "${_eaia_man_dir}/eaia.1" "${_eaia_completion}")
install(DIRECTORY "${_eaia_man_dir}/" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT eaia
        FILES_MATCHING PATTERN "*.1")
install(FILES "${_eaia_completion}" DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
        COMPONENT eaia)
asset_area_install_needs(eaia eaia=$<TARGET_FILE:eaia> AssetAreaDxeHost=$<TARGET_FILE:AssetAreaDxeHost>
                         AssetAreaDxe=${_eaia_efi_path} EaiaManPages=${_eaia_man_dir}/eaia.1
                         EaiaManPages=${_eaia_completion})
