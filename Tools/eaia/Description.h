// SPDX-License-Identifier: BSD-2-Clause-Patent
// `eaia make`: builds EAIA images and single areas from a JSON description.
// The description format is documented in docs/eaia-description.md.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "EaiaFormat.h"

namespace eaia {

// Builds the bytes described by the JSON text: 768 bytes for "format":
// "eaia" (the default), 256 for "format": "area". Throws ToolError
// (kExitInput) with "SOURCE: path: what is wrong" or, for JSON syntax,
// "SOURCE:LINE:COLUMN: ...".
std::vector<Byte> BuildFromDescription(const std::string &json_text, const std::string &source);

// The same from a parsed description (`eaia describe` checks its own
// descriptions so, without printing and parsing them again).
std::vector<Byte> BuildFromDescriptionDocument(const nlohmann::json &desc,
                                               const std::string &source);

} // namespace eaia
