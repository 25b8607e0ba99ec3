// SPDX-License-Identifier: BSD-2-Clause-Patent
// The JSON document of `eaia show` (docs/eaia-json.md, the schema
// docs/eaia-show.schema.json), made from a ShowReport.
#include <fmt/format.h>

#include "Describe.h"
#include "Show.h"

namespace eaia {

namespace {

// Builds the JSON tree for a decoded report. ShowJson is the root: it runs AreaJson on each area,
// which takes the header from HeaderJson and then adds either slots or records, and PredictionJson
// fills the driver key when the report has a prediction. Decoding happens before these functions
// run; they arrange finished results and share no state. IdentityChecksText and WipeText return
// plain text because the text renderer prints the same sentences.
template <typename T>
Json Optional(const std::optional<T> &value) {
  return value ? Json(*value) : Json(nullptr);
}

// A tag that FindTag does not know still gets all three keys, with tag_name null, so a reader can
// tell an unknown tag from a missing key.
Json TagJson(Area area, Byte tag) {
  const TagInfo *info = FindTag(area, tag);
  return Json{{"tag", tag},
              {"tag_hex", Hex2(tag)},
              {"tag_name", info ? Json(std::string(info->name)) : Json(nullptr)}};
}

// Starts from the tag object and adds the slot's keys to it, so tag, tag_hex and tag_name sit
// beside index and offset, not in a nested object.
Json SlotJson(const SlotDecoding &s) {
  Json slot = TagJson(Area::Ser, s.tag);
  slot["index"] = s.index;
  slot["offset"] = s.offset;
  slot["size"] = s.size;
  slot["data_hex"] = HexBytes(s.data);
  slot["data_text"] = PrintableText(s.data);
  slot["empty"] = s.empty;
  slot["beyond_slot_count"] = s.beyond_slot_count;
  slot["cut_off"] = s.cut_off;
  slot["hidden_by"] = Optional(s.hidden_by);
  // The marker and serial_text keys appear just for slots that have them. That differs from
  // hidden_by, which is present on each slot and null when nothing hides it.
  if (s.manufacturing_marker) {
    slot["manufacturing_marker"] = true;
  }
  if (s.serial_text) {
    slot["serial_text"] = *s.serial_text;
  }
  return slot;
}

// Takes the area as well as the record because the tag name is looked up per area. length comes
// from the decoding, while data_size counts the bytes held in data, so the two are reported
// separately.
Json RecordJson(Area area, const RecordDecoding &r) {
  Json record = TagJson(area, r.tag);
  record["offset"] = r.offset;
  record["length"] = r.length;
  record["usable"] = r.usable;
  record["past_length"] = r.past_length;
  record["data_size"] = r.data.size();
  record["data_hex"] = HexBytes(r.data);
  record["data_text"] = PrintableText(r.data);
  record["hidden_by_offset"] = Optional(r.hidden_by_offset);
  // The same bytes are given in two notations, and byte_order tells the reader which order was
  // applied to get the registry form.
  if (r.is_uuid) {
    record["uuid"] = {{"registry", UuidRegistryForm(r.data)},
                      {"stored_order", UuidStoredOrder(r.data)},
                      {"byte_order", kUuidByteOrder}};
  }
  return record;
}

Json HeaderJson(const AreaDecoding &d) {
  const auto signature = std::span<const Byte>(d.signature);
  Json header;
  header["signature"] = {{"hex", HexBytes(signature)},
                         {"text", PrintableText(signature)},
                         {"expected", AreaSignature(d.area)},
                         {"valid", d.signature_valid}};
  // Keys depend on the area: Ser has slot_size, slot_count and layout_version, the others have
  // length. A consumer must look at the area before reading them.
  if (d.area == Area::Ser) {
    header["slot_size"] = d.slot_size;
    header["slot_count"] = d.slot_count;
    header["layout_version"] = d.layout_version;
  } else {
    header["length"] = d.length;
  }
  // Validity is derived from the byte sum, not from comparing stored with expected: a sum of 0
  // gives true, 1 gives false.
  header["header_checksum"] = {{"stored", d.header_stored},
                               {"expected", d.header_expected},
                               {"sum_of_bytes_0_7", d.header_sum},
                               {"valid", d.header_sum == 0}};
  header["area_checksum"] = {{"stored", d.area_stored},
                             {"expected", d.area_expected},
                             {"summed_bytes", d.summed_bytes},
                             {"valid", d.area_valid}};
  header["reserved_hex"] = HexBytes(d.reserved);
  return header;
}

Json AreaJson(const AreaDecoding &d) {
  Json out;
  out["area"] = AreaKey(d.area);
  out["name"] = AreaShortName(d.area);
  out["long_name"] = AreaLongName(d.area);
  out["selector"] = AreaSelector(d.area);
  out["file_offset"] = d.file_offset;
  out["header"] = HeaderJson(d);
  out["header_valid"] = d.header_valid;
  out["area_valid"] = d.area_valid;
  if (d.area == Area::Ser) {
    out["layout"] = {
        {"consistent", d.layout_consistent}, {"slots_end", d.slots_end}, {"rule", d.layout_rule}};
  }
  out["load"] = {{"status", LoadStatusName(d.load.status)},
                 {"reason", d.load.reason},
                 {"body_read", d.load.body_read},
                 {"con_initialised", d.load.con_initialised},
                 {"writes", d.load.WrittenOffsets()}};
  // A flag in the decoding becomes one of two words, so the document says whose view of the area
  // the entries follow.
  out["view"] = d.view_is_driver ? "driver" : "file";
  if (d.area == Area::Ser) {
    // Starts as an explicit array because a default-constructed Json is null; an area without
    // slots must print [] and not null. The records below do the same.
    Json slots = Json::array();
    for (const SlotDecoding &s : d.slots) {
      slots.push_back(SlotJson(s));
    }
    out["slots"] = std::move(slots);
  } else {
    Json records = Json::array();
    for (const RecordDecoding &r : d.records) {
      records.push_back(RecordJson(d.area, r));
    }
    out["records"] = std::move(records);
    out["walk_end"] = d.walk_end;
  }
  out["problems"] = d.problems;
  out["notes"] = d.notes;
  return out;
}

} // namespace

// Shared by the JSON and the text output, so a change of wording here shows in both.
std::string IdentityChecksText(const eaia_model::BootPrediction &boot) {
  return boot.checks_run ? "run" : "skipped: the serial record holds the manufacturing marker";
}

// Returns nothing when no slot was found. Otherwise the writes must not be empty, since the first
// one gives the start offset.
std::optional<std::string> WipeText(const eaia_model::BootPrediction &boot) {
  if (!boot.wipe.slot_found) {
    return std::nullopt;
  }
  const std::size_t start = boot.wipe.writes.front().offset;
  const std::size_t count = boot.wipe.writes.size();
  // The last write is the checksum, so the zeroed range is one shorter than the count. With start
  // 40 and 17 writes, 16 bytes are zeroed and the text says 40 to 55, because 40 + 17 - 2 = 55.
  return fmt::format("a wipe signal zeroes offsets {} to {} and rewrites AreaChecksum ({} writes)",
                     start, start + count - 2, count);
}

// Dereferences boot.con without a test, so the caller must pass a prediction in which it is set.
Json PredictionJson(const eaia_model::BootPrediction &boot) {
  Json out;
  out["assumptions"] = kPredictionAssumptions;
  out["load"] = {{"ser", LoadStatusName(boot.ser.status)},
                 {"usr", LoadStatusName(boot.usr.status)},
                 {"con", LoadStatusName(boot.con->status)}};
  out["con_device_writes"] = boot.con->WrittenOffsets();
  out["manufacturing_marker"] = boot.marker_present;
  out["identity_checks"] = IdentityChecksText(boot);
  Json reports = Json::array();
  for (const eaia_model::PredictedReport &report : boot.reports) {
    reports.push_back({{"code", eaia_model::PostCodeText(report.code)}, {"why", report.why}});
  }
  out["reports"] = reports;
  // Written as the number 1 or 0, not as a JSON boolean, which matches how the text output prints
  // the setting.
  out["serial_valid"] = boot.serial_valid ? 1 : 0;
  if (boot.smbios.published) {
    out["smbios"] = {{"published", true}, {"bytes_hex", HexBytes(boot.smbios.structure)}};
  } else {
    out["smbios"] = {{"published", false}, {"why", boot.smbios.why}};
  }
  out["con_value"] = boot.con_value;
  // WipeText decides both the sentence and the branch: a value means a slot was found, so front()
  // below has a write to read. Without a slot the key stays, as null.
  if (const auto wipe = WipeText(boot)) {
    out["wipe"] = {{"slot_offset", boot.wipe.writes.front().offset},
                   {"device_writes", boot.wipe.writes.size()},
                   {"what", *wipe}};
  } else {
    out["wipe"] = nullptr;
  }
  return out;
}

Json ShowJson(const ShowReport &report) {
  Json doc;
  doc["schema_version"] = kJsonSchemaVersion;
  doc["command"] = "show";
  doc["file"] = report.file;
  doc["file_size"] = report.file_size;
  doc["manufacturing_marker_text"] = ManufacturingMarkerText();
  Json areas = Json::array();
  for (const AreaDecoding &d : report.areas) {
    areas.push_back(AreaJson(d));
  }
  doc["areas"] = std::move(areas);
  doc["problems"] = report.problems;
  // The driver key is present even without a prediction, and null then.
  doc["driver"] = report.driver ? PredictionJson(*report.driver) : Json(nullptr);
  return doc;
}

Json ShowDocument(const std::vector<Byte> &file, const std::string &path,
                  std::optional<Area> area) {
  return ShowJson(ShowImage(file, path, area));
}

Json PredictBoot(const std::vector<Byte> &image) {
  // The qualified name picks the model's function; unqualified, the call would look at this
  // function's own name first.
  return PredictionJson(eaia_model::PredictBoot(eaia_model::MachineFromImage(image)));
}

} // namespace eaia
