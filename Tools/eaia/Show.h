// `eaia show`: decodes an EAIA image or one area and says, in words, what is
// wrong with it and what the driver will make of it. The result is one JSON
// document (docs/eaia-json.md); the text output is rendered from it, so both
// carry the same facts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "EaiaFormat.h"
#include "JsonInput.h"

namespace eaia {

inline constexpr int kJsonSchemaVersion = 1;

// Decodes one area as stored (`bytes`): header fields, checksums, layout,
// slots or records as the driver walks them, problems.
Json DecodeArea(Area area, const AreaBytes &bytes);

// The driver's view of a whole 768-byte image on a fault-free device with
// no HOB and the skip setting 0: load results, the reports it would make
// and why, the serial-valid setting, the SMBIOS payload, the value record.
Json PredictBoot(const std::vector<Byte> &image);

// The SMBIOS type 134 structure a boot of the image publishes (no HOB): its
// 15 bytes, or why none.
inline constexpr std::size_t kSmbiosOemDataSize = 9;
struct SmbiosPrediction {
  std::optional<std::vector<Byte>> structure;
  std::string why;
};
SmbiosPrediction PredictSmbios(const std::vector<Byte> &image);

// The whole `show` document. `area` picks the area of a 256-byte file whose
// signature does not tell it. Throws ToolError(kExitInput) for a wrong size
// or an undecidable single area.
Json ShowDocument(const std::vector<Byte> &file, const std::string &path, std::optional<Area> area);

std::string RenderShowText(const Json &doc);

// Splits a file into areas: 768 bytes give three, 256 bytes one.
std::vector<std::pair<Area, AreaBytes>>
SplitImage(const std::vector<Byte> &file, const std::string &path, std::optional<Area> area);

} // namespace eaia
