// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "ReplayedScenarios.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "BootQueries.h"
#include "HostFirmware/EfiValues.h"
#include "Tools/eaia/Boot.h"
#include "Tools/eaia/Cli.h"
#include "Tools/eaia/Commands.h"
#include "Tools/eaia/FirmwareScenario.h"

namespace FirmwareTests {
namespace fs = std::filesystem;
using nlohmann::json;

// Turns eaia scenario files into boots for OVMF, and later compares what a boot reported with what
// its scenario expects. Sample paths, sorted, and then those from the environment in their given
// order each become one entry, holding either directives and expectations or an error text. The
// comparison looks only at the expectations a scenario sets, so an unset one can't fail. Both
// halves carry on after a problem, so one unreadable file or one mismatch doesn't hide the next.
std::vector<ReplayedScenario> ReplayedScenarios() {
  std::vector<std::string> Paths;
  for (const auto &Entry : fs::directory_iterator(ASSET_AREA_SAMPLES_DIR)) {
    const std::string Name = Entry.path().filename().string();
    if (Name.ends_with(".boot.json")) {
      Paths.push_back(Entry.path().string());
    }
  }
  // Directory iteration has no fixed order; sorting keeps the boots in the same order from run to
  // run. The extra files are added after this and keep the order of their list.
  std::sort(Paths.begin(), Paths.end());
  if (const char *Extra = std::getenv("ASSET_AREA_OVMF_REPLAY")) {
    std::stringstream List(Extra);
    for (std::string Path; std::getline(List, Path, ':');) {
      if (!Path.empty()) {
        Paths.push_back(Path);
      }
    }
  }
  const eaia::ToolPaths Tool{ASSET_AREA_SAMPLES_DIR, ASSET_AREA_DXE_IMAGE, ""};
  std::vector<ReplayedScenario> Out;
  for (const std::string &Path : Paths) {
    std::string Stem = fs::path(Path).filename().string();
    if (Stem.ends_with(".boot.json")) {
      Stem.resize(Stem.size() - std::string_view(".boot.json").size());
    }
    // A file named wipe-slot.boot.json becomes the boot replay_wipe_slot.
    std::replace(Stem.begin(), Stem.end(), '-', '_');
    ReplayedScenario Replay{"replay_" + Stem, Path, "", {}, ""};
    try {
      const eaia::Scenario Scenario = eaia::ReadScenario(Path);
      Replay.Text = eaia::FirmwareScenarioText(eaia::ScenarioBootRequest(Scenario, Tool));
      Replay.Expect = Scenario.expect.value_or(eaia::ScenarioExpect{});
    } catch (const std::exception &E) {
      Replay.Error = E.what();
    }
    Out.push_back(std::move(Replay));
  }
  return Out;
}

std::vector<std::string> ReplayFailures(const BootResult &Boot,
                                        const eaia::ScenarioExpect &Expect) {
  std::vector<std::string> Failures;
  auto Check = [&Failures](const char *What, const auto &Want, const auto &Got) {
    if (!(Want == Got)) {
      Failures.push_back(fmt::format("{}: expected {}, OVMF shows {}", What, Want, Got));
    }
  };
  if (Expect.entry_status) {
    Check("entry_status", *Expect.entry_status,
          hostfw::StatusName(Boot.First("start_image")["status"].get<EFI_STATUS>()));
  }
  if (Expect.reports) {
    // Both lists are compared as printed text, so the order and number of the codes count, not
    // just which codes occur.
    Check("reports", fmt::format("{}", *Expect.reports), fmt::format("{}", ReportCodes(Boot)));
  }
  if (Expect.serial_valid) {
    // A setting with no final value counts as 0, so an expectation of 0 also holds when nothing
    // set it.
    Check("serial_valid", *Expect.serial_valid,
          static_cast<std::int64_t>(FinalSetting(Boot, kSettingSerialValid).value_or(0)));
  }
  if (Expect.smbios_structures) {
    Check("smbios_structures", *Expect.smbios_structures,
          static_cast<std::int64_t>(Boot.Select("smbios_structure", "lookups").size()));
  }
  if (Expect.device_writes_boot) {
    Check("device_writes_boot", *Expect.device_writes_boot,
          static_cast<std::int64_t>(OfKind(Accesses(Boot, "startup"), "write").size()));
  }
  if (Expect.pool_outstanding) {
    std::int64_t Outstanding = 0;
    for (const json &Call : Boot.Select("bs")) {
      // Only successful calls count, since a failed allocation leaves nothing to free: five that
      // succeed and four successful frees give 1.
      if (Call["call"] == "AllocatePool" && Call["status"] == kSuccess) {
        ++Outstanding;
      } else if (Call["call"] == "FreePool" && Call["status"] == kSuccess) {
        --Outstanding;
      }
    }
    Check("pool_outstanding", *Expect.pool_outstanding, Outstanding);
  }
  if (Expect.protocol_installed) {
    Check("protocol_installed", *Expect.protocol_installed,
          Boot.First("locate_asset_area")["status"] == kSuccess);
  }
  return Failures;
}

} // namespace FirmwareTests
