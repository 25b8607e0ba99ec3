// SPDX-License-Identifier: BSD-2-Clause-Patent
// The wipe-group and ReadyToBoot events: a signal of the wipe group erases
// the SER 0xCC slot until ReadyToBoot closes both events.
#pragma once

#include "Uefi/UefiTables.h"

// Joins the wipe group at TPL_NOTIFY; on success ReadyToBoot closes the event.
EFI_STATUS ArmSerWipeEvent();
// Joins ReadyToBoot at TPL_CALLBACK; EFI_UNSUPPORTED before UEFI 2.0.
EFI_STATUS ArmReadyToBootEvent();
