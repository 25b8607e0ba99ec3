// SPDX-License-Identifier: BSD-2-Clause-Patent
// Helpers over GUIDs for the test application.
#pragma once

#include "Uefi/UefiBaseTypes.h"

namespace FirmwareTest {

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B);

// Short name of a GUID the driver deals with ("device", "smbios", ...), or
// nullptr for any other.
const char *GuidName(const EFI_GUID *Guid);

} // namespace FirmwareTest
