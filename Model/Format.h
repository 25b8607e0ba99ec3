// SPDX-License-Identifier: BSD-2-Clause-Patent
// The EAIA byte format, written once for everything on the host that must
// know it without asking the driver: the three areas and their names, the
// tags the driver gives a meaning to, the two checksums, the SER slot layout
// and the identity fields. Every constant comes from Include/AssetAreaLayout.h.
//
// This library is the independent check of the driver: it never includes
// AssetAreaCore/ or AssetAreaDxe/, so a rule written wrong in the driver
// shows up as a difference between a boot and this model.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "AssetAreaLayout.h"

namespace eaia_model {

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

// One tag the driver gives a meaning to.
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

// How many bytes of an area the loader reads from the device when the
// header is fine: SER 256, USR max(Length, 16), CON 34 for Length 16,
// otherwise max(Length, 16). Bytes past this stay 0 in the driver's image.
std::size_t LoadedSpan(Area area, const AreaBytes &area_bytes);
// The AreaChecksum that makes the driver's image of the area (the loaded
// span, the rest 0; CON Length 16 seen as 34) sum to 0.
Byte ExpectedAreaChecksum(Area area, const AreaBytes &area_bytes);
// Sets HeaderChecksum over bytes 0-7 and AreaChecksum over bytes 0 to
// summed - 1 of the bytes as they are, so both sums are 0.
void FixChecksums(AreaBytes &area, std::size_t summed = kAreaSize);

// SlotCount * SlotSize + 16 <= 256 (no overflow: both are bytes).
bool SerSlotsFit(const AreaBytes &ser);
// The slots fit and SlotSize is not 0: what the loader and the wipe demand.
bool SerLayoutConsistent(const AreaBytes &ser);
// One past the last byte of the slot starting at start: never past 256.
std::size_t SerSlotEnd(const AreaBytes &ser, std::size_t start);

// The 16-byte manufacturing marker of this build (0xB1 'S' 0x02, the twelve
// characters of MANUFACTURING_MARKER, 0x03).
std::array<Byte, 16> ManufacturingMarker();
std::string_view ManufacturingMarkerText();
// Whether the data behind a serial slot starts with the marker.
bool StartsWithMarker(std::span<const Byte> data);

// Validity of the 0xC0 serial record data (0xB1 'S' + 18 of [0-9A-Z]);
// empty when valid, otherwise why not.
std::string SerialDataProblem(std::span<const Byte> data);
// Two or more bytes, all 0x00 or all 0xFF: a UUID or product name never set.
bool IsBlankField(std::span<const Byte> data);

} // namespace eaia_model
