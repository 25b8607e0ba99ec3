// SPDX-License-Identifier: BSD-2-Clause-Patent
// The commands over image files: make, show, check, describe, set and diff.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <optional>

#include "AreaEdit.h"
#include "Commands.h"
#include "Describe.h"
#include "Description.h"
#include "Errors.h"
#include "FileIo.h"
#include "ImageDiff.h"
#include "Show.h"

namespace eaia {

namespace {

constexpr std::string_view kImageOrAreaNeeds =
    "an EAIA image is 768 bytes (SER, USR, CON) and one area 256 bytes";

// An empty text means that --area was not given, which leaves the choice of area to the callee.
// Other texts have already passed the option's ser, usr, con check when they come from the command
// line.
std::optional<Area> AreaOption(const std::string &text) {
  return text.empty() ? std::nullopt : AreaFromKey(text);
}

// '-' read twice would find the stream at its end the second time.
void RefuseStandardInputTwice(const std::vector<std::string> &files) {
  if (std::count(files.begin(), files.end(), "-") > 1) {
    Usage("standard input ('-') is named more than once; it can be read once");
  }
}

// A file of several that cannot be read: its error line, the others go on.
// Alone, it is the command's error (thrown, one line and exit 2).
void ReportUnreadable(const CommandContext &context, const ToolError &error, std::size_t files) {
  if (files == 1) {
    throw error;
  }
  context.err << "eaia: " << EscapeControlCharacters(error.what()) << "\n";
}

// Builds the whole image in memory before the output is touched, so a description that cannot be
// built leaves an existing output file as it was.
class MakeCommand final : public Command {
public:
  // The options are bound to the members by reference and filled in while CLI11 parses, before
  // Run. The object must therefore stay at its address for as long as the parser may use it; the
  // same holds for the other commands here.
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
    // Both refusals come before the description is read, so a rejected output costs no input,
    // which matters when the description comes from a pipe.
    RefuseSameFile(output_, description_, "-o");
    RefuseBinaryToTerminal(context, output_, "-o");
    const std::string text =
        ReadFileText(description_,
                     {.max_bytes = kMaxJsonInput, .accepts = "a description is a small JSON file"});
    const FileKind kind = LooksLike(text);
    // Only these two kinds are turned away, with a hint at what the file is instead. Any other
    // answer from LooksLike goes on to BuildFromDescription.
    if (kind == FileKind::Scenario || kind == FileKind::Image) {
      throw ToolError(kExitInput,
                      fmt::format("{}: is not a description: it {}", description_, KindHint(kind)));
    }
    const std::vector<Byte> bytes = BuildFromDescription(text, description_);
    WriteOutputFile(output_, bytes, context.out);
    // With "-" the image itself went to this stream, and a status line would become extra bytes at
    // its end.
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
    AddEaiaInputs(*app_, "FILE", files_)->required();
    app_->add_option("--area", area_,
                     "Which area a 256-byte file holds when its signature does not say, or which "
                     "area of an image to show (e.g. --area con)")
        ->type_name("AREA")
        ->check(CLI::IsMember({"ser", "usr", "con"}));
    app_->add_flag("--json", json_, "Print one JSON document (docs/eaia-json.md) instead of text");
    app_->footer("The files are only read. Records of USR and CON are listed as the driver "
                 "walks them: the record at offset 16 is always compared, a record length of 0 "
                 "ends the walk, and the walk ends at Length. Several files give their reports "
                 "in order, apart by a blank line (--json: one document after another, a "
                 "stream as jq reads it); a file that cannot be read is reported on standard "
                 "error and the others are still shown. 'eaia check' gives one line per image "
                 "and an exit status for scripts.\n\n"
                 "Examples:\n"
                 "  eaia show samples/healthy.bin\n"
                 "  eaia show --area con --json dump-con.bin\n"
                 "  eaia show --json samples/*.bin | jq -c '.areas[].problems'\n\n" +
                 ExitStatusHelp({kExitOk, kExitUsage, kExitInput}) +
                 "     (2 when a file could not be read)\n");
  }

