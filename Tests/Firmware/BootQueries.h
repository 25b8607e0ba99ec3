// SPDX-License-Identifier: BSD-2-Clause-Patent
// Queries on the result of one OVMF boot: the device accesses, reports,
// settings calls, boot-service calls and lookups the application printed.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "OvmfRunner.h"
#include "OvmfValues.h"

namespace FirmwareTests {

struct Access {
  std::string Kind; // "read" or "write"
  unsigned Area;
  unsigned Offset;
  int Value; // -1 for a read that failed
  uint64_t Status;
  bool operator==(const Access &) const = default;
};
void PrintTo(const Access &Entry, std::ostream *Out);

std::vector<Access> Accesses(const BootResult &Boot, std::string_view Phase);
std::vector<Access> OfKind(const std::vector<Access> &All, std::string_view Kind,
                           std::optional<unsigned> Area = {});
std::vector<size_t> Offsets(const std::vector<Access> &All);
// Runs of offsets come from the test kit's Range(First, End).
std::vector<size_t> Join(std::vector<size_t> Head, const std::vector<size_t> &Tail);
// Successful reads of Offsets of an area holding Image.
std::vector<Access> ReadsOf(unsigned AreaSelector, const Area &Image,
                            const std::vector<size_t> &Offsets);
std::vector<Access> Concat(std::vector<Access> Head, const std::vector<Access> &Tail);
Access Write(unsigned AreaSelector, unsigned Offset, unsigned Value, uint64_t Status = kSuccess);

std::vector<std::string> ReportCodes(const BootResult &Boot);
// Settings calls as "get 16d=0", "set 227=1".
std::vector<std::string> SettingCalls(const BootResult &Boot);
std::optional<unsigned> FinalSetting(const BootResult &Boot, unsigned Id);
Area FinalDevice(const BootResult &Boot, unsigned AreaSelector);
// Boot-service calls of the driver in a phase, as "LocateProtocol:device".
std::vector<std::string> BootServiceCalls(const BootResult &Boot, std::string_view Phase);
nlohmann::json Lookup(const BootResult &Boot, std::string_view Phase, std::string_view AreaName,
                      unsigned Tag);

} // namespace FirmwareTests
