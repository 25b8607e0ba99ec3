// SPDX-License-Identifier: BSD-2-Clause-Patent
// What one `eaia boot` observed, as typed records taken from the platform's
// trace: BootRun.cpp fills it, BootDocument.cpp turns it into the JSON
// document, BootText.cpp into text and Expectations.cpp checks a scenario
// against it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "EaiaFormat.h"
#include "Uefi/UefiBaseTypes.h"

namespace eaia {

struct BootRequest;

// A ReadByte or WriteByte call.
struct AccessRecord {
  std::uint64_t seq = 0;
  bool after = false; // made after the entry returned
  bool by_driver = true;
  bool write = false;
  std::string area; // "ser", "usr", "con", or the selector in hex
  std::size_t offset = 0;
  Byte value = 0;
  std::string status;
};

// Reads and writes per area ("ser", "usr", "con" always present).
struct AccessCounts {
  std::map<std::string, std::size_t> reads{{"ser", 0}, {"usr", 0}, {"con", 0}};
  std::map<std::string, std::size_t> writes{{"ser", 0}, {"usr", 0}, {"con", 0}};
  std::size_t read_total = 0;
  std::size_t write_total = 0;
  double time_ms = 0;
};

// One LogError call with its eight arguments.
struct ReportRecord {
  std::uint64_t seq = 0;
  bool after = false;
  std::string code; // "0187"
  std::string message;
  std::uint32_t code_type = 0;
  std::uint32_t code_value = 0;
  std::uint32_t log_arg3 = 0;
  std::uint32_t log_arg4 = 0;
  std::uint64_t reserved = 0;
  std::string log_tag;
  std::uint64_t log_extra = 0;
};

struct SettingRecord {
  std::uint64_t seq = 0;
  std::uint32_t id = 0;
  Byte value = 0;
  std::string status; // writes only
};

struct SmbiosAddRecord {
  std::uint64_t seq = 0;
  std::string status;
  std::uint16_t requested_handle = 0;
  std::uint16_t assigned_handle = 0;
  std::vector<Byte> bytes;
};

struct SmbiosStructureRecord {
  unsigned type = 0;
  std::uint16_t handle = 0;
  unsigned length = 0;
  std::vector<Byte> bytes;
};

struct InstallRecord {
  std::uint64_t seq = 0;
  std::string protocol;
  bool new_handle = false;
  std::string status;
};

struct EventRecord {
  std::optional<std::string> group;
  std::string tpl;
  std::uint32_t type = 0;
  bool closed = false;
  std::uint64_t notify_count = 0;
};

struct FailedCreateRecord {
  std::optional<std::string> group;
  std::string status;
};

struct PoolRecord {
  std::uint64_t size = 0;
  std::uint64_t number = 0;
};

// One action after the boot.
struct ActionRecord {
  enum class Kind { Get, GetValue, SignalWipe, ReadyToBoot };
  Kind kind = Kind::Get;
  // Get and GetValue
  bool located = false;
  std::string status;
  // Get
  Area area = Area::Ser;
  Byte tag = 0;
  std::optional<std::string> tag_name;
  std::optional<std::uint64_t> size; // as the protocol returned it, on success
  std::size_t data_bytes = 0;
  std::vector<Byte> data;
  // GetValue, when located
  std::optional<std::uint32_t> value;
  // SignalWipe
  unsigned signal = 0;
  // ReadyToBoot
  std::size_t events_closed_by_driver = 0;
  // SignalWipe and ReadyToBoot
  std::vector<AccessRecord> device_writes;
};

struct ChangedByte {
  std::string area;
  std::size_t offset = 0;
  Byte before = 0;
  Byte after = 0;
};

struct TraceLine {
  std::uint64_t seq = 0;
  bool by_driver = true;
  std::string kind;
  std::string text;
};

struct BootOutcome {
  std::uint32_t revision_value = 0;
  std::uint64_t hob_data_size = 0;
  EFI_STATUS entry_status = 0;
  std::vector<ReportRecord> reports;
  std::vector<SettingRecord> setting_reads;
  std::vector<SettingRecord> setting_writes;
  std::map<std::uint32_t, Byte> final_settings;
  Byte serial_valid = 0;
  std::vector<AccessRecord> accesses;
  AccessCounts boot_counts;
  AccessCounts after_counts;
  double read_latency_us = 0;
  double write_latency_us = 0;
  std::vector<SmbiosAddRecord> smbios_adds;
  std::vector<SmbiosStructureRecord> smbios_structures;
  bool protocol_installed = false;
  std::vector<InstallRecord> installs;
  std::vector<EventRecord> events;
  std::vector<FailedCreateRecord> failed_creates;
  std::uint64_t pool_allocations = 0;
  std::vector<PoolRecord> pool_outstanding_after_boot;
  std::vector<PoolRecord> pool_outstanding;
  std::vector<ActionRecord> after_boot;
  std::vector<ChangedByte> changed_bytes;
  std::map<std::string, std::vector<Byte>> areas_after; // by area key
  std::vector<std::string> platform_problems;
  // The DEBUG driver's debug status codes, in order (none from the RELEASE one).
  std::vector<std::string> debug_lines;
  std::optional<std::vector<TraceLine>> trace; // with --trace

  // Set by the command after the run.
  std::optional<std::vector<std::string>> expectation_failures; // with a scenario
  std::optional<std::string> saved_to;

  bool EntryFailed() const { return (entry_status >> 63) != 0; }
  bool Reported(const std::string &code) const;
};

} // namespace eaia
