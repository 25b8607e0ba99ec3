// SPDX-License-Identifier: BSD-2-Clause-Patent
// The JSON description reader of `eaia make` on any text: it builds bytes
// or refuses with the tool's error (never another exception, never a
// crash, whatever the nesting or the numbers), and what it builds comes
// back byte for byte through `describe` and `make`.
//
// BuildFromDescription is ParseJsonText, then BuildFromDescriptionDocument;
// the harness reads the text with ReadJsonText, which returns the refusal
// of text that is no JSON document rather than throwing it (the throw's
// unwind would be most of such an input's time).
//
// Input: the description's text.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "FuzzSupport.h"
#include "Tools/eaia/Describe.h"
#include "Tools/eaia/Description.h"
#include "Tools/eaia/Errors.h"
#include "Tools/eaia/JsonInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *input, std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(input), size);
  std::variant<eaia::Json, eaia::ToolError> doc = eaia::ReadJsonText(text, "fuzz");
  if (const auto *error = std::get_if<eaia::ToolError>(&doc)) {
    FUZZ_CHECK(error->ExitStatus() == eaia::kExitInput);
    return 0;
  }
  std::vector<eaia::Byte> built;
  try {
    built = eaia::BuildFromDescriptionDocument(std::get<eaia::Json>(doc), "fuzz");
  } catch (const eaia::ToolError &error) {
    FUZZ_CHECK(error.ExitStatus() == eaia::kExitInput);
    return 0;
  }
  FUZZ_CHECK(built.size() == eaia::kImageSize || built.size() == eaia::kAreaSize);
  // A single area of unknown signature is described as each area in turn.
  const std::optional<eaia::Area> area =
      built.size() == eaia::kAreaSize ? std::optional(eaia::Area::Usr) : std::nullopt;
  const auto description = eaia::DescribeImage(built, "fuzz", area);
  FUZZ_CHECK(eaia::BuildFromDescription(eaia::DumpJson(description), "described") == built);
  return 0;
}
