// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Describe.h"

#include <algorithm>
#include <fmt/format.h>

#include "Description.h"
#include "Show.h"

namespace eaia {

namespace {

// Data as {"text": ...} when printable, else {"hex": ...}; nothing for no bytes.
void PutData(DescriptionJson &object, std::span<const Byte> data) {
  // Adding no key matters to SerSlotsDescription, which takes an object without keys as an unused
  // slot.
  if (data.empty()) {
    return;
  }
  if (AllPrintable(data)) {
    object["text"] = std::string(data.begin(), data.end());
  } else {
    object["hex"] = HexBytes(data);
  }
}

// Drops only the trailing zeros, which BuildSerBody puts back when it pads a slot: 41 00 42 00 00
// becomes 41 00 42, with the inner zero kept.
std::span<const Byte> TrimZeros(std::span<const Byte> data) {
  std::size_t n = data.size();
  while (n > 0 && data[n - 1] == 0) {
    --n;
  }
  return data.first(n);
}

// The lookup is by area as well as tag, because ReadTag refuses a name that belongs to another
// area. A tag without a name is written as its hex text.
DescriptionJson TagValue(Area area, Byte tag) {
  const TagInfo *info = FindTag(area, tag);
  return info ? DescriptionJson(std::string(info->name)) : DescriptionJson(Hex2(tag));
}

DescriptionJson SerSlotsDescription(const AreaBytes &bytes) {
  const std::size_t slot_size = bytes[AREA_OFFSET_SLOT_SIZE];
  DescriptionJson slots = DescriptionJson::array();
  // A zero step would keep the loop below at the same offset forever. Whatever such an area holds
  // past its header is left to the patches.
  if (slot_size == 0) {
    return slots;
  }
  std::size_t last_used = 0; // slots up to here are written
  std::vector<DescriptionJson> all;
  // A last slot that would cross the end of the area is not visited, so its bytes end up in
  // patches.
  for (std::size_t offset = kHeaderSize; offset + slot_size <= kAreaSize; offset += slot_size) {
    const auto slot = std::span<const Byte>(bytes).subspan(offset, slot_size);
    DescriptionJson s = DescriptionJson::object();
    if (slot[0] != 0) {
      s["tag"] = TagValue(Area::Ser, slot[0]);
    }
    const auto data = TrimZeros(slot.subspan(1));
    if (slot[0] == SER_TAG_MTM_SERIAL_V2 && data.size() >= 2 && data[0] == 0xB1 &&
        AllPrintable(data.subspan(1))) {
      // 0xB1 'S' and the characters: readable as two parts.
      s["data"] = DescriptionJson::array(
          {{{"hex", "B1"}}, {{"text", std::string(data.begin() + 1, data.end())}}});
      // SerialText wants 20 bytes, so a serial cut short by zeros gets no comment. The builder
      // accepts the "comment" key but takes no bytes from it.
      if (const auto serial = SerialText(data)) {
        s["comment"] = fmt::format("machine type and serial number: {}", *serial);
      }
    } else {
      PutData(s, data);
    }
    all.push_back(s);
    // Trailing unused slots are dropped, but unused ones in between stay as empty objects, since
    // the builder places slots by index. With slots 0 and 2 of 5 in use, last_used is 3 and slot 1
    // is kept as {}.
    if (!s.empty()) {
      last_used = all.size();
    }
  }
  all.resize(last_used);
  for (DescriptionJson &s : all) {
    slots.push_back(std::move(s));
  }
  return slots;
}

// The records of the driver's walk up to the first one make cannot place
// (its length below 2 or past the area), and where they end (make's default
// Length).
DescriptionJson TlvRecordsDescription(Area area, const AreaBytes &bytes, std::size_t &end) {
  DescriptionJson records = DescriptionJson::array();
  end = kHeaderSize;
  for (const eaia_model::RecordView &walked : eaia_model::WalkTlvRecords(bytes).records) {
    // Later records cannot be listed once one is skipped: the builder lays records end to end, so
    // they would land at the wrong offsets.
    if (!walked.usable) {
      break; // the bytes become patches
    }
    DescriptionJson r = {{"tag", TagValue(area, walked.tag)}};
    // The usable check above guarantees a length that covers the record header, so this
    // subtraction cannot wrap.
    const auto data = std::span<const Byte>(bytes).subspan(walked.offset + TLV_RECORD_HEADER_SIZE,
                                                           walked.length - TLV_RECORD_HEADER_SIZE);
    PutData(r, data);
    if (area == Area::Con && walked.tag == CON_TAG_UUID && data.size() == CON_UUID_DATA_SIZE) {
      r["comment"] = fmt::format("UUID {} (EFI_GUID byte order; as stored {})",
                                 UuidRegistryForm(data), UuidStoredOrder(data));
    }
    records.push_back(std::move(r));
    end = walked.end;
  }
  return records;
}

// Runs of bytes where `want` and `got` differ, as patches.
DescriptionJson PatchesBetween(const AreaBytes &want, const AreaBytes &got) {
  // Each run of neighbouring differences becomes one patch holding the bytes of `want`. If offsets
  // 10 to 12 and 20 differ, the result is a three-byte patch at 10 and a one-byte patch at 20.
  DescriptionJson patches = DescriptionJson::array();
  for (std::size_t i = 0; i < kAreaSize;) {
    if (want[i] == got[i]) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < kAreaSize && want[j] != got[j]) {
      ++j;
    }
    patches.push_back(
        {{"offset", i}, {"hex", HexBytes(std::span<const Byte>(want).subspan(i, j - i))}});
    i = j;
  }
  return patches;
}

AreaBytes Build(const DescriptionJson &desc, Area area) {
  const DescriptionJson doc = {{"format", "area"}, {std::string(AreaKey(area)), desc}};
  const std::vector<Byte> built = BuildFromDescriptionDocument(nlohmann::json(doc), "describe");
  AreaBytes out{};
  std::copy(built.begin(), built.end(), out.begin());
  return out;
}

} // namespace

