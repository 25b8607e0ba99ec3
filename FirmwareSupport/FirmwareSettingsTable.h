// The firmware's own service at the settings GUID, as far as our images need
// to know it when they stand in for it. On OVMF that GUID carries the
// firmware's configuration-database service: a table of entry points whose
// positions 6 and 20 are its boolean get and set by token number. A stand-in
// table must hold the firmware's entry points at every other position, so
// that other callers still reach the firmware; it must hold exactly as many
// as the firmware's table has. Copying more would read past the firmware's
// table and hand callers whatever lies behind it as entry points; copying
// fewer would leave positions callers use without one.
//
// The count: 31 positions (get and set by token number for each value
// width, their token-space forms, set callbacks and token enumeration).
// Measured on Debian's OVMF: positions 0-30 all point into the code of the
// image that holds the table, and the word after position 30 is 0, followed
// by GUID data.
#pragma once

#include "Uefi/UefiTables.h"

namespace FirmwareSupport {

inline constexpr UINTN kFirmwareSettingsSlots = 31;

// True when Table and its kFirmwareSettingsSlots entries lie inside one
// loaded image: the table can be read that far and each entry is in that
// image. Anything else is not the table we know, and must not be copied.
bool IsFirmwareSettingsTable(EFI_BOOT_SERVICES *BootServices, const VOID *Table);

// Handles that carry Protocol, in a boot-services pool buffer the caller
// frees. EFI_NOT_FOUND when there are none.
EFI_STATUS HandlesWith(EFI_BOOT_SERVICES *BootServices, const EFI_GUID &Protocol,
                       EFI_HANDLE **Handles, UINTN *Count);

} // namespace FirmwareSupport