  int Run(const CommandContext &context) override {
    RefuseStandardInputTwice(files_);
    bool unreadable = false;
    bool first = true;
    for (const std::string &path : files_) {
      std::string shown;
      try {
        const std::vector<Byte> file = ReadImageFile(path, true, kImageOrAreaNeeds);
        const ShowReport report = ShowImage(file, path, AreaOption(area_));
        shown = json_ ? DumpJson(ShowJson(report)) : RenderShowText(report);
      } catch (const ToolError &error) {
        ReportUnreadable(context, error, files_.size());
        unreadable = true;
        continue;
      }
      context.out << (json_ || first ? "" : "\n") << shown;
      first = false;
    }
    return unreadable ? kExitInput : kExitOk;
  }

private:
  std::vector<std::string> files_;
  std::string area_;
  bool json_ = false;
};

class CheckCommand final : public Command {
public:
  explicit CheckCommand(CLI::App &parent) {
    app_ = parent.add_subcommand("check", "Check many EAIA images: one line per file, exit status "
                                          "0 only when no file has a problem");
    AddEaiaInputs(*app_, "FILE", files_)->required();
    app_->add_flag("--json", json_,
                   "Print one JSON document per line: {\"file\", \"ok\", \"problems\", "
                   "\"error\"} (docs/eaia-json.md)");
    app_->add_flag("-q,--quiet", quiet_, "Print only the files that have problems");
    app_->add_option("--area", area_,
                     "Which area 256-byte files hold when their signatures do not say (an erased "
                     "dump of 0xFF), or which area of each image to check (e.g. --area con)")
        ->type_name("AREA")
        ->check(CLI::IsMember({"ser", "usr", "con"}));
    app_->footer("The problems are those 'eaia show' lists. A file that cannot be read is "
                 "reported on standard error (with --json also on its line) and the other files "
                 "are still checked. In a file name, a control character (a newline, a tab, an "
                 "escape) is shown as \\xHH and a backslash as \\\\, so that each file is one "
                 "line.\n\n"
                 "Examples:\n"
                 "  eaia check samples/*.bin\n"
                 "  eaia check --area con con-dump.bin\n"
                 "  find /line/images -name '*.bin' -print0 | xargs -0 eaia check --quiet\n\n" +
                 ExitStatusHelp({kExitOk, kExitUsage, kExitInput, kExitProblems}) +
                 "     (2 when a file could not be read, else 7 when an image has problems)\n");
  }

  int Run(const CommandContext &context) override {
    bool unreadable = false;
    bool problems = false;
    for (const std::string &file : files_) {
      FileCheck checked;
      checked.file = file;
      try {
        checked.problems =
            ShowImage(ReadImageFile(file, true, kImageOrAreaNeeds), file, AreaOption(area_))
                .problems;
        problems = problems || !checked.problems.empty();
      } catch (const ToolError &error) {
        checked.error = error.what();
        unreadable = true;
        // An error, not a result: on standard error (--json keeps it on
        // the file's line too, where a script reads it).
        context.err << "eaia: " << EscapeControlCharacters(error.what()) << "\n";
        if (!json_) {
          continue;
        }
      }
      if (quiet_ && checked.Ok()) {
        continue;
      }
      context.out << (json_ ? DumpLine(checked) : TextLine(checked));
    }
    return unreadable ? kExitInput : problems ? kExitProblems : kExitOk;
  }

private:
  // One file's outcome.
  struct FileCheck {
    std::string file;
    std::vector<std::string> problems;
    std::optional<std::string> error; // why it could not be checked
    // An empty problem list is not enough, because a file that could not be read has no problems
    // listed either.
    bool Ok() const { return !error && problems.empty(); }
  };

