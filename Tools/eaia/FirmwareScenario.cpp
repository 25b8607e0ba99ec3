// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "FirmwareScenario.h"

#include <fmt/format.h>

#include "Errors.h"

namespace eaia {
namespace {

// The application's limits (FirmwareTest/Scenario.h).
constexpr std::size_t kMaxFaults = 16;
// The refusals below spell these limits out in their text ("more than 16 settings"), so changing a
// number here means changing its message too.
constexpr std::size_t kMaxSettings = 16;
constexpr std::size_t kMaxLookups = 32;
constexpr std::size_t kMaxSignals = 16;

// Blames the scenario file when there is one, else the image. It never returns, so the checks that
// call it need no else branch.
[[noreturn]] void NotReplayable(const BootRequest &request, const std::string &what) {
  const std::string &name = request.scenario_path ? *request.scenario_path : request.image_path;
  throw ToolError(kExitInput, fmt::format("{}: cannot be replayed in OVMF: {}", name, what));
}

// Two lowercase digits a byte with nothing between them: the bytes 0x0A 0xFF become "0aff".
std::string Hex(const Byte *bytes, std::size_t count) {
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    out += fmt::format("{:02x}", bytes[i]);
  }
  return out;
}

const char *AreaWord(Area area) {
  return area == Area::Ser ? "ser" : area == Area::Usr ? "usr" : "con";
}

} // namespace

std::string FirmwareScenarioText(const BootRequest &request) {
  if (request.revision != "2.70") {
    NotReplayable(request, "--revision " + request.revision + " (OVMF's system table is 2.70)");
  }
  if (request.short_boot_table) {
    NotReplayable(request, "--short-boot-table (OVMF's boot services table is 2.70's)");
  }
  if (request.no_smbios || request.smbios_add_fails) {
    NotReplayable(request, "the SMBIOS protocol is OVMF's own");
  }
  if (request.install_fails || request.pool_fail_all || !request.pool_fail_numbers.empty()) {
    NotReplayable(request, "pool and install failures are OVMF's own boot services");
  }
  std::string text = "# replayed from " +
                     (request.scenario_path ? *request.scenario_path : request.image_path) + "\n";
  const Area areas[] = {Area::Ser, Area::Usr, Area::Con};
  for (std::size_t i = 0; i < 3; ++i) {
    // The areas lie back to back in the order of the array, so USR is taken from offset 256 and
    // CON from 512. The image must hold all three, since Hex reads through a bare pointer.
    text += fmt::format("device {} {}\n", AreaWord(areas[i]),
                        Hex(request.image.data() + i * kAreaSize, kAreaSize));
  }
  // Only hob_path decides whether a hob line is written; bytes without a path would otherwise be
  // dropped silently.
  if (!request.hob_path.has_value() && !request.hob.empty()) {
    NotReplayable(request, "a HOB without a file");
  }
  if (request.hob_path) {
    // After OVMF's own HOBs, as on the host (hostfw::HobList::WithConImage):
    // a GUID HOB of another name, then the CON image's.
    text += "decoy 0102030405\n";
    text += "hob " + Hex(request.hob.data(), request.hob.size()) + "\n";
  }
  if (request.settings.size() > kMaxSettings) {
    NotReplayable(request, "more than 16 settings");
  }
  for (const auto &[id, value] : request.settings) {
    // Both numbers are hexadecimal without a prefix: a value of 16 is written as 10.
    text += fmt::format("setting {:x} {:x}\n", id, value);
  }
  if (request.no_asset_device) {
    text += "omit device\n";
  }
  if (request.no_error_log) {
    text += "omit errorlog\n";
  }
  if (request.no_settings) {
    text += "omit settings\n";
  }
  // The application counts calls in 32 bits.
  const auto call = [&request](std::uint64_t n) {
    // 4294967295 still passes unchanged; one more is refused, because cut to 32 bits it would
    // become call 0.
    if (n > 0xFFFFFFFFU) {
      NotReplayable(request,
                    fmt::format("call number {} (the application counts to 4294967295)", n));
    }
    return n;
  };
  std::vector<std::string> faults;
  for (std::uint64_t n : request.faults.fail_read_numbers) {
    faults.push_back(fmt::format("fail read call {:x}", call(n)));
  }
  for (std::uint64_t n : request.faults.fail_write_numbers) {
    faults.push_back(fmt::format("fail write call {:x}", call(n)));
  }
  // A place that fails both ways takes two rules, so eight such entries already fill the limit of
  // 16.
  for (const auto &[area, offset] : request.faults.fail_at) {
    const std::uint32_t selector = AreaSelector(area);
    faults.push_back(fmt::format("fail read {:x} {:x}", selector, offset));
    faults.push_back(fmt::format("fail write {:x} {:x}", selector, offset));
  }
  for (const auto &[area, offset] : request.faults.fail_read_at) {
    faults.push_back(fmt::format("fail read {:x} {:x}", AreaSelector(area), offset));
  }
  for (const auto &[area, offset] : request.faults.fail_write_at) {
    faults.push_back(fmt::format("fail write {:x} {:x}", AreaSelector(area), offset));
  }
  if (request.faults.fail_reads_from) {
    faults.push_back(fmt::format("fail read from {:x}", call(*request.faults.fail_reads_from)));
  }
  for (Area area : request.faults.fail_areas) {
    faults.push_back(fmt::format("fail read {:x} *", AreaSelector(area)));
    faults.push_back(fmt::format("fail write {:x} *", AreaSelector(area)));
  }
  if (request.faults.fail_all_reads) {
    faults.push_back("fail read * *");
  }
  if (request.faults.fail_all_writes) {
    faults.push_back("fail write * *");
  }
  // Counted after the expansion, since the limit applies to the rules written and not to the
  // entries of the request.
  if (faults.size() > kMaxFaults) {
    NotReplayable(request, "more than 16 fault rules");
  }
  for (const std::string &fault : faults) {
    text += fault + "\n";
  }
  std::size_t lookups = 0;
  std::size_t signals = 0;
  for (const PostBootAction &action : request.actions) {
    switch (action.kind) {
    case PostBootAction::Kind::Get:
      ++lookups;
      text += fmt::format("lookup {} {:x}\n", AreaWord(action.area), action.tag);
      break;
    case PostBootAction::Kind::GetValue:
      break; // always read
    case PostBootAction::Kind::SignalWipe:
      // Each repetition is a line of its own and counts against the signal limit; a count of 0
      // writes nothing.
      for (unsigned i = 0; i < action.count; ++i) {
        ++signals;
        text += "signal wipe\n";
      }
      break;
    case PostBootAction::Kind::ReadyToBoot:
      ++signals;
      text += "signal ready_to_boot\n";
      break;
    }
  }
  if (lookups > kMaxLookups || signals > kMaxSignals) {
    NotReplayable(request, "more than 32 lookups or 16 signals");
  }
  // Also reached when the only signal action had a count of 0. The absence of signals is written
  // out rather than left to be inferred.
  if (signals == 0) {
    text += "signal none\n";
  }
  return text;
}

} // namespace eaia
