// The EAIA byte format as the tool reads and writes it: the three areas,
// their tags, checksums, and how the driver walks slots and records. Every
// constant comes from Include/AssetAreaLayout.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "AssetAreaLayout.h"

namespace eaia {

using Byte = std::uint8_t;
using AreaBytes = std::array<Byte, AREA_IMAGE_SIZE>;

inline constexpr std::size_t kAreaSize = AREA_IMAGE_SIZE;
inline constexpr std::size_t kHeaderSize = AREA_HEADER_SIZE;
inline constexpr std::size_t kImageSize = 3 * kAreaSize; // SER, USR, CON

enum class Area { Ser, Usr, Con };
inline constexpr std::array<Area, 3> kAllAreas = {Area::Ser, Area::Usr, Area::Con};

// "ser", "usr", "con": the names used on the command line and in JSON.
std::string_view AreaKey(Area area);
// "SER", "USR", "CON".
std::string_view AreaShortName(Area area);
std::string_view AreaLongName(Area area);
std::uint32_t AreaSelector(Area area);
std::string_view AreaSignature(Area area);
std::optional<Area> AreaFromKey(std::string_view key);
std::optional<Area> AreaFromSelector(std::uint32_t selector);
// Position of the area in a 768-byte EAIA image file.
std::size_t AreaFileOffset(Area area);

// One tag the driver gives a meaning to. The one table of tag names in the tool.
struct TagInfo {
  Area area;
  Byte tag;
  std::string_view name;    // the macro name in AssetAreaLayout.h
  std::string_view meaning; // a few words for people
};
std::span<const TagInfo> KnownTags();
const TagInfo *FindTag(Area area, Byte tag);
const TagInfo *FindTagByName(std::string_view name);

// Sum of bytes modulo 256.
Byte SumBytes(std::span<const Byte> bytes);
// The HeaderChecksum that makes bytes 0-7 sum to 0.
Byte ExpectedHeaderChecksum(const AreaBytes &area);

// How many bytes of an area the driver's loader reads from the device when
// the header is fine: SER 256, USR max(Length, 16), CON 34 for Length 16,
// otherwise max(Length, 16). Bytes past this stay 0 in the driver's image.
std::size_t LoadedSpan(Area area, const AreaBytes &area_bytes);
// The AreaChecksum that makes the driver's image of the area (the loaded
// span, the rest 0; CON Length 16 seen as 34) sum to 0.
Byte ExpectedAreaChecksum(Area area, const AreaBytes &area_bytes);

// SlotCount * SlotSize + 16 <= 256 (no overflow: both are bytes).
bool SerSlotsFit(const AreaBytes &ser);
bool SerLayoutConsistent(const AreaBytes &ser);

// Outcome of a lookup as the driver's published service gives it.
enum class LookupStatus { Found, NotFound, VolumeCorrupted };
struct Lookup {
  LookupStatus status = LookupStatus::NotFound;
  std::size_t data_offset = 0; // offset of the first data byte in the area
  std::size_t size = 0;        // SER: SlotSize (tag included); USR/CON: data bytes
  std::size_t data_bytes = 0;  // data bytes behind data_offset inside the area
};
Lookup FindSerSlot(const AreaBytes &ser, Byte tag);
Lookup FindTlvRecord(const AreaBytes &area, Byte tag);

// What the driver's loader makes of an area read from a device without faults.
enum class LoadStatus { Success, NotFound, VolumeCorrupted };
struct LoadOutcome {
  LoadStatus status = LoadStatus::Success;
  AreaBytes image{};               // the driver's in-memory image afterwards
  std::vector<std::size_t> writes; // CON initialisation: offsets written back
  bool con_initialised = false;    // the empty-CON initialisation ran
  bool body_read = false;          // the header passed and the body was read
  std::string reason;              // why the load failed, in words
};
LoadOutcome SimulateLoad(Area area, const AreaBytes &device);

std::string_view LoadStatusName(LoadStatus status);
std::string_view LookupStatusName(LookupStatus status);

// The 16-byte manufacturing marker of this build (0xB1 'S' 0x02, the twelve
// characters of MANUFACTURING_MARKER, 0x03).
std::array<Byte, 16> ManufacturingMarker();
std::string_view ManufacturingMarkerText();

// Validity of the 0xC0 serial record data (0xB1 'S' + 18 of [0-9A-Z]);
// returns an empty string when valid, otherwise why not.
std::string SerialDataProblem(std::span<const Byte> data);
bool IsBlankField(std::span<const Byte> data);

// Formatting helpers shared by show and boot.
std::string HexBytes(std::span<const Byte> bytes);
std::string PrintableText(std::span<const Byte> bytes);

} // namespace eaia
