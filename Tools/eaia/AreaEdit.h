// SPDX-License-Identifier: BSD-2-Clause-Patent
// `eaia set`: one change of an image per SELECTOR=VALUE, on the rules of the
// areas: a SER slot, a USR or CON record, set from text or hex or removed,
// with Length and both checksums recomputed. A change that does not fit the
// area or breaks its layout is refused and nothing is written.
#pragma once

#include <string>
#include <vector>

#include "EaiaFormat.h"

namespace eaia {

struct AreaChange {
  std::string text; // as given, for messages
  Area area = Area::Ser;
  Byte tag = 0;
  bool remove = false;
  std::vector<Byte> data; // the slot's or record's data (SER: after the tag byte)
};

// Parses "AREA:TAG=VALUE":
//   AREA  ser, usr, con
//   TAG   a number (0x11) or a tag name of the area (CON_TAG_PRODUCT_NAME);
//         ser:serial is the 0xC0 record (VALUE: the 18 characters),
//         con:uuid the 0x90 record (VALUE: registry form, EFI_GUID byte
//         order), con:name the 0xAB product name (VALUE: the characters),
//         con:value the 0xAA record (VALUE: a number, stored in 1, 2
//         or 4 bytes little-endian, the width of the record it replaces when
//         the number fits)
//   VALUE text:CHARACTERS, hex:B1 53 ..., or none to remove
// Throws CLI::ValidationError (a usage error) when the text is malformed.
AreaChange ParseChange(const std::string &text);

// Applies a change to a file of 768 bytes, or of 256 bytes holding `area`
// (the area of the change must then be that one). Throws
// ToolError(kExitInput, "SELECTOR: why not") when the change does not fit,
// and ToolError(kExitProblems, ...) naming the problem when the area does
// not validate: new checksums over damaged bytes would hide the damage.
void ApplyChange(std::vector<Byte> &file, std::optional<Area> single_area,
                 const AreaChange &change);

// Why the driver's load refuses `bytes` as `area`; empty when it loads it.
// An all-zero area, which set turns into an empty one, has none.
std::vector<std::string> ValidationProblems(Area area, const AreaBytes &bytes);

// What `set --reseal` makes look valid in one area.
struct ResealedArea {
  Area area = Area::Ser;
  std::vector<std::string> problems; // what did not validate
  Byte header_checksum = 0;          // the new checksums
  Byte area_checksum = 0;
  std::vector<std::string> contents; // the slots or records the driver now takes as valid
};
// Gives every area of the file that has its signature but does not validate
// new checksums, and says what each holds. Throws ToolError(kExitProblems)
// when checksums cannot make an area load (a SER slot layout that does not
// fit, a CON Length below 16): describe and make rebuild such an area.
std::vector<ResealedArea> ResealAreas(std::vector<Byte> &file, std::optional<Area> single_area);
// Lines for the user: the problems, the new checksums, what becomes valid.
std::string ResealText(const ResealedArea &resealed);

// The tag names set knows, per area, for its help.
std::string KnownTagNamesHelp();

} // namespace eaia
