# SPDX-License-Identifier: BSD-2-Clause-Patent
# The driver's DXE dependency expression, AssetAreaDxe.depex, written beside
# AssetAreaDxe.efi by the firmware-layout tool (Tools/ffs, AssetAreaFfsGen
# depex) from the GUIDs in Include/. A DXE
# dispatcher starts the driver only once every service named here exists.
# The asset device and the error log are required (without them the driver
# does nothing); settings and SMBIOS are optional for the driver, so each can
# be left out for a platform that lacks the service.
option(ASSET_AREA_DEPEX_SETTINGS
       "Make the dispatcher wait for the platform settings service" ON)
option(ASSET_AREA_DEPEX_SMBIOS "Make the dispatcher wait for the SMBIOS protocol" ON)

set(ASSET_AREA_DEPEX_SERVICES device errorlog)
if(ASSET_AREA_DEPEX_SETTINGS)
  list(APPEND ASSET_AREA_DEPEX_SERVICES settings)
endif()
if(ASSET_AREA_DEPEX_SMBIOS)
  list(APPEND ASSET_AREA_DEPEX_SERVICES smbios)
endif()
set(ASSET_AREA_DEPEX_SERVICES ${ASSET_AREA_DEPEX_SERVICES} CACHE INTERNAL
    "Services in AssetAreaDxe.depex, in order")

add_uefi_depex(AssetAreaDxe ${ASSET_AREA_DEPEX_SERVICES})
