// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "PortVariables.h"

namespace PortVariables {

VariableCheck CheckVariable(const VariableStore &Store, const CHAR16 *Name, VOID *Data,
                            UINTN Size) {
  VariableCheck Check;
  Check.Name = Name;
  UINTN Held = Size;
  UINT32 Attributes = 0;
  Check.Status = Store.Get(Store.Context, Name, &Attributes, &Held, Data);
  Check.Size = Held;
  Check.Attributes = Attributes;
  if (Check.Status == EFI_NOT_FOUND) {
    Check.Health = VariableHealth::Absent;
    Check.Size = 0;
  } else if (Check.Status == EFI_BUFFER_TOO_SMALL || (!EFI_ERROR(Check.Status) && Held != Size)) {
    Check.Health = VariableHealth::WrongSize;
  } else if (EFI_ERROR(Check.Status)) {
    Check.Health = VariableHealth::Unreadable;
  } else if (Attributes != kVariableAttributes) {
    Check.Health = VariableHealth::WrongAttributes;
  } else {
    Check.Health = VariableHealth::Good;
  }
  return Check;
}

VariableCheck CheckSetting(const VariableStore &Store, const CHAR16 *Name, UINT8 &Value) {
  UINT8 Byte = 0;
  VariableCheck Check = CheckVariable(Store, Name, &Byte, 1);
  if (Check.Health == VariableHealth::Good && !PLATFORM_SETTING_IS_BOOLEAN(Byte)) {
    Check.Health = VariableHealth::WrongValue;
  }
  Value = Check.Health == VariableHealth::Good ? Byte : 0;
  return Check;
}

SkipChoice ParseSkipChoice(const UINT8 *Bytes, UINTN Size) {
  if (Bytes == nullptr || Size != 1) {
    return SkipChoice::Refused;
  }
  if (Bytes[0] == '0') {
    return SkipChoice::Zero;
  }
  return Bytes[0] == '1' ? SkipChoice::One : SkipChoice::Refused;
}

EFI_STATUS StoreSetting(const VariableStore &Store, const CHAR16 *Name, UINT8 &Held, UINT8 Value,
                        EFI_TPL Tpl) {
  if (Tpl > TPL_CALLBACK) {
    return EFI_ACCESS_DENIED;
  }
  if (!PLATFORM_SETTING_IS_BOOLEAN(Value)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Held == Value) {
    return EFI_SUCCESS; // spare the flash a write that changes nothing
  }
  const EFI_STATUS Status = Store.Set(Store.Context, Name, kVariableAttributes, 1, &Value);
  if (!EFI_ERROR(Status)) {
    Held = Value;
  }
  return Status;
}

} // namespace PortVariables
