// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware's HOB list as the driver finds it (the configuration table
// entry gEfiHobListGuid), and the CON image HOB a scenario may add to it.
#pragma once

#include "Scenario.h"
#include "Uefi/UefiTables.h"

namespace FirmwareTest {

VOID *FindConfigurationTable(const EFI_SYSTEM_TABLE *SystemTable, const EFI_GUID &Guid);

// Prints the HOB list of the configuration table: how many HOBs, whether a
// CON image HOB is among them.
void PrintHobList(const EFI_SYSTEM_TABLE *SystemTable);

// Installs a new HOB list: a copy of the firmware's HOBs, then the
// scenario's decoy GUID HOB (another name), then the CON image HOB, then the
// end of the list. The driver then has to walk past every firmware HOB.
EFI_STATUS InstallHobListWithConImage(EFI_SYSTEM_TABLE *SystemTable, const Scenario &Plan);

} // namespace FirmwareTest
