// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reading the tool's JSON inputs (area descriptions, boot scenarios): syntax
// errors with line and column, values checked against their ranges, and
// unknown keys refused so a misspelt key is not silently ignored.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Errors.h"

namespace eaia {

using Json = nlohmann::json;

// Deepest nesting of arrays and objects a JSON input may have.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Parses text; a syntax error becomes ToolError(kExitInput,
// "SOURCE:LINE:COLUMN: JSON syntax error: ..."); deeper nesting than
// kMaxJsonDepth and numbers beyond a double are refused the same way.
Json ParseJsonText(const std::string &text, const std::string &source);
// The same, returning the refusal instead of throwing it: the readers of
// fuzzed text (Fuzz/) refuse most of it here, and a throw costs more than
// the rest of the reading.
std::variant<Json, ToolError> ReadJsonText(const std::string &text, const std::string &source);

// A document as printed by --json (indent 2, a final newline); bytes that are
// not UTF-8 (in file names) become U+FFFD.
std::string DumpJson(const Json &doc);
std::string DumpJson(const nlohmann::ordered_json &doc);

// Where in a JSON document a value sits ("ser.slots[2].tag"), for messages.
class JsonPath {
public:
  JsonPath(std::string source, std::string path = {})
      : source_(std::move(source)), path_(std::move(path)) {}
  JsonPath Key(std::string_view key) const;
  JsonPath Index(std::size_t index) const;
  const std::string &Path() const { return path_; }
  // Throws ToolError(kExitInput, "SOURCE: PATH: message").
  [[noreturn]] void Fail(std::string_view message) const;

private:
  std::string source_;
  std::string path_;
};

// An integer given as a JSON number or as a string ("0xC0", "192"), within [min, max].
std::int64_t ReadInteger(const Json &value, const JsonPath &at, std::int64_t min, std::int64_t max);
std::string ReadString(const Json &value, const JsonPath &at);
bool ReadBool(const Json &value, const JsonPath &at);
// An object whose keys all belong to `allowed`.
void RequireObject(const Json &value, const JsonPath &at,
                   std::initializer_list<std::string_view> allowed);
// Bytes given as {"hex": "B1 53"}, {"text": "ABC"}, {"fill": {"byte": 0, "count": 16}} or
// {"data": [ one of those, ... ]}, read from the keys of an enclosing object.
// Returns an empty vector when the object has none of them.
std::vector<std::uint8_t> ReadDataKeys(const Json &object, const JsonPath &at);
// Parses hex digits in pairs; spaces, ':' and '-' between bytes are allowed.
std::vector<std::uint8_t> ParseHexString(std::string_view text, const JsonPath &at);

} // namespace eaia
