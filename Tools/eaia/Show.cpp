/*
 * Decodes EAIA bytes into a JSON document and renders that document as text. ShowDocument cuts the
 * file into areas with SplitImage, passes them one by one to DecodeArea and, for a whole image,
 * adds the boot forecast from PredictBoot. DecodeArea judges the header on the stored bytes, asks
 * LoadArea what the driver's copy would hold, and then lists slots or records from that copy or,
 * if the body was not read, from the file. RenderShowText sees nothing but the document, so key
 * names, value types and the choice between null and absent are a contract between the two halves.
 * Problems are gathered at the top of the document, while notes stay with their area.
 */
#include "Show.h"

#include <algorithm>
#include <fmt/format.h>
#include <map>

#include "Describe.h"
#include "Errors.h"
#include "Model/Boot.h"

namespace eaia {

namespace {

// Pads to two digits, so 5 becomes "0x05". The unsigned parameter makes a Byte format as a number.
std::string Hex2(unsigned value) {
  return fmt::format("0x{:02X}", value);
}

// Clamps both ends, so any begin and end are allowed: 250 to 270 gives the last 6 bytes, and 60 to
// 40 gives an empty span. The span points into `bytes` and must not outlive it.
std::span<const Byte> Slice(const AreaBytes &bytes, std::size_t begin, std::size_t end) {
  end = std::min(end, kAreaSize);
  begin = std::min(begin, end);
  return std::span<const Byte>(bytes).subspan(begin, end - begin);
}

// Starts the JSON object of a slot or record. An unknown tag gets a null name, which
// RenderShowText tests for, rather than a missing key.
Json TagJson(Area area, Byte tag) {
  const TagInfo *info = FindTag(area, tag);
  return Json{{"tag", tag},
              {"tag_hex", Hex2(tag)},
              {"tag_name", info ? Json(std::string(info->name)) : Json(nullptr)}};
}

// The tag as problem texts show it: hex and name, or the hex alone when the tag is not known for
// this area.
std::string TagLabel(Area area, Byte tag) {
  const TagInfo *info = FindTag(area, tag);
  return info ? fmt::format("{} {}", Hex2(tag), info->name) : Hex2(tag);
}

// Size rules of the tags with a fixed size.
std::string RecordSizeProblem(Area area, Byte tag, std::size_t data_size) {
  // An empty result means no complaint. Tag numbers are looked up per area, so the CON rules below
  // must not be applied to a USR record that happens to use the same number.
  if (area != Area::Con) {
    return {};
  }
  if (tag == CON_TAG_UUID && data_size != 16) {
    return fmt::format("has {} data bytes; a UUID has 16", data_size);
  }
  if (tag == CON_TAG_SMBIOS_OEM && data_size != 9) {
    return fmt::format("has {} data bytes; the driver publishes the SMBIOS record only with 9",
                       data_size);
  }
  if (tag == CON_TAG_VALUE && data_size != 1 && data_size != 2 && data_size != 4) {
    return fmt::format("has {} data bytes; a value has 1, 2 or 4, so GetConValue gives 0",
                       data_size);
  }
  return {};
}

// Adds "slots" to `out`. What defeats a lookup or makes the serial record invalid goes into
// `problems`; what is merely unusual, such as data beyond SlotCount, goes into `notes`.
void DecodeSerSlots(const AreaBytes &view, Json &out, std::vector<std::string> &problems,
                    std::vector<std::string> &notes) {
  const std::size_t slot_size = view[AREA_OFFSET_SLOT_SIZE];
  const std::size_t slot_count = view[AREA_OFFSET_SLOT_COUNT];
  Json slots = Json::array();
  for (const eaia_model::SlotView &walked : eaia_model::WalkSerSlots(view)) {
    const std::size_t index = walked.index;
    const std::size_t offset = walked.offset;
    // With SlotSize 0 only the tag byte at 16 is shown.
    const std::size_t end = slot_size == 0 ? offset + 1 : walked.end;
    const auto bytes = Slice(view, offset, end);
    // The tag byte is part of this test, so a slot with a tag but zeroed data does not count as
    // empty.
    const bool empty = std::all_of(bytes.begin(), bytes.end(), [](Byte b) { return b == 0; });
    const Byte tag = walked.tag;
    // Zeroed space after the declared slots would only clutter the list. Slots that remain keep
    // the index from the walk, so the indexes listed can have gaps.
    if (walked.beyond_slot_count && empty) {
      continue;
    }
    Json slot = TagJson(Area::Ser, tag);
    slot["index"] = index;
    slot["offset"] = offset;
    slot["size"] = end - offset;
    // Data starts after the tag byte. With SlotSize 0, `end` is offset + 1 and the data is empty.
    const auto data = Slice(view, offset + 1, end);
    slot["data_hex"] = HexBytes(data);
    slot["data_text"] = PrintableText(data);
    slot["empty"] = empty;
    slot["beyond_slot_count"] = walked.beyond_slot_count;
    slot["cut_off"] = walked.cut_off;
    // The key is written as null first, so the renderer can read it on any slot without asking
    // whether it exists.
    slot["hidden_by"] = nullptr;
    // Tests whether a hiding slot exists, not its number: slot 0 is a valid answer.
    if (walked.hidden_by) {
      slot["hidden_by"] = *walked.hidden_by;
      problems.push_back(fmt::format("slot {} at offset {} repeats tag {} of slot {}: lookups "
                                     "find only the first",
                                     index, offset, TagLabel(Area::Ser, tag), *walked.hidden_by));
    }
    if (walked.beyond_slot_count && !empty) {
      notes.push_back(fmt::format("slot {} at offset {} lies beyond SlotCount {} but holds data; "
                                  "the driver's slot walk still sees it",
                                  index, offset, slot_count));
    }
    if (walked.cut_off && !empty) {
      notes.push_back(fmt::format("slot {} at offset {} is cut off by the end of the area: "
                                  "{} of its {} bytes exist",
                                  index, offset, end - offset, slot_size));
    }
    // A repeated tag is skipped because lookups stop at the first such slot; its contents cannot
    // affect the driver's result and the repetition has been reported above.
    if (tag == SER_TAG_MTM_SERIAL_V2 && !walked.hidden_by) {
      const std::string why = SerialDataProblem(data);
      // The marker has to be ruled out first: it sits where a serial record would be, and is
      // flagged as a marker instead of being reported as a malformed record.
      if (eaia_model::StartsWithMarker(data)) {
        slot["manufacturing_marker"] = true;
      } else if (!why.empty()) {
        problems.push_back(
            fmt::format("slot {} (SER_TAG_MTM_SERIAL_V2) is not a valid machine type and serial "
                        "record: {}",
                        index, why));
      }
    }
    // Kept apart from the validity check so that a hidden slot shows its serial text as well. The
    // key is missing when SerialText yields nothing.
    if (tag == SER_TAG_MTM_SERIAL_V2) {
      if (const auto serial = SerialText(data)) {
        slot["serial_text"] = *serial;
      }
    }
    // For this tag only the marker is looked for; other contents are listed without being judged.
    if (tag == SER_TAG_MTM_SERIAL && eaia_model::StartsWithMarker(data)) {
      slot["manufacturing_marker"] = true;
    }
    slots.push_back(std::move(slot));
  }
  out["slots"] = std::move(slots);
}

// Adds "records" and "walk_end" to `out`. A record is a tag byte, a length byte and data, and the
// length counts those two bytes: a UUID record at offset 16 with 16 data bytes has length 18, ends
// at 34 and keeps its data at 18 to 33.
void DecodeTlvRecords(Area area, const AreaBytes &view, Json &out,
                      std::vector<std::string> &problems) {
  const std::size_t length = view[AREA_OFFSET_LENGTH];
  const eaia_model::RecordWalk walk = eaia_model::WalkTlvRecords(view);
  Json records = Json::array();
  for (const eaia_model::RecordView &walked : walk.records) {
    const std::size_t offset = walked.offset;
    const Byte tag = walked.tag;
    const std::size_t record_length = walked.length;
    const std::size_t end = walked.end;
    const bool usable = walked.usable;
    Json record = TagJson(area, tag);
    record["offset"] = offset;
    record["length"] = record_length;
    record["usable"] = usable;
    record["past_length"] = walked.past_length;
    // An unusable record has no trustworthy end, so its data is an empty span. The data keys below
    // are still written, as size 0 and empty strings.
    const auto data = usable ? Slice(view, offset + 2, end) : std::span<const Byte>();
    record["data_size"] = data.size();
    record["data_hex"] = HexBytes(data);
    record["data_text"] = PrintableText(data);
    record["hidden_by_offset"] = nullptr;
    // The size test comes before the formatting because a UUID can be laid out only from 16 bytes;
    // other sizes are reported by RecordSizeProblem.
    if (area == Area::Con && tag == CON_TAG_UUID && data.size() == 16) {
      record["uuid"] = {{"registry", UuidRegistryForm(data)},
                        {"stored_order", UuidStoredOrder(data)},
                        {"byte_order", kUuidByteOrder}};
    }
    const std::string where = fmt::format("record {} at offset {}", TagLabel(area, tag), offset);
    // For a repeated tag the repetition is the finding. Its size and contents are not judged,
    // since lookups do not get that far.
    if (walked.hidden_by_offset) {
      record["hidden_by_offset"] = *walked.hidden_by_offset;
      problems.push_back(fmt::format("{} repeats the tag of the record at offset {}: lookups find "
                                     "only the first",
                                     where, *walked.hidden_by_offset));
    } else {
      if (!usable) {
        // There are two ways to be unusable: a length below the 2 header bytes, or an end past the
        // area. A record at 250 with length 20 would end at 270, beyond 256.
        problems.push_back(
            record_length < TLV_RECORD_HEADER_SIZE
                ? fmt::format("{} has length {}: it has no data and a lookup of tag {} fails",
                              where, record_length, Hex2(tag))
                : fmt::format("{} has length {} and would end at offset {}, past the area: a "
                              "lookup of tag {} fails",
                              where, record_length, end, Hex2(tag)));
      } else {
        const std::string size_problem = RecordSizeProblem(area, tag, data.size());
        if (!size_problem.empty()) {
          problems.push_back(fmt::format("{} {}", where, size_problem));
        }
        if ((area == Area::Con) && (tag == CON_TAG_UUID || tag == CON_TAG_PRODUCT_NAME) &&
            IsBlankField(data)) {
          problems.push_back(fmt::format("{} is blank (all {:02X}): the driver reports it invalid",
                                         where, data[0]));
        }
      }
    }
    // Applies to hidden records too, as it concerns the bytes the driver copies. With Length 40, a
    // record from 30 to 50 runs past it and its last 10 bytes are not in the copy; with Length 16,
    // the record at 16 lies past it altogether.
    if (usable && end > length) {
      problems.push_back(
          offset >= length
              ? fmt::format("{} lies past Length {}; the driver still compares the first record",
                            where, length)
              : fmt::format("{} runs past Length {} (ends at {}); the driver's copy holds only the "
                            "bytes below Length",
                            where, length, end));
    }
    records.push_back(std::move(record));
  }
  out["records"] = std::move(records);
  // RenderShowText reads "walk_end" for every area without slots, so a new WalkEnd value needs a
  // case here that sets the key.
  switch (walk.end) {
  case eaia_model::WalkEnd::NoRecords:
    out["walk_end"] = "no records: offset 16 holds tag 0 with length 0";
    break;
  case eaia_model::WalkEnd::ZeroLength:
    out["walk_end"] = fmt::format("length 0 at offset {} ends the list", walk.end_offset);
    break;
  case eaia_model::WalkEnd::PastLength:
    out["walk_end"] =
        fmt::format("next record would start at {}, not below Length {}", walk.end_offset, length);
    break;
  }
  const std::size_t stop = std::min(walk.walked_to, kAreaSize);
  // The max makes the slice empty when the walk got as far as Length. If the walk stopped at 40
  // with Length 60, bytes 40 to 59 are examined.
  const auto unwalked = Slice(view, stop, std::max(length, stop));
  if (std::any_of(unwalked.begin(), unwalked.end(), [](Byte b) { return b != 0; })) {
    // A nonzero byte was found, so Length is greater than `stop` and length - 1 cannot wrap below
    // zero.
    problems.push_back(fmt::format("bytes {} to {} lie below Length {} but after the end of the "
                                   "record walk: no lookup can find them",
                                   stop, length - 1, length));
  }
}

} // namespace

// Works in two stages. Signature, checksums and slot layout are judged on the stored bytes; the
// contents are then listed as the driver would hold them after LoadArea. The two can differ, for
// example when the driver initialises an empty CON area.
Json DecodeArea(Area area, const AreaBytes &bytes) {
  std::vector<std::string> problems;
  std::vector<std::string> notes;
  Json out;
  out["area"] = AreaKey(area);
  out["name"] = AreaShortName(area);
  out["long_name"] = AreaLongName(area);
  out["selector"] = AreaSelector(area);

  Json header;
  const auto signature = Slice(bytes, 0, 4);
  const std::string_view expected_signature = AreaSignature(area);
  // The comparison runs for the length of the expected signature, so that text must not be longer
  // than the 4 bytes sliced above.
  const bool signature_ok =
      std::equal(expected_signature.begin(), expected_signature.end(), signature.begin());
  header["signature"] = {{"hex", HexBytes(signature)},
                         {"text", PrintableText(signature)},
                         {"expected", expected_signature},
                         {"valid", signature_ok}};
  // The header bytes after the signature mean different things per area: SER describes a slot
  // table, the others give one Length. The renderer chooses its keys the same way.
  if (area == Area::Ser) {
    header["slot_size"] = bytes[AREA_OFFSET_SLOT_SIZE];
    header["slot_count"] = bytes[AREA_OFFSET_SLOT_COUNT];
    header["layout_version"] = bytes[AREA_OFFSET_LAYOUT_VERSION];
  } else {
    header["length"] = bytes[AREA_OFFSET_LENGTH];
  }
  // The header is valid when its first 8 bytes, checksum included, add up to 0 modulo 256. If the
  // other seven sum to 0x1F0, the low byte is 0xF0 and the checksum must be 0x10.
  const Byte header_sum = SumBytes(Slice(bytes, 0, AREA_HEADER_CHECKSUM_SPAN));
  header["header_checksum"] = {{"stored", bytes[AREA_OFFSET_HEADER_CHECKSUM]},
                               {"expected", ExpectedHeaderChecksum(bytes)},
                               {"sum_of_bytes_0_7", header_sum},
                               {"valid", header_sum == 0}};
  // AreaChecksum covers the bytes the driver loads, not necessarily the full 256. The same span
  // later marks where the unread bytes begin.
  const std::size_t span = LoadedSpan(area, bytes);
  const Byte expected_area = ExpectedAreaChecksum(area, bytes);
  header["area_checksum"] = {{"stored", bytes[AREA_OFFSET_AREA_CHECKSUM]},
                             {"expected", expected_area},
                             {"summed_bytes", span},
                             {"valid", bytes[AREA_OFFSET_AREA_CHECKSUM] == expected_area}};
  header["reserved_hex"] = HexBytes(Slice(bytes, 9, kHeaderSize));
  out["header"] = header;
  out["header_valid"] = signature_ok && header_sum == 0;
  out["area_valid"] = bytes[AREA_OFFSET_AREA_CHECKSUM] == expected_area;

  if (!signature_ok) {
    problems.push_back(fmt::format("signature is \"{}\" ({}), expected \"{}\": the driver reads "
                                   "the 16 header bytes and stops",
                                   PrintableText(signature), HexBytes(signature),
                                   expected_signature));
  }
  if (header_sum != 0) {
    problems.push_back(fmt::format("header checksum {} does not validate: bytes 0-7 sum to {}, "
                                   "HeaderChecksum should be {}",
                                   Hex2(bytes[AREA_OFFSET_HEADER_CHECKSUM]), Hex2(header_sum),
                                   Hex2(ExpectedHeaderChecksum(bytes))));
  }
  // Length 16 means a CON area with a header and no records. If the tag at 16 is 0 as well, the
  // driver initialises the area itself, so a wrong AreaChecksum is not listed as a problem,
  // although "area_valid" still says false.
  const bool con_empty = area == Area::Con && bytes[AREA_OFFSET_LENGTH] == kHeaderSize;
  if (!out["area_valid"].get<bool>() && !(con_empty && bytes[16] == 0)) {
    problems.push_back(fmt::format("area checksum {} does not validate: over the {} bytes the "
                                   "driver loads, AreaChecksum should be {}",
                                   Hex2(bytes[AREA_OFFSET_AREA_CHECKSUM]), span,
                                   Hex2(expected_area)));
  }

  if (area == Area::Ser) {
    // Held in an unsigned, not a Byte, because the sum outgrows a byte: 7 slots of 32 end at 240
    // and fit, while 8 slots of 32 end at 272 and do not.
    const unsigned slots_end =
        unsigned{bytes[AREA_OFFSET_SLOT_COUNT]} * bytes[AREA_OFFSET_SLOT_SIZE] + kHeaderSize;
    const bool fits = SerSlotsFit(bytes);
    const bool consistent = SerLayoutConsistent(bytes);
    // "rule" spells out the sum with the relation that holds, so a reader can see why the layout
    // passes or fails, for example "SlotCount 7 x SlotSize 32 + 16 = 240 <= 256".
    out["layout"] = {
        {"consistent", consistent},
        {"slots_end", slots_end},
        {"rule",
         fmt::format("SlotCount {} x SlotSize {} + 16 = {} {} 256{}", bytes[AREA_OFFSET_SLOT_COUNT],
                     bytes[AREA_OFFSET_SLOT_SIZE], slots_end, fits ? "<=" : ">",
                     bytes[AREA_OFFSET_SLOT_SIZE] == 0 ? ", SlotSize 0" : "")}};
    // SlotSize 0 gives an end of 16 and passes the fit test, which is why it needs the second
    // branch.
    if (!fits) {
      problems.push_back(fmt::format("slot layout is inconsistent: SlotCount {} x SlotSize {} + 16 "
                                     "= {} is more than 256; loading and lookups fail",
                                     bytes[AREA_OFFSET_SLOT_COUNT], bytes[AREA_OFFSET_SLOT_SIZE],
                                     slots_end));
    } else if (!consistent) {
      problems.push_back("slot layout is inconsistent: SlotSize is 0; the loader rejects it and "
                         "a lookup sees only the slot at offset 16");
    }
    if (bytes[AREA_OFFSET_LAYOUT_VERSION] != SER_LAYOUT_VERSION_CURRENT) {
      notes.push_back(fmt::format("layout version {}: the driver counts the machine type and "
                                  "serial number as invalid and looks for the manufacturing "
                                  "marker in slot tag 0x20 only",
                                  bytes[AREA_OFFSET_LAYOUT_VERSION]));
    }
  }

  // From here on the result depends on this outcome: whether the body was read decides which bytes
  // are listed, and an initialised CON area shows the driver's new record instead of the stored
  // one.
  const LoadOutcome load = LoadArea(area, bytes);
  out["load"] = {{"status", LoadStatusName(load.status)},
                 {"reason", load.reason},
                 {"body_read", load.body_read},
                 {"con_initialised", load.con_initialised},
                 {"writes", load.WrittenOffsets()}};
  if (load.con_initialised) {
    notes.push_back(fmt::format("the first record tag (offset 16) is 0: the driver initialises "
                                "the area with an empty UUID record and writes offsets 4, 7, 8, "
                                "16 and 17 back (Length becomes {})",
                                load.image[AREA_OFFSET_LENGTH]));
  }
  // Records are listed as the driver's copy holds them; when the driver
  // stops after the header, as stored.
  const AreaBytes &view = load.body_read ? load.image : bytes;
  // `view` refers to load.image or to the caller's bytes without copying, so `load` must stay in
  // scope while it is used. "view" in the document tells a reader which of the two was listed.
  out["view"] = load.body_read ? "driver" : "file";
  if (!load.body_read) {
    notes.push_back("the driver's copy holds only the header; the contents below are as stored");
  }
  if (area == Area::Ser) {
    DecodeSerSlots(view, out, problems, notes);
  } else {
    DecodeTlvRecords(area, view, out, problems);
    // Taken from the stored bytes, not from `view`, because the point is what the driver's copy
    // leaves out. With a span of 50, offsets 50 to 255 are counted.
    const auto unread = Slice(bytes, span, kAreaSize);
    const auto nonzero = std::count_if(unread.begin(), unread.end(), [](Byte b) { return b != 0; });
    if (nonzero != 0 && span < kAreaSize) {
      notes.push_back(fmt::format("{} bytes at offsets {} to 255 are not zero; the driver never "
                                  "reads them",
                                  nonzero, span));
    }
  }
  out["problems"] = problems;
  out["notes"] = notes;
  return out;
}

// Fills one side of the result: the structure when the driver would publish it, otherwise the
// reason why not. It uses the same model call as PredictBoot, so both give the same answer for an
// image.
SmbiosPrediction PredictSmbios(const std::vector<Byte> &image) {
  const eaia_model::BootPrediction boot =
      eaia_model::PredictBoot(eaia_model::MachineFromImage(image));
  SmbiosPrediction out;
  if (boot.smbios.published) {
    out.structure = boot.smbios.structure;
  } else {
    out.why = boot.smbios.why;
  }
  return out;
}

// Puts the forecast of eaia_model::PredictBoot into JSON; the namespace in the call tells the two
// functions apart. ShowDocument calls this for a complete image only, since the forecast draws on
// SER, USR and CON together.
Json PredictBoot(const std::vector<Byte> &image) {
  const eaia_model::BootPrediction boot =
      eaia_model::PredictBoot(eaia_model::MachineFromImage(image));
  Json out;
  // Fixed text, not derived from the model: it must be kept in step with the machine that
  // MachineFromImage sets up.
  out["assumptions"] = "a device without faults, no CON HOB, skip-identity-checks setting 0";
  out["load"] = {{"ser", LoadStatusName(boot.ser.status)},
                 {"usr", LoadStatusName(boot.usr.status)},
                 {"con", LoadStatusName(boot.con->status)}};
  out["con_device_writes"] = boot.con->WrittenOffsets();
  out["manufacturing_marker"] = boot.marker_present;
  out["identity_checks"] =
      boot.checks_run ? "run" : "skipped: the serial record holds the manufacturing marker";
  Json reports = Json::array();
  for (const eaia_model::PredictedReport &report : boot.reports) {
    reports.push_back({{"code", eaia_model::PostCodeText(report.code)}, {"why", report.why}});
  }
  out["reports"] = reports;
  out["serial_valid"] = boot.serial_valid ? 1 : 0;
  if (boot.smbios.published) {
    out["smbios"] = {{"published", true}, {"bytes_hex", HexBytes(boot.smbios.structure)}};
  } else {
    out["smbios"] = {{"published", false}, {"why", boot.smbios.why}};
  }
  out["con_value"] = boot.con_value;
  if (boot.wipe.slot_found) {
    // Relies on slot_found coming with at least one write, as front() needs one. The last write is
    // the checksum, hence the 2 taken off below: 33 writes starting at 48 zero offsets 48 to 79
    // (48 + 33 - 2) and then write AreaChecksum.
    const std::size_t start = boot.wipe.writes.front().offset;
    const std::size_t count = boot.wipe.writes.size();
    out["wipe"] = {{"slot_offset", start},
                   {"device_writes", count},
                   {"what", fmt::format("a wipe signal zeroes offsets {} to {} and rewrites "
                                        "AreaChecksum ({} writes)",
                                        start, start + count - 2, count)}};
  } else {
    // Null rather than absent, because the renderer reads this key and tests it for null.
    out["wipe"] = nullptr;
  }
  return out;
}

// Decides by size alone what the file is: 768 bytes are three areas, 256 bytes are one, and
// anything else throws. The bytes are copied, so the result does not depend on `file` afterwards.
std::vector<std::pair<Area, AreaBytes>>
SplitImage(const std::vector<Byte> &file, const std::string &path, std::optional<Area> area) {
  std::vector<std::pair<Area, AreaBytes>> areas;
  if (file.size() == kImageSize) {
    // For a whole image, `area` picks one part and the result has a single entry.
    if (area) {
      AreaBytes bytes{};
      std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(AreaFileOffset(*area)), kAreaSize,
                  bytes.begin());
      areas.emplace_back(*area, bytes);
      return areas;
    }
    for (Area which : kAllAreas) {
      AreaBytes bytes{};
      std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(AreaFileOffset(which)), kAreaSize,
                  bytes.begin());
      areas.emplace_back(which, bytes);
    }
    return areas;
  }
  if (file.size() == kAreaSize) {
    AreaBytes bytes{};
    std::copy(file.begin(), file.end(), bytes.begin());
    // The caller's choice comes before the signature, so an area with a damaged signature can
    // still be decoded; DecodeArea then reports the mismatch.
    std::optional<Area> which = area;
    if (!which) {
      for (Area candidate : kAllAreas) {
        const std::string_view sig = AreaSignature(candidate);
        if (std::equal(sig.begin(), sig.end(), bytes.begin())) {
          which = candidate;
        }
      }
    }
    // Without a known signature or a choice there is nothing to tell the areas apart, and decoding
    // SER slots as records would give nonsense, so the user is asked.
    if (!which) {
      throw ToolError(kExitInput,
                      fmt::format("{}: a 256-byte area whose signature \"{}\" names no area; say "
                                  "which with --area ser|usr|con",
                                  path, PrintableText(Slice(bytes, 0, 4))));
    }
    areas.emplace_back(*which, bytes);
    return areas;
  }
  throw ToolError(kExitInput, fmt::format("{}: {} bytes; an EAIA image is 768 bytes (SER, USR, "
                                          "CON) and one area 256 bytes",
                                          path, file.size()));
}

