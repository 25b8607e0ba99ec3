// SPDX-License-Identifier: BSD-2-Clause-Patent
// The text output of `eaia show`, one function per section, from a ShowReport.
#include <fmt/format.h>

#include "Describe.h"
#include "Show.h"

namespace eaia {

namespace {

// Prints a decoded report as indented text by appending to one string that the section functions
// share. RenderShowText sets the order: a size line, then for each area its header, its slots or
// records and its notes, then the prediction if there is one, and the problems last. The functions
// print results that are already decoded and change nothing in the report. The sentences on
// identity checks and the wipe come from the same helpers as in the JSON document.
void RenderHeader(std::string &out, const AreaDecoding &d) {
  const auto signature = std::span<const Byte>(d.signature);
  out += fmt::format("\n{} ({}), file offset {}, selector 0x{:02X}\n", AreaShortName(d.area),
                     AreaLongName(d.area), d.file_offset, AreaSelector(d.area));
  out += fmt::format("  Signature       \"{}\" ({}){}\n", PrintableText(signature),
                     HexBytes(signature), d.signature_valid ? "" : "  WRONG");
  if (d.area == Area::Ser) {
    out += fmt::format("  SlotSize        {}\n  SlotCount       {}\n  LayoutVersion   {}\n",
                       d.slot_size, d.slot_count, d.layout_version);
  } else {
    out += fmt::format("  Length          {}\n", d.length);
  }
  out += fmt::format("  HeaderChecksum  stored 0x{:02X}, expected 0x{:02X}: {}\n", d.header_stored,
                     d.header_expected, d.header_sum == 0 ? "valid" : "INVALID");
  out += fmt::format("  AreaChecksum    stored 0x{:02X}, expected 0x{:02X} (over {} bytes): {}\n",
                     d.area_stored, d.area_expected, d.summed_bytes,
                     d.area_valid ? "valid" : "INVALID");
  out += fmt::format("  Header {}, area {}\n", d.header_valid ? "valid" : "INVALID",
                     d.area_valid ? "valid" : "INVALID");
  if (d.area == Area::Ser) {
    out += fmt::format("  Slot layout     {}: {}\n",
                       d.layout_consistent ? "consistent" : "INCONSISTENT", d.layout_rule);
  }
  // The reason is put in brackets just when there is one; an empty reason would otherwise leave an
  // empty pair of brackets after the status.
  out += fmt::format("  Driver load     {}{}\n", LoadStatusName(d.load.status),
                     d.load.reason.empty() ? "" : fmt::format(" ({})", d.load.reason));
}

// Prints the heading even for an empty list, as "No slots", so the reader can tell an area without
// slots from one that was not printed.
void RenderSlots(std::string &out, const AreaDecoding &d) {
  out += d.slots.empty() ? "  No slots\n" : "  Slots:\n";
  for (const SlotDecoding &slot : d.slots) {
    // Flags are collected in a fixed order and each brings its own leading space, so several can
    // stand together, as in " (beyond SlotCount) (hidden by slot 2)", and none leaves no trailing
    // blank.
    std::string flags;
    if (slot.empty) {
      flags += " (empty)";
    }
    if (slot.beyond_slot_count) {
      flags += " (beyond SlotCount)";
    }
    if (slot.hidden_by) {
      flags += fmt::format(" (hidden by slot {})", *slot.hidden_by);
    }
    if (slot.manufacturing_marker) {
      flags += " (manufacturing marker)";
    }
    // The offset is padded to three places to keep the columns in line: 8 takes as much room as
    // 128.
    out += fmt::format("    [{}] offset {:3} tag {}{}\n", slot.index, slot.offset,
                       TagLabel(Area::Ser, slot.tag), flags);
    // Two conditions are needed: a slot marked empty may still carry data bytes, which are left
    // out here, and a slot without data would print blank hex and text lines.
    if (!slot.empty && !slot.data.empty()) {
      out += fmt::format("        hex  {}\n        text {}\n", HexBytes(slot.data),
                         PrintableText(slot.data));
    }
    if (slot.serial_text) {
      out += fmt::format("        serial {}\n", *slot.serial_text);
    }
  }
}

// Same shape as RenderSlots, but records are identified by offset, not by index, and the line
// after the list tells why the walk ended.
void RenderRecords(std::string &out, const AreaDecoding &d) {
  out += d.records.empty() ? "  No records\n" : "  Records (as the driver walks them):\n";
  for (const RecordDecoding &rec : d.records) {
    std::string flags;
    if (!rec.usable) {
      flags += " (unusable)";
    }
    if (rec.past_length) {
      flags += " (past Length)";
    }
    // hidden_by_offset is an optional offset, so a record hidden by the one at offset 0 is still
    // flagged; the test asks for presence, not for a non-zero value.
    if (rec.hidden_by_offset) {
      flags += fmt::format(" (hidden by the record at {})", *rec.hidden_by_offset);
    }
    out += fmt::format("    offset {:3} tag {} length {}{}\n", rec.offset,
                       TagLabel(d.area, rec.tag), rec.length, flags);
    if (!rec.data.empty()) {
      out += fmt::format("        hex  {}\n        text {}\n", HexBytes(rec.data),
                         PrintableText(rec.data));
    }
    // Both notations are built from the same stored bytes: the registry form applies the EFI_GUID
    // byte order, the second keeps the order in the image.
    if (rec.is_uuid) {
      out += fmt::format("        uuid {} (EFI_GUID byte order; as stored {})\n",
                         UuidRegistryForm(rec.data), UuidStoredOrder(rec.data));
    }
  }
  out += fmt::format("  Walk ends: {}\n", d.walk_end);
}

// Reads boot.con without a test, as PredictionJson does, so it must be set in the prediction that
// is passed in.
void RenderPrediction(std::string &out, const eaia_model::BootPrediction &boot) {
  out += fmt::format("\nWhat the driver will do ({}):\n", kPredictionAssumptions);
  out += fmt::format("  Loads: SER {}, USR {}, CON {}\n", LoadStatusName(boot.ser.status),
                     LoadStatusName(boot.usr.status), LoadStatusName(boot.con->status));
  // Kept in a named variable because fmt::join holds iterators into the range and does not own the
  // elements; the list has to live until format has finished.
  const auto writes = boot.con->WrittenOffsets();
  if (!writes.empty()) {
    out += fmt::format("  CON initialisation writes offsets {}\n", fmt::join(writes, ", "));
  }
  out += fmt::format("  Identity checks: {}\n", IdentityChecksText(boot));
  // Says "none" outright, as a missing line could be read as errors that were not worked out. With
  // an empty list the loop below adds nothing.
  if (boot.reports.empty()) {
    out += "  POST errors: none\n";
  }
  for (const eaia_model::PredictedReport &r : boot.reports) {
    out += fmt::format("  POST error {}: {}\n", eaia_model::PostCodeText(r.code), r.why);
  }
  out += fmt::format("  Serial-valid setting (0x227): {}\n", boot.serial_valid ? 1 : 0);
  if (boot.smbios.published) {
    out += fmt::format("  SMBIOS type 134: {}\n", HexBytes(boot.smbios.structure));
  } else {
    out += fmt::format("  SMBIOS type 134: not published ({})\n", boot.smbios.why);
  }
  out += fmt::format("  CON value (0xAA): {}\n", boot.con_value);
  // No line is printed when there is no slot to wipe, while the JSON document has an explicit null
  // in that case.
  if (const auto wipe = WipeText(boot)) {
    out += fmt::format("  Wipe: {}\n", *wipe);
  }
}

} // namespace

// Returns the complete text and writes to no stream, so the caller decides where it goes.
std::string RenderShowText(const ShowReport &report) {
  std::string out = fmt::format("{}: {} bytes\n", report.file, report.file_size);
  for (const AreaDecoding &d : report.areas) {
    RenderHeader(out, d);
    // The same test on Ser chooses the body here and the header fields in RenderHeader; the two
    // must agree, since each kind of area fills its own list.
    if (d.area == Area::Ser) {
      RenderSlots(out, d);
    } else {
      RenderRecords(out, d);
    }
    for (const std::string &note : d.notes) {
      out += fmt::format("  Note: {}\n", note);
    }
  }
  if (report.driver) {
    RenderPrediction(out, *report.driver);
  }
  // Reads the list of the whole report. The problems list that each area also has is not printed
  // here; AreaJson puts that one in the JSON document.
  if (report.problems.empty()) {
    out += "\nProblems: none\n";
  } else {
    out += "\nProblems:\n";
    for (const std::string &problem : report.problems) {
      out += fmt::format("  - {}\n", problem);
    }
  }
  return out;
}

} // namespace eaia
