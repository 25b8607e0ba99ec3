#include "EaiaFormat.h"

#include <algorithm>
#include <fmt/format.h>
#include <numeric>

#include "ManufacturingMarker.h"

namespace eaia {

namespace {

struct AreaFacts {
  std::string_view key;
  std::string_view short_name;
  std::string_view long_name;
  std::uint32_t selector;
  std::string_view signature;
};

constexpr std::array<AreaFacts, 3> kAreaFacts = {{
    {"ser", "SER", "Serialization Information Area", AREA_SER, AREA_SER_SIGNATURE},
    {"usr", "USR", "User Area", AREA_USR, AREA_USR_SIGNATURE},
    {"con", "CON", "Configuration Information Area", AREA_CON, AREA_CON_SIGNATURE},
}};

const AreaFacts &Facts(Area area) {
  return kAreaFacts[static_cast<std::size_t>(area)];
}

// Built from the tag macros of AssetAreaLayout.h; the only tag table of the tool.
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
  return static_cast<std::size_t>(area) * kAreaSize;
}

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

std::span<const TagInfo> KnownTags() {
  return kTags;
}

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
  return static_cast<Byte>(std::accumulate(bytes.begin(), bytes.end(), 0U));
}

Byte ExpectedHeaderChecksum(const AreaBytes &area) {
  return static_cast<Byte>(0x100U - SumBytes(std::span(area).first(7)));
}

std::size_t LoadedSpan(Area area, const AreaBytes &area_bytes) {
  if (area == Area::Ser) {
    return kAreaSize;
  }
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
  if (area == Area::Con && area_bytes[AREA_OFFSET_LENGTH] == kHeaderSize) {
    image[AREA_OFFSET_LENGTH] = CON_EMPTY_AREA_LENGTH;
  }
  image[AREA_OFFSET_AREA_CHECKSUM] = 0;
  return static_cast<Byte>(0x100U - SumBytes(image));
}

bool SerSlotsFit(const AreaBytes &ser) {
  const unsigned used =
      unsigned{ser[AREA_OFFSET_SLOT_COUNT]} * ser[AREA_OFFSET_SLOT_SIZE] + AREA_HEADER_SIZE;
  return used <= kAreaSize;
}

bool SerLayoutConsistent(const AreaBytes &ser) {
  return ser[AREA_OFFSET_SLOT_SIZE] != 0 && SerSlotsFit(ser);
}

Lookup FindSerSlot(const AreaBytes &ser, Byte tag) {
  Lookup result;
  if (!SerSlotsFit(ser)) {
    result.status = LookupStatus::VolumeCorrupted;
    return result;
  }
  const std::size_t slot_size = ser[AREA_OFFSET_SLOT_SIZE];
  for (std::size_t offset = kHeaderSize; offset < kAreaSize; offset += slot_size) {
    if (ser[offset] == tag) {
      result.status = LookupStatus::Found;
      result.data_offset = offset + 1;
      // A slot cut off by the end of the area is handed out with what is left of it.
      result.size = std::min(slot_size, kAreaSize - offset);
      result.data_bytes = result.size == 0 ? 0 : result.size - 1;
      return result;
    }
    if (slot_size == 0) {
      break;
    }
  }
  return result;
}

Lookup FindTlvRecord(const AreaBytes &area, Byte tag) {
  Lookup result;
  const std::size_t length = area[AREA_OFFSET_LENGTH];
  std::size_t offset = kHeaderSize;
  while (true) {
    if (area[offset] == tag) {
      const std::size_t record_length = offset + 1 < kAreaSize ? area[offset + 1] : 0;
      if (offset + 1 >= kAreaSize || record_length < TLV_RECORD_HEADER_SIZE ||
          offset + record_length > kAreaSize) {
        result.status = LookupStatus::VolumeCorrupted;
        return result;
      }
      result.status = LookupStatus::Found;
      result.data_offset = offset + TLV_RECORD_HEADER_SIZE;
      result.size = record_length - TLV_RECORD_HEADER_SIZE;
      result.data_bytes = result.size;
      return result;
    }
    const std::size_t record_length = offset + 1 < kAreaSize ? area[offset + 1] : 0;
    if (record_length == 0) {
      return result;
    }
    offset += record_length;
    if (offset >= length || offset >= kAreaSize) {
      return result;
    }
  }
}

