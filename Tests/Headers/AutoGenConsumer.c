// SPDX-License-Identifier: BSD-2-Clause-Patent
/* A module of an EDK2 build that uses the asset area driver, compiled the
 * way that build compiles it: AutoGen.h first, then the package headers,
 * and in the same program the GUID definitions AutoGen.c makes from the
 * package declaration (AssetAreaPkg.dec). */
#include "AutoGenStyle.h"

#include "AssetAreaLayout.h"
#include "Guid/ConImageHob.h"
#include "Guid/EventGroups.h"
#include "Protocol/AssetArea.h"
#include "Protocol/AssetDevice.h"
#include "Protocol/PlatformSettings.h"
#include "Protocol/PostErrorLog.h"
#include "Protocol/PostErrorLogHistory.h"

/* AutoGen.c: one definition of each GUID, not const. */
EFI_GUID gAssetAreaProtocolGuid = ASSET_AREA_PROTOCOL_GUID;
EFI_GUID gAssetDeviceProtocolGuid = ASSET_DEVICE_PROTOCOL_GUID;
EFI_GUID gPostErrorLogProtocolGuid = POST_ERROR_LOG_PROTOCOL_GUID;
EFI_GUID gPostErrorLogHistoryProtocolGuid = POST_ERROR_LOG_HISTORY_PROTOCOL_GUID;
EFI_GUID gPlatformSettingsProtocolGuid = PLATFORM_SETTINGS_PROTOCOL_GUID;
EFI_GUID gConImageHobGuid = CON_IMAGE_HOB_GUID;
EFI_GUID gSerWipeEventGroupGuid = SER_WIPE_EVENT_GROUP_GUID;

/* What the module's code does with them: pass them to boot services. */
typedef EFI_STATUS(EFIAPI *LOCATE_PROTOCOL)(EFI_GUID *Protocol, VOID *Registration,
                                            VOID **Interface);

EFI_STATUS ReadSmbiosPayload(LOCATE_PROTOCOL Locate, const UINT8 **Data, UINTN *Size);
EFI_STATUS ReadSmbiosPayload(LOCATE_PROTOCOL Locate, const UINT8 **Data, UINTN *Size) {
  ASSET_AREA_PROTOCOL *AssetArea = 0;
  const EFI_STATUS Status = Locate(&gAssetAreaProtocolGuid, 0, (VOID **)&AssetArea);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  return AssetArea->GetConRecord(AssetArea, CON_TAG_SMBIOS_OEM, Data, Size);
}
