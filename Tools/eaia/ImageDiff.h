// SPDX-License-Identifier: BSD-2-Clause-Patent
// `eaia diff`: the record-level differences of two images (or two areas):
// header fields, checksums, SER slots by index, USR and CON records by tag,
// and any other bytes that differ.
#pragma once

#include <string>
#include <vector>

#include "EaiaFormat.h"
#include "JsonInput.h"

namespace eaia {

struct Difference {
  std::string area;  // "ser", "usr", "con"
  std::string where; // "header Length", "slot 0 (0xC0 SER_TAG_MTM_SERIAL_V2)", "bytes 40-47"
  std::string a;     // the value in the first file ("absent" when it has none)
  std::string b;
};

// Both files are 768 bytes, or 256 bytes of the same area (`area` as
// SplitImage decides it). Throws ToolError(kExitInput) otherwise.
std::vector<Difference> DiffImages(const std::vector<Byte> &a, const std::string &a_path,
                                   const std::vector<Byte> &b, const std::string &b_path,
                                   std::optional<Area> area);

Json DiffJson(const std::vector<Difference> &differences, const std::string &a_path,
              const std::string &b_path);
std::string RenderDiffText(const std::vector<Difference> &differences);

} // namespace eaia
