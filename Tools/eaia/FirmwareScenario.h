// SPDX-License-Identifier: BSD-2-Clause-Patent
// A boot scenario as the firmware test application reads it
// (FirmwareTest/Scenario.h): the same boot, replayed in OVMF by
// Tests/Firmware, with no second way of writing it.
#pragma once

#include <string>

#include "Boot.h"

namespace eaia {

// The application's directives for the boot `request` describes: the EAIA,
// the HOB, the settings, the services left out, the device faults, the
// lookups and the signals. The application always reads the CON value and
// makes every lookup after start-up and after each signal. Throws
// ToolError(kExitInput, "cannot be replayed in OVMF: ...") for what real
// firmware under the application cannot do: another system table revision,
// a short boot services table, SMBIOS absent or failing, pool or install
// failures.
std::string FirmwareScenarioText(const BootRequest &request);

} // namespace eaia
