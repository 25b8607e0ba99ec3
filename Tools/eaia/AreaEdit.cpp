// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "AreaEdit.h"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "CliSupport.h"
#include "Describe.h"
#include "Errors.h"
#include "JsonInput.h"
#include "Show.h"

namespace eaia {

namespace {

[[noreturn]] void Refuse(const AreaChange &change, const std::string &why) {
  throw ToolError(kExitInput, fmt::format("{}: {}; nothing written", change.text, why));
}

std::vector<Byte> ParseValueBytes(const std::string &selector, const std::string &value) {
  if (value.rfind("text:", 0) == 0) {
    return {value.begin() + 5, value.end()};
  }
  if (value.rfind("hex:", 0) == 0) {
    try {
      return ParseHexString(std::string_view(value).substr(4), JsonPath(selector));
    } catch (const ToolError &error) {
      Usage(error.what());
    }
  }
  Usage(fmt::format("{}: the value \"{}\" is not text:CHARACTERS, hex:BYTES or none", selector,
                    value));
}

// "8-4-4-4-12" hex digits in EFI_GUID byte order.
std::vector<Byte> ParseUuid(const std::string &selector, const std::string &value) {
  const auto stored = ParseUuidRegistryForm(value);
  if (!stored) {
    Usage(fmt::format("{}: \"{}\" is not a UUID in registry form "
                      "(e.g. 82B3BC5B-1F92-499A-895F-9EC92C9DD808)",
                      selector, value));
  }
  return *stored;
}

Byte ParseTag(Area area, const std::string &selector, const std::string &tag) {
  if (const TagInfo *info = FindTagByName(tag); info && info->area == area) {
    return info->tag;
  }
  const auto number = ParseNumber(tag);
  if (!number || *number == 0 || *number > 255) {
    const std::string why = fmt::format("{}: \"{}\" is not a tag from 1 to 255 or a tag name of {}",
                                        selector, tag, AreaShortName(area));
    // A number out of range is an input error (2), text that is no number a usage error.
    if (number) {
      throw ToolError(kExitInput, why);
    }
    Usage(why);
  }
  return static_cast<Byte>(*number);
}

bool AllZero(std::span<const Byte> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](Byte b) { return b == 0; });
}

void SealArea(Area area, AreaBytes &bytes) {
  bytes[AREA_OFFSET_HEADER_CHECKSUM] = ExpectedHeaderChecksum(bytes);
  bytes[AREA_OFFSET_AREA_CHECKSUM] = 0;
  bytes[AREA_OFFSET_AREA_CHECKSUM] = ExpectedAreaChecksum(area, bytes);
}

// An all-zero (never written) area becomes an empty area of its kind.
void InitialiseIfBlank(Area area, AreaBytes &bytes) {
  if (!AllZero(bytes)) {
    return;
  }
  const std::string_view signature = AreaSignature(area);
  std::copy(signature.begin(), signature.end(), bytes.begin());
  if (area == Area::Ser) {
    bytes[AREA_OFFSET_SLOT_SIZE] = 0;
  } else {
    bytes[AREA_OFFSET_LENGTH] = static_cast<Byte>(kHeaderSize);
  }
}

void EditSer(AreaBytes &bytes, const AreaChange &change) {
  if (AllZero(bytes)) {
    Refuse(change, "the SER area is blank: its slot layout (SlotSize, SlotCount) comes from a "
                   "description ('eaia make')");
  }
  const std::size_t slot_size = bytes[AREA_OFFSET_SLOT_SIZE];
  const std::size_t slot_count = bytes[AREA_OFFSET_SLOT_COUNT];
  std::optional<std::size_t> target;
  for (const eaia_model::SlotView &slot : eaia_model::WalkSerSlots(bytes)) {
    if (slot.tag == change.tag && !slot.cut_off) {
      target = slot.offset;
      break;
    }
  }
  if (change.remove) {
    if (!target) {
      Refuse(change, fmt::format("SER has no slot with tag 0x{:02X} to remove", change.tag));
    }
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(*target), slot_size, Byte{0});
    return;
  }
  if (change.data.size() > slot_size - 1) {
    Refuse(change, fmt::format("{} data bytes do not fit a SER slot of {} bytes ({} after the tag)",
                               change.data.size(), slot_size, slot_size - 1));
  }
  if (!target) {
    // The first free slot the layout declares.
    for (std::size_t k = 0; k < slot_count; ++k) {
      const std::size_t offset = kHeaderSize + k * slot_size;
      if (AllZero(std::span<const Byte>(bytes).subspan(offset, slot_size))) {
        target = offset;
        break;
      }
    }
  }
  if (!target) {
    Refuse(change, fmt::format("SER has no slot with tag 0x{:02X} and none of its {} slots is "
                               "free",
                               change.tag, slot_count));
  }
  const auto slot = bytes.begin() + static_cast<std::ptrdiff_t>(*target);
  std::fill_n(slot, slot_size, Byte{0});
  *slot = change.tag;
  std::copy(change.data.begin(), change.data.end(), slot + 1);
}

