// The GUIDs the driver uses, one definition each.
#include "Guid/ConImageHob.h"
#include "Guid/EventGroups.h"
#include "Guid/HobList.h"
#include "Guid/ReadyToBoot.h"
#include "Protocol/AssetArea.h"
#include "Protocol/AssetDevice.h"
#include "Protocol/PlatformSettings.h"
#include "Protocol/PostErrorLog.h"
#include "Protocol/Smbios.h"

extern "C" {
constinit const EFI_GUID gAssetAreaProtocolGuid = ASSET_AREA_PROTOCOL_GUID;
constinit const EFI_GUID gAssetDeviceProtocolGuid = ASSET_DEVICE_PROTOCOL_GUID;
constinit const EFI_GUID gPostErrorLogProtocolGuid = POST_ERROR_LOG_PROTOCOL_GUID;
constinit const EFI_GUID gPlatformSettingsProtocolGuid = PLATFORM_SETTINGS_PROTOCOL_GUID;
constinit const EFI_GUID gConImageHobGuid = CON_IMAGE_HOB_GUID;
constinit const EFI_GUID gSerWipeEventGroupGuid = SER_WIPE_EVENT_GROUP_GUID;
constinit const EFI_GUID gEfiHobListGuid = EFI_HOB_LIST_GUID;
constinit const EFI_GUID gEfiSmbiosProtocolGuid = EFI_SMBIOS_PROTOCOL_GUID;
constinit const EFI_GUID gEfiEventReadyToBootGuid = EFI_EVENT_GROUP_READY_TO_BOOT;
}
