// SPDX-License-Identifier: BSD-2-Clause-Patent
// A whole-boot fuzzer input written as an eaia boot scenario
// (docs/eaia-description.md#boot-scenarios): the 768-byte image, the CON
// image HOB's file when the input has one, and the boot options that make
// eaia's platform the harness's (BootPlatform.h), signals in its order.
// `eaia boot --scenario NAME.boot.json` then replays the fuzzer's boot.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "BootInput.h"
#include "HostFirmware/PlatformSetup.h"

namespace fuzz {

struct BootScenario {
  std::vector<std::uint8_t> Image;              // SER, USR, CON
  std::optional<std::vector<std::uint8_t>> Hob; // the CON image the HOB carries
  std::vector<std::string> Args;                // eaia boot options
};

// The eaia options of a device fault plan (every kind the plan holds).
std::vector<std::string> FaultPlanArgs(const hostfw::FaultPlan &Plan);

// B as the harness boots it: after PrepareAreas.
BootScenario BootScenarioOf(const BootInput &B);

// Writes Dir/Name.bin, Dir/Name.hob (with a HOB) and Dir/Name.boot.json,
// whose "image" and "hob" name the other two; returns the scenario's path.
// Throws std::runtime_error when a file cannot be written.
std::filesystem::path WriteBootScenario(const BootScenario &S, const std::filesystem::path &Dir,
                                        const std::string &Name, const std::string &Comment);

} // namespace fuzz
