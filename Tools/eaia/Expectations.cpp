// SPDX-License-Identifier: BSD-2-Clause-Patent
// Whether a boot showed what its scenario expects.
#include <fmt/format.h>

#include "Boot.h"
#include "HostFirmware/EfiValues.h"

namespace eaia {

// Compares a finished boot with its scenario and returns one message per mismatch, so an empty
// list means that every stated expectation held. An expectation left unset is skipped, and a
// mismatch does not stop the checks after it.
std::vector<std::string> CheckExpectations(const BootOutcome &outcome,
                                           const ScenarioExpect &expect) {
  std::vector<std::string> failures;
  const std::string entry = hostfw::StatusName(outcome.entry_status);
  // Statuses are compared as text, so the scenario must spell the name exactly as StatusName does.
  if (expect.entry_status && entry != *expect.entry_status) {
    failures.push_back(fmt::format("entry status is {}, expected {}", entry, *expect.entry_status));
  }
  if (expect.reports) {
    std::vector<std::string> got;
    for (const ReportRecord &r : outcome.reports) {
      got.push_back(r.code);
    }
    // Order and repeats count: A, B does not match B, A. An expected empty list demands no
    // reports, unlike an unset one.
    if (got != *expect.reports) {
      failures.push_back(fmt::format("reports are [{}], expected [{}]", fmt::join(got, ", "),
                                     fmt::join(*expect.reports, ", ")));
    }
  }
  const auto check_number = [&](const std::optional<std::int64_t> &want, std::size_t got,
                                const char *what) {
    // Compared as signed, so an expected -1 stays -1 instead of becoming a huge unsigned count.
    if (want && static_cast<std::int64_t>(got) != *want) {
      failures.push_back(fmt::format("{} is {}, expected {}", what, got, *want));
    }
  };
  check_number(expect.serial_valid, outcome.serial_valid, "the serial-valid setting");
  check_number(expect.smbios_structures, outcome.smbios_structures.size(),
               "the number of SMBIOS structures");
  check_number(expect.device_writes_boot, outcome.boot_counts.write_total,
               "the number of device writes during the boot");
  check_number(expect.pool_outstanding, outcome.pool_outstanding.size(),
               "the number of pool buffers outstanding");
  if (expect.protocol_installed && outcome.protocol_installed != *expect.protocol_installed) {
    const bool want = *expect.protocol_installed;
    // The two values differ here, so the expected one alone gives both halves of the message.
    failures.push_back(fmt::format("ASSET_AREA_PROTOCOL is {}installed, expected {}",
                                   want ? "not " : "", want ? "installed" : "not installed"));
  }
  return failures;
}

} // namespace eaia
