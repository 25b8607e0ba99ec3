// `eaia smbios`: the type 134 structures a machine published, read from its
// SMBIOS tables, and whether they hold what an image's CON 0xF0 record holds.
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>

#include "Commands.h"
#include "Errors.h"
#include "FileIo.h"
#include "Show.h"
#include "SmbiosTables.h"

namespace eaia {

namespace {

namespace fs = std::filesystem;

constexpr const char *kSysfsTables = "/sys/firmware/dmi/tables";
constexpr std::uint8_t kOemType = 134;
// Far above any real table (SMBIOS 3.0 allows 4 GB; firmware tables are kilobytes).
constexpr std::size_t kMaxTableFile = 16 * 1024 * 1024;

bool IsDirectory(const std::string &path) {
  struct stat st {};
  return path != "-" && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A directory like /sys/firmware/dmi/tables: smbios_entry_point and DMI.
SmbiosTableView ReadSysfs(const std::string &dir) {
  const std::string entry_path = (fs::path(dir) / "smbios_entry_point").string();
  const std::string table_path = (fs::path(dir) / "DMI").string();
  const std::vector<Byte> entry =
      ReadFileBytes(entry_path, {.max_bytes = 64, .accepts = "an entry point is at most 31 bytes"});
  SmbiosTableView view;
  view.entry = ParseEntryPoint(entry, entry_path);
  if (!view.entry.checksum_valid) {
    view.problems.push_back("the entry point checksum does not validate");
  }
  const std::vector<Byte> table = ReadFileBytes(
      table_path, {.max_bytes = kMaxTableFile, .accepts = "larger than any SMBIOS table"});
  WalkStructures(table, view);
  return view;
}

// What --image found: the record a boot of the image publishes, and whether
// the machine published exactly that.
struct ImageComparison {
  std::string path;
  std::optional<std::vector<Byte>>
      expected; // the 9 data bytes; none when the image publishes nothing
  bool matches = false;
  std::string why;
};

Json ComparisonJson(const ImageComparison &c) {
  return {{"path", c.path},
          {"expected_hex", c.expected ? Json(HexBytes(*c.expected)) : Json(nullptr)},
          {"matches", c.matches},
          {"why", c.why}};
}

// The bytes after the 4-byte structure header.
std::span<const Byte> StructureData(const SmbiosStructureView &s) {
  return std::span<const Byte>(s.formatted).subspan(4);
}

// Laid out as the driver publishes a CON 0xF0 record: Length 13, no strings.
bool HasDriverLayout(const SmbiosStructureView &s) {
  return s.length == 4 + kSmbiosOemDataSize && s.strings.empty();
}

Json StructureJson(const SmbiosStructureView &s) {
  return {{"handle", s.handle},   {"table_offset", s.offset},
          {"length", s.length},   {"data_hex", HexBytes(StructureData(s))},
          {"strings", s.strings}, {"driver_layout", HasDriverLayout(s)}};
}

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
        ExitStatusHelp({kExitOk, kExitUsage, kExitInput, kExitProblems}) +
        "     (7: with --image, the machine published something else than the image holds)\n");
  }

  int Run(const CommandContext &context) override {
    const std::string source = file_.empty() ? kSysfsTables : file_;
    const SmbiosTableView view =
        IsDirectory(source)
            ? ReadSysfs(source)
            : ReadDumpFile(ReadFileBytes(source, {.max_bytes = kMaxTableFile,
                                                  .accepts = "larger than any SMBIOS table"}),
                           source);
    Json doc = {{"schema_version", 1},
                {"command", "smbios"},
                {"source", source},
                {"entry_point",
                 {{"anchor", view.entry.anchor},
                  {"version", view.entry.version},
                  {"table_address", view.entry.table_address},
                  {"table_size", view.entry.table_size},
                  {"checksum_valid", view.entry.checksum_valid}}},
                {"structures_total", view.structures.size()},
                {"problems", view.problems}};
    Json oem = Json::array();
    std::vector<const SmbiosStructureView *> found;
    for (const SmbiosStructureView &s : view.structures) {
      if (s.type == kOemType) {
        oem.push_back(StructureJson(s));
        found.push_back(&s);
      }
    }
    doc["type134"] = oem;
    std::optional<ImageComparison> comparison;
    if (!image_.empty()) {
      comparison = CompareWithImage(found);
    }
    doc["image"] = comparison ? ComparisonJson(*comparison) : Json(nullptr);
    context.out << (json_ ? DumpJson(doc) : Text(source, view, found, comparison));
    return comparison && !comparison->matches ? kExitProblems : kExitOk;
  }

private:
  ImageComparison CompareWithImage(const std::vector<const SmbiosStructureView *> &found) const {
    const std::vector<Byte> image =
        ReadImageFile(image_, false, "--image needs an EAIA image of 768 bytes (SER, USR, CON)");
    const SmbiosPrediction predicted = PredictSmbios(image);
    ImageComparison out;
    out.path = image_;
    if (!predicted.structure) {
      out.matches = found.empty();
      out.why = found.empty() ? fmt::format("the image publishes nothing ({}), and the machine "
                                            "published no type 134 structure",
                                            predicted.why)
                              : fmt::format("the image publishes nothing ({}), but the machine "
                                            "published {} type 134 structure(s)",
                                            predicted.why, found.size());
      return out;
    }
    const auto expected =
        std::span<const Byte>(*predicted.structure).subspan(4, kSmbiosOemDataSize);
    out.expected.emplace(expected.begin(), expected.end());
    if (found.size() != 1) {
      out.matches = false;
      out.why = fmt::format("the image publishes one type 134 structure; the machine published "
                            "{}",
                            found.size());
      return out;
    }
    const SmbiosStructureView &s = *found[0];
    const std::span<const Byte> data = StructureData(s);
    const bool same = HasDriverLayout(s) &&
                      std::equal(data.begin(), data.end(), expected.begin(), expected.end());
    out.matches = same;
    out.why = same ? std::string("the machine published exactly the image's CON 0xF0 record")
                   : fmt::format("the machine published length {}, data {}{}; the image holds "
                                 "{}",
                                 s.length, HexBytes(data), s.strings.empty() ? "" : " and strings",
                                 HexBytes(expected));
    return out;
  }

  static std::string Text(const std::string &source, const SmbiosTableView &view,
                          const std::vector<const SmbiosStructureView *> &found,
                          const std::optional<ImageComparison> &comparison) {
    std::string out = fmt::format("SMBIOS {} table ({} entry point) from {}: {} structures, {} of "
                                  "type 134\n",
                                  view.entry.version, view.entry.anchor, source,
                                  view.structures.size(), found.size());
    for (const SmbiosStructureView *s : found) {
      out += fmt::format("  Handle 0x{:04X}, length {}: {}{}\n", s->handle, s->length,
                         HexBytes(StructureData(*s)),
                         HasDriverLayout(*s) ? " (the 9 bytes of a CON 0xF0 record)"
                                             : " (not the driver's layout: Length 13, no strings)");
    }
    for (const std::string &problem : view.problems) {
      out += fmt::format("  Problem: {}\n", problem);
    }
    if (comparison) {
      out += fmt::format("Image {}: {}: {}\n", comparison->path,
                         comparison->matches ? "matches" : "DOES NOT MATCH", comparison->why);
    }
    return out;
  }

  std::string file_;
  std::string image_;
  bool json_ = false;
};

} // namespace

std::unique_ptr<Command> DefineSmbiosCommand(CLI::App &parent) {
  return std::make_unique<SmbiosCommand>(parent);
}

} // namespace eaia
