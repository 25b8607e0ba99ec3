// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "JsonInput.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <optional>
#include <type_traits>

#include "Errors.h"

namespace eaia {

namespace {

// nlohmann's message reads "[json.exception.parse_error.101] parse error at
// line 3, column 7: syntax error while ..."; keep what follows the position.
std::string_view SyntaxDetail(const char *what) {
  const std::string_view text = what;
  const std::size_t column = text.find("column ");
  if (column != std::string_view::npos) {
    const std::size_t colon = text.find(": ", column);
    if (colon != std::string_view::npos) {
      return text.substr(colon + 2);
    }
  }
  const std::size_t bracket = text.find("] ");
  return bracket == std::string_view::npos ? text : text.substr(bracket + 2);
}

// Line and column of the 1-based byte index nlohmann gives for an error.
// The text is searched with memchr and memrchr, not byte by byte: an error's
// position is worked out for every input refused, and the fuzz harnesses'
// comparison hooks would otherwise count each byte.
std::pair<std::size_t, std::size_t> LineColumn(const std::string &text, std::size_t byte) {
  const std::size_t end = std::min<std::size_t>(byte == 0 ? 0 : byte - 1, text.size());
  const char *const begin = text.data();
  std::size_t line = 1;
  for (const char *at = begin;
       (at = static_cast<const char *>(
            std::memchr(at, '\n', static_cast<std::size_t>(begin + end - at)))) != nullptr;
       ++at) {
    ++line;
  }
  const void *last_newline = end == 0 ? nullptr : ::memrchr(begin, '\n', end);
  const std::size_t line_start =
      last_newline == nullptr
          ? 0
          : static_cast<std::size_t>(static_cast<const char *>(last_newline) - begin) + 1;
  return {line, end - line_start + 1};
}

// The refusal of arrays and objects nested deeper than kMaxJsonDepth,
// counting brackets outside strings. The text holds no NUL (checked first),
// so strcspn finds the next byte that matters.
std::optional<ToolError> NestingError(const std::string &text, const std::string &source) {
  std::size_t depth = 0;
  bool in_string = false;
  const char *const begin = text.c_str();
  for (std::size_t i = std::strcspn(begin, "\"[]{}"); i < text.size();) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        i += 2; // the escaped character
        i += std::strcspn(begin + std::min(i, text.size()), "\\\"");
        continue;
      }
      in_string = false; // the closing quote
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) {
        const auto [line, column] = LineColumn(text, i + 1);
        return ToolError(kExitInput, fmt::format("{}:{}:{}: values nested more than {} deep",
                                                 source, line, column, kMaxJsonDepth));
      }
    } else if (depth > 0) { // ']' or '}'
      --depth;
    }
    ++i;
    if (i < text.size()) {
      i += std::strcspn(begin + i, in_string ? "\\\"" : "\"[]{}");
    }
  }
  return std::nullopt;
}

std::string_view TypeName(const Json &value) {
  // Tested before is_number, which is true for integers as well.
  if (value.is_number_integer()) {
    return "an integer";
  }
  if (value.is_number()) {
    return "a number";
  }
  if (value.is_string()) {
    return "a string";
  }
  if (value.is_boolean()) {
    return "a boolean";
  }
  if (value.is_array()) {
    return "an array";
  }
  if (value.is_object()) {
    return "an object";
  }
  return "null";
}

// The bytes of one of "hex", "text" or "fill", given as `value`.
std::vector<std::uint8_t> ReadPartValue(std::string_view key, const Json &value,
                                        const JsonPath &at) {
  if (key == "hex") {
    return ParseHexString(ReadString(value, at.Key("hex")), at.Key("hex"));
  }
  if (key == "text") {
    const std::string text = ReadString(value, at.Key("text"));
    return {text.begin(), text.end()};
  }
  const JsonPath fill_at = at.Key("fill");
  const Json &fill = value;
  RequireObject(fill, fill_at, {"byte", "count"});
  if (!fill.contains("byte") || !fill.contains("count")) {
    fill_at.Fail("needs \"byte\" and \"count\"");
  }
  const auto byte =
      static_cast<std::uint8_t>(ReadInteger(fill["byte"], fill_at.Key("byte"), 0, 255));
  const auto count =
      static_cast<std::size_t>(ReadInteger(fill["count"], fill_at.Key("count"), 0, 768));
  return std::vector<std::uint8_t>(count, byte);
}