  static std::string DumpLine(const FileCheck &c) {
    // All four keys are present on each line; "error" is null when the file could be checked, so a
    // reader need not test for a missing key.
    const Json line = {{"file", c.file},
                       {"ok", c.Ok()},
                       {"problems", c.problems},
                       {"error", c.error ? Json(*c.error) : Json(nullptr)}};
    // The indent of -1 keeps the document on one line, as line breaks inside strings are escaped.
    // File names may hold bytes that are not UTF-8: the replace handler substitutes them, where
    // the default one would throw and end the run.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  }

  static std::string TextLine(const FileCheck &c) {
    // One line a file, whatever its name holds.
    const std::string file = EscapeControlCharacters(c.file);
    if (c.problems.empty()) {
      return fmt::format("{}: ok\n", file);
    }
    return fmt::format("{}: {} problem{}: {}\n", file, c.problems.size(),
                       c.problems.size() == 1 ? "" : "s", fmt::join(c.problems, "; "));
  }

private:
  std::vector<std::string> files_;
  std::string area_;
  bool json_ = false;
  bool quiet_ = false;
};

class DescribeCommand final : public Command {
public:
  explicit DescribeCommand(CLI::App &parent) {
    app_ = parent.add_subcommand("describe", "Print an image as the JSON description 'eaia make' "
                                             "takes: describe then make gives the same bytes");
    AddEaiaInputs(*app_, "IMAGE", files_)->required();
    app_->add_option("--area", area_,
                     "Which area a 256-byte file holds when its signature does "
                     "not say (e.g. --area con)")
        ->type_name("AREA")
        ->check(CLI::IsMember({"ser", "usr", "con"}));
    app_->add_option("-o,--output", output_,
                     "Write the description to this file instead of standard output (one IMAGE)")
        ->type_name("FILE");
    app_->footer(
        "Slots and records are listed as the driver walks them, data as text when printable, "
        "else as hex; the serial record's characters and the UUID in registry form appear in "
        "comments. A corrupt image is kept exactly: a stored checksum that does not validate "
        "becomes \"header_checksum\"/\"area_checksum\", and every byte the slots and records "
        "do not produce (reserved header bytes, bytes past the records or Length, a cut-off "
        "slot) becomes a \"patches\" entry. An all-zero area of an image is left out. Several "
        "images give their descriptions in order, one JSON document after another; a file that "
        "cannot be read is reported on standard error and the others are still described.\n\n"
        "Examples:\n"
        "  eaia describe board-0042.bin -o board-0042.json\n"
        "  eaia describe dump.bin | eaia make - -o copy.bin && cmp dump.bin copy.bin\n\n" +
        ExitStatusHelp({kExitOk, kExitUsage, kExitInput, kExitOutput}) +
        "     (2 when a file could not be read)\n");
  }

  int Run(const CommandContext &context) override {
    if (!output_.empty()) {
      if (files_.size() != 1) {
        Usage(fmt::format("-o writes the description of one IMAGE; {} are given (without -o "
                          "their descriptions go to standard output one after another)",
                          files_.size()));
      }
      const std::vector<Byte> file = ReadImageFile(files_[0], true, kImageOrAreaNeeds);
      const std::string text = DumpJson(DescribeImage(file, files_[0], AreaOption(area_)));
      RefuseSameFile(output_, files_[0], "-o");
      WriteOutputFile(output_, {text.begin(), text.end()}, context.out);
      return kExitOk;
    }
    RefuseStandardInputTwice(files_);
    bool unreadable = false;
    for (const std::string &path : files_) {
      try {
        const std::vector<Byte> file = ReadImageFile(path, true, kImageOrAreaNeeds);
        context.out << DumpJson(DescribeImage(file, path, AreaOption(area_)));
      } catch (const ToolError &error) {
        ReportUnreadable(context, error, files_.size());
        unreadable = true;
      }
    }
    return unreadable ? kExitInput : kExitOk;
  }

private:
  std::vector<std::string> files_;
  std::string area_;
  std::string output_;
};

class SetCommand final : public Command {
public:
  explicit SetCommand(CLI::App &parent) {
    app_ = parent.add_subcommand("set", "Add, change or remove SER slots and USR or CON records "
                                        "of an image, with Length and checksums recomputed");
    AddEaiaInput(*app_, "IMAGE", file_, true)->required();
    app_->add_option("CHANGE", changes_,
                     "AREA:TAG=VALUE, applied in order. AREA: ser, usr, con. TAG: a number "
                     "(0x11) or a tag name (CON_TAG_PRODUCT_NAME, listed below); ser:serial "
                     "(VALUE: the 18 characters of the machine type and serial number, each 0-9 "
                     "or A-Z), con:uuid (VALUE: registry form, EFI_GUID byte order), con:name "
                     "(VALUE: the product name's characters), con:value (VALUE: a number). "
                     "VALUE: text:CHARACTERS, hex:BYTES, or none to remove")
        ->type_name("SELECTOR=VALUE");
    app_->add_option("-o,--output", output_,
                     "Write the changed image here, '-' for standard "
                     "output; never over the input (use --in-place)")
        ->type_name("OUT");
    app_->add_flag("--in-place", in_place_,
                   "Write the changed image back through the input file: it stays the same "
                   "file (hard links, owner, mode); a read-only file or one that is not a "
                   "regular file is refused");
    app_->add_option("--area", area_,
                     "Which area a 256-byte file holds when its signature does "
                     "not say")
        ->type_name("AREA")
        ->check(CLI::IsMember({"ser", "usr", "con"}));
    app_->add_flag("--reseal", reseal_,
                   "Repair: give every area that does not validate new checksums first, saying "
                   "what each holds that the driver will then take as valid (the damage stays)");
    app_->footer(
        "An area whose signature, checksums or SER slot layout do not validate is refused "
        "(exit 7, the problem named, nothing written): new checksums over damaged bytes would "
        "make 'eaia check' and the driver take them as valid. --reseal does that on purpose "
        "and says what it makes look valid.\n\n"
        "A SER change writes the first slot with the tag, else the first free slot below "
        "SlotCount, and pads it with zeros; a USR or CON change replaces the data of the first "
        "record with the tag (later records move), or appends a record; none removes it. "
        "Records the driver gives a fixed size (UUID 16, SMBIOS 9, value 1, 2 or 4 bytes) and "
        "the serial record's form are checked. A change that does not fit, or an area whose "
        "records cannot be walked, is refused and nothing is written. --in-place holds a lock on "
        "the image for the edit, so edits of one file "
        "at the same time wait for each other and none is lost.\n\n"
        "Tag names:\n" +
        KnownTagNamesHelp() +
        "\nExamples:\n"
        "  eaia set board.bin usr:0x11=text:ASSET-0042 -o board-tagged.bin\n"
        "  eaia set board.bin ser:serial=1234ABCD5678EFGH90 con:value=7 --in-place\n"
        "  eaia set board.bin con:name=Tarn-2000 con:uuid=3E2C1D6B-4F8A-714C-9E05-"
        "2D7A3B9C1F64 -o out.bin\n"
        "  eaia set board.bin ser:0xCC=none con:0x90=hex:00112233445566778899AABBCCDDEEFF -o "
        "out.bin\n"
        "  eaia set damaged.bin --reseal -o resealed.bin\n\n" +
        ExitStatusHelp({kExitOk, kExitUsage, kExitInput, kExitOutput, kExitProblems}) +
        "     (2 also when a change is refused; 7 when an area to edit does not validate)\n");
  }

