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
//         order), con:value the 0xAA record (VALUE: a number, stored in 1, 2
//         or 4 bytes little-endian, the width of the record it replaces when
//         the number fits)
//   VALUE text:CHARACTERS, hex:B1 53 ..., or none to remove
// Throws CLI::ValidationError (a usage error) when the text is malformed.
AreaChange ParseChange(const std::string &text);

// Applies a change to a file of 768 bytes, or of 256 bytes holding `area`
// (the area of the change must then be that one). Throws
// ToolError(kExitInput, "SELECTOR: why not") when the change does not fit
// or the area is not sound enough to edit.
void ApplyChange(std::vector<Byte> &file, std::optional<Area> single_area,
                 const AreaChange &change);

} // namespace eaia
