// Whether a boot showed what its scenario expects.
#include <fmt/format.h>

#include "Boot.h"

namespace eaia {

std::vector<std::string> CheckExpectations(const Json &doc, const ScenarioExpect &expect) {
  std::vector<std::string> failures;
  if (expect.entry_status && doc["entry"]["name"] != *expect.entry_status) {
    failures.push_back(fmt::format("entry status is {}, expected {}",
                                   doc["entry"]["name"].get<std::string>(), *expect.entry_status));
  }
  if (expect.reports) {
    std::vector<std::string> got;
    for (const Json &r : doc["reports"]) {
      got.push_back(r["code"]);
    }
    if (got != *expect.reports) {
      failures.push_back(fmt::format("reports are [{}], expected [{}]", fmt::join(got, ", "),
                                     fmt::join(*expect.reports, ", ")));
    }
  }
  const auto check_number = [&](const std::optional<std::int64_t> &want, std::int64_t got,
                                const char *what) {
    if (want && got != *want) {
      failures.push_back(fmt::format("{} is {}, expected {}", what, got, *want));
    }
  };
  check_number(expect.serial_valid, doc["identity"]["serial_valid"].get<std::int64_t>(),
               "the serial-valid setting");
  check_number(expect.smbios_structures,
               static_cast<std::int64_t>(doc["smbios"]["structures"].size()),
               "the number of SMBIOS structures");
  check_number(expect.device_writes_boot, doc["device"]["boot"]["write_total"].get<std::int64_t>(),
               "the number of device writes during the boot");
  check_number(expect.pool_outstanding,
               static_cast<std::int64_t>(doc["pool"]["outstanding"].size()),
               "the number of pool buffers outstanding");
  if (expect.protocol_installed &&
      doc["protocol"]["installed"].get<bool>() != *expect.protocol_installed) {
    const bool want = *expect.protocol_installed;
    failures.push_back(fmt::format("ASSET_AREA_PROTOCOL is {}installed, expected {}",
                                   want ? "not " : "", want ? "installed" : "not installed"));
  }
  return failures;
}

} // namespace eaia