  int Run(const CommandContext &context) override {
    if (in_place_ && !output_.empty()) {
      Usage("give either -o OUT or --in-place, not both");
    }
    if (!in_place_ && output_.empty()) {
      Usage("give -o OUT or --in-place");
    }
    if (in_place_ && file_ == "-") {
      Usage("--in-place needs a file, not standard input");
    }
    if (changes_.empty() && !reseal_) {
      Usage("give a CHANGE (AREA:TAG=VALUE) or --reseal");
    }
    if (!output_.empty()) {
      RefuseSameFile(output_, file_, "-o");
      RefuseBinaryToTerminal(context, output_, "-o");
    }
    std::vector<AreaChange> parsed;
    for (const std::string &change : changes_) {
      parsed.push_back(ParseChange(change));
    }
    // --in-place: no other edit of the file runs between this read and
    // the write of the new bytes through it.
    std::optional<InPlaceFile> in_place;
    if (in_place_) {
      in_place.emplace(file_);
    }
    std::vector<Byte> file = ReadImageFile(file_, true, kImageOrAreaNeeds);
    std::optional<Area> single;
    if (file.size() == kAreaSize) {
      single = SplitImage(file, file_, AreaOption(area_)).at(0).first;
    }
    std::vector<ResealedArea> resealed;
    if (reseal_) {
      resealed = ResealAreas(file, single);
    }
    for (const AreaChange &change : parsed) {
      ApplyChange(file, single, change);
    }
    for (const ResealedArea &r : resealed) {
      context.err << ResealText(r);
    }
    if (reseal_ && resealed.empty()) {
      context.err << "eaia: --reseal: every area validates; nothing to reseal\n";
    }
    const std::string target = in_place_ ? file_ : output_;
    if (in_place) {
      in_place->Write(file);
    } else {
      WriteOutputFile(target, file, context.out);
    }
    if (target != "-") {
      context.out << fmt::format(
          "{}: {} change{} written{}\n", target, parsed.size(), parsed.size() == 1 ? "" : "s",
          resealed.empty() ? ""
                           : fmt::format(", {} area{} resealed", resealed.size(),
                                         resealed.size() == 1 ? "" : "s"));
    }
    return kExitOk;
  }

private:
  std::string file_;
  std::vector<std::string> changes_;
  std::string output_;
  std::string area_;
  bool in_place_ = false;
  bool reseal_ = false;
};

// Compares two files and reports through the exit status as diff(1) does, so its statuses differ
// in meaning from those of the other commands: 1 is a result here and not a usage error.
class DiffCommand final : public Command {
public:
  explicit DiffCommand(CLI::App &parent) {
    app_ = parent.add_subcommand("diff", "Compare two images record by record: header fields, "
                                         "checksums, slots, records, other bytes");
    app_->add_option("A", a_, "First image (768 bytes) or area (256 bytes)")
        ->type_name("A")
        ->required();
    app_->add_option("B", b_, "Second image, of the same size")->type_name("B")->required();
    app_->add_option("--area", area_,
                     "Which area two 256-byte files hold when their signatures "
                     "do not say, or which area of two images to compare")
        ->type_name("AREA")
        ->check(CLI::IsMember({"ser", "usr", "con"}));
    app_->add_flag("--json", json_,
                   "Print one JSON document {\"same\", \"differences\": [{\"area\", "
                   "\"where\", \"a\", \"b\"}]} (docs/eaia-json.md)");
    app_->footer("One line per difference: AREA WHERE: A -> B. Slots are compared by index, "
                 "records by tag (the second record of a tag as #2); bytes no field, slot or "
                 "record explains are listed as byte runs.\n\n"
                 "Examples:\n"
                 "  eaia diff before.bin after.bin\n"
                 "  eaia boot board.bin --signal-wipe 1 --save wiped.bin && eaia diff board.bin "
                 "wiped.bin\n\n"
                 "Exit status: (as diff(1))\n"
                 "  0  the images are the same\n"
                 "  1  they differ\n"
                 "  2  trouble: a usage error, a file missing, unreadable or of the wrong size\n");
  }

