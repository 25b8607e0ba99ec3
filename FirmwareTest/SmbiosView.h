// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the firmware holds of SMBIOS: the structures of one type through the
// PI SMBIOS protocol's GetNext, and the table it publishes for the operating
// system (configuration table, SMBIOS 2.x or 3.0 entry point).
#pragma once

#include "Uefi/UefiTables.h"

namespace FirmwareTest {

void PrintSmbiosStructures(EFI_BOOT_SERVICES *BootServices, UINT8 Type);
void PrintSmbiosTable(const EFI_SYSTEM_TABLE *SystemTable);

} // namespace FirmwareTest
