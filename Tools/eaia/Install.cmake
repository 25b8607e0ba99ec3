# The installed tool (component eaia): bin/eaia, the host build of the driver
# for `--image host` and the samples. An installed eaia finds these and the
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
install(TARGETS AssetAreaDxeHost LIBRARY DESTINATION "${ASSET_AREA_INSTALL_HOST_DRIVER_DIR}"
        COMPONENT eaia)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/samples/" DESTINATION "${ASSET_AREA_INSTALL_SAMPLES_DIR}"
        COMPONENT eaia FILES_MATCHING PATTERN "*.bin" PATTERN "*.json")
