# SPDX-License-Identifier: BSD-2-Clause-Patent
# What integrators get from `cmake --install`: the driver image, its
# dependency expression, the firmware file, the binary module description
# and the boundary headers (component AssetAreaDxe).
include(GNUInstallDirs)
set(ASSET_AREA_INSTALL_IMAGE_DIR "${CMAKE_INSTALL_DATADIR}/AssetAreaDxe" CACHE STRING
    "Where AssetAreaDxe.efi, .depex, .ffs and .inf are installed, relative to the prefix")
set(ASSET_AREA_INSTALL_INCLUDE_DIR "${CMAKE_INSTALL_INCLUDEDIR}/AssetArea" CACHE STRING
    "Where the Include/ headers are installed, relative to the prefix")

get_target_property(_asset_area_install_image AssetAreaDxe UEFI_IMAGE)
set(_asset_area_install_files "${_asset_area_install_image}")
foreach(_property UEFI_DEPEX UEFI_FFS UEFI_INF)
  get_target_property(_asset_area_install_file AssetAreaDxe ${_property})
  if(_asset_area_install_file)
    list(APPEND _asset_area_install_files "${_asset_area_install_file}")
  endif()
endforeach()
# The package declaration, for the GUID names the .inf lists.
list(APPEND _asset_area_install_files "${PROJECT_SOURCE_DIR}/AssetAreaPkg.dec")
install(FILES ${_asset_area_install_files}
        DESTINATION "${ASSET_AREA_INSTALL_IMAGE_DIR}"
        COMPONENT AssetAreaDxe)
asset_area_install_needs(AssetAreaDxe AssetAreaDxe=${_asset_area_install_image}
                         AssetAreaDxeDepex=$<TARGET_PROPERTY:AssetAreaDxe,UEFI_DEPEX>
                         AssetAreaDxeFfs=$<TARGET_PROPERTY:AssetAreaDxe,UEFI_FFS>)
install(DIRECTORY "${ASSET_AREA_INCLUDE_DIR}/"
        DESTINATION "${ASSET_AREA_INSTALL_INCLUDE_DIR}"
        COMPONENT AssetAreaDxe
        FILES_MATCHING PATTERN "*.h")
asset_area_install_license(AssetAreaDxe)
