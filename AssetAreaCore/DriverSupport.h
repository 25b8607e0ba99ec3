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

// Little-endian reads that do not assume alignment: HOBs come from another
// boot phase and may sit anywhere, and area fields sit at any offset.
inline UINT16 ReadUint16(const UINT8 *Bytes) {
  return static_cast<UINT16>(Bytes[0] | (Bytes[1] << 8));
}
inline UINT32 ReadUint32(const UINT8 *Bytes) {
  return static_cast<UINT32>(Bytes[0]) | (static_cast<UINT32>(Bytes[1]) << 8) |
         (static_cast<UINT32>(Bytes[2]) << 16) | (static_cast<UINT32>(Bytes[3]) << 24);
}

// Zeroing and copying bytes. The compiler may turn these loops into memset
// and memcpy calls: the host builds take those from the C library, the UEFI
// build from cmake/UefiImageRuntime.cpp.
inline VOID ZeroBytes(VOID *Destination, UINTN Count) {
  UINT8 *Bytes = static_cast<UINT8 *>(Destination);
  for (UINTN I = 0; I < Count; ++I) {
    Bytes[I] = 0;
  }
}
inline VOID CopyBytes(VOID *Destination, const VOID *Source, UINTN Count) {
  UINT8 *To = static_cast<UINT8 *>(Destination);
  const UINT8 *From = static_cast<const UINT8 *>(Source);
  for (UINTN I = 0; I < Count; ++I) {
    To[I] = From[I];
  }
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