std::vector<std::uint8_t> ReadOnePart(const Json &part, const JsonPath &at) {
  RequireObject(part, at, {"hex", "text", "fill"});
  if (part.size() != 1) {
    at.Fail("give exactly one of \"hex\", \"text\" or \"fill\"");
  }
  const auto only = part.begin();
  return ReadPartValue(only.key(), only.value(), at);
}

// Where the `nth` (1-based) occurrence of "key" as an object key sits in
// the text, for the message; {0, 0} when it cannot be found.
std::pair<std::size_t, std::size_t> KeyPosition(const std::string &text, const std::string &key,
                                                std::size_t nth) {
  const std::string quoted = Json(key).dump();
  std::size_t seen = 0;
  for (std::size_t at = text.find(quoted); at != std::string::npos;
       at = text.find(quoted, at + 1)) {
    std::size_t next = at + quoted.size();
    while (next < text.size() &&
           (text[next] == ' ' || text[next] == '\t' || text[next] == '\n' || text[next] == '\r')) {
      ++next;
    }
    // Only a match followed by a colon counts, which leaves out the same string used as a value.
    // In {"a":1,"a":2} the second match starts at index 7, giving column 8.
    if (next < text.size() && text[next] == ':' && ++seen == nth) {
      return LineColumn(text, at + 1);
    }
  }
  return {0, 0};
}

// An escaped NUL (\u0000) is refused as a NUL byte is: in data it would be
// stored though the format holds none, in a file name it would cut the
// name short.
void RefuseEscapedNul(const Json &value, const JsonPath &at) {
  constexpr std::string_view kWhy =
      "an escaped NUL (\\u0000); a string here holds none (a zero byte of data is "
      "{\"hex\": \"00\"})";
  if (value.is_string()) {
    if (value.get_ref<const std::string &>().find('\0') != std::string::npos) {
      at.Fail(kWhy);
    }
  } else if (value.is_object()) {
    for (const auto &[key, member] : value.items()) {
      if (key.find('\0') != std::string::npos) {
        at.Fail(fmt::format("a key holds {}", kWhy));
      }
      RefuseEscapedNul(member, at.Key(key));
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      RefuseEscapedNul(value[i], at.Index(i));
    }
  }
}

// What the parser reports of an error (the first one counts): a syntax
// error (a parse_error, `byte` is where) or a number too large for a double.
struct Refusal {
  bool syntax = false;
  bool out_of_range = false;
  std::size_t byte = 0;
  std::string what;
};

template <class Exception>
Refusal RefusalOf(const Exception &error) {
  Refusal refusal;
  if constexpr (std::is_same_v<Exception, Json::parse_error>) {
    refusal.syntax = true;
    refusal.byte = error.byte;
  }
  refusal.out_of_range = std::is_same_v<Exception, Json::out_of_range>;
  refusal.what = error.what();
  return refusal;
}

// The parser's error event, for both SAX handlers below: the first error is
// kept, none is thrown.
class KeepsFirstError {
public:
  template <class Exception>
  bool parse_error(std::size_t /*position*/, const std::string & /*last_token*/,
                   const Exception &error) {
    if (!error_) {
      error_ = RefusalOf(error);
    }
    return false;
  }
  const std::optional<Refusal> &Error() const { return error_; }

private:
  std::optional<Refusal> error_;
};

