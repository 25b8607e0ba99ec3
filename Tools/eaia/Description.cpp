// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Description.h"

#include <algorithm>
#include <fmt/format.h>

#include "Describe.h"
#include "Errors.h"
#include "JsonInput.h"

namespace eaia {

namespace {

// The range limit makes the narrowing cast lossless.
Byte ReadByteValue(const Json &value, const JsonPath &at) {
  return static_cast<Byte>(ReadInteger(value, at, 0, 255));
}

// A tag as a number or as one of the tag names of AssetAreaLayout.h.
Byte ReadTag(const Json &value, const JsonPath &at, Area area) {
  // A string that names no known tag falls through to ReadByteValue, the route taken by the hex
  // text that TagValue writes for unnamed tags.
  if (value.is_string()) {
    const std::string name = value.get<std::string>();
    if (const TagInfo *info = FindTagByName(name)) {
      // The name lookup is not limited to one area, so a name from another area is refused here
      // instead of being stored as a byte with a different meaning.
      if (info->area != area) {
        at.Fail(fmt::format("{} is a {} tag, not a {} one", name, AreaShortName(info->area),
                            AreaShortName(area)));
      }
      return info->tag;
    }
  }
  return ReadByteValue(value, at);
}

void Place(AreaBytes &area, std::size_t offset, const std::vector<Byte> &bytes, const JsonPath &at,
           std::string_view what) {
  // Ending exactly at 256 is allowed: 6 bytes at offset 250 fit, 7 do not. The check comes before
  // the copy, so nothing is written past the array.
  if (offset + bytes.size() > kAreaSize) {
    at.Fail(fmt::format("{} of {} bytes at offset {} would end at {}, past the area's 256 bytes",
                        what, bytes.size(), offset, offset + bytes.size()));
  }
  std::copy(bytes.begin(), bytes.end(), area.begin() + static_cast<std::ptrdiff_t>(offset));
}

void WriteSignature(AreaBytes &area, const Json &desc, const JsonPath &at, Area which) {
  std::vector<Byte> signature(AreaSignature(which).begin(), AreaSignature(which).end());
  if (desc.contains("signature")) {
    const JsonPath sig_at = at.Key("signature");
    const Json &value = desc["signature"];
    // A plain string gives the signature's bytes directly; the object form also allows bytes that
    // are not text.
    if (value.is_string()) {
      const std::string text = value.get<std::string>();
      signature.assign(text.begin(), text.end());
    } else {
      RequireObject(value, sig_at, {"hex", "text", "fill", "data"});
      signature = ReadDataKeys(value, sig_at);
    }
    // Besides validating the input, this keeps the copy below from running into the header fields
    // after the signature.
    if (signature.size() != 4) {
      sig_at.Fail(fmt::format("a signature is 4 bytes, this one is {}", signature.size()));
    }
  }
  std::copy(signature.begin(), signature.end(), area.begin());
}

// The value of `key` in an object, or an empty array when it is not given,
// read in place (not copied).
const Json &ListOrEmpty(const Json &desc, const char *key) {
  static const Json kEmpty = Json::array();
  const auto found = desc.find(key);
  return found == desc.end() ? kEmpty : *found;
}

void BuildSerBody(AreaBytes &area, const Json &desc, const JsonPath &at) {
  const Json &slots = ListOrEmpty(desc, "slots");
  if (!slots.is_array()) {
    at.Key("slots").Fail("expected an array of slots");
  }
  const std::size_t slot_size =
      desc.contains("slot_size") ? ReadByteValue(desc["slot_size"], at.Key("slot_size")) : 0;
  if (!slots.empty() && !desc.contains("slot_size")) {
    at.Fail("\"slot_size\" is needed when slots are given");
  }
  if (!slots.empty() && slot_size == 0) {
    at.Key("slot_size").Fail("0 leaves no room for slots (use patches to fill a SlotSize 0 area)");
  }
  area[AREA_OFFSET_SLOT_SIZE] = static_cast<Byte>(slot_size);
  area[AREA_OFFSET_SLOT_COUNT] = desc.contains("slot_count")
                                     ? ReadByteValue(desc["slot_count"], at.Key("slot_count"))
                                     : static_cast<Byte>(std::min<std::size_t>(slots.size(), 255));
  area[AREA_OFFSET_LAYOUT_VERSION] =
      desc.contains("layout_version")
          ? ReadByteValue(desc["layout_version"], at.Key("layout_version"))
          : static_cast<Byte>(SER_LAYOUT_VERSION_CURRENT);
  for (std::size_t k = 0; k < slots.size(); ++k) {
    const JsonPath slot_at = at.Key("slots").Index(k);
    const Json &slot = slots[k];
    RequireObject(slot, slot_at, {"tag", "hex", "text", "fill", "data", "comment"});
    const Byte tag = slot.contains("tag") ? ReadTag(slot["tag"], slot_at.Key("tag"), Area::Ser) : 0;
    const std::vector<Byte> data = ReadDataKeys(slot, slot_at);
    if (data.size() > slot_size - 1) {
      slot_at.Fail(fmt::format("{} data bytes do not fit a slot of {} bytes ({} data bytes after "
                               "the tag)",
                               data.size(), slot_size, slot_size - 1));
    }
    std::vector<Byte> bytes{tag};
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.resize(slot_size, 0);
    Place(area, kHeaderSize + k * slot_size, bytes, slot_at, "slot");
  }
}

void BuildTlvBody(AreaBytes &area, const Json &desc, const JsonPath &at, Area which) {
  const Json &records = ListOrEmpty(desc, "records");
  if (!records.is_array()) {
    at.Key("records").Fail("expected an array of records");
  }
  std::size_t offset = kHeaderSize;
  for (std::size_t k = 0; k < records.size(); ++k) {
    const JsonPath record_at = at.Key("records").Index(k);
    const Json &record = records[k];
    RequireObject(record, record_at,
                  {"tag", "hex", "text", "fill", "data", "uuid", "length", "comment"});
    if (!record.contains("tag")) {
      record_at.Fail("a record needs a \"tag\"");
    }
    const Byte tag = ReadTag(record["tag"], record_at.Key("tag"), which);
    std::vector<Byte> data = ReadDataKeys(record, record_at);
    if (record.contains("uuid")) {
      const JsonPath uuid_at = record_at.Key("uuid");
      if (!data.empty() || record.contains("hex") || record.contains("text") ||
          record.contains("fill") || record.contains("data")) {
        record_at.Fail("give \"uuid\" or one of \"hex\", \"text\", \"fill\", \"data\", not "
                       "both");
      }
      const std::string text = ReadString(record["uuid"], uuid_at);
      const auto stored = ParseUuidRegistryForm(text);
      if (!stored) {
        uuid_at.Fail(fmt::format("\"{}\" is not a UUID in registry form (e.g. "
                                 "3E2C1D6B-4F8A-714C-9E05-2D7A3B9C1F64)",
                                 text));
      }
      data = *stored;
    }
    std::vector<Byte> bytes{tag, 0};
    bytes.insert(bytes.end(), data.begin(), data.end());
    if (record.contains("length")) {
      bytes[1] = ReadByteValue(record["length"], record_at.Key("length"));
    } else if (bytes.size() > 255) {
      record_at.Fail(fmt::format("{} data bytes make a record longer than 255 bytes", data.size()));
    } else {
      bytes[1] = static_cast<Byte>(bytes.size());
    }
    Place(area, offset, bytes, record_at, "record");
    offset += bytes.size();
  }
  if (desc.contains("length")) {
    area[AREA_OFFSET_LENGTH] = ReadByteValue(desc["length"], at.Key("length"));
  } else if (offset > 255) {
    at.Fail(fmt::format("the records end at offset {}; Length can be at most 255 (set \"length\" "
                        "to override)",
                        offset));
  } else {
    area[AREA_OFFSET_LENGTH] = static_cast<Byte>(offset);
  }
}

void ApplyPatches(AreaBytes &area, const Json &desc, const JsonPath &at) {
  if (!desc.contains("patches")) {
    return;
  }
  const JsonPath patches_at = at.Key("patches");
  const Json &patches = desc["patches"];
  if (!patches.is_array()) {
    patches_at.Fail(
        "expected an array of {\"offset\": N, \"hex\"|\"text\"|\"fill\"|\"data\": ...}");
  }
  // Patches are applied in array order, so where two overlap the later one wins.
  for (std::size_t k = 0; k < patches.size(); ++k) {
    const JsonPath patch_at = patches_at.Index(k);
    const Json &patch = patches[k];
    RequireObject(patch, patch_at, {"offset", "hex", "text", "fill", "data", "comment"});
    if (!patch.contains("offset")) {
      patch_at.Fail("a patch needs an \"offset\"");
    }
    const auto offset =
        static_cast<std::size_t>(ReadInteger(patch["offset"], patch_at.Key("offset"), 0, 255));
    Place(area, offset, ReadDataKeys(patch, patch_at), patch_at, "patch");
  }
}

AreaBytes BuildArea(const Json &desc, const JsonPath &at, Area which) {
  if (which == Area::Ser) {
    // The accepted keys depend on the area's layout, so "records" in a ser area or "slots" in the
    // others is an error and not silently ignored.
    RequireObject(desc, at,
                  {"signature", "slot_size", "slot_count", "layout_version", "header_checksum",
                   "area_checksum", "slots", "patches", "patches_before_checksums", "comment"});
  } else {
    RequireObject(desc, at,
                  {"signature", "length", "header_checksum", "area_checksum", "records", "patches",
                   "patches_before_checksums", "comment"});
  }
  // Bytes that no later step writes stay zero, and the checksums are computed over an area in that
  // state.
  AreaBytes area{};
  WriteSignature(area, desc, at, which);
  if (which == Area::Ser) {
    BuildSerBody(area, desc, at);
  } else {
    BuildTlvBody(area, desc, at, which);
  }
  // By default patches come last: they may overwrite the checksums, and computed checksums do not
  // take them into account. With this flag set they come first, so computed checksums see them,
  // but a patch on a checksum byte is itself overwritten.
  const bool patch_first =
      desc.contains("patches_before_checksums") &&
      ReadBool(desc["patches_before_checksums"], at.Key("patches_before_checksums"));
  if (patch_first) {
    ApplyPatches(area, desc, at);
  }
  // The header checksum is stored before the area checksum is computed, so ExpectedAreaChecksum
  // sees the header with its final checksum byte.
  area[AREA_OFFSET_HEADER_CHECKSUM] =
      desc.contains("header_checksum")
          ? ReadByteValue(desc["header_checksum"], at.Key("header_checksum"))
          : ExpectedHeaderChecksum(area);
  area[AREA_OFFSET_AREA_CHECKSUM] =
      desc.contains("area_checksum") ? ReadByteValue(desc["area_checksum"], at.Key("area_checksum"))
                                     : ExpectedAreaChecksum(which, area);
  if (!patch_first) {
    ApplyPatches(area, desc, at);
  }
  return area;
}

} // namespace

std::vector<Byte> BuildFromDescription(const std::string &json_text, const std::string &source) {
  return BuildFromDescriptionDocument(ParseJsonText(json_text, source), source);
}

std::vector<Byte> BuildFromDescriptionDocument(const Json &desc, const std::string &source) {
  const JsonPath root(source);
  RequireObject(desc, root, {"format", "ser", "usr", "con", "comment"});
  const std::string format =
      desc.contains("format") ? ReadString(desc["format"], root.Key("format")) : "eaia";
  if (format == "eaia") {
    std::vector<Byte> image(kImageSize, 0);
    for (Area which : kAllAreas) {
      const std::string key(AreaKey(which));
      if (desc.contains(key)) {
        const AreaBytes area = BuildArea(desc[key], root.Key(key), which);
        std::copy(area.begin(), area.end(),
                  image.begin() + static_cast<std::ptrdiff_t>(AreaFileOffset(which)));
      }
    }
    return image;
  }
  if (format == "area") {
    std::vector<Area> given;
    for (Area which : kAllAreas) {
      if (desc.contains(std::string(AreaKey(which)))) {
        given.push_back(which);
      }
    }
    if (given.size() != 1) {
      root.Fail(fmt::format("\"format\": \"area\" needs exactly one of \"ser\", \"usr\", \"con\"; "
                            "{} given",
                            given.size()));
    }
    const std::string key(AreaKey(given[0]));
    const AreaBytes area = BuildArea(desc[key], root.Key(key), given[0]);
    return {area.begin(), area.end()};
  }
  root.Key("format").Fail(fmt::format("\"{}\" is not a format (\"eaia\" or \"area\")", format));
}

} // namespace eaia
