// SPDX-License-Identifier: BSD-2-Clause-Patent
// Boot scenarios of eaia (samples/*.boot.json, and any file named in the
// environment variable ASSET_AREA_OVMF_REPLAY, colon-separated) replayed in
// OVMF: each is translated into the firmware test application's directives
// by the tool's own reader and translator, booted with the other scenarios,
// and held to the same expectations eaia holds the host boot to.
#pragma once

#include <string>
#include <vector>

#include "OvmfRunner.h"
#include "Tools/eaia/Scenario.h"

namespace FirmwareTests {

struct ReplayedScenario {
  std::string Name; // of the boot: "replay_" and the file's stem
  std::string Path;
  std::string Text; // the directives
  eaia::ScenarioExpect Expect;
  std::string Error; // why the file cannot be replayed; it is then not booted
};

std::vector<ReplayedScenario> ReplayedScenarios();

// What the boot did not show of what the scenario expects, in words.
std::vector<std::string> ReplayFailures(const BootResult &Boot, const eaia::ScenarioExpect &Expect);

} // namespace FirmwareTests