// The checks of the text made on the parser's events, before any document
// is built: its syntax, numbers beyond a double, and a key given twice in
// one object (which would silently keep the last value). Most texts a
// fuzzer hands the reader fail one of them, and then no document is built
// only to be dropped (its every value an allocation). The events come in
// document order, as they do to a document builder, so the first fault is
// the one refused and its message is the one the builder's parse gave.
class TextChecks : public KeepsFirstError {
public:
  TextChecks(const std::string &text, const std::string &source)
      : text_(text), source_(source), key_text_(Lists().key_text), keys_(Lists().keys),
        open_keys_(Lists().open_keys), object_starts_(Lists().object_starts) {
    key_text_.clear();
    keys_.clear();
    open_keys_.clear();
    object_starts_.clear();
  }
  TextChecks(const TextChecks &) = delete;
  TextChecks &operator=(const TextChecks &) = delete;

  bool null() { return true; }
  bool boolean(bool /*value*/) { return true; }
  bool number_integer(Json::number_integer_t /*value*/) { return true; }
  bool number_unsigned(Json::number_unsigned_t /*value*/) { return true; }
  bool number_float(Json::number_float_t /*value*/, const std::string & /*text*/) { return true; }
  bool string(std::string & /*value*/) { return true; }
  bool binary(Json::binary_t & /*value*/) { return true; }
  bool start_array(std::size_t /*size*/) { return true; }
  bool end_array() { return true; }
  bool start_object(std::size_t /*size*/) {
    object_starts_.push_back(open_keys_.size());
    return true;
  }
  bool end_object() {
    if (!object_starts_.empty()) {
      open_keys_.resize(object_starts_.back());
      object_starts_.pop_back();
    }
    return true;
  }
  // Every key in document order, and those of the objects still open
  // (indices into the first list, each object's from its start): a few
  // lists reserved once rather than a list per object and a count per key.
  bool key(std::string &name) {
    if (object_starts_.empty()) {
      return true;
    }
    for (std::size_t i = object_starts_.back(); i < open_keys_.size(); ++i) {
      if (KeyAt(open_keys_[i]) != name) {
        continue;
      }
      // Where it is: its nth appearance as a key, this one included.
      std::size_t nth = 1;
      for (std::size_t k = 0; k < keys_.size(); ++k) {
        nth += KeyAt(k) == name ? 1 : 0;
      }
      const auto [line, column] = KeyPosition(text_, name, nth);
      const std::string quoted = Json(name).dump();
      refusal_ = ToolError(kExitInput,
                           line == 0 ? fmt::format("{}: the key {} is given twice in one object; "
                                                   "give each key once",
                                                   source_, quoted)
                                     : fmt::format("{}:{}:{}: the key {} is given twice in one "
                                                   "object; give each key once",
                                                   source_, line, column, quoted));
      return false;
    }
    open_keys_.push_back(keys_.size());
    keys_.emplace_back(key_text_.size(), name.size());
    key_text_ += name;
    return true;
  }
  const std::optional<ToolError> &KeyRefusal() const { return refusal_; }

private:
  std::string_view KeyAt(std::size_t k) const {
    return std::string_view(key_text_).substr(keys_[k].first, keys_[k].second);
  }

  // The lists, kept from one text's checks to the next (cleared, their room
  // kept): a text's keys cost no allocation once a text as long was read.
  struct KeyLists {
    std::string key_text;                                  // every key's bytes one after another
    std::vector<std::pair<std::size_t, std::size_t>> keys; // where each is in key_text
    std::vector<std::size_t> open_keys;
    std::vector<std::size_t> object_starts;
  };
  static KeyLists &Lists() {
    thread_local KeyLists lists;
    return lists;
  }

  const std::string &text_;
  const std::string &source_;
  std::string &key_text_;
  std::vector<std::pair<std::size_t, std::size_t>> &keys_;
  std::vector<std::size_t> &open_keys_;
  std::vector<std::size_t> &object_starts_;
  std::optional<ToolError> refusal_;
};

