// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Model/Format.h"

#include <algorithm>
#include <fmt/format.h>
#include <numeric>

namespace eaia_model {

namespace {

struct AreaFacts {
  std::string_view key;
  std::string_view short_name;
  std::string_view long_name;
  std::uint32_t selector;
  std::string_view signature;
};

// The rows must stand in the order of the Area enum, because Facts uses the enum value as the
// index without a check.
constexpr std::array<AreaFacts, 3> kAreaFacts = {{
    {"ser", "SER", "Serialization Information Area", AREA_SER, AREA_SER_SIGNATURE},
    {"usr", "USR", "User Area", AREA_USR, AREA_USR_SIGNATURE},
    {"con", "CON", "Configuration Information Area", AREA_CON, AREA_CON_SIGNATURE},
}};

const AreaFacts &Facts(Area area) {
  return kAreaFacts[static_cast<std::size_t>(area)];
}

// Built from the tag macros of AssetAreaLayout.h; the one table of tag names.
constexpr TagInfo kTags[] = {
    {Area::Ser, SER_TAG_MTM_SERIAL, "SER_TAG_MTM_SERIAL",
     "machine type and serial number (layouts other than 2)"},
    {Area::Ser, SER_TAG_MTM_SERIAL_V2, "SER_TAG_MTM_SERIAL_V2",
     "machine type and serial number (layout 2)"},
    {Area::Ser, SER_TAG_WIPE, "SER_TAG_WIPE", "wipe slot, zeroed on request until ReadyToBoot"},
    {Area::Con, CON_TAG_UUID, "CON_TAG_UUID", "machine UUID (16 bytes)"},
    {Area::Con, CON_TAG_VALUE, "CON_TAG_VALUE", "little-endian value of 1, 2 or 4 bytes"},
    {Area::Con, CON_TAG_PRODUCT_NAME, "CON_TAG_PRODUCT_NAME", "product name"},
    {Area::Con, CON_TAG_SMBIOS_OEM, "CON_TAG_SMBIOS_OEM", "SMBIOS type 134 payload (9 bytes)"},
};

} // namespace

std::string_view AreaKey(Area area) {
  return Facts(area).key;
}
std::string_view AreaShortName(Area area) {
  return Facts(area).short_name;
}
std::string_view AreaLongName(Area area) {
  return Facts(area).long_name;
}
std::uint32_t AreaSelector(Area area) {
  return Facts(area).selector;
}
std::string_view AreaSignature(Area area) {
  return Facts(area).signature;
}
std::size_t AreaFileOffset(Area area) {
  // CON, for example, starts at 2 * 256 = 512.
  return static_cast<std::size_t>(area) * kAreaSize;
}

// The match is exact, so "SER" in capitals finds nothing.
std::optional<Area> AreaFromKey(std::string_view key) {
  for (Area area : kAllAreas) {
    if (AreaKey(area) == key) {
      return area;
    }
  }
  return std::nullopt;
}

std::optional<Area> AreaFromSelector(std::uint32_t selector) {
  for (Area area : kAllAreas) {
    if (AreaSelector(area) == selector) {
      return area;
    }
  }
  return std::nullopt;
}

// The span and the pointers from FindTag and FindTagByName refer to the static table, so they stay
// valid and are not to be freed.
std::span<const TagInfo> KnownTags() {
  return kTags;
}

// The area is part of the key because each area has its own tags. An unknown pair gives a null
// pointer, which callers must expect.
const TagInfo *FindTag(Area area, Byte tag) {
  for (const TagInfo &info : kTags) {
    if (info.area == area && info.tag == tag) {
      return &info;
    }
  }
  return nullptr;
}

const TagInfo *FindTagByName(std::string_view name) {
  for (const TagInfo &info : kTags) {
    if (info.name == name) {
      return &info;
    }
  }
  return nullptr;
}

Byte SumBytes(std::span<const Byte> bytes) {
  // Added up as unsigned and cut to the low byte at the end: 0xFF + 0x02 = 0x101 gives 0x01. No
  // bytes give 0.
  return static_cast<Byte>(std::accumulate(bytes.begin(), bytes.end(), 0U));
}

Byte ExpectedHeaderChecksum(const AreaBytes &area) {
  // Bytes 0-6 summing to 0x30 need 0xD0. A sum of 0 gives 0x100, which the cast turns into 0.
  return static_cast<Byte>(0x100U - SumBytes(std::span(area).first(7)));
}

std::size_t LoadedSpan(Area area, const AreaBytes &area_bytes) {
  if (area == Area::Ser) {
    return kAreaSize;
  }
  // Length is a byte, so the span stays below 256 here. Examples: USR with Length 5 gives 16, CON
  // with 16 gives 34, CON with 40 gives 40.
  std::size_t length = area_bytes[AREA_OFFSET_LENGTH];
  if (area == Area::Con && length == kHeaderSize) {
    length = CON_EMPTY_AREA_LENGTH;
  }
  return std::max(length, kHeaderSize);
}

Byte ExpectedAreaChecksum(Area area, const AreaBytes &area_bytes) {
  AreaBytes image{};
  const std::size_t span = LoadedSpan(area, area_bytes);
  std::copy_n(area_bytes.begin(), span, image.begin());
  // The loader changes this byte in its image before it sums, so the sum here must include 34 and
  // not 16.
  if (area == Area::Con && area_bytes[AREA_OFFSET_LENGTH] == kHeaderSize) {
    image[AREA_OFFSET_LENGTH] = CON_EMPTY_AREA_LENGTH;
  }
  // The stored checksum must not count towards its own value.
  image[AREA_OFFSET_AREA_CHECKSUM] = 0;
  return static_cast<Byte>(0x100U - SumBytes(image));
}

// The header checksum comes first because its byte lies inside the area sum; the other way round,
// the area sum would be off again. The area sum reaches 0 only if summed goes past offset 8, where
// its checksum is stored.
void FixChecksums(AreaBytes &area, std::size_t summed) {
  area[AREA_OFFSET_HEADER_CHECKSUM] = 0;
  area[AREA_OFFSET_AREA_CHECKSUM] = 0;
  area[AREA_OFFSET_HEADER_CHECKSUM] =
      static_cast<Byte>(0x100U - SumBytes(std::span(area).first(AREA_HEADER_CHECKSUM_SPAN)));
  area[AREA_OFFSET_AREA_CHECKSUM] =
      static_cast<Byte>(0x100U - SumBytes(std::span(area).first(std::min(summed, kAreaSize))));
}

// Example: 4 slots of 60 bytes use 4 * 60 + 16 = 256 and just fit; 5 slots of 49 use 261 and do
// not.
bool SerSlotsFit(const AreaBytes &ser) {
  const unsigned used =
      unsigned{ser[AREA_OFFSET_SLOT_COUNT]} * ser[AREA_OFFSET_SLOT_SIZE] + AREA_HEADER_SIZE;
  return used <= kAreaSize;
}

bool SerLayoutConsistent(const AreaBytes &ser) {
  // A SlotSize of 0 fits any count, yet a walk from slot to slot would never advance, so it is
  // refused separately.
  return ser[AREA_OFFSET_SLOT_SIZE] != 0 && SerSlotsFit(ser);
}

std::size_t SerSlotEnd(const AreaBytes &ser, std::size_t start) {
  // With SlotSize 100 the slot starting at 216 ends at 256, not 316.
  return std::min<std::size_t>(start + ser[AREA_OFFSET_SLOT_SIZE], kAreaSize);
}

std::string_view ManufacturingMarkerText() {
  return ASSET_AREA_MANUFACTURING_MARKER;
}

std::array<Byte, 16> ManufacturingMarker() {
  std::array<Byte, 16> marker{};
  marker[0] = MTM_SERIAL_PREFIX0;
  marker[1] = MTM_SERIAL_PREFIX1;
  marker[2] = 0x02;
  const std::string_view text = ManufacturingMarkerText();
  // At most twelve characters go to bytes 3-14, which keeps byte 15 for the closing 0x03. A
  // shorter text would leave zeros between.
  std::copy_n(text.begin(), std::min<std::size_t>(text.size(), 12), marker.begin() + 3);
  marker[15] = 0x03;
  return marker;
}

bool StartsWithMarker(std::span<const Byte> data) {
  const auto marker = ManufacturingMarker();
  // The size is compared first, as std::equal would otherwise read past the end of short data.
  return data.size() >= marker.size() && std::equal(marker.begin(), marker.end(), data.begin());
}

// Stops at the first problem, so the text names one cause. Bytes after the first 20 are not looked
// at.
std::string SerialDataProblem(std::span<const Byte> data) {
  const std::size_t needed = 2 + MTM_SERIAL_CHARACTERS;
  if (data.size() < needed) {
    return fmt::format("only {} data bytes in the area, the record needs {}", data.size(), needed);
  }
  if (data[0] != MTM_SERIAL_PREFIX0 || data[1] != MTM_SERIAL_PREFIX1) {
    return fmt::format("data starts {:02X} {:02X}, expected B1 53 (0xB1 'S')", data[0], data[1]);
  }
  // The index counts from the start of the data, prefix included, so the first serial character is
  // data byte 2.
  for (std::size_t i = 2; i < needed; ++i) {
    const Byte c = data[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) {
      const char shown = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
      return fmt::format("data byte {} is {:02X} ({}), not a digit or capital letter", i, c, shown);
    }
  }
  return {};
}

// Shorter data, even a single 0x00, is not blank. Nor is a mix of 0x00 and 0xFF, since all bytes
// must equal the first.
bool IsBlankField(std::span<const Byte> data) {
  if (data.size() < 2) {
    return false;
  }
  const Byte first = data[0];
  return (first == 0x00 || first == 0xFF) &&
         std::all_of(data.begin(), data.end(), [first](Byte b) { return b == first; });
}

} // namespace eaia_model
