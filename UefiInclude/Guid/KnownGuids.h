// SPDX-License-Identifier: BSD-2-Clause-Patent
/* Every GUID the asset area driver deals with, one row each. Each user
 * expands the list into what it needs: the driver its GUID objects
 * (AssetAreaCore/Guids.cpp), our other UEFI images theirs
 * (FirmwareSupport/KnownGuids.cpp), the host firmware its constants and readable
 * names (HostFirmware/EfiValues.h), the firmware test application and the
 * dependency expression generator their short names. A GUID added here
 * reaches all of them.
 *
 * ASSET_AREA_KNOWN_GUIDS(X) calls X(Symbol, HostConstant, (Initializer), ShortName):
 *   Symbol       the driver's object (extern EFI_GUID, declared in the GUID's header)
 *   HostConstant the host firmware's constexpr copy, in namespace hostfw
 *   Initializer  the brace initializer macro of the GUID's header, in parentheses; a user
 *                writes ASSET_AREA_GUID_VALUE Initializer (the parentheses keep the
 *                initializer's commas away from every preprocessor, cppcheck's included)
 *   ShortName    the name the firmware test application and the depex generator use */
#ifndef ASSET_AREA_GUID_KNOWN_GUIDS_H_
#define ASSET_AREA_GUID_KNOWN_GUIDS_H_

#include "Guid/ConImageHob.h"
#include "Guid/EventGroups.h"
#include "Guid/HobList.h"
#include "Guid/ReadyToBoot.h"
#include "Protocol/AssetArea.h"
#include "Protocol/AssetDevice.h"
#include "Protocol/PlatformSettings.h"
#include "Protocol/PostErrorLog.h"
#include "Protocol/Smbios.h"

#define ASSET_AREA_GUID_VALUE(...) __VA_ARGS__

/* clang-format off */
#define ASSET_AREA_KNOWN_GUIDS(X)                                                                                     \
  X(gAssetAreaProtocolGuid,        kAssetAreaProtocolGuid,        (ASSET_AREA_PROTOCOL_GUID),        "asset_area")    \
  X(gAssetDeviceProtocolGuid,      kAssetDeviceProtocolGuid,      (ASSET_DEVICE_PROTOCOL_GUID),      "device")        \
  X(gPostErrorLogProtocolGuid,     kPostErrorLogProtocolGuid,     (POST_ERROR_LOG_PROTOCOL_GUID),    "errorlog")      \
  X(gPlatformSettingsProtocolGuid, kPlatformSettingsProtocolGuid, (PLATFORM_SETTINGS_PROTOCOL_GUID), "settings")      \
  X(gEfiSmbiosProtocolGuid,        kSmbiosProtocolGuid,           (EFI_SMBIOS_PROTOCOL_GUID),        "smbios")        \
  X(gConImageHobGuid,              kConImageHobGuid,              (CON_IMAGE_HOB_GUID),              "con_hob")       \
  X(gSerWipeEventGroupGuid,        kSerWipeEventGroupGuid,        (SER_WIPE_EVENT_GROUP_GUID),       "wipe")          \
  X(gEfiEventReadyToBootGuid,      kReadyToBootEventGroupGuid,    (EFI_EVENT_GROUP_READY_TO_BOOT),   "ready_to_boot") \
  X(gEfiHobListGuid,               kHobListGuid,                  (EFI_HOB_LIST_GUID),               "hob_list")
/* clang-format on */

#endif /* ASSET_AREA_GUID_KNOWN_GUIDS_H_ */
