// SPDX-License-Identifier: BSD-2-Clause-Patent
// The identity checks of a machine that has left manufacturing: machine type
// and serial number, machine UUID, product name.
#pragma once

#include "PostErrors.h"

// Runs the checks unless the skip setting or the manufacturing marker says
// the machine is still in manufacturing; reports 2200, 2201, 2202.
VOID RunIdentityChecks(POST_ERROR_LOG_PROTOCOL *ErrorLog);
bool IsMtmSerialValid();
bool IsManufacturingMarkerPresent();
// All Size bytes equal and 0x00 or 0xFF; a field of fewer than 2 bytes is never blank.
bool IsBlankField(const UINT8 *Data, UINTN Size);