// Builds what `show` reports. Errors in the file's size or identity throw from SplitImage; faults
// inside an area do not stop the work and end up in "problems".
Json ShowDocument(const std::vector<Byte> &file, const std::string &path,
                  std::optional<Area> area) {
  const auto areas = SplitImage(file, path, area);
  Json doc;
  doc["schema_version"] = kJsonSchemaVersion;
  doc["command"] = "show";
  doc["file"] = path;
  doc["file_size"] = file.size();
  doc["manufacturing_marker_text"] = ManufacturingMarkerText();
  Json area_docs = Json::array();
  Json problems = Json::array();
  for (const auto &[which, bytes] : areas) {
    Json decoded = DecodeArea(which, bytes);
    // A file with a single area starts with it, so its offset is 0 whatever place the area has in
    // a full image.
    decoded["file_offset"] = file.size() == kImageSize ? AreaFileOffset(which) : 0;
    // Copies the problems to the top level with the area's name in front, since they lose their
    // context there. This has to happen before `decoded` is moved away below.
    for (const auto &problem : decoded["problems"]) {
      problems.push_back(fmt::format("{}: {}", AreaShortName(which), problem.get<std::string>()));
    }
    area_docs.push_back(std::move(decoded));
  }
  doc["areas"] = std::move(area_docs);
  doc["problems"] = std::move(problems);
  // The forecast needs all three areas and is about the machine as a whole, so a single-area file
  // or a chosen area gets null.
  doc["driver"] = file.size() == kImageSize && !area ? PredictBoot(file) : Json(nullptr);
  return doc;
}

