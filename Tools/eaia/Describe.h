// SPDX-License-Identifier: BSD-2-Clause-Patent
// `eaia describe`: an image as the JSON description `eaia make` takes
// (docs/eaia-description.md), so that describe then make gives back the
// same bytes for any image, corrupt ones included: slots and records as
// the driver walks them, stored checksums that do not validate as explicit
// "header_checksum"/"area_checksum", and every other byte the structure
// does not produce (reserved header bytes, bytes past the records or past
// Length, a cut-off last slot) as "patches".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "EaiaFormat.h"
#include "JsonInput.h"

namespace eaia {

// Descriptions keep their keys in a reader's order (the header fields, then
// the slots or records; the tag before the data).
using DescriptionJson = nlohmann::ordered_json;

// The description of one area as stored.
DescriptionJson DescribeArea(Area area, const AreaBytes &bytes);

// The description of a whole file: 768 bytes give "format": "eaia" (an
// all-zero area is left out, as make leaves it zero), 256 bytes "format":
// "area" (the area as SplitImage decides it).
DescriptionJson DescribeImage(const std::vector<Byte> &file, const std::string &path,
                              std::optional<Area> area);

// Readable forms of two fields, for show and describe.
inline constexpr const char *kUuidByteOrder =
    "registry: read as an EFI_GUID (Data1, Data2, Data3 little-endian, as SMBIOS 2.6 and later "
    "store a UUID); stored_order: the 16 bytes as stored";
// The 16 UUID bytes in registry form, read as an EFI_GUID (Data1, Data2
// and Data3 little-endian, as SMBIOS 2.6 and later store a UUID).
std::string UuidRegistryForm(std::span<const Byte> bytes);
// The 16 stored bytes of a UUID in registry form ("8-4-4-4-12" hex
// digits, the inverse of UuidRegistryForm); nullopt when it is not one.
std::optional<std::vector<Byte>> ParseUuidRegistryForm(std::string_view text);
// The same bytes in stored order (8-4-4-4-12 hex digits, big-endian).
std::string UuidStoredOrder(std::span<const Byte> bytes);
// The 18 characters of a 0xC0 serial record (after 0xB1 'S'); nullopt when
// the data is shorter.
std::optional<std::string> SerialText(std::span<const Byte> data);

} // namespace eaia
