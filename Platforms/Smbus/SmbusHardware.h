// SPDX-License-Identifier: BSD-2-Clause-Patent
// The machine's own hardware behind SmbusHost.h: x86 port I/O and the boot
// services' Stall (callable at every TPL up to TPL_HIGH_LEVEL).
#pragma once

#include "PortIo.h"
#include "SmbusHost.h"
#include "Uefi/UefiTables.h"

namespace SmbusPort {

inline SmbusPort::HardwareAccess MachineHardware(EFI_BOOT_SERVICES *BootServices) {
  return {BootServices,
          [](VOID *, UINT16 Port) { return FirmwareSupport::PortRead8(Port); },
          [](VOID *, UINT16 Port, UINT8 Value) { FirmwareSupport::PortWrite8(Port, Value); },
          [](VOID *, UINT16 Port) { return FirmwareSupport::PortRead32(Port); },
          [](VOID *, UINT16 Port, UINT32 Value) { FirmwareSupport::PortWrite32(Port, Value); },
          [](VOID *Context, UINTN Microseconds) {
            (VOID) static_cast<EFI_BOOT_SERVICES *>(Context)->Stall(Microseconds);
          }};
}

} // namespace SmbusPort
