// SPDX-License-Identifier: BSD-2-Clause-Patent
// The JSON document of `eaia boot` (docs/eaia-json.md, the schema
// docs/eaia-boot.schema.json), one function per section.
#include <fmt/format.h>

#include "Boot.h"
#include "BootRunChild.h"
#include "HostFirmware/EfiValues.h"
#include "Model/Boot.h"
#include "Show.h"

namespace eaia {

namespace {

// Turns the records of a boot into JSON without changing them or keeping any state. BootDocument
// joins the sections for a boot that ran to its end, UnfinishedBootDocument describes one that
// left no outcome, and the key finished tells a reader which of the two it has. Both take their
// inputs section from InputsJson, so it has the same keys in either document. A top-level value
// that does not exist is written as null and its key stays; only the entries of after_boot leave
// keys out.
std::string Hex3(unsigned value) {
  return fmt::format("0x{:03X}", value);
}

Json InputsJson(const BootRequest &request, const BootOutcome &outcome) {
  Json settings = Json::object();
  // Object keys in JSON are strings, so the numeric id becomes one: 0x227 is written as "0x227".
  for (const auto &[id, value] : request.settings) {
    settings[Hex3(id)] = value;
  }
  Json absent = Json::array();
  // Each pair stores its name as a const char*, since deduction lets the literal decay. This is
  // why names of different lengths fit in one list. Only services that are absent end up in the
  // array.
  for (const auto &[is_absent, name] :
       {std::pair{request.no_asset_device, "asset-device"},
        std::pair{request.no_error_log, "error-log"}, std::pair{request.no_settings, "settings"},
        std::pair{request.no_smbios, "smbios"}}) {
    if (is_absent) {
      absent.push_back(name);
    }
  }
  // Used for the three fault lists that name a place by area and offset; it writes those places,
  // not the contents of the bytes.
  const auto bytes = [](const std::vector<std::pair<Area, unsigned>> &at) {
    Json out = Json::array();
    for (const auto &[area, offset] : at) {
      // Each inner pair starts with a string, and the JSON library therefore builds an object from
      // the list and not an array of arrays.
      out.push_back({{"area", AreaKey(area)}, {"offset", offset}});
    }
    return out;
  };
  Json fail_areas = Json::array();
  for (Area area : request.faults.fail_areas) {
    fail_areas.push_back(AreaKey(area));
  }
  // Both branches of each conditional are wrapped in Json because a value and nullptr share no
  // common type. The two HOB sizes depend on hob_path, so a boot without a HOB shows null and not
  // 0. hob_size is the length of the given data, hob_data_size the length from the outcome.
  return {
      {"image", request.image_path},
      {"hob", request.hob_path ? Json(*request.hob_path) : Json(nullptr)},
      {"hob_size", request.hob_path ? Json(request.hob.size()) : Json(nullptr)},
      {"hob_data_size", request.hob_path ? Json(outcome.hob_data_size) : Json(nullptr)},
      {"scenario", request.scenario_path ? Json(*request.scenario_path) : Json(nullptr)},
      {"driver", request.driver_path},
      {"driver_kind", DriverKindName(request.driver_kind)},
      {"revision", request.revision},
      {"revision_value", fmt::format("0x{:08X}", outcome.revision_value)},
      {"short_boot_table", request.short_boot_table},
      {"settings", settings},
      {"services_absent", absent},
      {"smbios_add_fails", request.smbios_add_fails},
      {"install_fails", request.install_fails},
      {"pool_fail", {{"numbers", request.pool_fail_numbers}, {"all", request.pool_fail_all}}},
      {"faults",
       {{"fail_read", request.faults.fail_read_numbers},
        {"fail_write", request.faults.fail_write_numbers},
        {"fail_at", bytes(request.faults.fail_at)},
        {"fail_read_at", bytes(request.faults.fail_read_at)},
        {"fail_write_at", bytes(request.faults.fail_write_at)},
        {"fail_reads_from",
         request.faults.fail_reads_from ? Json(*request.faults.fail_reads_from) : Json(nullptr)},
        {"fail_area", fail_areas},
        {"fail_reads", request.faults.fail_all_reads},
        {"fail_writes", request.faults.fail_all_writes}}},
  };
}

// The value is a string of 16 hex digits, for example 0x0000000000000000 for a status of 0.
// Readers that hold JSON numbers as doubles would lose low bits of a large 64-bit status.
Json EntryJson(const BootOutcome &outcome) {
  return {{"name", hostfw::StatusName(outcome.entry_status)},
          {"value", fmt::format("0x{:016X}", outcome.entry_status)},
          {"failed", outcome.EntryFailed()}};
}

// Reports from the boot and from the actions after it share one list in the order of the outcome;
// phase tells them apart.
Json ReportsJson(const BootOutcome &outcome) {
  Json reports = Json::array();
  for (const ReportRecord &r : outcome.reports) {
    reports.push_back({{"seq", r.seq},
                       {"phase", r.after ? "after" : "boot"},
                       {"code", r.code},
                       {"message", r.message},
                       {"code_type", r.code_type},
                       {"code_value", r.code_value},
                       {"log_arg3", r.log_arg3},
                       {"log_arg4", r.log_arg4},
                       {"reserved", r.reserved},
                       {"log_tag", r.log_tag},
                       {"log_extra", r.log_extra}});
  }
  return reports;
}

Json SettingsJson(const BootOutcome &outcome) {
  Json reads = Json::array();
  for (const SettingRecord &r : outcome.setting_reads) {
    reads.push_back({{"seq", r.seq}, {"id", r.id}, {"id_hex", Hex3(r.id)}, {"value", r.value}});
  }
  Json writes = Json::array();
  for (const SettingRecord &w : outcome.setting_writes) {
    writes.push_back({{"seq", w.seq},
                      {"id", w.id},
                      {"id_hex", Hex3(w.id)},
                      {"value", w.value},
                      {"status", w.status}});
  }
  // Keyed in the same way as the settings of the inputs section, so a reader can compare the
  // values before and after key by key.
  Json final_settings = Json::object();
  for (const auto &[id, value] : outcome.final_settings) {
    final_settings[Hex3(id)] = value;
  }
  return {{"reads", reads}, {"writes", writes}, {"final", final_settings}};
}

// Each code in kIdentityPostCodes gets a key whether it was reported or not, so the set of keys
// does not depend on the boot. Adding a code to that list adds a key to the document.
Json IdentityJson(const BootOutcome &outcome) {
  Json identity = {{"serial_valid", outcome.serial_valid}};
  for (const eaia_model::PostCode code : eaia_model::kIdentityPostCodes) {
    const std::string text(eaia_model::PostCodeText(code));
    identity[text] = outcome.Reported(text);
  }
  return identity;
}

Json AccessJson(const AccessRecord &a) {
  return {{"seq", a.seq},
          {"phase", a.after ? "after" : "boot"},
          {"by", a.by_driver ? "driver" : "firmware"},
          {"kind", a.write ? "write" : "read"},
          {"area", a.area},
          {"offset", a.offset},
          {"value", a.value},
          {"status", a.status}};
}

// Serves the device section as well as the device_writes of single actions; a field added to
// AccessJson appears in all of them.
Json AccessesJson(const std::vector<AccessRecord> &accesses) {
  Json out = Json::array();
  for (const AccessRecord &a : accesses) {
    out.push_back(AccessJson(a));
  }
  return out;
}

Json CountsJson(const AccessCounts &counts) {
  return {{"reads", counts.reads},
          {"writes", counts.writes},
          {"read_total", counts.read_total},
          {"write_total", counts.write_total},
          {"time_ms", counts.time_ms}};
}

// An add carries its own status, so an entry in adds does not prove that the table holds the
// structure. To see what was published, read structures; the sample tests take an empty array
// there as nothing published.
Json SmbiosJson(const BootOutcome &outcome) {
  Json adds = Json::array();
  for (const SmbiosAddRecord &add : outcome.smbios_adds) {
    adds.push_back({{"seq", add.seq},
                    {"status", add.status},
                    {"requested_handle", add.requested_handle},
                    {"assigned_handle", add.assigned_handle},
                    {"bytes_hex", HexBytes(add.bytes)}});
  }
  Json structures = Json::array();
  for (const SmbiosStructureRecord &s : outcome.smbios_structures) {
    structures.push_back({{"type", s.type},
                          {"handle", s.handle},
                          {"length", s.length},
                          {"bytes_hex", HexBytes(s.bytes)}});
  }
  return {{"adds", adds}, {"structures", structures}};
}

// The installed flag comes from the outcome and is not derived from the list, whose entries carry
// a status each.
Json ProtocolJson(const BootOutcome &outcome) {
  Json installs = Json::array();
  for (const InstallRecord &install : outcome.installs) {
    installs.push_back({{"seq", install.seq},
                        {"protocol", install.protocol},
                        {"new_handle", install.new_handle},
                        {"status", install.status}});
  }
  return {{"installed", outcome.protocol_installed}, {"installs", installs}};
}

Json EventsJson(const BootOutcome &outcome) {
  Json events = Json::array();
  for (const EventRecord &e : outcome.events) {
    // An event without a group gets null, so the key is present for every event.
    events.push_back({{"group", e.group ? Json(*e.group) : Json(nullptr)},
                      {"tpl", e.tpl},
                      {"type", fmt::format("0x{:08X}", e.type)},
                      {"closed", e.closed},
                      {"notify_count", e.notify_count}});
  }
  // A failed creation has no event behind it, hence only the group asked for and the status, with
  // no closed flag or notify count.
  Json failed = Json::array();
  for (const FailedCreateRecord &f : outcome.failed_creates) {
    failed.push_back({{"group", f.group ? Json(*f.group) : Json(nullptr)}, {"status", f.status}});
  }
  return {{"created", events}, {"failed_creates", failed}};
}

Json PoolJson(const BootOutcome &outcome) {
  // Shared by both lists of outstanding allocations so that their entries have the same form and
  // can be compared directly.
  const auto list = [](const std::vector<PoolRecord> &pool) {
    Json out = Json::array();
    for (const PoolRecord &p : pool) {
      out.push_back({{"size", p.size}, {"number", p.number}});
    }
    return out;
  };
  return {{"allocations", outcome.pool_allocations},
          {"outstanding_after_boot", list(outcome.pool_outstanding_after_boot)},
          {"outstanding", list(outcome.pool_outstanding)}};
}

// The keys depend on the kind of action, so a reader has to look at action first. There is no
// default case: a kind added to the enum without a case here would leave the switch and be written
// as ready-to-boot.
Json ActionJson(const ActionRecord &a) {
  switch (a.kind) {
  case ActionRecord::Kind::Get: {
    Json out = {{"action", "get"},
                {"area", AreaKey(a.area)},
                {"tag", a.tag},
                {"tag_hex", Hex2(a.tag)},
                {"tag_name", a.tag_name ? Json(*a.tag_name) : Json(nullptr)},
                {"located", a.located},
                {"status", a.status}};
    // The size stands for the whole group of data keys. Without it they are left out altogether,
    // not set to null as missing values are in other sections.
    if (a.size) {
      out["size"] = *a.size;
      out["data_bytes"] = a.data_bytes;
      out["data_hex"] = HexBytes(a.data);
      out["data_text"] = PrintableText(a.data);
    }
    return out;
  }
  case ActionRecord::Kind::GetValue: {
    Json out = {{"action", "get-value"}, {"located", a.located}, {"status", a.status}};
    // As with the data of a get, the key is missing when no value was obtained; status is there in
    // both cases.
    if (a.value) {
      out["value"] = *a.value;
    }
    return out;
  }
  case ActionRecord::Kind::SignalWipe:
    return {{"action", "signal-wipe"},
            {"signal", a.signal},
            {"device_writes", AccessesJson(a.device_writes)}};
  case ActionRecord::Kind::ReadyToBoot:
    // Leaves the switch for the return below, which also gives the function a result on every
    // path.
    break;
  }
  return {{"action", "ready-to-boot"},
          {"events_closed_by_driver", a.events_closed_by_driver},
          {"device_writes", AccessesJson(a.device_writes)}};
}

Json EaiaAfterJson(const BootOutcome &outcome) {
  Json changed = Json::array();
  for (const ChangedByte &c : outcome.changed_bytes) {
    changed.push_back(
        {{"area", c.area}, {"offset", c.offset}, {"before", c.before}, {"after", c.after}});
  }
  Json areas = Json::object();
  for (const auto &[key, bytes] : outcome.areas_after) {
    areas[key] = HexBytes(bytes);
  }
  return {{"changed_bytes", changed}, {"areas_hex", areas}};
}

Json TraceJson(const BootOutcome &outcome) {
  // No trace gives null, while a trace without lines gives an empty array.
  if (!outcome.trace) {
    return nullptr;
  }
  Json lines = Json::array();
  for (const TraceLine &t : *outcome.trace) {
    lines.push_back({{"seq", t.seq},
                     {"by", t.by_driver ? "driver" : "firmware"},
                     {"kind", t.kind},
                     {"text", t.text}});
  }
  return lines;
}

} // namespace

// Auto leaves the switch and returns at the end, as would a kind added without its own case; such
// a kind would be shown as "auto".
const char *DriverKindName(DriverKind kind) {
  switch (kind) {
  case DriverKind::Efi:
    return "efi";
  case DriverKind::Host:
    return "host";
  case DriverKind::Auto:
    break;
  }
  return "auto";
}

// Prints what the outcome holds at the time of the call. The caller must therefore have filled in
// expectation_failures and saved_to before, as BootCommand does.
Json BootDocument(const BootRequest &request, const BootOutcome &outcome) {
  // Starts as null and becomes an object with the first assignment by key.
  Json doc;
  doc["schema_version"] = kJsonSchemaVersion;
  doc["command"] = "boot";
  doc["finished"] = true;
  doc["inputs"] = InputsJson(request, outcome);
  doc["entry"] = EntryJson(outcome);
  doc["reports"] = ReportsJson(outcome);
  doc["settings"] = SettingsJson(outcome);
  doc["identity"] = IdentityJson(outcome);
  doc["device"] = {{"boot", CountsJson(outcome.boot_counts)},
                   {"after_boot", CountsJson(outcome.after_counts)},
                   {"accesses", AccessesJson(outcome.accesses)}};
  // The two times repeat time_ms of the device counts, from the same fields, so the sections
  // cannot disagree.
  doc["stats"] = {{"byte_latency_us", outcome.read_latency_us},
                  {"write_latency_us", outcome.write_latency_us},
                  {"boot_ms", outcome.boot_counts.time_ms},
                  {"after_boot_ms", outcome.after_counts.time_ms}};
  doc["smbios"] = SmbiosJson(outcome);
  doc["protocol"] = ProtocolJson(outcome);
  doc["events"] = EventsJson(outcome);
  doc["pool"] = PoolJson(outcome);
  // Made as an array first, so a boot without actions gives an empty array and not null.
  Json after = Json::array();
  for (const ActionRecord &a : outcome.after_boot) {
    after.push_back(ActionJson(a));
  }
  doc["after_boot"] = after;
  doc["eaia_after"] = EaiaAfterJson(outcome);
  doc["saved_to"] = outcome.saved_to ? Json(*outcome.saved_to) : Json(nullptr);
  doc["platform_problems"] = outcome.platform_problems;
  doc["trace"] = TraceJson(outcome);
  // Three results are possible: null when nothing was expected, met with an empty list of
  // failures, or not met with the failures in words.
  if (outcome.expectation_failures) {
    doc["expectations"] = {{"failures", *outcome.expectation_failures},
                           {"met", outcome.expectation_failures->empty()}};
  } else {
    doc["expectations"] = nullptr;
  }
  return doc;
}

namespace {

// Gives an optional of any type that Json can hold the form used throughout the document: its
// value, or null when empty.
template <class T>
Json OrNull(const std::optional<T> &value) {
  return value ? Json(*value) : Json(nullptr);
}

// Keeps an empty optional empty, so that OrNull can turn it into null. The digits are not padded:
// 4096 becomes "0x1000".
std::optional<std::string> HexAddress(const std::optional<std::uint64_t> &value) {
  return value ? std::optional(fmt::format("0x{:X}", *value)) : std::nullopt;
}

} // namespace

Json UnfinishedBootDocument(const BootRequest &request, const BootDeath &death) {
  // The two inputs the boot itself works out, worked out the same way.
  BootOutcome inputs_only;
  // A revision that RevisionValue does not know becomes 0 and is shown as 0x00000000, so the
  // document can still be written.
  inputs_only.revision_value = RevisionValue(request.revision).value_or(0);
  // Rounds up to a multiple of 8: 10 bytes give 17 / 8 = 2 and so 16, while 16 bytes stay 16.
  // Without a hob_path, InputsJson ignores the result and writes null.
  inputs_only.hob_data_size = (request.hob.size() + 7) / 8 * 8;
  Json doc;
  doc["schema_version"] = kJsonSchemaVersion;
  doc["command"] = "boot";
  doc["finished"] = false;
  doc["inputs"] = InputsJson(request, inputs_only);
  // Details that are not known are null. calls_total follows calls, since the total alone would
  // suggest that a list of calls had been recorded.
  doc["death"] = {
      {"reason", BootDeathReasonName(death.reason)},
      {"signal", OrNull(death.signal)},
      {"image_offset", OrNull(death.image_offset)},
      {"address", OrNull(HexAddress(death.address))},
      {"host_function", OrNull(death.host_function)},
      {"fault_address", OrNull(HexAddress(death.fault_address))},
      {"killed", death.killed},
      {"exit_status", OrNull(death.exit_status)},
      {"calls", OrNull(death.calls)},
      {"calls_total", death.calls ? Json(death.calls_total) : Json(nullptr)},
      {"time_limit_s", death.time_limit_s},
      {"memory_limit_mib", death.memory_limit_mib},
      {"message", death.report},
  };
  return doc;
}

} // namespace eaia