// The document Json::parse builds, but an error is kept instead of thrown
// (every exception is an unwind). Text that passed TextChecks parses
// without one. (The document is a base, so it exists before the builder
// that fills it.)
struct DocumentHolder {
  Json document_;
};
class DomBuilder : private DocumentHolder,
                   public nlohmann::detail::json_sax_dom_parser<Json>,
                   public KeepsFirstError {
public:
  DomBuilder() : json_sax_dom_parser(document_, /*allow_exceptions_=*/false) {}
  using KeepsFirstError::parse_error; // not the builder's, which keeps no error

  Json TakeDocument() { return std::move(document_); }
};

ToolError SyntaxError(const std::string &text, const std::string &source, std::size_t byte,
                      const char *what) {
  const auto [line, column] = LineColumn(text, byte);
  return ToolError(kExitInput, fmt::format("{}:{}:{}: JSON syntax error: {}", source, line, column,
                                           SyntaxDetail(what)));
}

// A value nlohmann does not take; out_of_range: a number too large for a
// double ("1e999", 400 digits), whose literal nlohmann names ("number
// overflow parsing '1e999'") but not where it is.
ToolError ValueError(const std::string &text, const std::string &source, const char *what_text,
                     bool out_of_range) {
  if (out_of_range) {
    const std::string_view what = what_text;
    const std::size_t open = what.find('\'');
    const std::size_t close = what.rfind('\'');
    if (open != std::string_view::npos && close > open + 1) {
      const std::string_view literal = what.substr(open + 1, close - open - 1);
      const std::size_t at = text.find(literal);
      if (at != std::string::npos) {
        const auto [line, column] = LineColumn(text, at + 1);
        return ToolError(kExitInput,
                         fmt::format("{}: JSON value not accepted: the number {} at line {}, "
                                     "column {} is too large (beyond a double)",
                                     source,
                                     literal.size() > 24
                                         ? fmt::format("{}... ({} characters)",
                                                       literal.substr(0, 20), literal.size())
                                         : std::string(literal),
                                     line, column));
      }
    }
  }
  return ToolError(kExitInput,
                   fmt::format("{}: JSON value not accepted: {}", source, SyntaxDetail(what_text)));
}

} // namespace

std::variant<Json, ToolError> ReadJsonText(const std::string &text, const std::string &source) {
  // nlohmann would end the document at a NUL byte and ignore the rest.
  if (const std::size_t nul = text.find('\0'); nul != std::string::npos) {
    const auto [line, column] = LineColumn(text, nul + 1);
    return ToolError(kExitInput, fmt::format("{}:{}:{}: a NUL byte; JSON text holds none", source,
                                             line, column));
  }
  // Bounded before parsing: nested values are parsed and copied recursively.
  if (auto nesting = NestingError(text, source)) {
    return *std::move(nesting);
  }
  TextChecks checks(text, source);
  try {
    // The text's checks first; a document only for text that passes them.
    Json::sax_parse(text, &checks);
    if (checks.KeyRefusal()) {
      return *checks.KeyRefusal();
    }
    DomBuilder builder;
    const std::optional<Refusal> &checked = checks.Error();
    if (!checked) {
      Json::sax_parse(text, &builder);
    }
    if (const std::optional<Refusal> &error = checked ? checked : builder.Error()) {
      if (error->syntax) {
        return SyntaxError(text, source, error->byte, error->what.c_str());
      }
      return ValueError(text, source, error->what.c_str(), error->out_of_range);
    }
    Json doc = builder.TakeDocument();
    RefuseEscapedNul(doc, JsonPath(source));
    return doc;
  } catch (const ToolError &error) { // an escaped NUL
    return error;
  } catch (const Json::parse_error &error) {
    return SyntaxError(text, source, error.byte, error.what());
  } catch (const Json::out_of_range &error) {
    return ValueError(text, source, error.what(), true);
  } catch (const Json::exception &error) {
    return ValueError(text, source, error.what(), false);
  }
}

