// The application's own implementations of the three services the driver
// consumes: the asset device over the scenario's EAIA contents (with its
// faults), an error log that prints every report, and a settings store.
// Every call the driver makes is printed with its arguments, its result and
// the task priority level it ran at.
#pragma once

#include "Scenario.h"
#include "Uefi/UefiSpec.h"

namespace FirmwareTest {

// Installs each service the scenario does not omit on a new handle. The
// device then works on Scenario.Device in place.
void PublishPlatformServices(EFI_BOOT_SERVICES *BootServices, Scenario &Plan);

// Prints the device contents and the settings as they are now.
void PrintPlatformState();

// The level the caller runs at, found by raising to TPL_HIGH_LEVEL and restoring.
EFI_TPL CurrentTpl();

} // namespace FirmwareTest
