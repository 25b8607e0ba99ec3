// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "CliSupport.h"

#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <map>

#include "Errors.h"
#include "FileIo.h"

namespace eaia {

std::string EscapeControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\x{:02X}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

// Accepts decimal or 0x hexadecimal and nothing around it: signs, spaces and trailing letters give
// no value. A leading zero does not mean octal, so "010" is 10.
std::optional<std::uint64_t> ParseNumber(std::string_view text) {
  int base = 10;
  // from_chars does not understand the 0x prefix, so it is cut off here. A bare "0x" is too short
  // for this branch, is read as decimal, stops at the x and is refused.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Comparing `end` with the end of the text refuses partial matches such as "12a". A number
  // beyond 64 bits sets ec and is refused too, not cut down.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

Area ParseAreaName(const std::string &text, const std::string &option) {
  // The key is tried before the number, so "ser" and 0x54 both work.
  if (const auto area = AreaFromKey(text)) {
    return *area;
  }
  if (const auto selector = ParseNumber(text)) {
    if (const auto area = AreaFromSelector(static_cast<std::uint32_t>(*selector))) {
      return *area;
    }
  }
  Usage(fmt::format("{}: \"{}\" is not an area (ser, usr, con or 0x54, 0x55, 0x56)", option, text));
}

std::pair<Area, Byte> ParseAreaByte(const std::string &text, const std::string &option, bool tag) {
  // The first colon splits the text: "con:40" gives the area con and the byte 40.
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) {
    Usage(fmt::format("{}: \"{}\" is not AREA:{} (e.g. {})", option, text, tag ? "TAG" : "OFFSET",
                      tag ? "ser:0xC0" : "con:40"));
  }
  const Area area = ParseAreaName(text.substr(0, colon), option);
  const std::string value = text.substr(colon + 1);
  if (tag) {
    // A tag name counts just within its own area. A name of another area falls through to the
    // number check, which refuses it with the usual message.
    if (const TagInfo *info = FindTagByName(value); info && info->area == area) {
      return {area, info->tag};
    }
  }
  const auto number = ParseNumber(value);
  // The range check comes before the cast to Byte; without it 256 would silently become 0.
  if (!number || *number > 255) {
    Usage(fmt::format("{}: \"{}\" is not {} from 0 to 255 in \"{}\"", option, value,
                      tag ? "a tag" : "an offset", text));
  }
  return {area, static_cast<Byte>(*number)};
}

std::uint64_t ParseCount(const std::string &text, const std::string &option) {
  const auto number = ParseNumber(text);
  // Zero is refused because counts start at 1: the first call is call 1.
  if (!number || *number == 0) {
    Usage(fmt::format("{}: \"{}\" is not a count from 1 (e.g. {} 3)", option, text, option));
  }
  return *number;
}

double ParseLatency(const std::string &text, const std::string &option) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reads "inf" and "nan" as valid doubles. The isfinite test is needed for the latter,
  // since NaN makes both range comparisons false and would pass them.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value) || value <= 0 || value > kMaxLatencyUs) {
    Usage(fmt::format("{}: \"{}\" is not a time in microseconds above 0 and at most {:.0f}", option,
                      text.size() > 40 ? text.substr(0, 40) + "..." : text, kMaxLatencyUs));
  }
  return value;
}

std::string ExitStatusHelp(std::initializer_list<int> statuses) {
  static const std::map<int, const char *> kText = {
      {kExitOk, "  0  success\n"},
      {kExitUsage, "  1  usage error: unknown option, bad option value, missing argument\n"},
      {kExitInput,
       "  2  input error: a file is missing or unreadable, of the wrong size, malformed "
       "JSON\n     (with line and column), a value out of range\n"},
      {kExitEntryFailed, "  3  the boot ran but the driver's entry returned an error status\n"},
      {kExitBootFailed, "  4  the driver image could not be loaded\n"},
      {kExitOutput, "  5  an output file could not be written (nothing is left behind)\n"},
      {kExitExpectation, "  6  --scenario: the boot did not show what the scenario expects\n"},
      {kExitProblems, "  7  a problem was found (see the command's description)\n"},
      {kExitDriverDied,
       "  8  the driver died: it crashed, ran past --time-limit or exhausted --memory-limit\n"
       "     (the report names the signal, where in the driver, and its last calls)\n"},
      {kExitDevice,
       "  9  device: no device at an address, a busy address, a bus error, a device that\n"
       "     stopped answering, or a byte that reads back otherwise than written\n"},
      {kExitTableProblems,
       " 10  smbios: the SMBIOS table has problems (its entry point checksum, a structure\n"
       "     past its end); --image then never says the record matches\n"},
  };
  std::string out = "Exit status:\n";
  for (int status : statuses) {
    out += kText.at(status);
  }
  return out;
}

void RefuseSameFile(const std::string &output, const std::string &input, const char *option) {
  if (SameFile(output, input)) {
    throw ToolError(kExitUsage, fmt::format("{} {}: is the input file {}; an input is never "
                                            "overwritten",
                                            option, output, input));
  }
}

void RefuseBinaryToTerminal(const CommandContext &context, const std::string &path,
                            const char *option) {
  if (path == "-" && context.out_is_terminal) {
    throw ToolError(kExitUsage, fmt::format("{} -: standard output is a terminal; image bytes are "
                                            "not written to it (redirect it or name a file)",
                                            option));
  }
}

