// SPDX-License-Identifier: BSD-2-Clause-Patent
// The application's own implementations of the three services the driver
// consumes: the asset device over the scenario's EAIA contents (with its
// faults), an error log that prints every report, and a settings store.
// Every call the driver makes is printed with its arguments, its result and
// the task priority level it ran at.
#pragma once

#include "Scenario.h"
#include "Uefi/UefiTables.h"

namespace FirmwareTest {

// The scenario the services play; the device works on Plan.Device in place.
void UsePlatformPlan(EFI_BOOT_SERVICES *BootServices, Scenario &Plan);

// Install the asset device or the error log on a new handle.
void PublishAssetDevice();
void PublishErrorLog();

// OVMF already publishes a service of its own under the settings GUID, and
// LocateProtocol hands out the first instance. For the driver's start-up
// the application therefore takes that GUID over: its own settings store
// replaces the firmware's instance (or, with Withdraw, the firmware's
// instance is only withdrawn: no settings service at all), and
// EndSettingsTakeover puts the firmware's instance back. The store keeps the
// firmware's other entries, so a firmware component calling them in between
// still reaches the firmware.
void BeginSettingsTakeover(bool Withdraw);
void EndSettingsTakeover();

// Prints the device contents and the settings as they are now.
void PrintPlatformState();

// The level the caller runs at, found by raising to TPL_HIGH_LEVEL and restoring.
EFI_TPL CurrentTpl();

} // namespace FirmwareTest
