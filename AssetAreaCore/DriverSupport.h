// SPDX-License-Identifier: BSD-2-Clause-Patent
// Small freestanding helpers shared by the driver's units.
#pragma once

#include "Uefi/UefiBaseTypes.h"

inline bool GuidEquals(const EFI_GUID &A, const EFI_GUID &B) {
  const UINT8 *Pa = reinterpret_cast<const UINT8 *>(&A);
  const UINT8 *Pb = reinterpret_cast<const UINT8 *>(&B);
  for (UINTN I = 0; I < sizeof(EFI_GUID); ++I) {
    if (Pa[I] != Pb[I]) {
      return false;
    }
  }
  return true;
}

// Little-endian 16-bit read that does not assume alignment: HOBs come from
// another boot phase and may sit anywhere.
inline UINT16 ReadUint16(const UINT8 *Bytes) {
  return static_cast<UINT16>(Bytes[0] | (Bytes[1] << 8));
}

// Runs a cleanup on every way out of a scope.
template <typename Cleanup>
class ScopeGuard {
public:
  explicit ScopeGuard(Cleanup Action) : mAction(Action) {}
  ~ScopeGuard() { mAction(); }
  ScopeGuard(const ScopeGuard &) = delete;
  ScopeGuard &operator=(const ScopeGuard &) = delete;

private:
  Cleanup mAction;
};
