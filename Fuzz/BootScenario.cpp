// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "BootScenario.h"

#include <fmt/format.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "BootPlatform.h"
#include "HostFirmware/EfiValues.h"

namespace fuzz {
namespace {

// Expresses one fuzz input as a boot scenario: an image, an optional HOB and a list of
// command-line arguments. BootScenarioOf works from the PlatformSetup and signals that
// BootPlatform.h derives, not from the raw input bits, and has FaultPlanArgs translate the fault
// plan. WriteBootScenario then stores the result as data files plus a JSON file that names them.
// An area selector or revision with no argument spelling throws instead of producing a scenario
// that boots something else.
const char *AreaName(UINT32 Selector) {
  switch (Selector) {
  case AREA_SER:
    return "ser";
  case AREA_USR:
    return "usr";
  case AREA_CON:
    return "con";
  default:
    throw std::invalid_argument(fmt::format("no area has selector 0x{:X}", Selector));
  }
}

void Add(std::vector<std::string> &Args, const char *Option, const std::string &Value) {
  Args.emplace_back(Option);
  Args.push_back(Value);
}

const char *RevisionText(UINT32 Revision) {
  switch (Revision) {
  case EFI_1_10_SYSTEM_TABLE_REVISION:
    return "1.10";
  case EFI_2_00_SYSTEM_TABLE_REVISION:
    return "2.0";
  case EFI_2_70_SYSTEM_TABLE_REVISION:
    return "2.70";
  default:
    throw std::invalid_argument(fmt::format("eaia boots no revision 0x{:08X}", Revision));
  }
}

void WriteFile(const std::filesystem::path &Path, const std::string &Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  // A failed open or write leaves the stream in a failed state and flush pushes out buffered
  // bytes, so this one test covers all three steps.
  if (!Out.flush()) {
    throw std::runtime_error(Path.string() + ": cannot be written");
  }
}

} // namespace

// List-valued faults repeat their option once per entry, so a plan with reads 2 and 5 gives
// --fail-read 2 --fail-read 5. An empty plan gives no arguments.
std::vector<std::string> FaultPlanArgs(const hostfw::FaultPlan &Plan) {
  std::vector<std::string> Args;
  // Calls count from 1: a plan for call 0 fails nothing.
  for (const std::uint64_t N : Plan.FailReadNumbers) {
    if (N != 0) {
      Add(Args, "--fail-read", std::to_string(N));
    }
  }
  for (const std::uint64_t N : Plan.FailWriteNumbers) {
    if (N != 0) {
      Add(Args, "--fail-write", std::to_string(N));
    }
  }
  for (const auto &[Area, Offset] : Plan.FailReadsAt) {
    Add(Args, "--fail-read-at", fmt::format("{}:{}", AreaName(Area), Offset));
  }
  for (const auto &[Area, Offset] : Plan.FailWritesAt) {
    Add(Args, "--fail-write-at", fmt::format("{}:{}", AreaName(Area), Offset));
  }
  // 0 means that no run of failing reads was planned, so the option is left out.
  if (Plan.FailReadsFromNumber != 0) {
    Add(Args, "--fail-reads-from", std::to_string(Plan.FailReadsFromNumber));
  }
  for (const UINT32 Area : Plan.FailAreas) {
    Add(Args, "--fail-area", AreaName(Area));
  }
  if (Plan.FailAllReads) {
    Args.emplace_back("--fail-reads");
  }
  if (Plan.FailAllWrites) {
    Args.emplace_back("--fail-writes");
  }
  return Args;
}

BootScenario BootScenarioOf(const BootInput &B) {
  const hostfw::PlatformSetup Setup = BootPlatformSetup(B);
  BootScenario S;
  // The areas are joined in index order with nothing between them, so each one's position in the
  // image follows from its index alone.
  for (const auto &Area : Setup.Areas) {
    S.Image.insert(S.Image.end(), Area.begin(), Area.end());
  }
  S.Hob = Setup.ConImageHob;
  std::vector<std::string> &Args = S.Args;
  for (const auto &[Id, Value] : Setup.Settings) {
    Add(Args, "--setting", fmt::format("0x{:X}={}", Id, Value));
  }
  // The flags say what is present while the options say what is missing, so an option is added
  // only when its flag is false.
  for (const auto &[Present, Option] : {std::pair{Setup.AssetDevice, "--no-asset-device"},
                                        std::pair{Setup.PostErrorLog, "--no-error-log"},
                                        std::pair{Setup.PlatformSettings, "--no-settings"},
                                        std::pair{Setup.Smbios, "--no-smbios"}}) {
    if (!Present) {
      Args.emplace_back(Option);
    }
  }
  if (Setup.SmbiosAddFails) {
    Args.emplace_back("--smbios-add-fails");
  }
  if (Setup.InstallFails) {
    Args.emplace_back("--install-fails");
  }
  for (const std::uint64_t N : Setup.FailAllocations) {
    Add(Args, "--pool-fail", std::to_string(N));
  }
  if (Setup.FailAllAllocations) {
    Add(Args, "--pool-fail", "all");
  }
  // Written even when the input selects no revision, so the scenario does not rely on a default.
  Add(Args, "--revision", RevisionText(Setup.Revision));
  if (Setup.ShortBootServicesTable) {
    Args.emplace_back("--short-boot-table");
  }
  const std::vector<std::string> Faults = FaultPlanArgs(Setup.Faults);
  Args.insert(Args.end(), Faults.begin(), Faults.end());
  // Wipe signals in a row become one --signal-wipe N.
  for (const BootSignal Which : BootSignals(B)) {
    if (Which == BootSignal::ReadyToBoot) {
      Args.emplace_back("--ready-to-boot");
    } else if (Args.size() >= 2 && Args[Args.size() - 2] == "--signal-wipe") {
      Args.back() = std::to_string(std::stoul(Args.back()) + 1);
    } else {
      Add(Args, "--signal-wipe", "1");
    }
  }
  return S;
}

std::filesystem::path WriteBootScenario(const BootScenario &S, const std::filesystem::path &Dir,
                                        const std::string &Name, const std::string &Comment) {
  const auto Text = [](const std::vector<std::uint8_t> &Bytes) {
    return std::string(Bytes.begin(), Bytes.end());
  };
  nlohmann::ordered_json Doc;
  Doc["comment"] = Comment;
  // The JSON holds the bare file name, without Dir, although the file is written under Dir.
  Doc["image"] = Name + ".bin";
  WriteFile(Dir / (Name + ".bin"), Text(S.Image));
  // An empty HOB still gets its key and a zero-length file; only an absent one leaves both out.
  if (S.Hob) {
    Doc["hob"] = Name + ".hob";
    WriteFile(Dir / (Name + ".hob"), Text(*S.Hob));
  }
  Doc["args"] = S.Args;
  const std::filesystem::path Path = Dir / (Name + ".boot.json");
  // Written last, so a failed data file throws before the JSON that names it is written.
  WriteFile(Path, Doc.dump(2) + "\n");
  return Path;
}

} // namespace fuzz
