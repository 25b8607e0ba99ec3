// SPDX-License-Identifier: BSD-2-Clause-Patent
// Decoding an image for `eaia show`: header, checksums, layout, the slot or
// record walk as the driver makes it (Model/), and the problems and notes
// in words.
#include <algorithm>
#include <fmt/format.h>

#include "Describe.h"
#include "Errors.h"
#include "Show.h"

namespace eaia {

namespace {

// Both bounds are clamped, end first because begin is then held against it, so a range that is
// inverted or wholly outside the area gives an empty span instead of an out-of-bounds read.
// Slice(view, 250, 300) yields the 6 bytes 250 to 255. The span points into the caller's array and
// copies nothing, so that array must outlive it.
std::span<const Byte> Slice(const AreaBytes &bytes, std::size_t begin, std::size_t end) {
  end = std::min(end, kAreaSize);
  begin = std::min(begin, end);
  return std::span<const Byte>(bytes).subspan(begin, end - begin);
}

// Size rules of the tags with a fixed size.
std::string RecordSizeProblem(Area area, Byte tag, std::size_t data_size) {
  // An empty result means no complaint. A non-empty one is a sentence tail that DecodeTlvRecords
  // puts behind "record ... at offset N", so it has to start with a verb. USR records have no size
  // rules here.
  if (area != Area::Con) {
    return {};
  }
  if (tag == CON_TAG_UUID && data_size != CON_UUID_DATA_SIZE) {
    return fmt::format("has {} data bytes; a UUID has {}", data_size, CON_UUID_DATA_SIZE);
  }
  if (tag == CON_TAG_SMBIOS_OEM && data_size != CON_SMBIOS_OEM_DATA_SIZE) {
    return fmt::format("has {} data bytes; the driver publishes the SMBIOS record only with {}",
                       data_size, CON_SMBIOS_OEM_DATA_SIZE);
  }
  if (tag == CON_TAG_VALUE && data_size != 1 && data_size != 2 && data_size != 4) {
    return fmt::format("has {} data bytes; a value has 1, 2 or 4, so GetConValue gives 0",
                       data_size);
  }
  return {};
}

// SlotSize and SlotCount come from the view, not from the fields DecodeHeader stored, so the
// numbers in the messages match the bytes that are walked. Findings are appended to out, after
// whatever the header and layout steps put there.
void DecodeSerSlots(const AreaBytes &view, AreaDecoding &out) {
  const std::size_t slot_size = view[AREA_OFFSET_SLOT_SIZE];
  const std::size_t slot_count = view[AREA_OFFSET_SLOT_COUNT];
  for (const eaia_model::SlotView &walked : eaia_model::WalkSerSlots(view)) {
    const std::size_t index = walked.index;
    const std::size_t offset = walked.offset;
    // With SlotSize 0 only the tag byte at 16 is shown.
    const std::size_t end = slot_size == 0 ? offset + 1 : walked.end;
    const auto bytes = Slice(view, offset, end);
    // The tag byte is part of this test: a slot with tag 0 but a non-zero data byte counts as
    // holding data and is still listed.
    const bool empty = std::all_of(bytes.begin(), bytes.end(), [](Byte b) { return b == 0; });
    const Byte tag = walked.tag;
    // An empty slot within SlotCount stays in the list; only empty ones beyond the count are
    // dropped.
    if (walked.beyond_slot_count && empty) {
      continue;
    }
    SlotDecoding slot;
    slot.index = index;
    slot.offset = offset;
    slot.size = end - offset;
    slot.tag = tag;
    // Data starts behind the tag byte. With SlotSize 0 both bounds are offset + 1, so the data is
    // empty.
    const auto data = Slice(view, offset + 1, end);
    slot.data.assign(data.begin(), data.end());
    slot.empty = empty;
    slot.beyond_slot_count = walked.beyond_slot_count;
    slot.cut_off = walked.cut_off;
    slot.hidden_by = walked.hidden_by;
    if (walked.hidden_by) {
      out.problems.push_back(fmt::format("slot {} at offset {} repeats tag {} of slot {}: lookups "
                                         "find only the first",
                                         index, offset, TagLabel(Area::Ser, tag),
                                         *walked.hidden_by));
    }
    if (walked.beyond_slot_count && !empty) {
      out.notes.push_back(fmt::format("slot {} at offset {} lies beyond SlotCount {} but holds "
                                      "data; the driver's slot walk still sees it",
                                      index, offset, slot_count));
    }
    // The counts are the bytes inside the area against the nominal SlotSize. With SlotSize 100 the
    // slots start at 16, 116 and 216, and the last one has 40 of its 100 bytes.
    if (walked.cut_off && !empty) {
      out.notes.push_back(fmt::format("slot {} at offset {} is cut off by the end of the area: "
                                      "{} of its {} bytes exist",
                                      index, offset, end - offset, slot_size));
    }
    // A hidden slot is not validated, because lookups stop at the earlier slot with the same tag
    // and its content has no effect. The marker is tested before the validation result is used:
    // data that starts with it sets a flag and is not reported as a bad serial record.
    if (tag == SER_TAG_MTM_SERIAL_V2 && !walked.hidden_by) {
      const std::string why = SerialDataProblem(data);
      if (eaia_model::StartsWithMarker(data)) {
        slot.manufacturing_marker = true;
      } else if (!why.empty()) {
        out.problems.push_back(
            fmt::format("slot {} (SER_TAG_MTM_SERIAL_V2) is not a valid machine type and serial "
                        "record: {}",
                        index, why));
      }
    }
    // The text is filled in for every slot with this tag, also when the slot is hidden, invalid or
    // carries the marker, so a set serial_text does not mean a valid serial number.
    if (tag == SER_TAG_MTM_SERIAL_V2) {
      slot.serial_text = SerialText(data);
    }
    // For this tag only the marker is looked for. Its data is not validated, and the flag is set
    // even on a hidden slot.
    if (tag == SER_TAG_MTM_SERIAL && eaia_model::StartsWithMarker(data)) {
      slot.manufacturing_marker = true;
    }
    out.slots.push_back(std::move(slot));
  }
}

// Serves USR and CON alike; area only selects the tag names and the CON-specific checks. Length is
// taken from the view, which after an initialised CON load can differ from the stored byte.
void DecodeTlvRecords(Area area, const AreaBytes &view, AreaDecoding &out) {
  const std::size_t length = view[AREA_OFFSET_LENGTH];
  const eaia_model::RecordWalk walk = eaia_model::WalkTlvRecords(view);
  for (const eaia_model::RecordView &walked : walk.records) {
    const std::size_t offset = walked.offset;
    const Byte tag = walked.tag;
    const std::size_t record_length = walked.length;
    const std::size_t end = walked.end;
    const bool usable = walked.usable;
    RecordDecoding record;
    record.offset = offset;
    record.tag = tag;
    record.length = record_length;
    record.usable = usable;
    record.past_length = walked.past_length;
    // A record's length includes its two header bytes: length 18 at offset 16 ends at 34 and has
    // the 16 data bytes 18 to 33. For an unusable record the end cannot be relied on, so no data
    // is taken at all.
    const auto data = usable ? Slice(view, offset + 2, end) : std::span<const Byte>();
    record.data.assign(data.begin(), data.end());
    record.hidden_by_offset = walked.hidden_by_offset;
    record.is_uuid = area == Area::Con && tag == CON_TAG_UUID && data.size() == CON_UUID_DATA_SIZE;
    const std::string where = fmt::format("record {} at offset {}", TagLabel(area, tag), offset);
    // A hidden record gets this problem only. The length, size and blank checks below are skipped
    // for it, since a lookup of its tag stops at the earlier record.
    if (walked.hidden_by_offset) {
      out.problems.push_back(fmt::format("{} repeats the tag of the record at offset {}: lookups "
                                         "find only the first",
                                         where, *walked.hidden_by_offset));
    } else {
      // There are two ways to be unusable: a length too small to cover the record's own header, or
      // an end past the area. The size and blank checks need real data, so they run only in the
      // other branch.
      if (!usable) {
        out.problems.push_back(
            record_length < TLV_RECORD_HEADER_SIZE
                ? fmt::format("{} has length {}: it has no data and a lookup of tag {} fails",
                              where, record_length, Hex2(tag))
                : fmt::format("{} has length {} and would end at offset {}, past the area: a "
                              "lookup of tag {} fails",
                              where, record_length, end, Hex2(tag)));
      } else {
        const std::string size_problem = RecordSizeProblem(area, tag, data.size());
        if (!size_problem.empty()) {
          out.problems.push_back(fmt::format("{} {}", where, size_problem));
        }
        if ((area == Area::Con) && (tag == CON_TAG_UUID || tag == CON_TAG_PRODUCT_NAME) &&
            IsBlankField(data)) {
          // Whether this boot reports it depends on the skip setting and the
          // marker, which the prediction shows; the field is bad either way.
          out.problems.push_back(fmt::format("{} is blank (all {:02X}): the identity checks count "
                                             "it invalid ({}) when they run",
                                             where, data[0],
                                             tag == CON_TAG_UUID ? "2201" : "2202"));
        }
      }
    }
    // This also applies to hidden records, so one record can get two problems. With Length 40, a
    // record from 30 to 48 runs past it, while one that starts at 40 lies past it entirely; a
    // record that ends exactly at 40 is fine. Unusable records are left out because their end is
    // not a real one.
    if (usable && end > length) {
      out.problems.push_back(
          offset >= length
              ? fmt::format("{} lies past Length {}; the driver still compares the first record",
                            where, length)
              : fmt::format("{} runs past Length {} (ends at {}); the driver's copy holds only the "
                            "bytes below Length",
                            where, length, end));
    }
    out.records.push_back(std::move(record));
  }
  switch (walk.end) {
  case eaia_model::WalkEnd::NoRecords:
    out.walk_end = "no records: offset 16 holds tag 0 with length 0";
    break;
  case eaia_model::WalkEnd::ZeroLength:
    out.walk_end = fmt::format("length 0 at offset {} ends the list", walk.end_offset);
    break;
  case eaia_model::WalkEnd::PastLength:
    out.walk_end =
        fmt::format("next record would start at {}, not below Length {}", walk.end_offset, length);
    break;
  }
  // The walk may end beyond the area, so stop is capped. Taking the larger of Length and stop
  // makes the range empty when Length is the smaller one. With stop 34 and Length 60, bytes 34 to
  // 59 are checked. The message can use length - 1 without underflow, because a non-zero byte was
  // found only if Length is above stop.
  const std::size_t stop = std::min(walk.walked_to, kAreaSize);
  const auto unwalked = Slice(view, stop, std::max(length, stop));
  if (std::any_of(unwalked.begin(), unwalked.end(), [](Byte b) { return b != 0; })) {
    out.problems.push_back(fmt::format("bytes {} to {} lie below Length {} but after the end of "
                                       "the record walk: no lookup can find them",
                                       stop, length - 1, length));
  }
}

// Use this for faults that make the driver's load refuse the area. It keeps validation_problems a
// subset of problems, with identical wording and in the same order. Other faults go to problems
// alone.
void AddValidationProblem(AreaDecoding &out, const std::string &problem) {
  out.problems.push_back(problem);
  out.validation_problems.push_back(problem);
}

// Must run before DecodeSerLayout, which reads the slot fields set here. The SER fields and the
// USR/CON Length are read for every area, so a field that does not belong to the area just holds
// whatever byte is stored at that offset.
void DecodeHeader(Area area, const AreaBytes &bytes, AreaDecoding &out) {
  std::copy_n(bytes.begin(), 4, out.signature.begin());
  out.signature_valid = HasSignature(area, out.signature);
  out.slot_size = bytes[AREA_OFFSET_SLOT_SIZE];
  out.slot_count = bytes[AREA_OFFSET_SLOT_COUNT];
  out.layout_version = bytes[AREA_OFFSET_LAYOUT_VERSION];
  out.length = bytes[AREA_OFFSET_LENGTH];
  out.header_stored = bytes[AREA_OFFSET_HEADER_CHECKSUM];
  out.header_expected = ExpectedHeaderChecksum(bytes);
  // The sum includes the checksum byte itself and keeps only the low 8 bits, so a valid header
  // gives 0. If the other seven bytes add up to 0x1F3, a checksum of 0x0D makes 0x200, whose low
  // byte is 0.
  out.header_sum = SumBytes(Slice(bytes, 0, AREA_HEADER_CHECKSUM_SPAN));
  // DecodeArea uses this count again, as the offset from which the driver reads nothing of a USR
  // or CON area.
  out.summed_bytes = LoadedSpan(area, bytes);
  out.area_stored = bytes[AREA_OFFSET_AREA_CHECKSUM];
  out.area_expected = ExpectedAreaChecksum(area, bytes);
  const auto reserved = Slice(bytes, 9, kHeaderSize);
  out.reserved.assign(reserved.begin(), reserved.end());
  // header_valid needs the signature as well as the sum, while area_valid below reflects the area
  // checksum alone and can be true under a bad header.
  out.header_valid = out.signature_valid && out.header_sum == 0;
  out.area_valid = out.area_stored == out.area_expected;

  const auto signature = std::span<const Byte>(out.signature);
  if (!out.signature_valid) {
    AddValidationProblem(out, fmt::format("signature is \"{}\" ({}), expected \"{}\": the driver "
                                          "reads the 16 header bytes and stops",
                                          PrintableText(signature), HexBytes(signature),
                                          AreaSignature(area)));
  }
  if (out.header_sum != 0) {
    AddValidationProblem(out, fmt::format("header checksum {} does not validate: bytes 0-7 sum to "
                                          "{}, HeaderChecksum should be {}",
                                          Hex2(out.header_stored), Hex2(out.header_sum),
                                          Hex2(out.header_expected)));
  }
  // A CON area with Length 16 and tag 0 at offset 16 has no records yet, and a tag of 0 there is
  // what the driver answers by initialising the area. A wrong area checksum is then not listed as
  // a problem, although area_valid stays false.
  const bool con_empty = area == Area::Con && bytes[AREA_OFFSET_LENGTH] == kHeaderSize;
  if (!out.area_valid && !(con_empty && bytes[16] == 0)) {
    AddValidationProblem(
        out, fmt::format("area checksum {} does not validate: over the {} bytes the "
                         "driver loads, AreaChecksum should be {}",
                         Hex2(out.area_stored), out.summed_bytes, Hex2(out.area_expected)));
  }
}

void DecodeSerLayout(const AreaBytes &bytes, AreaDecoding &out) {
  // The product is formed in unsigned because it does not fit a byte. SlotCount 8 x SlotSize 30 +
  // 16 = 256 just fits; 9 x 30 + 16 = 286 does not.
  out.slots_end = unsigned{out.slot_count} * out.slot_size + kHeaderSize;
  const bool fits = SerSlotsFit(bytes);
  out.layout_consistent = SerLayoutConsistent(bytes);
  out.layout_rule =
      fmt::format("SlotCount {} x SlotSize {} + 16 = {} {} 256{}", out.slot_count, out.slot_size,
                  out.slots_end, fits ? "<=" : ">", out.slot_size == 0 ? ", SlotSize 0" : "");
  // SlotSize 0 passes the fit test, since the slots then end at 16, so it needs the second branch.
  // At most one of the two layout problems is added.
  if (!fits) {
    AddValidationProblem(out,
                         fmt::format("slot layout is inconsistent: SlotCount {} x SlotSize {} + "
                                     "16 = {} is more than 256; loading and lookups fail",
                                     out.slot_count, out.slot_size, out.slots_end));
  } else if (!out.layout_consistent) {
    AddValidationProblem(out,
                         "slot layout is inconsistent: SlotSize is 0; the loader rejects it and "
                         "a lookup sees only the slot at offset 16");
  }
  // An unexpected version is only a note: it changes how the serial number is judged but is not
  // among the reasons for refusing the load.
  if (out.layout_version != SER_LAYOUT_VERSION_CURRENT) {
    out.notes.push_back(fmt::format("layout version {}: the driver counts the machine type and "
                                    "serial number as invalid and looks for the manufacturing "
                                    "marker in slot tag 0x20 only",
                                    out.layout_version));
  }
}

} // namespace

// A tag that FindTag does not know is shown as its hex value alone.
std::string TagLabel(Area area, Byte tag) {
  const TagInfo *info = FindTag(area, tag);
  return info ? fmt::format("{} {}", Hex2(tag), info->name) : Hex2(tag);
}

// The header comes first because the layout step needs its fields, and the walk comes last because
// it needs the load outcome. That order also puts the validation problems ahead of the slot or
// record problems in the list.
AreaDecoding DecodeArea(Area area, const AreaBytes &bytes) {
  AreaDecoding out;
  out.area = area;
  DecodeHeader(area, bytes, out);
  if (area == Area::Ser) {
    DecodeSerLayout(bytes, out);
  }
  out.load = LoadArea(area, bytes);
  // This refers into out, and the decoders below receive out while they work on data taken from
  // the load. They may append to its lists but must not replace out.load.
  const LoadOutcome &load = out.load;
  if (load.con_initialised) {
    out.notes.push_back(
        fmt::format("the first record tag (offset 16) is 0: the driver "
                    "initialises the area with an empty UUID record and writes "
                    "offsets 17, 8, 4, 7 and 16 back in that order (Length becomes {})",
                    load.image[AREA_OFFSET_LENGTH]));
  }
  // Records are listed as the driver's copy holds them; when the driver
  // stops after the header, as stored.
  const AreaBytes &view = load.body_read ? load.image : bytes;
  out.view_is_driver = load.body_read;
  if (!load.body_read) {
    out.notes.push_back("the driver's copy holds only the header; the contents below are as "
                        "stored");
  }
  if (area == Area::Ser) {
    DecodeSerSlots(view, out);
  } else {
    DecodeTlvRecords(area, view, out);
    const std::size_t span = out.summed_bytes;
    // The stored bytes are searched here, not the view, because the driver's copy cannot show what
    // was never read. With a span of 60 the search covers offsets 60 to 255.
    const auto unread = Slice(bytes, span, kAreaSize);
    const auto nonzero = std::count_if(unread.begin(), unread.end(), [](Byte b) { return b != 0; });
    if (nonzero != 0 && span < kAreaSize) {
      out.notes.push_back(fmt::format("{} bytes at offsets {} to 255 are not zero; the driver "
                                      "never reads them",
                                      nonzero, span));
    }
  }
  return out;
}

SmbiosPrediction PredictSmbios(const std::vector<Byte> &image) {
  // The eaia_model qualifier matters: the function of the same name in this namespace returns the
  // JSON document instead of the prediction.
  const eaia_model::BootPrediction boot =
      eaia_model::PredictBoot(eaia_model::MachineFromImage(image));
  SmbiosPrediction out;
  // Just one side is filled: the structure when the record is published, otherwise the reason.
  if (boot.smbios.published) {
    out.structure = boot.smbios.structure;
  } else {
    out.why = boot.smbios.why;
  }
  return out;
}

std::vector<std::pair<Area, AreaBytes>>
SplitImage(const std::vector<Byte> &file, const std::string &path, std::optional<Area> area) {
  std::vector<std::pair<Area, AreaBytes>> areas;
  if (file.size() == kImageSize) {
    for (Area which : kAllAreas) {
      // With an area given, the other two are skipped and the result has one entry. Without one,
      // the entries follow the order of kAllAreas.
      if (area && which != *area) {
        continue;
      }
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
    // An area named by the caller wins over the signature. This lets a file with a damaged
    // signature still be decoded; DecodeHeader then reports the mismatch as a problem.
    std::optional<Area> which = area;
    if (!which) {
      for (Area candidate : kAllAreas) {
        if (HasSignature(candidate, bytes)) {
          which = candidate;
        }
      }
    }
    if (!which) {
      throw ToolError(kExitInput,
                      fmt::format("{}: a 256-byte area whose signature \"{}\" names no area; say "
                                  "which with --area ser|usr|con",
                                  path, PrintableText(Slice(bytes, 0, 4))));
    }
    areas.emplace_back(*which, bytes);
    return areas;
  }
  // Any other size ends here, an empty file included, so callers always get at least one area or
  // an exception.
  throw ToolError(kExitInput, fmt::format("{}: {} bytes; an EAIA image is 768 bytes (SER, USR, "
                                          "CON) and one area 256 bytes",
                                          path, file.size()));
}

namespace {

// The area a POST error speaks of (0187, a failed device access, never
// happens on the fault-free device of the prediction).
std::optional<Area> ReportArea(eaia_model::PostCode code) {
  switch (code) {
  case eaia_model::PostCode::SerInvalid:
  case eaia_model::PostCode::MtmSerial:
    return Area::Ser;
  case eaia_model::PostCode::ConInvalid:
  case eaia_model::PostCode::Uuid:
  case eaia_model::PostCode::ProductName:
    return Area::Con;
  case eaia_model::PostCode::EaiaAccess:
    break;
  }
  return std::nullopt;
}

// A POST error the driver reports at every boot of the image is a problem of
// the image (a missing product name record, say). One that the problems of
// its area already explain is not listed again.
void AddUnexplainedReports(ShowReport &report) {
  // report.driver must be set before the call, since it is dereferenced without a test;
  // report.areas must be complete too.
  for (const eaia_model::PredictedReport &predicted : report.driver->reports) {
    const std::optional<Area> owner = ReportArea(predicted.code);
    const auto decoded =
        std::find_if(report.areas.begin(), report.areas.end(),
                     [&owner](const AreaDecoding &d) { return owner && d.area == *owner; });
    // A code without an owning area finds no match and is skipped here, which is why owner can be
    // dereferenced below. The test looks at the area's own problems, not at report.problems, so a
    // second POST error for an otherwise faultless area is still added.
    if (decoded == report.areas.end() || !decoded->problems.empty()) {
      continue;
    }
    report.problems.push_back(fmt::format("{}: the driver reports POST error {} at every boot: {}",
                                          AreaShortName(*owner),
                                          eaia_model::PostCodeText(predicted.code), predicted.why));
  }
}

} // namespace

ShowReport ShowImage(const std::vector<Byte> &file, const std::string &path,
                     std::optional<Area> area) {
  ShowReport report;
  report.file = path;
  report.file_size = file.size();
  for (const auto &[which, bytes] : SplitImage(file, path, area)) {
    AreaDecoding decoded = DecodeArea(which, bytes);
    // The offset is relative to the file, so the area of a 256-byte file starts at 0 whichever
    // area it is.
    decoded.file_offset = file.size() == kImageSize ? AreaFileOffset(which) : 0;
    for (const std::string &problem : decoded.problems) {
      report.problems.push_back(fmt::format("{}: {}", AreaShortName(which), problem));
    }
    // The move has to follow the loop above, which still reads decoded.problems.
    report.areas.push_back(std::move(decoded));
  }
  // The prediction needs all three areas, so it is left out for a single-area file and also when
  // one area of a full image was asked for. It comes after the loop because AddUnexplainedReports
  // compares each POST error with the decoded areas.
  if (file.size() == kImageSize && !area) {
    report.driver = eaia_model::PredictBoot(eaia_model::MachineFromImage(file));
    AddUnexplainedReports(report);
  }
  return report;
}

} // namespace eaia