struct Record {
  Byte tag;
  std::vector<Byte> data;
};

void EditTlv(Area area, AreaBytes &bytes, const AreaChange &change) {
  InitialiseIfBlank(area, bytes);
  const std::size_t length = bytes[AREA_OFFSET_LENGTH];
  if (length < kHeaderSize) {
    Refuse(change,
           fmt::format("{} Length {} is below the header size", AreaShortName(area), length));
  }
  // The records as the driver walks them; a walk that loses bytes is refused.
  const eaia_model::RecordWalk walk = eaia_model::WalkTlvRecords(bytes);
  std::vector<Record> records;
  for (const eaia_model::RecordView &walked : walk.records) {
    if (!walked.usable || walked.past_length) {
      Refuse(change, fmt::format("{} record at offset {} has length {} and does not fit below "
                                 "Length {}",
                                 AreaShortName(area), walked.offset, walked.length, length));
    }
    const auto data = std::span<const Byte>(bytes).subspan(walked.offset + TLV_RECORD_HEADER_SIZE,
                                                           walked.length - TLV_RECORD_HEADER_SIZE);
    records.push_back({walked.tag, {data.begin(), data.end()}});
  }
  if (walk.walked_to < length &&
      !AllZero(std::span<const Byte>(bytes).subspan(walk.walked_to, length - walk.walked_to))) {
    Refuse(change, fmt::format("{} has bytes below Length after the end of the record walk at "
                               "offset {}; they would be lost",
                               AreaShortName(area), walk.walked_to));
  }
  const auto found = std::find_if(records.begin(), records.end(),
                                  [&](const Record &r) { return r.tag == change.tag; });
  if (change.remove) {
    if (found == records.end()) {
      Refuse(change, fmt::format("{} has no record with tag 0x{:02X} to remove",
                                 AreaShortName(area), change.tag));
    }
    records.erase(found);
  } else {
    if (change.data.size() > 255 - TLV_RECORD_HEADER_SIZE) {
      Refuse(change,
             fmt::format("{} data bytes make a record longer than 255 bytes", change.data.size()));
    }
    if (found != records.end()) {
      found->data = change.data;
    } else {
      records.push_back({change.tag, change.data});
    }
  }
  std::size_t end = kHeaderSize;
  for (const Record &r : records) {
    end += TLV_RECORD_HEADER_SIZE + r.data.size();
  }
  if (end > 255) {
    Refuse(change, fmt::format("the {} records would end at offset {}; Length is at most 255",
                               AreaShortName(area), end));
  }
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(kHeaderSize),
            bytes.begin() + static_cast<std::ptrdiff_t>(std::max(end, length)), Byte{0});
  std::size_t offset = kHeaderSize;
  for (const Record &r : records) {
    bytes[offset] = r.tag;
    bytes[offset + 1] = static_cast<Byte>(TLV_RECORD_HEADER_SIZE + r.data.size());
    std::copy(r.data.begin(), r.data.end(),
              bytes.begin() + static_cast<std::ptrdiff_t>(offset + TLV_RECORD_HEADER_SIZE));
    offset += TLV_RECORD_HEADER_SIZE + r.data.size();
  }
  bytes[AREA_OFFSET_LENGTH] = static_cast<Byte>(end);
}

// The fixed sizes the driver needs of some records.
void CheckFixedSize(const AreaChange &change) {
  if (change.remove) {
    return;
  }
  const std::size_t n = change.data.size();
  if (change.area == Area::Con && change.tag == CON_TAG_UUID && n != CON_UUID_DATA_SIZE) {
    Refuse(change, fmt::format("a UUID record holds {} bytes, not {}", CON_UUID_DATA_SIZE, n));
  }
  if (change.area == Area::Con && change.tag == CON_TAG_SMBIOS_OEM &&
      n != CON_SMBIOS_OEM_DATA_SIZE) {
    Refuse(change, fmt::format("the SMBIOS record holds exactly {} bytes, not {}",
                               CON_SMBIOS_OEM_DATA_SIZE, n));
  }
  if (change.area == Area::Con && change.tag == CON_TAG_VALUE && n != 1 && n != 2 && n != 4) {
    Refuse(change, fmt::format("a value record holds 1, 2 or 4 bytes, not {}", n));
  }
  if (change.area == Area::Ser && change.tag == SER_TAG_MTM_SERIAL_V2) {
    const std::string why = SerialDataProblem(change.data);
    const auto marker = ManufacturingMarker();
    const bool is_marker =
        n >= marker.size() && std::equal(marker.begin(), marker.end(), change.data.begin());
    if (!why.empty() && !is_marker) {
      Refuse(change, fmt::format("not a machine type and serial record: {}", why));
    }
  }
}

} // namespace

