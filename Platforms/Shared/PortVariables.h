// SPDX-License-Identifier: BSD-2-Clause-Patent
// The rules of a port's own non-volatile variables that need no firmware,
// shared by every platform port of ours: how one variable is judged, and
// how the driver's two settings are kept in variables of the port's vendor
// GUID. The ports call them with the firmware's variable services; the host
// tests (Tests/QemuPort) call them with a simulated variable store.
//
// A setting variable holds one byte, 0 or 1, non-volatile and boot-services
// only; an absent one reads as 0:
//   Setting016D  skip identity checks
//   Setting0227  serial valid
#pragma once

#include "AssetAreaServiceContract.h"
#include "Uefi/UefiTables.h"

namespace PortVariables {

inline constexpr UINT32 kVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
inline constexpr CHAR16 kSkipVariable[] = u"Setting016D";
inline constexpr CHAR16 kSerialValidVariable[] = u"Setting0227";

// The variables of the port's vendor GUID, as the variable services hold
// them. Get has GetVariable's contract (*Size in: the buffer's bytes; out:
// the variable's, also with EFI_BUFFER_TOO_SMALL), Set SetVariable's.
using GetVariableFunction = EFI_STATUS (*)(VOID *Context, const CHAR16 *Name, UINT32 *Attributes,
                                           UINTN *Size, VOID *Data);
using SetVariableFunction = EFI_STATUS (*)(VOID *Context, const CHAR16 *Name, UINT32 Attributes,
                                           UINTN Size, const VOID *Data);
struct VariableStore {
  VOID *Context;
  GetVariableFunction Get;
  SetVariableFunction Set;
};

enum class VariableHealth {
  Absent,
  Good,
  WrongSize,
  WrongAttributes,
  WrongValue,
  Unreadable,
  WrongCheckValue, // a check value that does not match its bytes (the QEMU source record)
};

// What one variable was found to be.
struct VariableCheck {
  const CHAR16 *Name = nullptr;
  VariableHealth Health = VariableHealth::Absent;
  UINTN Size = 0;                  // the bytes it holds (WrongSize)
  UINT32 Attributes = 0;           // its attributes (WrongAttributes)
  EFI_STATUS Status = EFI_SUCCESS; // GetVariable's or SetVariable's status
};

// Reads Name, which must hold exactly Size bytes with kVariableAttributes,
// into Data (Size bytes of room).
VariableCheck CheckVariable(const VariableStore &Store, const CHAR16 *Name, VOID *Data, UINTN Size);

// Reads the setting variable Name into Value: 0 unless the variable is Good
// (one byte, 0 or 1); a byte other than 0 or 1 is WrongValue.
VariableCheck CheckSetting(const VariableStore &Store, const CHAR16 *Name, UINT8 &Value);

// Absent and Good are what a machine may hold; anything else is damage.
inline bool IsDamage(const VariableCheck &Check) {
  return Check.Health != VariableHealth::Absent && Check.Health != VariableHealth::Good;
}

// The skip choice QEMU hands in (fw_cfg opt/asset-area/skip-identity-checks):
// exactly one byte, '0' or '1'. Anything else is refused and changes nothing.
enum class SkipChoice { Zero, One, Refused };
SkipChoice ParseSkipChoice(const UINT8 *Bytes, UINTN Size);

// Stores Value in the setting variable Name, whose value the port holds in
// Held. EFI_ACCESS_DENIED above TPL_CALLBACK (SetVariable may not be called
// there), EFI_INVALID_PARAMETER for a value other than 0 or 1; Held changes
// only when the variable holds the value. A value equal to Held writes nothing.
EFI_STATUS StoreSetting(const VariableStore &Store, const CHAR16 *Name, UINT8 &Held, UINT8 Value,
                        EFI_TPL Tpl);

} // namespace PortVariables