std::string UuidStoredOrder(std::span<const Byte> b) {
  if (b.size() < 16) {
    return HexBytes(b);
  }
  return fmt::format("{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-"
                     "{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}",
                     b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11],
                     b[12], b[13], b[14], b[15]);
}

// Reverses the first three groups only. Stored bytes 6B 1D 2C 3E 8A 4F 4C 71 read as
// 3E2C1D6B-4F8A-714C, and the remaining eight bytes keep their order. Fewer than 16 bytes come
// back as plain hex.
std::string UuidRegistryForm(std::span<const Byte> b) {
  if (b.size() < 16) {
    return HexBytes(b);
  }
  return fmt::format("{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-"
                     "{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}",
                     b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11],
                     b[12], b[13], b[14], b[15]);
}

std::optional<std::vector<Byte>> ParseUuidRegistryForm(std::string_view text) {
  constexpr std::size_t kDashes[] = {8, 13, 18, 23};
  if (text.size() != 36) {
    return std::nullopt;
  }
  std::vector<Byte> bytes;
  // Every group between dashes has an even number of digits, so a pair never straddles a dash
  // position. The 36 characters less 4 dashes give 32 digits, hence 16 bytes, which the reversals
  // below rely on.
  for (std::size_t i = 0; i < text.size();) {
    if (std::find(std::begin(kDashes), std::end(kDashes), i) != std::end(kDashes)) {
      if (text[i] != '-') {
        return std::nullopt;
      }
      ++i;
      continue;
    }
    // Returns -1 for anything but a hex digit, so a misplaced dash fails the pair check below.
    const auto digit = [](char c) {
      return c >= '0' && c <= '9'   ? c - '0'
             : c >= 'a' && c <= 'f' ? c - 'a' + 10
             : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                    : -1;
    };
    const int high = digit(text[i]);
    const int low = i + 1 < text.size() ? digit(text[i + 1]) : -1;
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<Byte>(high * 16 + low));
    i += 2;
  }
  // Data1, Data2 and Data3 are stored little-endian.
  std::reverse(bytes.begin(), bytes.begin() + 4);
  std::reverse(bytes.begin() + 4, bytes.begin() + 6);
  std::reverse(bytes.begin() + 6, bytes.begin() + 8);
  return bytes;
}

