// GUID constants, comparisons and readable names of UEFI values for the host
// firmware. The constants are built here from the initializer macros of the
// boundary headers; the driver's own GUID objects (gAssetAreaProtocolGuid and
// the others) are never defined by the host firmware, so a binary can link
// both.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "Guid/ConImageHob.h"
#include "Guid/EventGroups.h"
#include "Guid/HobList.h"
#include "Protocol/AssetArea.h"
#include "Protocol/AssetDevice.h"
#include "Protocol/PlatformSettings.h"
#include "Protocol/PostErrorLog.h"
#include "Protocol/Smbios.h"
#include "Uefi/UefiTables.h"

namespace hostfw {

inline constexpr EFI_GUID kAssetAreaProtocolGuid = ASSET_AREA_PROTOCOL_GUID;
inline constexpr EFI_GUID kAssetDeviceProtocolGuid = ASSET_DEVICE_PROTOCOL_GUID;
inline constexpr EFI_GUID kPostErrorLogProtocolGuid = POST_ERROR_LOG_PROTOCOL_GUID;
inline constexpr EFI_GUID kPlatformSettingsProtocolGuid = PLATFORM_SETTINGS_PROTOCOL_GUID;
inline constexpr EFI_GUID kSmbiosProtocolGuid = EFI_SMBIOS_PROTOCOL_GUID;
inline constexpr EFI_GUID kConImageHobGuid = CON_IMAGE_HOB_GUID;
inline constexpr EFI_GUID kSerWipeEventGroupGuid = SER_WIPE_EVENT_GROUP_GUID;
inline constexpr EFI_GUID kReadyToBootEventGroupGuid = EFI_EVENT_GROUP_READY_TO_BOOT;
inline constexpr EFI_GUID kHobListGuid = EFI_HOB_LIST_GUID;

constexpr bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) {
  if (A.Data1 != B.Data1 || A.Data2 != B.Data2 || A.Data3 != B.Data3) {
    return false;
  }
  for (std::size_t I = 0; I < 8; ++I) {
    if (A.Data4[I] != B.Data4[I]) {
      return false;
    }
  }
  return true;
}

// Ordering and hashing so GUIDs can key std containers.
struct GuidLess {
  bool operator()(const EFI_GUID &A, const EFI_GUID &B) const;
};
struct GuidHash {
  std::size_t operator()(const EFI_GUID &G) const;
};
struct GuidEqual {
  bool operator()(const EFI_GUID &A, const EFI_GUID &B) const { return SameGuid(A, B); }
};

// Registry form, upper case: "82B3BC5B-1F92-499A-895F-9EC92C9DD808".
std::string GuidToString(const EFI_GUID &Guid);
// The symbolic name of a GUID the project knows ("gAssetAreaProtocolGuid"), else its registry form.
std::string GuidName(const EFI_GUID &Guid);
// "EFI_SUCCESS", "EFI_DEVICE_ERROR", ...; unknown values as "EFI_STATUS(0x...)".
std::string StatusName(EFI_STATUS Status);
// "TPL_APPLICATION", "TPL_CALLBACK", "TPL_NOTIFY", "TPL_HIGH_LEVEL", else the number.
std::string TplName(EFI_TPL Tpl);
// "SER", "USR", "CON", else the selector in hex.
std::string AreaName(UINT32 Area);

} // namespace hostfw
