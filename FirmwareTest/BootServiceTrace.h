// SPDX-License-Identifier: BSD-2-Clause-Patent
// Watches the boot services the driver calls. While the trace is on, the
// firmware's boot-services table points a few entries at wrappers that call
// the firmware's own function and print the call when it comes from the
// driver: its return address lies in the driver's loaded image, the event
// it creates notifies into that image, or the event or buffer it passes is
// one the driver got earlier. Other callers pass through unrecorded.
#pragma once

#include "Uefi/UefiTables.h"

namespace FirmwareTest {

void BeginDriverTrace(EFI_BOOT_SERVICES *BootServices, const VOID *ImageBase, UINT64 ImageSize);
void EndDriverTrace();

} // namespace FirmwareTest
