// SPDX-License-Identifier: BSD-2-Clause-Patent
// Pieces every eaia command shares: reading command-line values, the exit
// status help, reading an image file with a hint of what a wrong file is.
// Free of CLI11 (what needs it is in Commands.h, CliOptions.cpp).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "EaiaFormat.h"

namespace eaia {

// What a command's Run gets besides its options.
struct CommandContext {
  std::ostream &out;
  std::ostream &err;
  bool out_is_terminal = false;
};

// Refuses (exit 1) binary output named '-' when standard output is a
// terminal, as gzip does: the bytes would garble it and be lost.
void RefuseBinaryToTerminal(const CommandContext &context, const std::string &path,
                            const char *option);

// Text shown on one line whatever it holds (a file name): a control
// character becomes \xHH (a newline \x0A) and a backslash \\.
std::string EscapeControlCharacters(std::string_view text);

// A usage error (exit 1) with this message.
[[noreturn]] void Usage(const std::string &message);

// "192" or "0xC0"; nullopt when the text is not a whole number below 2^64.
std::optional<std::uint64_t> ParseNumber(std::string_view text);
// "ser", "usr", "con" or a selector 0x54-0x56.
Area ParseAreaName(const std::string &text, const std::string &option);
// "AREA:VALUE" with VALUE a byte (or, for tags, a tag name of that area).
std::pair<Area, Byte> ParseAreaByte(const std::string &text, const std::string &option, bool tag);
// A count from 1.
std::uint64_t ParseCount(const std::string &text, const std::string &option);
// Microseconds: a finite number above 0 and at most kMaxLatencyUs.
inline constexpr double kMaxLatencyUs = 1e6;
double ParseLatency(const std::string &text, const std::string &option);

// The "Exit status:" block of a command's help, listing the given statuses.
std::string ExitStatusHelp(std::initializer_list<int> statuses);

// Refuses (exit 1) an output path that names one of the inputs.
void RefuseSameFile(const std::string &output, const std::string &input, const char *option);

// A file a command reads or writes, with the option that names it.
struct NamedFile {
  std::string option; // "--save", "FILE", "the scenario's image"
  std::string path;
};
// Refuses (exit 1) any output that is the same file as an input or as
// another output (SameFile: links and other spellings count), and two
// outputs or two inputs that are both standard input or output ('-').
void RefuseOverlaps(const std::vector<NamedFile> &outputs, const std::vector<NamedFile> &inputs);

// What a file looks like from its first bytes, so a file given to the
// wrong command can be pointed to the right one.
enum class FileKind { Unknown, Description, Scenario, Image };
FileKind LooksLike(std::string_view bytes);
// LooksLike(bytes) == FileKind::Image without the scan of a JSON text.
bool LooksLikeImage(std::string_view bytes);
// "looks like a boot scenario (JSON); 'eaia boot --scenario FILE' runs it";
// empty for Unknown.
std::string KindHint(FileKind kind);

// Reads an EAIA image (768 bytes) or, with `area_allowed`, one area (256),
// refusing any other size with a hint of what the file is; `regular_only`
// as in ReadLimits.
std::vector<Byte> ReadImageFile(const std::string &path, bool area_allowed, std::string_view needs,
                                bool regular_only = false);

} // namespace eaia