AreaChange ParseChange(const std::string &text) {
  const std::size_t colon = text.find(':');
  const std::size_t eq = text.find('=');
  if (colon == std::string::npos || eq == std::string::npos || eq < colon) {
    Usage(fmt::format("\"{}\" is not AREA:TAG=VALUE (e.g. usr:0x11=text:ASSET-0042, "
                      "ser:serial=1234ABCD5678EFGH90, con:0xAB=none)",
                      text));
  }
  AreaChange change;
  change.text = text;
  change.area = ParseAreaName(text.substr(0, colon), text);
  const std::string tag = text.substr(colon + 1, eq - colon - 1);
  const std::string value = text.substr(eq + 1);
  change.remove = value == "none";
  if (tag == "serial" && change.area == Area::Ser) {
    change.tag = SER_TAG_MTM_SERIAL_V2;
    if (!change.remove) {
      const std::string chars = value.rfind("text:", 0) == 0 ? value.substr(5) : value;
      if (chars.size() != MTM_SERIAL_CHARACTERS) {
        Refuse(change, fmt::format("not a machine type and serial record: the value is the {} "
                                   "characters after 0xB1 'S' (0-9, A-Z), not {}",
                                   MTM_SERIAL_CHARACTERS, chars.size()));
      }
      change.data = {0xB1, 'S'};
      change.data.insert(change.data.end(), chars.begin(), chars.end());
    }
    return change;
  }
  if (tag == "uuid" && change.area == Area::Con) {
    change.tag = CON_TAG_UUID;
    if (!change.remove) {
      change.data = ParseUuid(text, value);
    }
    return change;
  }
  if (tag == "name" && change.area == Area::Con) {
    change.tag = CON_TAG_PRODUCT_NAME;
    if (!change.remove) {
      change.data = value.rfind("text:", 0) == 0 || value.rfind("hex:", 0) == 0
                        ? ParseValueBytes(text, value)
                        : std::vector<Byte>(value.begin(), value.end());
    }
    return change;
  }
  if (tag == "value" && change.area == Area::Con) {
    change.tag = CON_TAG_VALUE;
    if (!change.remove) {
      const auto number = ParseNumber(value);
      if (!number || *number > 0xFFFFFFFFULL) {
        const std::string why =
            fmt::format("{}: \"{}\" is not a number from 0 to 0xFFFFFFFF", text, value);
        if (number) {
          throw ToolError(kExitInput, why);
        }
        Usage(why);
      }
      const std::size_t width = *number <= 0xFF ? 1 : *number <= 0xFFFF ? 2 : 4;
      for (std::size_t i = 0; i < width; ++i) {
        change.data.push_back(static_cast<Byte>(*number >> (8 * i)));
      }
    }
    return change;
  }
  change.tag = ParseTag(change.area, text, tag);
  if (!change.remove) {
    change.data = ParseValueBytes(text, value);
  }
  return change;
}

void ApplyChange(std::vector<Byte> &file, std::optional<Area> single_area,
                 const AreaChange &change) {
  std::size_t base = 0;
  if (file.size() == kAreaSize) {
    if (single_area != change.area) {
      Refuse(change,
             fmt::format("the file holds one {} area",
                         single_area ? AreaShortName(*single_area) : std::string_view("unknown")));
    }
  } else {
    base = AreaFileOffset(change.area);
  }
  AreaBytes bytes{};
  std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(base), kAreaSize, bytes.begin());
  AreaChange effective = change;
  if (change.area == Area::Con && change.tag == CON_TAG_VALUE && !change.remove) {
    // Keep the width of the value record replaced when the number fits it.
    const Lookup old = FindTlvRecord(bytes, CON_TAG_VALUE);
    if (old.status == LookupStatus::Found && old.size > effective.data.size() &&
        (old.size == 2 || old.size == 4)) {
      effective.data.resize(old.size, 0);
    }
  }
  if (const std::vector<std::string> problems = ValidationProblems(change.area, bytes);
      !problems.empty()) {
    // No checksum gives an area its signature back.
    const bool mendable = HasSignature(change.area, bytes);
    throw ToolError(kExitProblems,
                    fmt::format("{}: the {} area does not validate: {}; set edits only areas that "
                                "validate, so that new checksums never hide damage ({}); nothing "
                                "written",
                                change.text, AreaShortName(change.area), fmt::join(problems, "; "),
                                mendable ? "'eaia set --reseal' makes it look valid, saying what "
                                           "it holds"
                                         : "'eaia describe' and 'eaia make' rebuild it"));
  }
  CheckFixedSize(effective);
  if (change.area == Area::Ser) {
    EditSer(bytes, effective);
  } else {
    EditTlv(change.area, bytes, effective);
  }
  SealArea(change.area, bytes);
  std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(base));
}