// Skips the two leading bytes without checking them, and ignores whatever follows the 18
// characters.
std::optional<std::string> SerialText(std::span<const Byte> data) {
  constexpr std::size_t kChars = 18;
  if (data.size() < 2 + kChars) {
    return std::nullopt;
  }
  return PrintableText(data.subspan(2, kChars));
}

DescriptionJson DescribeArea(Area area, const AreaBytes &bytes) {
  DescriptionJson desc = DescriptionJson::object();
  const auto signature = std::span<const Byte>(bytes).first(4);
  if (!HasSignature(area, signature)) {
    if (AllPrintable(signature)) {
      desc["signature"] = std::string(signature.begin(), signature.end());
    } else {
      desc["signature"] = {{"hex", HexBytes(signature)}};
    }
  }
  if (area == Area::Ser) {
    // These three are written even when they match the builder's defaults, so a stored slot count
    // that disagrees with the listed slots survives.
    desc["slot_size"] = bytes[AREA_OFFSET_SLOT_SIZE];
    desc["slot_count"] = bytes[AREA_OFFSET_SLOT_COUNT];
    desc["layout_version"] = bytes[AREA_OFFSET_LAYOUT_VERSION];
    const DescriptionJson slots = SerSlotsDescription(bytes);
    if (!slots.empty()) {
      desc["slots"] = slots;
    }
  } else {
    std::size_t end = kHeaderSize;
    const DescriptionJson records = TlvRecordsDescription(area, bytes, end);
    // Length is left out when the builder would derive the same value. Records that end at 256 can
    // never match a byte, so "length" is then written, as BuildTlvBody requires for ends above
    // 255.
    if (end != bytes[AREA_OFFSET_LENGTH]) {
      desc["length"] = bytes[AREA_OFFSET_LENGTH];
    }
    if (!records.empty()) {
      desc["records"] = records;
    }
  }
  // This first build has neither checksums nor patches in it, so its checksums are the ones make
  // would compute by default. A stored value is written out when it differs from those, whether or
  // not it validates against the stored bytes.
  AreaBytes built = Build(desc, area);
  // Stored checksums are kept as stored: a corrupt image stays corrupt.
  if (built[AREA_OFFSET_HEADER_CHECKSUM] != bytes[AREA_OFFSET_HEADER_CHECKSUM]) {
    desc["header_checksum"] = Hex2(bytes[AREA_OFFSET_HEADER_CHECKSUM]);
  }
  if (built[AREA_OFFSET_AREA_CHECKSUM] != bytes[AREA_OFFSET_AREA_CHECKSUM]) {
    desc["area_checksum"] = Hex2(bytes[AREA_OFFSET_AREA_CHECKSUM]);
  }
  // The second build includes the explicit checksums, so the patches cover only what is still
  // different. The builder applies patches after the checksums by default, so adding them does not
  // disturb the values settled above.
  built = Build(desc, area);
  const DescriptionJson patches = PatchesBetween(bytes, built);
  if (!patches.empty()) {
    desc["patches"] = patches;
  }
  return desc;
}

DescriptionJson DescribeImage(const std::vector<Byte> &file, const std::string &path,
                              std::optional<Area> area) {
  // The caller's choice of area is passed on only for a single-area file; in any other case it is
  // ignored.
  const auto areas = SplitImage(file, path, file.size() == kAreaSize ? area : std::nullopt);
  DescriptionJson doc = DescriptionJson::object();
  if (file.size() == kAreaSize) {
    doc["format"] = "area";
  }
  doc["comment"] = fmt::format("described from {} by eaia describe; 'eaia make' builds the same "
                               "{} bytes",
                               path, file.size());
  for (const auto &[which, bytes] : areas) {
    const bool all_zero = std::all_of(bytes.begin(), bytes.end(), [](Byte b) { return b == 0; });
    // An all-zero area may be left out of a full image, but a single-area file must keep it: the
    // "area" format needs exactly one area key.
    if (!all_zero || file.size() != kImageSize) {
      doc[std::string(AreaKey(which))] = DescribeArea(which, bytes);
    }
  }
  return doc;
}

} // namespace eaia
