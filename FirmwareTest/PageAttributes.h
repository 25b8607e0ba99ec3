// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the processor's page tables say about the pages of a loaded image:
// firmware with memory protection maps code read-only and data
// non-executable. Read from CR3 (4-level paging, identity-mapped as UEFI
// runs), EFER.NXE and CR0.WP.
#pragma once

#include "Uefi/UefiBaseTypes.h"

namespace FirmwareTest {

// Prints each section of the PE32+ image loaded at ImageBase with the
// number of its pages that are writable and that are non-executable.
void PrintImagePageAttributes(const VOID *ImageBase);

} // namespace FirmwareTest
