// SPDX-License-Identifier: BSD-2-Clause-Patent
// Drivers that misbehave, for the tests of boots run apart: each asks for
// one service first (so a report has a call to show), then does what its
// HOSTILE_* definition says. Built as shared objects the host firmware loads.
#include "Uefi/UefiTables.h"

namespace {

constexpr EFI_GUID kSomeService = {
    0x82B244DC, 0x8503, 0x454B, {0xA9, 0x6A, 0xD0, 0xD2, 0xE0, 0x0B, 0xF8, 0x6A}};

#if defined(HOSTILE_STACK)
// Never set: the recursion has an end the compiler cannot rule out. Each
// frame holds a buffer it cannot drop, so it cannot become a loop.
volatile bool gDeepEnough = false;
UINTN Recurse(volatile UINT8 *Previous, UINTN Depth) {
  if (gDeepEnough) {
    return Depth;
  }
  volatile UINT8 Frame[512];
  Frame[0] = static_cast<UINT8>(Depth);
  Frame[511] = Previous == nullptr ? 0 : Previous[0];
  return Recurse(Frame, Depth + 1) + Frame[511];
}
#endif

} // namespace

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI
AssetAreaDxeImageEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *Bs = SystemTable->BootServices;
  VOID *Interface = nullptr;
  Bs->LocateProtocol(&kSomeService, nullptr, &Interface);
#if defined(HOSTILE_CRASH)
  // A write through a pointer the driver never got (its address read from a
  // volatile, so that g++ -O2 cannot see a constant and warn of it).
  volatile UINTN Address = 0x10;
  *reinterpret_cast<volatile UINT32 *>(Address) = 1;
#elif defined(HOSTILE_LOOP)
  volatile UINTN Spin = 0;
  for (;;) {
    Spin = Spin + 1;
  }
#elif defined(HOSTILE_GREED)
  // Pool without end, and on once it is refused.
  for (;;) {
    VOID *Buffer = nullptr;
    Bs->AllocatePool(EfiBootServicesData, 16 << 20, &Buffer);
  }
#elif defined(HOSTILE_STACK)
  return Recurse(nullptr, 0) == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
#endif
  return EFI_SUCCESS;
}