// Reads the document through const references, where operator[] must not be used on a missing key.
// Keys that are written only in some cases are therefore tested with contains() or value(), and
// those that may be null with is_null().
std::string RenderShowText(const Json &doc) {
  std::string out;
  out += fmt::format("{}: {} bytes\n", doc["file"].get<std::string>(),
                     doc["file_size"].get<std::size_t>());
  for (const Json &area : doc["areas"]) {
    const Json &h = area["header"];
    out += fmt::format("\n{} ({}), file offset {}, selector 0x{:02X}\n",
                       area["name"].get<std::string>(), area["long_name"].get<std::string>(),
                       area["file_offset"].get<std::size_t>(), area["selector"].get<unsigned>());
    out +=
        fmt::format("  Signature       \"{}\" ({}){}\n", h["signature"]["text"].get<std::string>(),
                    h["signature"]["hex"].get<std::string>(),
                    h["signature"]["valid"].get<bool>() ? "" : "  WRONG");
    // Must match AreaKey for SER: the two branches read header keys that DecodeArea writes for one
    // kind of area and not for the other.
    if (area["area"] == "ser") {
      out += fmt::format("  SlotSize        {}\n  SlotCount       {}\n  LayoutVersion   {}\n",
                         h["slot_size"].get<unsigned>(), h["slot_count"].get<unsigned>(),
                         h["layout_version"].get<unsigned>());
    } else {
      out += fmt::format("  Length          {}\n", h["length"].get<unsigned>());
    }
    const Json &hc = h["header_checksum"];
    out += fmt::format("  HeaderChecksum  stored 0x{:02X}, expected 0x{:02X}: {}\n",
                       hc["stored"].get<unsigned>(), hc["expected"].get<unsigned>(),
                       hc["valid"].get<bool>() ? "valid" : "INVALID");
    const Json &ac = h["area_checksum"];
    out += fmt::format("  AreaChecksum    stored 0x{:02X}, expected 0x{:02X} (over {} bytes): {}\n",
                       ac["stored"].get<unsigned>(), ac["expected"].get<unsigned>(),
                       ac["summed_bytes"].get<std::size_t>(),
                       ac["valid"].get<bool>() ? "valid" : "INVALID");
    out += fmt::format("  Header {}, area {}\n",
                       area["header_valid"].get<bool>() ? "valid" : "INVALID",
                       area["area_valid"].get<bool>() ? "valid" : "INVALID");
    if (area.contains("layout")) {
      out += fmt::format("  Slot layout     {}: {}\n",
                         area["layout"]["consistent"].get<bool>() ? "consistent" : "INCONSISTENT",
                         area["layout"]["rule"].get<std::string>());
    }
    const Json &load = area["load"];
    out += fmt::format("  Driver load     {}{}\n", load["status"].get<std::string>(),
                       load["reason"].get<std::string>().empty()
                           ? ""
                           : fmt::format(" ({})", load["reason"].get<std::string>()));
    // The presence of "slots" tells SER from the tagged-record areas; DecodeArea writes either
    // "slots" or "records".
    if (area.contains("slots")) {
      out += area["slots"].empty() ? "  No slots\n" : "  Slots:\n";
      for (const Json &slot : area["slots"]) {
        std::string flags;
        if (slot["empty"].get<bool>()) {
          flags += " (empty)";
        }
        if (slot["beyond_slot_count"].get<bool>()) {
          flags += " (beyond SlotCount)";
        }
        if (!slot["hidden_by"].is_null()) {
          flags += fmt::format(" (hidden by slot {})", slot["hidden_by"].get<std::size_t>());
        }
        // The decoder sets this key only when the marker is found, so value() supplies false for
        // the other slots.
        if (slot.value("manufacturing_marker", false)) {
          flags += " (manufacturing marker)";
        }
        out += fmt::format(
            "    [{}] offset {:3} tag {}{}{}\n", slot["index"].get<std::size_t>(),
            slot["offset"].get<std::size_t>(), slot["tag_hex"].get<std::string>(),
            slot["tag_name"].is_null() ? "" : " " + slot["tag_name"].get<std::string>(), flags);
        // An empty slot would print a row of zeros, and a slot of just a tag byte has no data to
        // print.
        if (!slot["empty"].get<bool>() && !slot["data_hex"].get<std::string>().empty()) {
          out +=
              fmt::format("        hex  {}\n        text {}\n", slot["data_hex"].get<std::string>(),
                          slot["data_text"].get<std::string>());
        }
        if (slot.contains("serial_text")) {
          out += fmt::format("        serial {}\n", slot["serial_text"].get<std::string>());
        }
      }
    } else {
      out += area["records"].empty() ? "  No records\n" : "  Records (as the driver walks them):\n";
      for (const Json &rec : area["records"]) {
        std::string flags;
        if (!rec["usable"].get<bool>()) {
          flags += " (unusable)";
        }
        if (rec["past_length"].get<bool>()) {
          flags += " (past Length)";
        }
        if (!rec["hidden_by_offset"].is_null()) {
          flags += fmt::format(" (hidden by the record at {})",
                               rec["hidden_by_offset"].get<std::size_t>());
        }
        out +=
            fmt::format("    offset {:3} tag {}{} length {}{}\n", rec["offset"].get<std::size_t>(),
                        rec["tag_hex"].get<std::string>(),
                        rec["tag_name"].is_null() ? "" : " " + rec["tag_name"].get<std::string>(),
                        rec["length"].get<unsigned>(), flags);
        // Unusable records carry an empty string here, so they get their heading line and flags
        // but no data lines.
        if (!rec["data_hex"].get<std::string>().empty()) {
          out +=
              fmt::format("        hex  {}\n        text {}\n", rec["data_hex"].get<std::string>(),
                          rec["data_text"].get<std::string>());
        }
        if (rec.contains("uuid")) {
          out += fmt::format("        uuid {} (EFI_GUID byte order; as stored {})\n",
                             rec["uuid"]["registry"].get<std::string>(),
                             rec["uuid"]["stored_order"].get<std::string>());
        }
      }
      out += fmt::format("  Walk ends: {}\n", area["walk_end"].get<std::string>());
    }
    for (const Json &note : area["notes"]) {
      out += fmt::format("  Note: {}\n", note.get<std::string>());
    }
  }
  // Null when the document covers less than a whole image; the section is then left out.
  if (!doc["driver"].is_null()) {
    const Json &d = doc["driver"];
    out += fmt::format("\nWhat the driver will do ({}):\n", d["assumptions"].get<std::string>());
    out += fmt::format("  Loads: SER {}, USR {}, CON {}\n", d["load"]["ser"].get<std::string>(),
                       d["load"]["usr"].get<std::string>(), d["load"]["con"].get<std::string>());
    if (!d["con_device_writes"].empty()) {
      // fmt::join needs elements that fmt can format, so the JSON array is first converted to
      // plain integers.
      out += fmt::format("  CON initialisation writes offsets {}\n",
                         fmt::join(d["con_device_writes"].get<std::vector<int>>(), ", "));
    }
    out += fmt::format("  Identity checks: {}\n", d["identity_checks"].get<std::string>());
    if (d["reports"].empty()) {
      out += "  POST errors: none\n";
    }
    for (const Json &r : d["reports"]) {
      out += fmt::format("  POST error {}: {}\n", r["code"].get<std::string>(),
                         r["why"].get<std::string>());
    }
    out += fmt::format("  Serial-valid setting (0x227): {}\n", d["serial_valid"].get<int>());
    if (d["smbios"]["published"].get<bool>()) {
      out += fmt::format("  SMBIOS type 134: {}\n", d["smbios"]["bytes_hex"].get<std::string>());
    } else {
      out += fmt::format("  SMBIOS type 134: not published ({})\n",
                         d["smbios"]["why"].get<std::string>());
    }
    out += fmt::format("  CON value (0xAA): {}\n", d["con_value"].get<std::uint32_t>());
    // The wipe line appears only if the forecast found a slot to wipe.
    if (!d["wipe"].is_null()) {
      out += fmt::format("  Wipe: {}\n", d["wipe"]["what"].get<std::string>());
    }
  }
  // Uses the collected list with area names in front. Notes were printed with their areas above
  // and are not repeated here.
  if (doc["problems"].empty()) {
    out += "\nProblems: none\n";
  } else {
    out += "\nProblems:\n";
    for (const Json &problem : doc["problems"]) {
      out += fmt::format("  - {}\n", problem.get<std::string>());
    }
  }
  return out;
}

} // namespace eaia
