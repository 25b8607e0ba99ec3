// SPDX-License-Identifier: BSD-2-Clause-Patent
// Named files that QEMU hands to the guest through its firmware
// configuration device (-fw_cfg name=opt/...,file=...), read over the
// device's I/O ports (selector 0x510, data 0x511; the file directory at key
// 0x19 with big-endian fields). Shared by every firmware-side image of ours
// that runs under QEMU.
#pragma once

#include "Uefi/UefiTables.h"

namespace FirmwareSupport {

// One entry of the fw_cfg file directory.
struct FwCfgFile {
  UINT16 Key;
  UINT32 Size;
};

// Finds the file Name. EFI_NOT_FOUND when QEMU has no such file,
// EFI_UNSUPPORTED when the device is absent.
EFI_STATUS FindFwCfgFile(const char *Name, FwCfgFile *File);

// Reads the first Count bytes of File into To (Count at most File.Size).
void ReadFwCfgBytes(const FwCfgFile &File, UINT8 *To, UINTN Count);

// Finds the file Name and reads it whole into a new boot-services pool
// buffer with one NUL byte appended. Statuses as FindFwCfgFile, or
// AllocatePool's.
EFI_STATUS ReadFwCfgFile(EFI_BOOT_SERVICES *BootServices, const char *Name, UINT8 **Data,
                         UINTN *Size);

} // namespace FirmwareSupport
