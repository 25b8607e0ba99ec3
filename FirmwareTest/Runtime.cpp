// What a freestanding image needs besides its own code: the two C library
// routines the compiler may call on its own, and the GUIDs the application
// uses (the driver has its own copies; the two images share nothing).
#include "Guid/ConImageHob.h"
#include "Guid/EventGroups.h"
#include "Guid/HobList.h"
#include "Protocol/AssetArea.h"
#include "Protocol/AssetDevice.h"
#include "Protocol/PlatformSettings.h"
#include "Protocol/PostErrorLog.h"
#include "Protocol/Smbios.h"

extern "C" {

void *memset(void *Destination, int Value, size_t Count) {
  volatile UINT8 *Bytes = static_cast<volatile UINT8 *>(Destination);
  while (Count-- != 0) {
    *Bytes++ = static_cast<UINT8>(Value);
  }
  return Destination;
}

void *memcpy(void *Destination, const void *Source, size_t Count) {
  volatile UINT8 *To = static_cast<volatile UINT8 *>(Destination);
  const UINT8 *From = static_cast<const UINT8 *>(Source);
  while (Count-- != 0) {
    *To++ = *From++;
  }
  return Destination;
}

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
