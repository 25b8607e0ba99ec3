// SPDX-License-Identifier: BSD-2-Clause-Patent
// A deliberately broken asset device, for the Shell test of
// AssetAreaPortCheck.efi: a port check that passes it would prove nothing.
// It breaks the contract three ways a hasty port might: a selector past CON
// wraps around to SER, an offset past 255 wraps around to the area's start,
// and a write at TPL_NOTIFY is refused instead of being kept for the store.
// Its bytes are a fixed pattern in memory; nothing is stored. At its start
// it also reads token 0x01 through the settings GUID, so that the QEMU
// port's record of forwarded calls has an entry the test can see.
#include "AssetAreaLayout.h"
#include "CurrentTpl.h"
#include "Protocol/AssetDevice.h"
#include "Protocol/PlatformSettings.h"
#include "Uefi/UefiTables.h"

namespace {

constinit EFI_BOOT_SERVICES *mBootServices = nullptr;
constinit UINT8 mBytes[3][AREA_IMAGE_SIZE] = {};

EFI_STATUS EFIAPI ReadByte(ASSET_DEVICE_PROTOCOL *, UINT32 Area, UINTN Offset, UINT8 *Value) {
  if (Area < AREA_SER || Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Value = mBytes[(Area - AREA_SER) % 3][Offset % AREA_IMAGE_SIZE];
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI WriteByte(ASSET_DEVICE_PROTOCOL *, UINT32 Area, UINTN Offset, UINT8 Value) {
  if (Area < AREA_SER) {
    return EFI_INVALID_PARAMETER;
  }
  if (FirmwareSupport::CurrentTpl(mBootServices) > TPL_CALLBACK) {
    return EFI_DEVICE_ERROR;
  }
  mBytes[(Area - AREA_SER) % 3][Offset % AREA_IMAGE_SIZE] = Value;
  return EFI_SUCCESS;
}

constinit ASSET_DEVICE_PROTOCOL mDevice = {ReadByte, WriteByte};

} // namespace

extern "C" EFI_STATUS EFIAPI BrokenDeviceEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  mBootServices = SystemTable->BootServices;
  for (UINTN Area = 0; Area < 3; ++Area) {
    for (UINTN Offset = 0; Offset < AREA_IMAGE_SIZE; ++Offset) {
      mBytes[Area][Offset] = static_cast<UINT8>(Area * 31 + Offset);
    }
  }
  VOID *Settings = nullptr;
  if (!EFI_ERROR(
          mBootServices->LocateProtocol(&gPlatformSettingsProtocolGuid, nullptr, &Settings))) {
    (VOID) static_cast<PLATFORM_SETTINGS_PROTOCOL *>(Settings)->GetSetting(0x01);
  }
  EFI_HANDLE Handle = nullptr;
  return mBootServices->InstallProtocolInterface(&Handle, &gAssetDeviceProtocolGuid,
                                                 EFI_NATIVE_INTERFACE, &mDevice);
}
