// SPDX-License-Identifier: BSD-2-Clause-Patent
// GUID constants, comparisons and readable names of UEFI values for the host
// firmware. The constants and names come from the one list of known GUIDs
// (Guid/KnownGuids.h); the driver's own GUID objects (gAssetAreaProtocolGuid
// and the others) are never defined by the host firmware, so a binary can
// link both.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "Guid/KnownGuids.h"
#include "Uefi/UefiTables.h"

namespace hostfw {

// kAssetAreaProtocolGuid, kHobListGuid, ...: one constant per row of the list.
#define HOSTFW_DEFINE_GUID(Symbol, HostConstant, Initializer, ShortName)                           \
  inline constexpr EFI_GUID HostConstant = ASSET_AREA_GUID_VALUE Initializer;
ASSET_AREA_KNOWN_GUIDS(HOSTFW_DEFINE_GUID)
#undef HOSTFW_DEFINE_GUID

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
// The short name of a known GUID ("device", "smbios", "hob_list"), else nullptr.
const char *GuidShortName(const EFI_GUID &Guid);
// "EFI_SUCCESS", "EFI_DEVICE_ERROR", ...; unknown values as "EFI_STATUS(0x...)".
std::string StatusName(EFI_STATUS Status);
// "TPL_APPLICATION", "TPL_CALLBACK", "TPL_NOTIFY", "TPL_HIGH_LEVEL", else the number.
std::string TplName(EFI_TPL Tpl);
// "SER", "USR", "CON", else the selector in hex.
std::string AreaName(UINT32 Area);

} // namespace hostfw
