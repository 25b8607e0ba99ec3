// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Guids.h"

#include "Guid/KnownGuids.h"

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
  // The GUID objects of the list (FirmwareSupport/KnownGuids.cpp).
#define FIRMWARE_TEST_NAMED_GUID(Symbol, HostConstant, Initializer, ShortName)                     \
  {&(Symbol), (ShortName)},
  // Each known GUID expands to one row holding its address and short name; the macro ignores the
  // other two arguments. The first matching row wins.
  const Named Known[] = {ASSET_AREA_KNOWN_GUIDS(FIRMWARE_TEST_NAMED_GUID)};
#undef FIRMWARE_TEST_NAMED_GUID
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
