// The commands over image files: make, show and check.
#include <fmt/format.h>

#include "Commands.h"
#include "Description.h"
#include "Errors.h"
#include "FileIo.h"
#include "Show.h"

namespace eaia {

namespace {

constexpr std::string_view kImageOrAreaNeeds =
    "an EAIA image is 768 bytes (SER, USR, CON) and one area 256 bytes";

std::optional<Area> AreaOption(const std::string &text) {
  return text.empty() ? std::nullopt : AreaFromKey(text);
}

class MakeCommand final : public Command {
public:
  explicit MakeCommand(CLI::App &parent) {
    app_ = parent.add_subcommand("make", "Build an EAIA image (768 bytes) or one area (256 bytes) "
                                         "from a JSON description");
    app_->add_option("DESCRIPTION", description_,
                     "JSON description of the areas (format: docs/eaia-description.md), '-' for "
                     "standard input")
        ->type_name("DESC.json")
        ->required();
    app_->add_option("-o,--output", output_,
                     "Image file to write, '-' for standard output; written whole or not at all, "
                     "never over the description (e.g. -o healthy.bin)")
        ->type_name("FILE")
        ->required();
    app_->footer("Checksums and Length are computed unless the description overrides them; "
                 "bytes it does not fill are 0. 'eaia describe' gives the description of an "
                 "existing image.\n\n"
                 "Examples:\n"
                 "  eaia make samples/healthy.json -o healthy.bin\n"
                 "  eaia make broken-ser.json -o broken-ser.bin && eaia show broken-ser.bin\n\n" +
                 ExitStatusHelp({kExitOk, kExitUsage, kExitInput, kExitOutput}));
  }

  int Run(const CommandContext &context) override {
    RefuseSameFile(output_, description_, "-o");
    const std::string text =
        ReadFileText(description_,
                     {.max_bytes = kMaxJsonInput, .accepts = "a description is a small JSON file"});
    const FileKind kind = LooksLike(text);
    if (kind == FileKind::Scenario || kind == FileKind::Image) {
      throw ToolError(kExitInput,
                      fmt::format("{}: is not a description: it {}", description_, KindHint(kind)));
    }
    const std::vector<Byte> bytes = BuildFromDescription(text, description_);
    WriteOutputFile(output_, bytes, context.out);
    if (output_ != "-") {
      context.out << fmt::format("{}: {} bytes written from {}\n", output_, bytes.size(),
                                 description_);
    }
    return kExitOk;
  }

private:
  std::string description_;
  std::string output_;
};

class ShowCommand final : public Command {
public:
  explicit ShowCommand(CLI::App &parent) {
    app_ = parent.add_subcommand("show", "Decode an EAIA image or one area, list its problems and "
                                         "what the driver will do with it");
    app_->add_option("FILE", file_,
                     "EAIA image (768 bytes) or one area (256 bytes), '-' for standard input")
        ->type_name("FILE")
        ->required();
    app_->add_option("--area", area_,
                     "Which area a 256-byte file holds when its signature does not say, or which "
                     "area of an image to show (e.g. --area con)")
        ->type_name("AREA")
        ->check(CLI::IsMember({"ser", "usr", "con"}));
    app_->add_flag("--json", json_, "Print one JSON document (docs/eaia-json.md) instead of text");
    app_->footer("The file is only read. Records of USR and CON are listed as the driver walks "
                 "them: the record at offset 16 is always compared, a record length of 0 ends "
                 "the walk, and the walk ends at Length. 'eaia check' gives one line per image "
                 "and an exit status for scripts.\n\n"
                 "Examples:\n"
                 "  eaia show samples/healthy.bin\n"
                 "  eaia show --area con --json dump-con.bin\n\n" +
                 ExitStatusHelp({kExitOk, kExitUsage, kExitInput}));
  }

  int Run(const CommandContext &context) override {
    const std::vector<Byte> file = ReadImageFile(file_, true, kImageOrAreaNeeds);
    const Json doc = ShowDocument(file, file_, AreaOption(area_));
    context.out << (json_ ? DumpJson(doc) : RenderShowText(doc));
    return kExitOk;
  }

private:
  std::string file_;
  std::string area_;
  bool json_ = false;
};

class CheckCommand final : public Command {
public:
  explicit CheckCommand(CLI::App &parent) {
    app_ = parent.add_subcommand("check", "Check many EAIA images: one line per file, exit status "
                                          "0 only when no file has a problem");
    app_->add_option("FILE", files_,
                     "EAIA images (768 bytes) or single areas (256 bytes); '-' for standard input")
        ->type_name("FILE...")
        ->required();
    app_->add_flag("--json", json_,
                   "Print one JSON document per line: {\"file\", \"ok\", \"problems\", "
                   "\"error\"} (docs/eaia-json.md)");
    app_->add_flag("-q,--quiet", quiet_, "Print only the files that have problems");
    app_->footer("The problems are those 'eaia show' lists. A file that cannot be read is "
                 "reported on its line and the other files are still checked.\n\n"
                 "Examples:\n"
                 "  eaia check samples/*.bin\n"
                 "  find /line/images -name '*.bin' -print0 | xargs -0 eaia check --quiet\n\n" +
                 ExitStatusHelp({kExitOk, kExitUsage, kExitInput, kExitProblems}) +
                 "     (2 when a file could not be read, else 7 when an image has problems)\n");
  }

  int Run(const CommandContext &context) override {
    bool unreadable = false;
    bool problems = false;
    for (const std::string &file : files_) {
      Json line = {{"file", file}, {"ok", false}, {"problems", Json::array()}, {"error", nullptr}};
      try {
        const Json doc =
            ShowDocument(ReadImageFile(file, true, kImageOrAreaNeeds), file, std::nullopt);
        line["problems"] = doc["problems"];
        line["ok"] = doc["problems"].empty();
        problems = problems || !line["ok"].get<bool>();
      } catch (const ToolError &error) {
        line["error"] = error.what();
        unreadable = true;
      }
      if (quiet_ && line["ok"].get<bool>()) {
        continue;
      }
      if (json_) {
        context.out << line.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
      } else if (!line["error"].is_null()) {
        // The message names the file.
        context.out << line["error"].get<std::string>() << "\n";
      } else if (line["ok"].get<bool>()) {
        context.out << fmt::format("{}: ok\n", file);
      } else {
        std::vector<std::string> texts = line["problems"].get<std::vector<std::string>>();
        context.out << fmt::format("{}: {} problem{}: {}\n", file, texts.size(),
                                   texts.size() == 1 ? "" : "s", fmt::join(texts, "; "));
      }
    }
    return unreadable ? kExitInput : problems ? kExitProblems : kExitOk;
  }

private:
  std::vector<std::string> files_;
  bool json_ = false;
  bool quiet_ = false;
};

} // namespace

std::unique_ptr<Command> DefineMakeCommand(CLI::App &parent) {
  return std::make_unique<MakeCommand>(parent);
}
std::unique_ptr<Command> DefineShowCommand(CLI::App &parent) {
  return std::make_unique<ShowCommand>(parent);
}
std::unique_ptr<Command> DefineCheckCommand(CLI::App &parent) {
  return std::make_unique<CheckCommand>(parent);
}

} // namespace eaia