LoadOutcome SimulateLoad(Area area, const AreaBytes &device) {
  LoadOutcome out;
  std::copy_n(device.begin(), kHeaderSize, out.image.begin());
  const std::string_view signature = AreaSignature(area);
  if (!std::equal(signature.begin(), signature.end(), device.begin())) {
    out.status = LoadStatus::NotFound;
    out.reason = fmt::format("signature is not \"{}\"", signature);
    return out;
  }
  if (SumBytes(std::span(device).first(AREA_HEADER_CHECKSUM_SPAN)) != 0) {
    out.status = LoadStatus::VolumeCorrupted;
    out.reason = "header checksum does not validate";
    return out;
  }
  if (area == Area::Ser && !SerLayoutConsistent(device)) {
    out.status = LoadStatus::VolumeCorrupted;
    out.reason = "slot layout is inconsistent";
    return out;
  }
  out.body_read = true;
  std::size_t span = LoadedSpan(area, device);
  std::copy_n(device.begin(), span, out.image.begin());
  if (area == Area::Con) {
    if (device[AREA_OFFSET_LENGTH] == kHeaderSize) {
      out.image[AREA_OFFSET_LENGTH] = CON_EMPTY_AREA_LENGTH;
    }
    // The loader sums with the Length it took (which can be below 16).
    span = device[AREA_OFFSET_LENGTH] == kHeaderSize ? CON_EMPTY_AREA_LENGTH
                                                     : device[AREA_OFFSET_LENGTH];
    if (out.image[16] == 0) {
      out.con_initialised = true;
      out.image[AREA_OFFSET_HEADER_CHECKSUM] = 0;
      out.image[AREA_OFFSET_AREA_CHECKSUM] = 0;
      out.image[16] = CON_TAG_UUID;
      out.image[17] = CON_UUID_RECORD_LENGTH;
      out.image[AREA_OFFSET_HEADER_CHECKSUM] = static_cast<Byte>(
          0x100U - SumBytes(std::span(out.image).first(AREA_HEADER_CHECKSUM_SPAN)));
      out.image[AREA_OFFSET_AREA_CHECKSUM] =
          static_cast<Byte>(0x100U - SumBytes(std::span(out.image).first(span)));
      out.writes = {AREA_OFFSET_LENGTH, AREA_OFFSET_HEADER_CHECKSUM, AREA_OFFSET_AREA_CHECKSUM, 16,
                    17};
    }
  }
  if (SumBytes(out.image) != 0) {
    out.status = LoadStatus::VolumeCorrupted;
    out.reason = "area checksum does not validate";
  }
  return out;
}

std::string_view LoadStatusName(LoadStatus status) {
  switch (status) {
  case LoadStatus::Success:
    return "EFI_SUCCESS";
  case LoadStatus::NotFound:
    return "EFI_NOT_FOUND";
  case LoadStatus::VolumeCorrupted:
    return "EFI_VOLUME_CORRUPTED";
  }
  return "?";
}

std::string_view LookupStatusName(LookupStatus status) {
  switch (status) {
  case LookupStatus::Found:
    return "EFI_SUCCESS";
  case LookupStatus::NotFound:
    return "EFI_NOT_FOUND";
  case LookupStatus::VolumeCorrupted:
    return "EFI_VOLUME_CORRUPTED";
  }
  return "?";
}

std::string_view ManufacturingMarkerText() {
  return MANUFACTURING_MARKER_TEXT;
}

std::array<Byte, 16> ManufacturingMarker() {
  std::array<Byte, 16> marker{};
  marker[0] = MTM_SERIAL_PREFIX0;
  marker[1] = MTM_SERIAL_PREFIX1;
  marker[2] = 0x02;
  const std::string_view text = ManufacturingMarkerText();
  std::copy_n(text.begin(), std::min<std::size_t>(text.size(), 12), marker.begin() + 3);
  marker[15] = 0x03;
  return marker;
}

std::string SerialDataProblem(std::span<const Byte> data) {
  const std::size_t needed = 2 + MTM_SERIAL_CHARACTERS;
  if (data.size() < needed) {
    return fmt::format("only {} data bytes in the area, the record needs {}", data.size(), needed);
  }
  if (data[0] != MTM_SERIAL_PREFIX0 || data[1] != MTM_SERIAL_PREFIX1) {
    return fmt::format("data starts {:02X} {:02X}, expected B1 53 (0xB1 'S')", data[0], data[1]);
  }
  for (std::size_t i = 2; i < needed; ++i) {
    const Byte c = data[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) {
      return fmt::format("data byte {} is {:02X} ({}), not a digit or capital letter", i, c,
                         PrintableText(data.subspan(i, 1)));
    }
  }
  return {};
}

bool IsBlankField(std::span<const Byte> data) {
  if (data.size() < 2) {
    return false;
  }
  const Byte first = data[0];
  return (first == 0x00 || first == 0xFF) &&
         std::all_of(data.begin(), data.end(), [first](Byte b) { return b == first; });
}

std::string HexBytes(std::span<const Byte> bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) {
      out += ' ';
    }
    out += fmt::format("{:02X}", bytes[i]);
  }
  return out;
}

std::string PrintableText(std::span<const Byte> bytes) {
  std::string out;
  for (Byte b : bytes) {
    out += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
  }
  return out;
}

} // namespace eaia