Json ParseJsonText(const std::string &text, const std::string &source) {
  std::variant<Json, ToolError> read = ReadJsonText(text, source);
  if (const ToolError *error = std::get_if<ToolError>(&read)) {
    throw *error;
  }
  return std::get<Json>(std::move(read));
}

// Returns a longer path and leaves this one as it was, so a caller can derive several children
// from one parent. From the root, "slots", index 2 and "tag" build up "slots[2].tag".
JsonPath JsonPath::Key(std::string_view key) const {
  return JsonPath(source_, path_.empty() ? std::string(key) : fmt::format("{}.{}", path_, key));
}

JsonPath JsonPath::Index(std::size_t index) const {
  return JsonPath(source_, fmt::format("{}[{}]", path_, index));
}

// Throws on both branches and never returns. At the root the path part is dropped, leaving the
// source and the message.
void JsonPath::Fail(std::string_view message) const {
  if (path_.empty()) {
    throw ToolError(kExitInput, fmt::format("{}: {}", source_, message));
  }
  throw ToolError(kExitInput, fmt::format("{}: {}: {}", source_, path_, message));
}

// Accepts a JSON integer or a string holding a decimal or 0x number, and returns it if min <=
// value <= max. The shown text keeps the user's own spelling, so messages quote what was written
// even where the number itself was capped.
std::int64_t ReadInteger(const Json &value, const JsonPath &at, std::int64_t min,
                         std::int64_t max) {
  std::int64_t number = 0;
  std::string shown;
  if (value.is_number_integer()) {
    // Values above INT64_MAX would turn negative in the signed conversion. They are capped, and
    // the range check below then refuses them for any smaller max.
    number = value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX
                 ? INT64_MAX
                 : value.get<std::int64_t>();
    shown = value.dump();
  } else if (value.is_string()) {
    const std::string text = value.get<std::string>();
    std::string_view digits = text;
    int base = 10;
    // Needs a digit position after the prefix: "0xC0" is read in base 16 as 192, while a bare "0x"
    // stays decimal and fails at the x.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
      digits.remove_prefix(2);
      base = 16;
    }
    const auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), number, base);
    // Parsing must use up the whole string. "12ab" stops after 12 and is refused, and so are the
    // empty string and leading spaces.
    if (digits.empty() || ec == std::errc::invalid_argument ||
        end != digits.data() + digits.size()) {
      at.Fail(fmt::format("\"{}\" is not a number (write 192 or \"0xC0\")", text));
    }
    // from_chars leaves number untouched on overflow, so without this the initial 0 could pass the
    // range check.
    if (ec == std::errc::result_out_of_range) {
      number = INT64_MAX;
    }
    shown = text;
  } else if (value.is_number_float()) {
    const double real = value.get<double>();
    // Separates two messages, as both cases are refused: 1e30 is called out of range, 1e2 and 1.5
    // not a whole number. The limit lies just under 2^63, about 9.22e18.
    if (real == std::trunc(real) && std::fabs(real) >= 9.2e18) {
      // A whole number too large for 64 bits arrives as a double.
      at.Fail(fmt::format("{} is out of range ({}-{})", value.dump(), min, max));
    }
    // 1.0, -0.0, 1e2: a fraction or an exponent makes no byte value.
    at.Fail(fmt::format("{} is not a whole number: write an integer without a fraction or an "
                        "exponent",
                        value.dump()));
  } else {
    at.Fail(fmt::format("expected a number, found {}", TypeName(value)));
  }
  if (number < min || number > max) {
    if (max == 255 && min == 0) {
      at.Fail(fmt::format("{} is out of range (0-255, one byte)", shown));
    }
    at.Fail(fmt::format("{} is out of range ({}-{})", shown, min, max));
  }
  return number;
}

