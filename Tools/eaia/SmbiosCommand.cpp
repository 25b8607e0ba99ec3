// SPDX-License-Identifier: BSD-2-Clause-Patent
// `eaia smbios`: the type 134 structures a machine published, read from its
// SMBIOS tables, and whether they hold what an image's CON 0xF0 record holds.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <functional>
#include <optional>
#include <ostream>

#include "Commands.h"
#include "Errors.h"
#include "FileIo.h"
#include "Show.h"
#include "SmbiosTables.h"

namespace eaia {

namespace {

namespace fs = std::filesystem;

// Loads an SMBIOS table from a directory or a dump file, reports its type 134 structures and can
// compare them with what an image would publish. The table is walked twice: Summarise counts
// structures, gathers problems and keeps the first type 134 structure, then the chosen writer
// walks again and prints matches as it meets them, so no list of them is held in memory. Run joins
// the steps and picks the exit status, in which table problems come before a failed comparison.
// The table is a view into bytes that LoadedTable owns, so that object must outlive both walks.
constexpr const char *kSysfsTables = "/sys/firmware/dmi/tables";
constexpr std::uint8_t kOemType = 134;
// Far above any real table (SMBIOS 3.0 allows 4 GB; firmware tables are kilobytes).
constexpr std::size_t kMaxTableFile = 16 * 1024 * 1024;

// The bytes a table was read from, and the table inside them.
struct LoadedTable {
  // Owns the bytes that table.bytes points into. Moving the struct keeps the vector's buffer and
  // so the view; a copy would have a view into the buffer of the object it was copied from.
  std::vector<Byte> file;
  SmbiosTable table;
};

// A directory like /sys/firmware/dmi/tables: smbios_entry_point and DMI.
LoadedTable ReadSysfs(const std::string &dir) {
  const std::string entry_path = (fs::path(dir) / "smbios_entry_point").string();
  const std::string table_path = (fs::path(dir) / "DMI").string();
  const std::vector<Byte> entry =
      ReadFileBytes(entry_path, {.max_bytes = 64, .accepts = "an entry point is at most 31 bytes"});
  // The entry point is parsed before the table is read, so a file without a usable one ends in a
  // ToolError first. A wrong checksum is milder: it is noted as a problem and reading goes on.
  LoadedTable loaded;
  loaded.table.entry = ParseEntryPoint(entry, entry_path);
  if (!loaded.table.entry.checksum_valid) {
    loaded.table.problems.push_back("the entry point checksum does not validate");
  }
  loaded.file = ReadFileBytes(
      table_path, {.max_bytes = kMaxTableFile, .accepts = "larger than any SMBIOS table"});
  // The whole DMI file is the table here, so the address in the entry point is not used to find
  // it, unlike in a dump.
  loaded.table.bytes = loaded.file;
  return loaded;
}

// A dump holds the entry point and the table in one file. FindDumpTable takes the entry point's
// table address as an offset into that file and throws when there is no table to find.
LoadedTable ReadDump(const std::string &path) {
  LoadedTable loaded;
  loaded.file =
      ReadFileBytes(path, {.max_bytes = kMaxTableFile, .accepts = "larger than any SMBIOS table"});
  loaded.table = FindDumpTable(loaded.file, path);
  return loaded;
}

// The bytes after the 4-byte structure header.
std::span<const Byte> StructureData(const SmbiosStructureView &s) {
  // Needs a length of at least 4, or subspan would go out of range. WalkStructures stops at a
  // shorter structure before it calls a visitor, so the views it hands out meet this.
  return s.formatted.subspan(4);
}

// Laid out as the driver publishes a CON 0xF0 record: Length 13, no strings.
bool HasDriverLayout(const SmbiosStructureView &s) {
  // Both parts are needed: a length of 13 says the 9 data bytes are there, but a structure of that
  // length may still be followed by strings.
  return s.length == 4 + kSmbiosOemDataSize && s.strings.empty();
}

// A first walk: what the output needs before the structures themselves.
struct TableSummary {
  // Counts each structure the walk visits, including the end-of-table one.
  std::size_t structures = 0;
  std::size_t oem = 0;
  // The first type 134 structure, for --image (which wants exactly one).
  std::uint8_t first_length = 0;
  // A copy, not a view, because the view that a visitor gets is reused for the next structure.
  std::vector<Byte> first_data;
  bool first_driver_layout = false;
  bool first_has_strings = false;
  std::vector<std::string> problems;
};

// Merges problems found while locating the table with the one that may stop the walk, so callers
// have a single list to test.
TableSummary Summarise(const SmbiosTable &table) {
  TableSummary summary;
  summary.problems = table.problems;
  const auto stopped = WalkStructures(table.bytes, [&summary](const SmbiosStructureView &s) {
    ++summary.structures;
    // The order of the two tests matters: oem is raised just for type 134, since the right side is
    // skipped for other types. For the first such structure oem++ yields 0 and the copy below is
    // made; for the second it yields 1 and the function returns with the count at 2.
    if (s.type != kOemType || summary.oem++ != 0) {
      return;
    }
    const auto data = StructureData(s);
    summary.first_length = s.length;
    summary.first_data.assign(data.begin(), data.end());
    summary.first_driver_layout = HasDriverLayout(s);
    summary.first_has_strings = !s.strings.empty();
  });
  // The walk returns a value when it stops early. Structures seen before that point stay counted,
  // so the totals of a broken table cover the part that could be read.
  if (stopped) {
    summary.problems.push_back(stopped->Message());
  }
  return summary;
}

// Calls `visit` for each type 134 structure, in table order.
void EachOemStructure(const SmbiosTable &table,
                      const std::function<void(const SmbiosStructureView &)> &visit) {
  // The result of the walk is dropped on purpose: Summarise has walked the same bytes and recorded
  // any stop. Both walks end at the same place, so the structures printed agree with the count in
  // the summary.
  WalkStructures(table.bytes, [&visit](const SmbiosStructureView &s) {
    if (s.type == kOemType) {
      visit(s);
    }
  });
}

// What --image found: the record a boot of the image publishes, and whether
// the machine published exactly that.
struct ImageComparison {
  std::string path;
  std::optional<std::vector<Byte>>
      expected; // the 9 data bytes; none when the image publishes nothing
  // Starts as false, so a match has to be established by one of the branches in CompareWithImage.
  bool matches = false;
  std::string why;
};

// expected_hex is null when the image publishes nothing, which keeps that case apart from an empty
// hex string.
Json ComparisonJson(const ImageComparison &c) {
  return {{"path", c.path},
          {"expected_hex", c.expected ? Json(HexBytes(*c.expected)) : Json(nullptr)},
          {"matches", c.matches},
          {"why", c.why}};
}

// One element of the type134 array as DumpJson prints it inside the
// document (keys sorted, indent 2, at depth 2), written directly: a table
// may hold millions.
void WriteStructureJson(std::ostream &out, const SmbiosStructureView &s) {
  // An empty list is printed as [] on one line, while a filled one puts each string on its own
  // line at eight spaces. This has to follow DumpJson's layout, because the text is placed inside
  // a document which that function formatted.
  std::string strings = "[]";
  if (!s.strings.empty()) {
    strings = "[";
    for (std::size_t i = 0; i < s.strings.size(); ++i) {
      strings += i == 0 ? "\n        " : ",\n        ";
      // Going through Json gives the quotes and escapes. The replace handler matters because
      // firmware strings need not be valid UTF-8: the default handler would throw in the middle of
      // the output, this one puts a replacement character.
      strings +=
          Json(std::string(s.strings[i])).dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    strings += "\n      ]";
  }
  // Doubled braces are how fmt writes a literal brace. The keys are in alphabetical order by hand,
  // so a new key must go in its sorted place.
  out << fmt::format("    {{\n"
                     "      \"data_hex\": \"{}\",\n"
                     "      \"driver_layout\": {},\n"
                     "      \"handle\": {},\n"
                     "      \"length\": {},\n"
                     "      \"strings\": {},\n"
                     "      \"table_offset\": {}\n"
                     "    }}",
                     HexBytes(StructureData(s)), HasDriverLayout(s), s.handle, s.length, strings,
                     s.offset);
}

// The options are bound to the members by reference when the object is built, and parsing fills
// them later, before Run reads them. The object must therefore stay at one address from
// construction until the command has run.
class SmbiosCommand final : public Command {
public:
  explicit SmbiosCommand(CLI::App &parent) {
    app_ = parent.add_subcommand("smbios", "Find and decode the SMBIOS type 134 structures a "
                                           "machine published (the CON 0xF0 record)");
    app_->add_option("FILE", file_,
                     fmt::format("A 'dmidecode --dump-bin' file, a dump of the host firmware "
                                 "('eaia boot --save-smbios'), or a directory holding "
                                 "smbios_entry_point and DMI; default: {} of the running "
                                 "machine (readable by root)",
                                 kSysfsTables))
        ->type_name("FILE");
    app_->add_option("--image", image_,
                     "Say whether the machine published exactly the one type 134 structure a "
                     "boot of this EAIA image publishes (from its CON area, no HOB)")
        ->type_name("IMAGE");
    app_->add_flag("--json", json_, "Print one JSON document (docs/eaia-json.md) instead of text");
    app_->footer(
        "A type 134 structure as the driver publishes it has Length 13 (the 9 bytes of the "
        "CON 0xF0 record at offsets 4 to 12) and no strings. Other structures are counted, not "
        "decoded.\n\n"
        "Examples:\n"
        "  sudo eaia smbios\n"
        "  sudo dmidecode --dump-bin machine.dmi && eaia smbios machine.dmi --image board.bin\n"
        "  eaia boot board.bin --save-smbios host.dmi && eaia smbios host.dmi --image "
        "board.bin\n\n" +
        ExitStatusHelp({kExitOk, kExitUsage, kExitInput, kExitProblems, kExitTableProblems}) +
        "     (7: with --image, the machine published something else than the image holds;\n"
        "     10 comes first: a table with problems is never taken to match)\n");
  }

  int Run(const CommandContext &context) override {
    // An empty name means that no FILE was given, and the running machine's table directory is
    // used. The same string then names the source in the output and in the error line.
    const std::string source = file_.empty() ? kSysfsTables : file_;
    const LoadedTable loaded = IsDirectory(source) ? ReadSysfs(source) : ReadDump(source);
    const SmbiosTable &table = loaded.table;
    const TableSummary summary = Summarise(table);
    std::optional<ImageComparison> comparison;
    // Made before any output, as both writers print the result. It works from the summary alone
    // and does not walk the table again.
    if (!image_.empty()) {
      comparison = CompareWithImage(summary);
    }
    if (json_) {
      WriteJson(context.out, source, table, summary, comparison);
    } else {
      WriteText(context.out, source, table, summary, comparison);
    }
    // Tested after the normal output is written, so a reader still gets what could be decoded. It
    // comes before the comparison, so a table with problems and a mismatch returns
    // kExitTableProblems, not kExitProblems.
    if (!summary.problems.empty()) {
      // A line checking $? must not pass a broken table.
      context.err << fmt::format("eaia: {}: the SMBIOS table has problems: {}\n", source,
                                 fmt::join(summary.problems, "; "));
      return kExitTableProblems;
    }
    // Without --image there is no comparison, and finding no type 134 structure at all still
    // returns kExitOk.
    return comparison && !comparison->matches ? kExitProblems : kExitOk;
  }

private:
  // Works through the cases in order: a table with problems, an image that publishes nothing, a
  // wrong number of structures, and last the bytes. Each early return lets the later steps rely on
  // what was ruled out, so first_data is compared just when exactly one structure was found.
  ImageComparison CompareWithImage(const TableSummary &summary) const {
    const std::vector<Byte> image =
        ReadImageFile(image_, false, "--image needs an EAIA image of 768 bytes (SER, USR, CON)");
    const SmbiosPrediction predicted = PredictSmbios(image);
    ImageComparison out;
    out.path = image_;
    if (!summary.problems.empty()) {
      // What a damaged table holds proves nothing: no match is claimed.
      if (predicted.structure) {
        const auto expected =
            std::span<const Byte>(*predicted.structure).subspan(4, kSmbiosOemDataSize);
        out.expected.emplace(expected.begin(), expected.end());
      }
      out.matches = false;
      out.why = fmt::format("the table has problems ({}); what it holds cannot be taken to "
                            "match",
                            fmt::join(summary.problems, "; "));
      return out;
    }
    if (!predicted.structure) {
      // Nothing expected and nothing found counts as a match; expected stays unset. One structure
      // on the machine is enough to make it false.
      out.matches = summary.oem == 0;
      out.why = summary.oem == 0 ? fmt::format("the image publishes nothing ({}), and the machine "
                                               "published no type 134 structure",
                                               predicted.why)
                                 : fmt::format("the image publishes nothing ({}), but the machine "
                                               "published {} type 134 structure(s)",
                                               predicted.why, summary.oem);
      return out;
    }
    // Drops the 4-byte header and keeps the 9 data bytes. The span points into predicted, which
    // lives to the end of the function, and the next line copies the bytes into the result.
    const auto expected =
        std::span<const Byte>(*predicted.structure).subspan(4, kSmbiosOemDataSize);
    out.expected.emplace(expected.begin(), expected.end());
    // None and two or more are both refused here. With two, the first might hold the right bytes,
    // but the machine would still have published more than the image does.
    if (summary.oem != 1) {
      out.matches = false;
      out.why = fmt::format("the image publishes one type 134 structure; the machine published "
                            "{}",
                            summary.oem);
      return out;
    }
    const std::vector<Byte> &data = summary.first_data;
    // The layout test rules out strings and other lengths, which the bytes alone would not show:
    // the same 9 bytes followed by a string do not match. The handle takes no part in the
    // comparison.
    const bool same = summary.first_driver_layout &&
                      std::equal(data.begin(), data.end(), expected.begin(), expected.end());
    out.matches = same;
    out.why =
        same ? std::string("the machine published exactly the image's CON 0xF0 record")
             : fmt::format("the machine published length {}, data {}{}; the image holds "
                           "{}",
                           summary.first_length, HexBytes(data),
                           summary.first_has_strings ? " and strings" : "", HexBytes(expected));
    return out;
  }

  // The document of docs/eaia-json.md, its type134 array written one
  // structure at a time (it is the last key, in the order the keys print).
  static void WriteJson(std::ostream &out, const std::string &source, const SmbiosTable &table,
                        const TableSummary &summary,
                        const std::optional<ImageComparison> &comparison) {
    const Json doc = {{"schema_version", 1},
                      {"command", "smbios"},
                      {"source", source},
                      {"entry_point",
                       {{"anchor", table.entry.anchor},
                        {"version", table.entry.version},
                        {"table_address", table.entry.table_address},
                        {"table_size", table.entry.table_size},
                        {"checksum_valid", table.entry.checksum_valid}}},
                      {"structures_total", summary.structures},
                      {"problems", summary.problems},
                      {"image", comparison ? ComparisonJson(*comparison) : Json(nullptr)}};
    std::string head = DumpJson(doc);
    // The search starts at size - 2, the closing brace, to step over the final newline and find
    // the one before the brace. For a text ending in "null\n}\n" this leaves "null", ready for a
    // comma and the next key.
    head.resize(head.rfind('\n', head.size() - 2)); // without "\n}\n"
    out << head << ",\n  \"type134\": [";
    // Tells the separators apart: the first element follows a bare newline, later ones a comma. It
    // also records whether anything was written.
    bool first = true;
    EachOemStructure(table, [&out, &first](const SmbiosStructureView &s) {
      out << (first ? "\n" : ",\n");
      WriteStructureJson(out, s);
      first = false;
    });
    // With no element the opening bracket is still the last character, so "]" makes it [].
    // Otherwise the bracket goes on its own line, and both forms close the document.
    out << (first ? "]\n}\n" : "\n  ]\n}\n");
  }

  static void WriteText(std::ostream &out, const std::string &source, const SmbiosTable &table,
                        const TableSummary &summary,
                        const std::optional<ImageComparison> &comparison) {
    out << fmt::format("SMBIOS {} table ({} entry point) from {}: {} structures, {} of type 134\n",
                       table.entry.version, table.entry.anchor, source, summary.structures,
                       summary.oem);
    EachOemStructure(table, [&out](const SmbiosStructureView &s) {
      out << fmt::format("  Handle 0x{:04X}, length {}: {}{}\n", s.handle, s.length,
                         HexBytes(StructureData(s)),
                         HasDriverLayout(s) ? " (the 9 bytes of a CON 0xF0 record)"
                                            : " (not the driver's layout: Length 13, no strings)");
    });
    // Printed as part of the report, one per line; Run also sends them, joined into one line, to
    // the error stream.
    for (const std::string &problem : summary.problems) {
      out << fmt::format("  Problem: {}\n", problem);
    }
    if (comparison) {
      out << fmt::format("Image {}: {}: {}\n", comparison->path,
                         comparison->matches ? "matches" : "DOES NOT MATCH", comparison->why);
    }
  }

  // Empty means the default table directory.
  std::string file_;
  // Empty means no comparison was asked for.
  std::string image_;
  bool json_ = false;
};

} // namespace

// The command is created on the heap, so handing on the pointer does not move the members that the
// options are bound to.
std::unique_ptr<Command> DefineSmbiosCommand(CLI::App &parent) {
  return std::make_unique<SmbiosCommand>(parent);
}

} // namespace eaia
