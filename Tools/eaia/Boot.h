// SPDX-License-Identifier: BSD-2-Clause-Patent
// `eaia boot`: one boot of the driver in the host firmware on an EAIA image,
// then lookups and signals as other firmware components would make them.
// BootRun.cpp runs it and collects a BootOutcome (BootOutcome.h),
// BootDocument.cpp makes the JSON document (docs/eaia-json.md) of it,
// BootText.cpp the text, Expectations.cpp checks a scenario against it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "BootOutcome.h"
#include "EaiaFormat.h"
#include "JsonInput.h"
#include "Scenario.h"

namespace eaia {

// What another component does after the boot, in command-line order.
struct PostBootAction {
  enum class Kind { Get, GetValue, SignalWipe, ReadyToBoot };
  Kind kind = Kind::Get;
  Area area = Area::Ser; // Get
  Byte tag = 0;          // Get
  unsigned count = 1;    // SignalWipe: signals in a row
};

// A device fault plan as given on the command line.
struct DeviceFaults {
  std::vector<std::uint64_t> fail_read_numbers;   // --fail-read N (1-based, every ReadByte counts)
  std::vector<std::uint64_t> fail_write_numbers;  // --fail-write N
  std::vector<std::pair<Area, unsigned>> fail_at; // --fail-at AREA:OFFSET (reads and writes)
  std::vector<std::pair<Area, unsigned>> fail_read_at;  // --fail-read-at AREA:OFFSET
  std::vector<std::pair<Area, unsigned>> fail_write_at; // --fail-write-at AREA:OFFSET
  std::optional<std::uint64_t> fail_reads_from;         // --fail-reads-from N
  std::vector<Area> fail_areas;                         // --fail-area AREA
  bool fail_all_reads = false;                          // --fail-reads
  bool fail_all_writes = false;                         // --fail-writes
};

enum class DriverKind { Efi, Host, Auto };

struct BootRequest {
  std::string image_path;
  std::vector<Byte> image; // 768 bytes
  std::optional<std::string> hob_path;
  std::vector<Byte> hob; // CON image carried by the GUID HOB
  std::optional<std::string> scenario_path;

  std::string driver_path;
  DriverKind driver_kind = DriverKind::Efi;

  std::map<std::uint32_t, Byte> settings; // initial platform settings
  bool no_asset_device = false;
  bool no_error_log = false;
  bool no_settings = false;
  bool no_smbios = false;
  bool smbios_add_fails = false;
  bool install_fails = false;
  std::vector<std::uint64_t> pool_fail_numbers;
  bool pool_fail_all = false;
  DeviceFaults faults;
  std::string revision = "2.70"; // "1.10", "2.0" or "2.70"
  bool short_boot_table = false; // HeaderSize ends before CreateEventEx

  std::vector<PostBootAction> actions;
  std::optional<std::string> save_path;
  std::optional<std::string> save_smbios_path;
  bool want_trace = false;
  double byte_latency_us = 100.0;
  std::optional<double> write_latency_us; // defaults to byte_latency_us

  std::optional<ScenarioExpect> expect; // from a scenario: what the boot must show
};

// The system table revision for "1.10", "2.0", "2.70"; nullopt for others.
std::optional<std::uint32_t> RevisionValue(const std::string &text);

// Runs the boot, then the actions. Throws ToolError(kExitBootFailed) when
// the driver image cannot be loaded. The entry's status is in the outcome;
// the caller turns a failed entry into kExitEntryFailed.
struct BootResult {
  BootOutcome outcome;
  std::vector<Byte> final_image; // the EAIA after the boot and the actions, 768 bytes
  std::vector<Byte> smbios_dump; // the SMBIOS table as a dmidecode dump file
};
BootResult RunBoot(const BootRequest &request);

// "efi", "host", "auto".
const char *DriverKindName(DriverKind kind);

// The JSON document of the boot (docs/eaia-json.md).
Json BootDocument(const BootRequest &request, const BootOutcome &outcome);

struct BootTextOptions {
  bool verbose = false;
  bool trace = false;
  bool stats = false;
};
std::string RenderBootText(const BootRequest &request, const BootOutcome &outcome,
                           const BootTextOptions &options);

// Checks a boot against a scenario's expectations (checked when the scenario
// was read); returns the failures in words, empty when all are met.
std::vector<std::string> CheckExpectations(const BootOutcome &outcome,
                                           const ScenarioExpect &expect);

} // namespace eaia