std::string DumpJson(const Json &doc) {
  // A file name that is not UTF-8 is shown with replacement characters.
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Same layout for ordered_json, which keeps its keys in insertion order.
std::string DumpJson(const nlohmann::ordered_json &doc) {
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string ReadString(const Json &value, const JsonPath &at) {
  if (!value.is_string()) {
    at.Fail(fmt::format("expected a string, found {}", TypeName(value)));
  }
  return value.get<std::string>();
}

// Takes only the JSON literals; 0, 1 and "true" are refused.
bool ReadBool(const Json &value, const JsonPath &at) {
  if (!value.is_boolean()) {
    at.Fail(fmt::format("expected true or false, found {}", TypeName(value)));
  }
  return value.get<bool>();
}

// Refuses a non-object and any key outside the allowed list, so a misspelled key is reported
// rather than ignored. Missing keys are not noticed here; callers test for those themselves.
void RequireObject(const Json &value, const JsonPath &at,
                   std::initializer_list<std::string_view> allowed) {
  if (!value.is_object()) {
    at.Fail(fmt::format("expected an object, found {}", TypeName(value)));
  }
  for (const auto &item : value.items()) {
    if (std::find(allowed.begin(), allowed.end(), item.key()) == allowed.end()) {
      std::string known;
      for (std::string_view key : allowed) {
        known += known.empty() ? "" : ", ";
        known += key;
      }
      at.Fail(fmt::format("unknown key \"{}\" (known: {})", item.key(), known));
    }
  }
}

std::vector<std::uint8_t> ReadDataKeys(const Json &object, const JsonPath &at) {
  int given = 0;
  for (const char *key : {"hex", "text", "fill", "data"}) {
    given += object.contains(key) ? 1 : 0;
  }
  if (given > 1) {
    at.Fail("give at most one of \"hex\", \"text\", \"fill\" or \"data\"");
  }
  if (object.contains("data")) {
    const JsonPath data_at = at.Key("data");
    const Json &parts = object["data"];
    if (!parts.is_array()) {
      data_at.Fail(fmt::format("expected an array of {{\"hex\"|\"text\"|\"fill\": ...}}, found {}",
                               TypeName(parts)));
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const std::vector<std::uint8_t> part = ReadOnePart(parts[i], data_at.Index(i));
      bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
  }
  // The one key read in place (as a part of it alone would be).
  for (const char *key : {"hex", "text", "fill"}) {
    if (const auto found = object.find(key); found != object.end()) {
      return ReadPartValue(key, *found, at);
    }
  }
  return {};
}

// Pairs up hex digits, with separators allowed only between whole bytes: "C01F", "C0 1F" and
// "C0:1F" give the same two bytes. Empty text gives none.
std::vector<std::uint8_t> ParseHexString(std::string_view text, const JsonPath &at) {
  std::vector<std::uint8_t> bytes;
  // Holds the first digit of an unfinished byte, or -1 between bytes; 0 cannot serve as the
  // marker, being a digit itself.
  int pending = -1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == ':' || c == '-' || c == '\t' || c == '\n') {
      if (pending >= 0) {
        // The lone digit is always the character just before, at index i - 1, so i is its position
        // counted from 1. In "C 0" the space at index 1 reports digit 1.
        at.Fail(fmt::format("hex digit {} stands alone; write bytes as two digits", i));
      }
      continue;
    }
    int digit = -1;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      at.Fail(fmt::format("'{}' at position {} is not a hex digit", c, i + 1));
    }
    if (pending < 0) {
      pending = digit;
    } else {
      // The first digit is the high half: C then 0 gives 12 * 16 + 0 = 192.
      bytes.push_back(static_cast<std::uint8_t>(pending * 16 + digit));
      pending = -1;
    }
  }
  // Catches a half byte at the very end, as in "C01", which no separator follows.
  if (pending >= 0) {
    at.Fail("odd number of hex digits; write bytes as two digits");
  }
  return bytes;
}

} // namespace eaia
