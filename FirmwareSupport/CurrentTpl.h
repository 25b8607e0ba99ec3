// SPDX-License-Identifier: BSD-2-Clause-Patent
// The task priority level the caller runs at. UEFI has no service that
// returns it: raising to TPL_HIGH_LEVEL returns the old level, which is
// restored at once.
#pragma once

#include "Uefi/UefiTables.h"

namespace FirmwareSupport {

inline EFI_TPL CurrentTpl(EFI_BOOT_SERVICES *BootServices) {
  const EFI_TPL Tpl = BootServices->RaiseTPL(TPL_HIGH_LEVEL);
  BootServices->RestoreTPL(Tpl);
  return Tpl;
}

} // namespace FirmwareSupport