  // The usual usage status is 1, which here means that the images differ; a script could not tell
  // a mistyped option from a real difference.
  int UsageStatus() const override { return kExitDiffTrouble; }

  int Run(const CommandContext &context) override {
    if (a_ == "-" && b_ == "-") {
      // The second read would find the stream already at its end.
      Usage("only one of A and B can be standard input ('-')");
    }
    // A file that cannot be read throws with kExitInput, which is 2 and so equals
    // kExitDiffTrouble; no translation is needed.
    const std::vector<Byte> a = ReadImageFile(a_, true, kImageOrAreaNeeds);
    const std::vector<Byte> b = ReadImageFile(b_, true, kImageOrAreaNeeds);
    // Both names go along with the bytes, and one --area choice applies to both sides.
    const std::vector<Difference> differences = DiffImages(a, a_, b, b_, AreaOption(area_));
    context.out << (json_ ? DumpJson(DiffJson(differences, a_, b_)) : RenderDiffText(differences));
    // Decided by the list of differences, so text and JSON output give the same status.
    return differences.empty() ? kExitOk : kExitDiffers;
  }

private:
  std::string a_;
  std::string b_;
  std::string area_;
  bool json_ = false;
};

} // namespace

// These functions are the only way to the classes above, which stay private to their namespace.
// The parser keeps references into the returned object, so the caller must keep it alive through
// parsing and Run; moving the unique_ptr is harmless, as the object itself does not move.
std::unique_ptr<Command> DefineMakeCommand(CLI::App &parent) {
  return std::make_unique<MakeCommand>(parent);
}
std::unique_ptr<Command> DefineShowCommand(CLI::App &parent) {
  return std::make_unique<ShowCommand>(parent);
}
std::unique_ptr<Command> DefineCheckCommand(CLI::App &parent) {
  return std::make_unique<CheckCommand>(parent);
}
std::unique_ptr<Command> DefineDescribeCommand(CLI::App &parent) {
  return std::make_unique<DescribeCommand>(parent);
}
std::unique_ptr<Command> DefineSetCommand(CLI::App &parent) {
  return std::make_unique<SetCommand>(parent);
}
std::unique_ptr<Command> DefineDiffCommand(CLI::App &parent) {
  return std::make_unique<DiffCommand>(parent);
}

} // namespace eaia
