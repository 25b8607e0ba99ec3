// SPDX-License-Identifier: BSD-2-Clause-Patent
// Boots the firmware test application in QEMU with OVMF, once per scenario,
// several boots at a time, and collects what the application printed on the
// debug console (JSON lines) together with the serial console log.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace FirmwareTests {

struct BootResult {
  std::string Name;
  int ExitCode = -1; // of `timeout qemu-system-x86_64 ...`; 124 when it timed out
  std::vector<nlohmann::json> Events;
  std::vector<std::string> UnreadableLines;
  std::string SerialLog;
  std::string DebugLog;

  // QEMU powered off by itself after the application printed "done".
  bool Completed() const;
  // What to show when a boot went wrong: exit code, serial log, debug console.
  std::string Diagnostics() const;

  // Events named Event, in order; only those of Phase when given.
  std::vector<nlohmann::json> Select(std::string_view Event,
                                     std::optional<std::string_view> Phase = {}) const;
  // The first event named Event; a null json when there is none.
  nlohmann::json First(std::string_view Event, std::optional<std::string_view> Phase = {}) const;
};

struct BootRequest {
  std::string Name;
  std::string ScenarioText;
};

// Tools the boots need, each with the Debian package that provides it. An
// empty result means all are there; otherwise one line per missing tool.
std::string MissingTools();

// Runs a host program (found in PATH or sbin) and returns its output
// (stdout and stderr); ExitCode receives its exit code.
std::string RunProgram(const std::vector<std::string> &Arguments, int &ExitCode);

// Runs every request and returns the results in the same order.
std::vector<BootResult> BootAll(const std::vector<BootRequest> &Requests);

} // namespace FirmwareTests
