// Named files that QEMU hands to the guest through its firmware
// configuration device (-fw_cfg name=opt/...,file=...), read over the
// device's I/O ports. This is how a scenario and the driver image reach the
// application.
#pragma once

#include "Uefi/UefiTables.h"

namespace FirmwareTest {

// Finds the file Name and reads it whole into a new boot-services pool
// buffer with one NUL byte appended. EFI_NOT_FOUND when QEMU has no such
// file, EFI_UNSUPPORTED when the device is absent.
EFI_STATUS ReadFwCfgFile(EFI_BOOT_SERVICES *BootServices, const char *Name, UINT8 **Data,
                         UINTN *Size);

} // namespace FirmwareTest
