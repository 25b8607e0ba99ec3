// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware's own service at the settings GUID, as far as our images need
// to know it when they stand in for it. On EDK2-derived firmware (OVMF) that
// GUID names the platform configuration database service, and the GUID
// stands for one table layout, defined below: 31 entry points. Positions 6
// and 20, its boolean get and set by token number, are the positions the
// driver calls. A stand-in table must hold the firmware's entry points at
// every other position of that layout, so that other callers still reach
// the firmware: exactly these 31, since the GUID says what the table is
// (a longer table at that GUID would not be the service it names).
#pragma once

#include "Uefi/UefiTables.h"

namespace FirmwareSupport {

// The configuration database service's table, in its order: set the SKU;
// get by token number (8, 16, 32, 64 bits, pointer, boolean, size); the same
// in a token space; set by token number (8, 16, 32, 64 bits, pointer,
// boolean); the same in a token space; register and cancel a callback on
// set; the next token and the next token space.
struct FirmwareSettingsTable {
  EFI_OPAQUE_SERVICE SetSku;
  EFI_OPAQUE_SERVICE Get[7]; // positions 1-7; Get[5] (position 6) is the boolean get
  EFI_OPAQUE_SERVICE GetInSpace[7];
  EFI_OPAQUE_SERVICE Set[6]; // positions 15-20; Set[5] (position 20) is the boolean set
  EFI_OPAQUE_SERVICE SetInSpace[6];
  EFI_OPAQUE_SERVICE CallbackOnSet;
  EFI_OPAQUE_SERVICE CancelCallback;
  EFI_OPAQUE_SERVICE GetNextToken;
  EFI_OPAQUE_SERVICE GetNextTokenSpace;
};

inline constexpr UINTN kFirmwareSettingsSlots =
    sizeof(FirmwareSettingsTable) / sizeof(EFI_OPAQUE_SERVICE);
static_assert(kFirmwareSettingsSlots == 31, "the table the settings GUID stands for");
static_assert(__builtin_offsetof(FirmwareSettingsTable, Get) + 5 * sizeof(EFI_OPAQUE_SERVICE) ==
                  6 * sizeof(EFI_OPAQUE_SERVICE),
              "the boolean get at position 6");
static_assert(__builtin_offsetof(FirmwareSettingsTable, Set) + 5 * sizeof(EFI_OPAQUE_SERVICE) ==
                  20 * sizeof(EFI_OPAQUE_SERVICE),
              "the boolean set at position 20");

// True when every position of the layout holds an entry point: a table with
// an empty position is not the service the GUID names, and nothing of it
// may be copied.
bool HoldsEveryEntry(const VOID *Table);

// Handles that carry Protocol, in a boot-services pool buffer the caller
// frees. EFI_NOT_FOUND when there are none.
EFI_STATUS HandlesWith(EFI_BOOT_SERVICES *BootServices, const EFI_GUID &Protocol,
                       EFI_HANDLE **Handles, UINTN *Count);

} // namespace FirmwareSupport
