// SPDX-License-Identifier: BSD-2-Clause-Patent
// The text output of `eaia boot`, one function per section, for people.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fmt/format.h>

#include "Boot.h"
#include "HostFirmware/EfiValues.h"
#include "Model/Boot.h"

namespace eaia {

namespace {

// "ser" -> "SER" for the text output.
std::string Upper(std::string text) {
  // The lambda takes unsigned char because std::toupper is undefined for a negative value other
  // than EOF, which a plain char above 0x7F can be.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// A path below the current directory is shown relative to it.
std::string ShownPath(const std::string &path) {
  const std::filesystem::path p = path;
  // The error_code overloads report a failure through ec instead of throwing, so a path that
  // cannot be resolved costs the report only its short form.
  std::error_code ec;
  const std::filesystem::path relative =
      std::filesystem::relative(p, std::filesystem::current_path(ec), ec);
  // A result that starts with ".." lies outside the current directory, and the path is then shown
  // as it was given, not made absolute. From /work, /work/out/a.rom becomes out/a.rom, while
  // /other/a.rom would become ../other/a.rom and so stays whole. The test is on text, so a name
  // below the directory that itself starts with two dots also stays whole.
  if (ec || relative.empty() || relative.string().rfind("..", 0) == 0) {
    return p.string();
  }
  return relative.string();
}

// Device writes as lines, runs of the same value at consecutive offsets of
// one area folded into one line ("SER[40..63] = 0x00, 24 writes").
void RenderWrites(std::string &out, const std::vector<const AccessRecord *> &writes) {
  // The header has no increment: i jumps to the end of the run at the bottom of the loop. It
  // always advances, since j starts at i + 1.
  for (std::size_t i = 0; i < writes.size();) {
    const AccessRecord &first = *writes[i];
    std::size_t j = i + 1;
    // The expected offset grows with the length of the run: with first.offset 40, the entry at i +
    // 1 must be at 41 and the one at i + 2 at 42. A repeated offset, a descending one, or a change
    // of area, value or status ends the run. Only neighbours in the list are compared, so the
    // order of the writes is kept in the output.
    while (j < writes.size() && writes[j]->area == first.area && writes[j]->value == first.value &&
           writes[j]->status == first.status && writes[j]->offset == first.offset + (j - i)) {
      ++j;
    }
    const std::size_t from = first.offset;
    // j is one past the run, hence the - 1 for an inclusive end: 24 writes from offset 40 give
    // [40..63]. A single write is shown without a range, and without a count below.
    const std::string where =
        j - i == 1 ? fmt::format("{}[{}]", Upper(first.area), from)
                   : fmt::format("{}[{}..{}]", Upper(first.area), from, from + (j - i) - 1);
    out += fmt::format("  write {} = 0x{:02X} {}{}\n", where, first.value, first.status,
                       j - i == 1 ? "" : fmt::format(", {} writes", j - i));
    i = j;
  }
}

// Picks the writes made during the boot (after false) or after it (after true), in recorded order,
// which RenderWrites needs to find its runs. The pointers refer into accesses, so that vector must
// outlive the result and must not be resized meanwhile.
std::vector<const AccessRecord *> Writes(const std::vector<AccessRecord> &accesses, bool after) {
  std::vector<const AccessRecord *> out;
  for (const AccessRecord &a : accesses) {
    if (a.write && a.after == after) {
      out.push_back(&a);
    }
  }
  return out;
}

// Dumps the structure's header and formatted area as hex. Bytes held beyond s.length are not
// shown.
void RenderDmiStructure(std::string &out, const SmbiosStructureRecord &s) {
  out += fmt::format("  Handle 0x{:04X}, DMI type {}, {} bytes\n", s.handle, s.type, s.length);
  // SMBIOS leaves types 128 to 255 to OEMs; the lower ones get a neutral heading instead of a
  // decoded name.
  out += s.type >= 128 ? "  OEM-specific Type\n" : "  Structure\n";
  out += "  \tHeader and Data:\n";
  // The length field is data of the structure itself and may exceed the bytes held, so the smaller
  // of the two bounds the dump and keeps the spans below inside s.bytes.
  const std::size_t formatted = std::min<std::size_t>(s.length, s.bytes.size());
  for (std::size_t i = 0; i < formatted; i += 16) {
    // The last line takes what is left: 20 bytes give one line of 16 and one of 4.
    const std::span<const Byte> line(s.bytes.data() + i, std::min<std::size_t>(16, formatted - i));
    out += fmt::format("  \t\t{}\n", HexBytes(line));
  }
}

// "reads SER 258, USR 41, CON 73; writes SER 0, USR 0, CON 0"
std::string CountsLine(const AccessCounts &counts) {
  // at() throws std::out_of_range for a missing key, so both maps must hold "ser", "usr" and "con"
  // even when nothing was counted for an area.
  const auto per_area = [](const std::map<std::string, std::size_t> &c) {
    return fmt::format("SER {}, USR {}, CON {}", c.at("ser"), c.at("usr"), c.at("con"));
  };
  return fmt::format("reads {}; writes {}", per_area(counts.reads), per_area(counts.writes));
}

// What this boot changes from a plain platform.
std::vector<std::string> PlatformPlan(const BootRequest &in) {
  // The entries follow the fixed order of the tests below, not the order in which the options were
  // given. An empty result means none of these changes was requested, and RenderInputs then leaves
  // out the Platform line.
  std::vector<std::string> plan;
  for (std::uint64_t n : in.faults.fail_read_numbers) {
    plan.push_back(fmt::format("ReadByte call {} fails", n));
  }
  for (std::uint64_t n : in.faults.fail_write_numbers) {
    plan.push_back(fmt::format("WriteByte call {} fails", n));
  }
  for (const auto &[area, offset] : in.faults.fail_at) {
    plan.push_back(fmt::format("every access to {}[{}] fails", AreaShortName(area), offset));
  }
  for (const auto &[area, offset] : in.faults.fail_read_at) {
    plan.push_back(fmt::format("every read of {}[{}] fails", AreaShortName(area), offset));
  }
  for (const auto &[area, offset] : in.faults.fail_write_at) {
    plan.push_back(fmt::format("every write of {}[{}] fails", AreaShortName(area), offset));
  }
  if (in.faults.fail_reads_from) {
    plan.push_back(
        fmt::format("ReadByte call {} and every later one fail", *in.faults.fail_reads_from));
  }
  for (Area area : in.faults.fail_areas) {
    plan.push_back(fmt::format("every access to {} fails", AreaShortName(area)));
  }
  if (in.faults.fail_all_reads) {
    plan.push_back("every read fails");
  }
  if (in.faults.fail_all_writes) {
    plan.push_back("every write fails");
  }
  for (const auto &[id, value] : in.settings) {
    plan.push_back(fmt::format("setting 0x{:03X} = {}", id, value));
  }
  // std::pair deduces const char * for these literals of different lengths, so the four pairs have
  // one type and can form the list the loop runs over.
  for (const auto &[absent, name] :
       {std::pair{in.no_asset_device, "asset-device"}, std::pair{in.no_error_log, "error-log"},
        std::pair{in.no_settings, "settings"}, std::pair{in.no_smbios, "smbios"}}) {
    if (absent) {
      plan.push_back(fmt::format("no {} service", name));
    }
  }
  if (in.smbios_add_fails) {
    plan.push_back("SMBIOS Add fails");
  }
  if (in.install_fails) {
    plan.push_back("protocol install fails");
  }
  if (in.short_boot_table) {
    plan.push_back("boot services table ends before CreateEventEx");
  }
  if (in.pool_fail_all) {
    plan.push_back("every AllocatePool fails");
  }
  for (std::uint64_t n : in.pool_fail_numbers) {
    plan.push_back(fmt::format("AllocatePool call {} fails", n));
  }
  return plan;
}

// The image, the driver, the platform and the entry's status.
void RenderInputs(std::string &out, const BootRequest &in, const BootOutcome &outcome) {
  out += fmt::format("Boot of {} with {} ({}), UEFI revision {}\n", ShownPath(in.image_path),
                     ShownPath(in.driver_path), DriverKindName(in.driver_kind), in.revision);
  if (in.scenario_path) {
    out += fmt::format("Scenario: {}\n", ShownPath(*in.scenario_path));
  }
  const std::vector<std::string> plan = PlatformPlan(in);
  if (!plan.empty()) {
    out += fmt::format("Platform: {}\n", fmt::join(plan, "; "));
  }
  // The two sizes have different sources: the first is the buffer in the request, the second was
  // recorded in the outcome of the run.
  if (in.hob_path) {
    out += fmt::format("CON image HOB from {} ({} bytes, {} bytes of HOB data)\n", *in.hob_path,
                       in.hob.size(), outcome.hob_data_size);
  }
  // Sixteen digits show the whole 64-bit status, including the error bit at the top: EFI_NOT_FOUND
  // is 0x800000000000000E.
  out += fmt::format("Entry status: {} (0x{:016X})\n", hostfw::StatusName(outcome.entry_status),
                     outcome.entry_status);
}

// An empty list is stated as "none", so the section is present in any report. With verbose, the
// message appears a second time, as the L"..." argument among those of the LogError call.
void RenderReports(std::string &out, const BootOutcome &outcome, const BootTextOptions &options) {
  if (outcome.reports.empty()) {
    out += "POST errors: none\n";
    return;
  }
  out += "POST errors:\n";
  for (const ReportRecord &r : outcome.reports) {
    out += fmt::format("  {}{}\n", r.message, r.after ? " (after the boot)" : "");
    if (options.verbose) {
      out += fmt::format("    LogError(CodeType 0x{:08X}, CodeValue 0x{:08X}, 0x{:X}, 0x{:X}, "
                         "{}, \"{}\", L\"{}\", {})\n",
                         r.code_type, r.code_value, r.log_arg3, r.log_arg4, r.reserved, r.log_tag,
                         r.message, r.log_extra);
    }
  }
}

// Setting reads and writes in the order they were made.
void RenderSettings(std::string &out, const BootOutcome &outcome) {
  // Reads and writes are recorded in two lists; their shared sequence numbers bring them back into
  // one order.
  std::vector<std::pair<std::uint64_t, std::string>> settings;
  for (const SettingRecord &r : outcome.setting_reads) {
    settings.emplace_back(r.seq, fmt::format("read 0x{:03X} -> {}", r.id, r.value));
  }
  for (const SettingRecord &w : outcome.setting_writes) {
    settings.emplace_back(w.seq, fmt::format("wrote 0x{:03X} = {}", w.id, w.value));
  }
  // Pairs compare by sequence number first, so a write with seq 2 comes before a read with seq 3
  // although the reads were added first.
  std::sort(settings.begin(), settings.end());
  std::vector<std::string> lines;
  for (const auto &item : settings) {
    lines.push_back(item.second);
  }
  // The join is formatted into a string first because the two branches of ?: need a common type,
  // which a join view and a literal do not have.
  out += fmt::format("Settings: {}\n",
                     lines.empty() ? "none used" : fmt::format("{}", fmt::join(lines, ", ")));
}

// Looks up the text of each identity POST code among the reports. If none was reported, the line
// lists all the codes that were checked; otherwise it names only the reported ones, in the order
// of kIdentityPostCodes.
void RenderIdentity(std::string &out, const BootOutcome &outcome) {
  std::vector<std::string> all;
  std::vector<std::string> failed;
  for (const eaia_model::PostCode code : eaia_model::kIdentityPostCodes) {
    all.emplace_back(eaia_model::PostCodeText(code));
    if (outcome.Reported(all.back())) {
      failed.push_back(all.back());
    }
  }
  out += fmt::format("Identity: serial-valid (0x227) = {}; {}\n", outcome.serial_valid,
                     failed.empty() ? fmt::format("no identity errors ({})", fmt::join(all, "/"))
                                    : fmt::format("reported {}", fmt::join(failed, ", ")));
}

void RenderDevice(std::string &out, const BootOutcome &outcome) {
  out += fmt::format("Device during the boot: {}\n", CountsLine(outcome.boot_counts));
  // Only writes made during the boot are listed here; RenderAfterBoot shows the writes of the
  // later actions beside the action that caused them.
  RenderWrites(out, Writes(outcome.accesses, false));
  // Failed reads are taken from both phases, so those after the boot carry a mark. They are not
  // folded: one line per failed read.
  for (const AccessRecord &a : outcome.accesses) {
    if (!a.write && a.status != "EFI_SUCCESS") {
      out += fmt::format("  read {}[{}] failed: {}{}\n", Upper(a.area), a.offset, a.status,
                         a.after ? " (after the boot)" : "");
    }
  }
}

void RenderSmbios(std::string &out, const BootOutcome &outcome) {
  const auto &structures = outcome.smbios_structures;
  if (structures.empty()) {
    std::string why;
    // Each pass overwrites why, so the last Add's status is the one shown. If Add was not called,
    // why stays empty and the line ends at "published".
    for (const SmbiosAddRecord &add : outcome.smbios_adds) {
      why = fmt::format(" (Add returned {})", add.status);
    }
    out += fmt::format("SMBIOS: no structure published{}\n", why);
    return;
  }
  out += fmt::format("SMBIOS: {} structure{} published\n", structures.size(),
                     structures.size() == 1 ? "" : "s");
  for (const SmbiosStructureRecord &s : structures) {
    RenderDmiStructure(out, s);
  }
}

// Pool, the published protocol and the events the driver created.
void RenderServices(std::string &out, const BootOutcome &outcome) {
  out += fmt::format("Pool outstanding: {}\n",
                     outcome.pool_outstanding.empty()
                         ? std::string("none")
                         : fmt::format("{} buffer(s)", outcome.pool_outstanding.size()));
  out += fmt::format("ASSET_AREA_PROTOCOL: {}\n",
                     outcome.protocol_installed ? "installed" : "not installed");
  // An event without a group is listed as "no group", and one that was closed stays in the list
  // with a mark.
  std::vector<std::string> events;
  for (const EventRecord &e : outcome.events) {
    events.push_back(fmt::format("{} at {}{}", e.group ? *e.group : "no group", e.tpl,
                                 e.closed ? " (closed)" : ""));
  }
  out += fmt::format("Events: {}\n",
                     events.empty() ? "none" : fmt::format("{}", fmt::join(events, "; ")));
}

// What a DEBUG driver (--driver build/AssetAreaDxe/AssetAreaDxeDebug.efi)
// reported as debug status codes; nothing for the RELEASE driver.
void RenderDebugLines(std::string &out, const BootOutcome &outcome) {
  if (outcome.debug_lines.empty()) {
    return;
  }
  out += fmt::format("Debug reports of the driver ({}):\n", outcome.debug_lines.size());
  for (const std::string &line : outcome.debug_lines) {
    out += fmt::format("  {}\n", line);
  }
}

// Lookups and signals after the boot, in command-line order.
void RenderAfterBoot(std::string &out, const BootOutcome &outcome) {
  for (const ActionRecord &a : outcome.after_boot) {
    switch (a.kind) {
    case ActionRecord::Kind::Get: {
      std::string line = fmt::format("Get {} 0x{:02X}{}: {}", AreaKey(a.area), a.tag,
                                     a.tag_name ? " " + *a.tag_name : "", a.status);
      // Size and data are shown only when a size was recorded; otherwise the line ends with the
      // status. A recorded size of 0 still prints the hex and text lines.
      if (a.size) {
        line += fmt::format(", Size {}\n    hex  {}\n    text {}", *a.size, HexBytes(a.data),
                            PrintableText(a.data));
      }
      out += line + "\n";
      break;
    }
    case ActionRecord::Kind::GetValue:
      out += fmt::format("GetConValue: {}{}\n", a.status,
                         a.value ? fmt::format(", value {} (0x{:X})", *a.value, *a.value) : "");
      break;
    // Both signals can make the driver write to the device, so they share the listing below and
    // differ only in the headline.
    case ActionRecord::Kind::SignalWipe:
    case ActionRecord::Kind::ReadyToBoot: {
      out += a.kind == ActionRecord::Kind::SignalWipe
                 ? fmt::format("Wipe signal {}: {} device write(s)\n", a.signal,
                               a.device_writes.size())
                 : fmt::format("ReadyToBoot: the driver closed {} event(s); {} device write(s)\n",
                               a.events_closed_by_driver, a.device_writes.size());
      // RenderWrites takes pointers so that it can work on a filtered list; here all the action's
      // writes are passed on, in their order.
      std::vector<const AccessRecord *> writes;
      for (const AccessRecord &w : a.device_writes) {
        writes.push_back(&w);
      }
      RenderWrites(out, writes);
      break;
    }
    }
  }
}

void RenderOutcome(std::string &out, const BootOutcome &outcome) {
  if (outcome.saved_to) {
    out += fmt::format("EAIA after the boot saved to {} ({} byte(s) changed)\n", *outcome.saved_to,
                       outcome.changed_bytes.size());
  }
  // These lines share the "Platform:" prefix with the plan near the top of the report, but they
  // state problems found in the run, not changes that were asked for.
  for (const std::string &p : outcome.platform_problems) {
    out += fmt::format("Platform: {}\n", p);
  }
}

void RenderStats(std::string &out, const BootOutcome &outcome) {
  out += fmt::format("Stats (assumed {} us per byte read, {} us per byte written):\n",
                     outcome.read_latency_us, outcome.write_latency_us);
  // Both labels are padded to 12 characters so that the counts line up in one column.
  const auto line = [&out](const char *label, const AccessCounts &counts) {
    out += fmt::format("  {}{}; {} accesses, {:.1f} ms\n", label, CountsLine(counts),
                       counts.read_total + counts.write_total, counts.time_ms);
  };
  line("boot:       ", outcome.boot_counts);
  // Without actions after the boot there is nothing to count, so the second line is left out.
  if (!outcome.after_boot.empty()) {
    line("after boot: ", outcome.after_counts);
  }
}

void RenderExpectations(std::string &out, const BootOutcome &outcome) {
  // Three states: no value means there were no expectations to judge and prints nothing, an empty
  // list means they were met, and a filled one holds the failures.
  if (!outcome.expectation_failures) {
    return;
  }
  if (outcome.expectation_failures->empty()) {
    out += "Expectations of the scenario: met\n";
    return;
  }
  out += "Expectations of the scenario: NOT MET\n";
  for (const std::string &f : *outcome.expectation_failures) {
    out += fmt::format("  - {}\n", f);
  }
}

void RenderTrace(std::string &out, const BootOutcome &outcome) {
  // The trace may be absent even when the option asks for it; the section is then left out without
  // a note.
  if (!outcome.trace) {
    return;
  }
  out += "Trace:\n";
  for (const TraceLine &t : *outcome.trace) {
    out += fmt::format("  #{} {} {}\n", t.seq, t.by_driver ? "driver" : "firmware", t.text);
  }
}

} // namespace

// Appends the sections to one string in a fixed order, from inputs through the boot to what came
// after it. Only stats and trace depend on options here, and verbose acts inside RenderReports.
// Several sections drop out by themselves when they have nothing to show.
std::string RenderBootText(const BootRequest &request, const BootOutcome &outcome,
                           const BootTextOptions &options) {
  std::string out;
  RenderInputs(out, request, outcome);
  RenderReports(out, outcome, options);
  RenderSettings(out, outcome);
  RenderIdentity(out, outcome);
  RenderDevice(out, outcome);
  RenderSmbios(out, outcome);
  RenderServices(out, outcome);
  RenderDebugLines(out, outcome);
  RenderAfterBoot(out, outcome);
  RenderOutcome(out, outcome);
  if (options.stats) {
    RenderStats(out, outcome);
  }
  // Not tied to an option, so unmet expectations show in the plain output too.
  RenderExpectations(out, outcome);
  if (options.trace) {
    RenderTrace(out, outcome);
  }
  return out;
}

} // namespace eaia