void RefuseOverlaps(const std::vector<NamedFile> &outputs, const std::vector<NamedFile> &inputs) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const NamedFile &output = outputs[i];
    for (const NamedFile &input : inputs) {
      if (SameFile(output.path, input.path)) {
        throw ToolError(kExitUsage,
                        fmt::format("{} {}: is the {} file {}; an input is never overwritten",
                                    output.option, output.path, input.option, input.path));
      }
    }
    for (std::size_t j = i + 1; j < outputs.size(); ++j) {
      const NamedFile &other = outputs[j];
      if (SameFile(output.path, other.path, Stream::Output, Stream::Output) ||
          (output.path == "-" && other.path == "-")) {
        throw ToolError(kExitUsage,
                        fmt::format("{} {} and {} {} name the same file; each output "
                                    "needs its own",
                                    output.option, output.path, other.option, other.path));
      }
    }
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    for (std::size_t j = i + 1; j < inputs.size(); ++j) {
      if (inputs[i].path == "-" && inputs[j].path == "-") {
        throw ToolError(kExitUsage, fmt::format("{} and {} are both standard input ('-'); only "
                                                "one input can read it",
                                                inputs[i].option, inputs[j].option));
      }
    }
  }
}

namespace {

bool IsJsonSpace(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// True when the object that starts at `bytes[first]` has one of the keys of
// a scenario at its top level (a record's text "image" deeper down does not
// count). A scan of strings and brackets, no parse: the text may be cut off
// or malformed.
bool HasScenarioKey(std::string_view bytes, std::size_t first) {
  // The opening brace at `first` raises the depth to 1, so depth 1 means the top level. In {"a":
  // {"image": 1}} the key "image" is met at depth 2 and is passed over.
  std::size_t depth = 0;
  for (std::size_t i = first; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && depth > 0) {
      // The guard on depth keeps stray closing brackets in malformed text from wrapping the
      // unsigned counter.
      --depth;
    } else if (c == '"') {
      const std::size_t start = i + 1;
      // Strings are skipped whole so that brackets inside them don't change the depth. A backslash
      // skips the next character too, so an escaped quote does not end the string.
      for (++i; i < bytes.size() && bytes[i] != '"'; ++i) {
        if (bytes[i] == '\\') {
          ++i;
        }
      }
      if (i >= bytes.size()) {
        return false;
      }
      std::size_t next = i + 1;
      while (next < bytes.size() && IsJsonSpace(bytes[next])) {
        ++next;
      }
      const std::string_view text = bytes.substr(start, i - start);
      // The colon tells a key from a value: in {"kind": "image"} the word "image" is followed by a
      // brace and does not count.
      if (depth == 1 && next < bytes.size() && bytes[next] == ':' &&
          (text == "expect" || text == "args" || text == "image" || text == "hob")) {
        return true;
      }
    }
  }
  return false;
}

} // namespace

FileKind LooksLike(std::string_view bytes) {
  std::size_t first = 0;
  while (first < bytes.size() && IsJsonSpace(bytes[first])) {
    ++first;
  }
  if (first < bytes.size() && bytes[first] == '{') {
    // The top-level keys tell the two JSON inputs apart.
    return HasScenarioKey(bytes, first) ? FileKind::Scenario : FileKind::Description;
  }
  return LooksLikeImage(bytes) ? FileKind::Image : FileKind::Unknown;
}

bool LooksLikeImage(std::string_view bytes) {
  // An area's signature starts with neither JSON space nor '{', so text
  // that starts with one is JSON to LooksLike, never an image.
  for (Area area : kAllAreas) {
    const std::string_view signature = AreaSignature(area);
    if (bytes.substr(0, signature.size()) == signature) {
      return true;
    }
  }
  return false;
}

// The text continues a sentence that callers begin with "it". An empty result means there is
// nothing to suggest, and they then leave that part out.
std::string KindHint(FileKind kind) {
  switch (kind) {
  case FileKind::Description:
    return "looks like a JSON description; 'eaia make FILE -o IMAGE' builds the image from it";
  case FileKind::Scenario:
    return "looks like a boot scenario (JSON); 'eaia boot --scenario FILE' runs it";
  case FileKind::Image:
    return "looks like an EAIA image or area (it starts with an area signature); 'eaia show' "
           "decodes it and 'eaia describe' turns it into a description";
  case FileKind::Unknown:
    break;
  }
  return {};
}

std::vector<Byte> ReadImageFile(const std::string &path, bool area_allowed, std::string_view needs,
                                bool regular_only) {
  std::vector<Byte> bytes;
  try {
    bytes = ReadFileBytes(
        path, {.max_bytes = kImageSize, .accepts = needs, .regular_only = regular_only});
  } catch (const ToolError &e) {
    // Refused unread (larger than an image): what its first bytes look like.
    const std::string head = ReadFileHead(path, 4096);
    const std::string hint = KindHint(LooksLike(head));
    // Other failures, and content of no known kind, are rethrown unchanged, so a hint is added
    // just where it explains the refusal.
    if (hint.empty() || head.size() <= kImageSize) {
      throw;
    }
    throw ToolError(e.ExitStatus(), fmt::format("{}; it {}", e.what(), hint));
  }
  // A single area passes just when the caller allows it, so the caller must look at the size of
  // the result to know which of the two it got.
  if (bytes.size() == kImageSize || (area_allowed && bytes.size() == kAreaSize)) {
    return bytes;
  }
  const std::string hint = KindHint(
      LooksLike(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size())));
  throw ToolError(kExitInput,
                  fmt::format("{}: {} bytes; {}{}", path == "-" ? "standard input" : path,
                              bytes.size(), needs, hint.empty() ? "" : "; it " + hint));
}

} // namespace eaia