std::vector<std::string> ValidationProblems(Area area, const AreaBytes &bytes) {
  if (AllZero(bytes)) {
    return {};
  }
  const AreaDecoding decoded = DecodeArea(area, bytes);
  if (decoded.load.status == LoadStatus::Success) {
    return {};
  }
  if (!decoded.validation_problems.empty()) {
    return decoded.validation_problems;
  }
  return {fmt::format("the driver's load ends with {} ({})", LoadStatusName(decoded.load.status),
                      decoded.load.reason)};
}

namespace {

std::string DataText(const std::vector<Byte> &data, bool is_uuid) {
  if (is_uuid) {
    return UuidRegistryForm(data);
  }
  if (!data.empty() && AllPrintable(data)) {
    return fmt::format("\"{}\"", PrintableText(data));
  }
  return data.empty() ? std::string("no data") : HexBytes(data);
}

std::vector<std::string> Contents(const AreaDecoding &d) {
  std::vector<std::string> lines;
  for (const SlotDecoding &slot : d.slots) {
    if (!slot.empty) {
      lines.push_back(fmt::format("slot {} at offset {}, tag {}: {}", slot.index, slot.offset,
                                  TagLabel(Area::Ser, slot.tag), DataText(slot.data, false)));
    }
  }
  for (const RecordDecoding &rec : d.records) {
    if (rec.usable) {
      lines.push_back(fmt::format("record at offset {}, tag {}: {}", rec.offset,
                                  TagLabel(d.area, rec.tag), DataText(rec.data, rec.is_uuid)));
    }
  }
  return lines;
}

} // namespace

std::vector<ResealedArea> ResealAreas(std::vector<Byte> &file, std::optional<Area> single_area) {
  std::vector<ResealedArea> resealed;
  for (Area area : kAllAreas) {
    if (file.size() == kAreaSize && single_area != area) {
      continue;
    }
    const std::size_t base = file.size() == kAreaSize ? 0 : AreaFileOffset(area);
    AreaBytes bytes{};
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(base), kAreaSize, bytes.begin());
    if (!HasSignature(area, bytes)) {
      continue; // not an area: nothing checksums could make valid
    }
    std::vector<std::string> problems = ValidationProblems(area, bytes);
    if (problems.empty()) {
      continue;
    }
    SealArea(area, bytes);
    const AreaDecoding after = DecodeArea(area, bytes);
    if (after.load.status != LoadStatus::Success) {
      throw ToolError(kExitProblems,
                      fmt::format("--reseal: the {} area does not load even with new checksums: "
                                  "{}; 'eaia describe' and 'eaia make' rebuild it; nothing "
                                  "written",
                                  AreaShortName(area),
                                  fmt::join(after.validation_problems.empty()
                                                ? std::vector<std::string>{after.load.reason}
                                                : after.validation_problems,
                                            "; ")));
    }
    resealed.push_back({area, std::move(problems), bytes[AREA_OFFSET_HEADER_CHECKSUM],
                        bytes[AREA_OFFSET_AREA_CHECKSUM], Contents(after)});
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(base));
  }
  return resealed;
}

std::string ResealText(const ResealedArea &r) {
  const std::string_view name = AreaShortName(r.area);
  std::string out;
  for (const std::string &problem : r.problems) {
    out += fmt::format("eaia: --reseal: {}: {}\n", name, problem);
  }
  out += fmt::format("eaia: --reseal: {}: new checksums (header 0x{:02X}, area 0x{:02X}) make the "
                     "driver take these bytes as valid, damaged or not:\n",
                     name, r.header_checksum, r.area_checksum);
  for (const std::string &line : r.contents) {
    out += fmt::format("  {} {}\n", name, line);
  }
  if (r.contents.empty()) {
    out += fmt::format("  {} (no slots or records)\n", name);
  }
  return out;
}

std::string KnownTagNamesHelp() {
  std::string out;
  for (Area area : kAllAreas) {
    std::vector<std::string> names;
    for (const TagInfo &info : KnownTags()) {
      if (info.area == area) {
        names.push_back(fmt::format("{} (0x{:02X})", info.name, info.tag));
      }
    }
    if (!names.empty()) {
      out += fmt::format("  {}: {}\n", AreaKey(area), fmt::join(names, ", "));
    }
  }
  return out;
}

} // namespace eaia
