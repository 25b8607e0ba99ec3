#include "Guids.h"

#include "Guid/ConImageHob.h"
#include "Guid/EventGroups.h"
#include "Guid/HobList.h"
#include "Guid/ReadyToBoot.h"
#include "Protocol/AssetArea.h"
#include "Protocol/AssetDevice.h"
#include "Protocol/PlatformSettings.h"
#include "Protocol/PostErrorLog.h"
#include "Protocol/Smbios.h"

namespace FirmwareTest {

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) {
  const UINT8 *Left = reinterpret_cast<const UINT8 *>(&A);
  const UINT8 *Right = reinterpret_cast<const UINT8 *>(&B);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); ++Index) {
    if (Left[Index] != Right[Index]) {
      return false;
    }
  }
  return true;
}

const char *GuidName(const EFI_GUID *Guid) {
  struct Named {
    const EFI_GUID *Guid;
    const char *Name;
  };
  const Named Known[] = {
      {&gAssetAreaProtocolGuid, "asset_area"},
      {&gAssetDeviceProtocolGuid, "device"},
      {&gPostErrorLogProtocolGuid, "errorlog"},
      {&gPlatformSettingsProtocolGuid, "settings"},
      {&gEfiSmbiosProtocolGuid, "smbios"},
      {&gSerWipeEventGroupGuid, "wipe"},
      {&gEfiEventReadyToBootGuid, "ready_to_boot"},
      {&gEfiHobListGuid, "hob_list"},
      {&gConImageHobGuid, "con_hob"},
  };
  if (Guid == nullptr) {
    return nullptr;
  }
  for (const Named &Entry : Known) {
    if (SameGuid(*Entry.Guid, *Guid)) {
      return Entry.Name;
    }
  }
  return nullptr;
}

} // namespace FirmwareTest
