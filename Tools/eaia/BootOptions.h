// SPDX-License-Identifier: BSD-2-Clause-Patent
// `eaia boot`'s options: defined on a CLI::App, then read into a BootRequest.
// BootCommand.cpp runs the boot they describe; a scenario's args are checked
// as these options too (CheckScenarioArgs and ScenarioBootRequest in
// Commands.h, defined in BootOptions.cpp with them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Boot.h"
#include "BootRunChild.h"
#include "Cli.h"
#include "Scenario.h"

namespace eaia {

struct BootOptions {
  std::string file;
  std::string scenario;
  std::string image = "efi";
  std::string driver;
  std::string hob;
  bool skip_checks = false;
  std::vector<std::string> settings;
  bool no_asset_device = false;
  bool no_error_log = false;
  bool no_settings = false;
  bool no_smbios = false;
  bool smbios_add_fails = false;
  std::vector<std::string> pool_fail;
  bool install_fails = false;
  std::vector<std::string> fail_read;
  std::vector<std::string> fail_write;
  std::vector<std::string> fail_at;
  std::vector<std::string> fail_read_at;
  std::vector<std::string> fail_write_at;
  std::optional<std::string> fail_reads_from;
  std::vector<std::string> fail_area;
  bool fail_reads = false;
  bool fail_writes = false;
  std::string revision = "2.70";
  bool short_boot_table = false;
  std::vector<std::string> get;
  bool get_value = false;
  std::vector<std::string> signal_wipe;
  bool ready_to_boot = false;
  std::string save;
  std::string save_smbios;
  bool trace = false;
  bool json = false;
  bool stats = false;
  bool verbose = false;
  // Unset when the option is not given: an empty value is refused like any
  // other that is not a time.
  std::optional<std::string> byte_latency_us;
  std::optional<std::string> write_latency_us;
  double time_limit_s = BootLimits{}.seconds;
  std::uint64_t memory_limit_mib = BootLimits{}.memory_bytes >> 20;
  bool in_process = false;

  CLI::Option *image_opt = nullptr;
  CLI::Option *get_opt = nullptr;
  CLI::Option *get_value_opt = nullptr;
  CLI::Option *signal_wipe_opt = nullptr;
  CLI::Option *ready_to_boot_opt = nullptr;
};

// Adds the options of `eaia boot` to `b`, read into `o`.
void DefineBootOptions(CLI::App &b, BootOptions &o, const ToolPaths &paths);
// The boot the parsed options (and the scenario, if any) describe: the
// option values, then the image and HOB files read.
BootRequest MakeBootRequest(const BootOptions &o, const CLI::App &boot, const ToolPaths &paths,
                            const Scenario *scenario);

} // namespace eaia
