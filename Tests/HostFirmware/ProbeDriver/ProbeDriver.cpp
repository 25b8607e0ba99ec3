// SPDX-License-Identifier: BSD-2-Clause-Patent
// A tiny driver for testing the host firmware's image loaders. Built twice:
// as a shared object and as a PE32+ image. Its module data is zero-initialised,
// so every fresh load starts with an entry count of 0; its pointer tables need
// base relocations in the PE build.
#include "AssetAreaLayout.h"
#include "ProbeProtocol.h"
#include "Protocol/AssetDevice.h"
#include "Uefi/UefiTables.h"

#if defined(__ELF__)
#define PROBE_EXPORT __attribute__((visibility("default")))
#else
#define PROBE_EXPORT
#endif

namespace {

constexpr EFI_GUID kAssetDeviceGuid = ASSET_DEVICE_PROTOCOL_GUID;
constexpr EFI_GUID kProbeGuid = PROBE_PROTOCOL_GUID;
constexpr EFI_GUID kProbeGroup = PROBE_EVENT_GROUP_GUID;

constinit UINT32 mEntryCount = 0;
constinit UINT32 mNotifyCount = 0;
constinit EFI_BOOT_SERVICES *mBootServices = nullptr;
constinit ASSET_DEVICE_PROTOCOL *mDevice = nullptr;
constinit EFI_EVENT mEvent = nullptr;

constexpr UINT8 mPattern[] = {0x11, 0x22, PROBE_RELOCATED_VALUE, 0x44};
// Absolute addresses: base relocations in the PE image. Volatile, so the
// compiler cannot fold the read below into a constant.
constinit const UINT8 *volatile mPatternTable[] = {&mPattern[0], &mPattern[2]};

UINT32 EFIAPI GetEntryCount() {
  return mEntryCount;
}
UINT32 EFIAPI GetNotifyCount() {
  return mNotifyCount;
}

constinit PROBE_PROTOCOL mProbe = {&GetEntryCount, &GetNotifyCount, "probe"};

VOID EFIAPI OnProbeSignal(EFI_EVENT, VOID *) {
  ++mNotifyCount;
  mDevice->WriteByte(mDevice, AREA_USR, PROBE_OFFSET_NOTIFY_COUNT,
                     static_cast<UINT8>(mNotifyCount));
}

} // namespace

extern "C" PROBE_EXPORT EFI_STATUS EFIAPI AssetAreaDxeImageEntry(EFI_HANDLE ImageHandle,
                                                                 EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  ++mEntryCount;
  mBootServices = SystemTable->BootServices;

  VOID *Interface = nullptr;
  EFI_STATUS Status = mBootServices->LocateProtocol(&kAssetDeviceGuid, nullptr, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  mDevice = static_cast<ASSET_DEVICE_PROTOCOL *>(Interface);
  mDevice->WriteByte(mDevice, AREA_USR, PROBE_OFFSET_ENTRY_COUNT, static_cast<UINT8>(mEntryCount));
  mDevice->WriteByte(mDevice, AREA_USR, PROBE_OFFSET_RELOCATED, *mPatternTable[1]);

  VOID *Buffer = nullptr;
  Status = mBootServices->AllocatePool(EfiBootServicesData, PROBE_POOL_SIZE, &Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  volatile UINT8 *Bytes = static_cast<volatile UINT8 *>(Buffer);
  for (UINT32 I = 0; I < PROBE_POOL_SIZE; ++I) {
    Bytes[I] = static_cast<UINT8>(I);
  }
  mBootServices->FreePool(Buffer);

  Status = mBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, &OnProbeSignal, nullptr,
                                        &kProbeGroup, &mEvent);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HANDLE Handle = nullptr;
  return mBootServices->InstallProtocolInterface(&Handle, &kProbeGuid, EFI_NATIVE_INTERFACE,
                                                 &mProbe);
}
