#include "Cli.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <filesystem>
#include <fmt/format.h>
#include <optional>

#include "Boot.h"
#include "Description.h"
#include "Errors.h"
#include "FileIo.h"
#include "Protocol/PlatformSettings.h"
#include "Show.h"
#include "Version.h"

namespace eaia {

namespace fs = std::filesystem;

namespace {

constexpr const char *kExitStatusHelp =
    "Exit status:\n"
    "  0  success\n"
    "  1  usage error: unknown option, bad option value, missing argument\n"
    "  2  input error: a file is missing or unreadable, of the wrong size, malformed JSON\n"
    "     (with line and column), a description value out of range\n"
    "  3  boot: the boot ran but the driver's entry returned an error status\n"
    "  4  boot: the driver image could not be loaded\n"
    "  5  an output file could not be written (nothing is left behind)\n"
    "  6  boot --scenario: the boot did not show what the scenario expects\n";

// The default per-byte latency of --stats: one random-access byte read of an
// I2C device at 400 kHz costs about 4 bus bytes of 9 bits (device address,
// offset, device address again, data), 36 bits or 90 us, plus start/stop
// conditions: about 100 us. An RFID tag behind an I2C bridge is no faster.
constexpr double kDefaultByteLatencyUs = 100.0;

[[noreturn]] void Usage(const std::string &message) {
  throw CLI::ValidationError(message);
}

std::optional<std::uint64_t> ParseNumber(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

Area ParseAreaName(const std::string &text, const std::string &option) {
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

// "AREA:VALUE" with VALUE a byte (or, for tags, a tag name of that area).
std::pair<Area, Byte> ParseAreaByte(const std::string &text, const std::string &option, bool tag) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) {
    Usage(fmt::format("{}: \"{}\" is not AREA:{} (e.g. {})", option, text, tag ? "TAG" : "OFFSET",
                      tag ? "ser:0xC0" : "con:40"));
  }
  const Area area = ParseAreaName(text.substr(0, colon), option);
  const std::string value = text.substr(colon + 1);
  if (tag) {
    if (const TagInfo *info = FindTagByName(value); info && info->area == area) {
      return {area, info->tag};
    }
  }
  const auto number = ParseNumber(value);
  if (!number || *number > 255) {
    Usage(fmt::format("{}: \"{}\" is not {} from 0 to 255 in \"{}\"", option, value,
                      tag ? "a tag" : "an offset", text));
  }
  return {area, static_cast<Byte>(*number)};
}

std::uint64_t ParseCount(const std::string &text, const std::string &option) {
  const auto number = ParseNumber(text);
  if (!number || *number == 0) {
    Usage(fmt::format("{}: \"{}\" is not a count from 1 (e.g. {} 3)", option, text, option));
  }
  return *number;
}

void RefuseSameFile(const std::string &output, const std::string &input, const char *option) {
  if (SameFile(output, input)) {
    throw ToolError(kExitUsage, fmt::format("{} {}: is the input file {}; an input is never "
                                            "overwritten",
                                            option, output, input));
  }
}

// A boot scenario file: the image, the HOB, options and what the boot must show.
struct Scenario {
  std::string path;
  std::optional<std::string> image;
  std::optional<std::string> hob;
  std::vector<std::string> args;
  std::optional<Json> expect;
};

Scenario ReadScenario(const std::string &path) {
  const Json doc = ParseJsonText(ReadFileText(path), path);
  const JsonPath at(path);
  RequireObject(doc, at, {"image", "hob", "args", "expect", "comment"});
  Scenario scenario;
  scenario.path = path;
  const fs::path dir = fs::path(path).parent_path();
  const auto resolve = [&dir](const std::string &file) {
    const fs::path p(file);
    return (p.is_absolute() || dir.empty() ? p : dir / p).string();
  };
  if (doc.contains("image")) {
    scenario.image = resolve(ReadString(doc["image"], at.Key("image")));
  }
  if (doc.contains("hob")) {
    scenario.hob = resolve(ReadString(doc["hob"], at.Key("hob")));
  }
  if (doc.contains("args")) {
    if (!doc["args"].is_array()) {
      at.Key("args").Fail("expected an array of command-line arguments such as [\"--fail-read\", "
                          "\"40\"]");
    }
    for (std::size_t i = 0; i < doc["args"].size(); ++i) {
      const std::string arg = ReadString(doc["args"][i], at.Key("args").Index(i));
      if (arg == "--scenario" || arg.rfind("--scenario=", 0) == 0) {
        at.Key("args").Index(i).Fail("a scenario cannot name another scenario");
      }
      scenario.args.push_back(arg);
    }
  }
  if (doc.contains("expect")) {
    scenario.expect = doc["expect"];
  }
  return scenario;
}

struct MakeOptions {
  std::string description;
  std::string output;
};

struct ShowOptions {
  std::string file;
  std::string area;
  bool json = false;
};

struct BootOptions {
  std::string file;
  std::string scenario;
  std::string image = "efi";
  std::string driver;
  std::string hob;
  bool skip_checks = false;
  std::vector<std::string> settings;
  bool no_asset_device = false;
  bool no_error_log = false;
  bool no_settings = false;
  bool no_smbios = false;
  bool smbios_add_fails = false;
  std::vector<std::string> pool_fail;
  bool install_fails = false;
  std::vector<std::string> fail_read;
  std::vector<std::string> fail_write;
  std::vector<std::string> fail_at;
  bool fail_reads = false;
  bool fail_writes = false;
  std::string revision = "2.70";
  std::vector<std::string> get;
  bool get_value = false;
  std::vector<std::string> signal_wipe;
  bool ready_to_boot = false;
  std::string save;
  bool trace = false;
  bool json = false;
  bool stats = false;
  bool verbose = false;
  double byte_latency_us = kDefaultByteLatencyUs;
  std::optional<double> write_latency_us;

  CLI::Option *get_opt = nullptr;
  CLI::Option *get_value_opt = nullptr;
  CLI::Option *signal_wipe_opt = nullptr;
  CLI::Option *ready_to_boot_opt = nullptr;
};

struct Commands {
  CLI::App app{"eaia: make, inspect and boot EAIA images (the machine's asset store: SER, USR and "
               "CON areas of 256 bytes each)",
               "eaia"};
  CLI::App *make = nullptr;
  CLI::App *show = nullptr;
  CLI::App *boot = nullptr;
  MakeOptions make_options;
  ShowOptions show_options;
  BootOptions boot_options;
};

void DefineMake(Commands &c) {
  c.make = c.app.add_subcommand("make", "Build an EAIA image (768 bytes) or one area (256 bytes) "
                                        "from a JSON description");
  MakeOptions &o = c.make_options;
  c.make
      ->add_option("DESCRIPTION", o.description,
                   "JSON description of the areas (format: docs/eaia-description.md)")
      ->type_name("DESC.json")
      ->required();
  c.make
      ->add_option("-o,--output", o.output,
                   "Image file to write; written whole or not at all, never over the "
                   "description (e.g. -o healthy.bin)")
      ->type_name("FILE")
      ->required();
  c.make->footer("Checksums and Length are computed unless the description overrides them; "
                 "bytes it does not fill are 0.\n\n"
                 "Examples:\n"
                 "  eaia make samples/healthy.json -o healthy.bin\n"
                 "  eaia make broken-ser.json -o broken-ser.bin && eaia show broken-ser.bin\n\n" +
                 std::string(kExitStatusHelp));
}

void DefineShow(Commands &c) {
  c.show = c.app.add_subcommand("show", "Decode an EAIA image or one area, list its problems and "
                                        "what the driver will do with it");
  ShowOptions &o = c.show_options;
  c.show->add_option("FILE", o.file, "EAIA image (768 bytes) or one area (256 bytes)")
      ->type_name("FILE")
      ->required();
  c.show
      ->add_option("--area", o.area,
                   "Which area a 256-byte file holds when its signature does not say, or which "
                   "area of an image to show (e.g. --area con)")
      ->type_name("AREA")
      ->check(CLI::IsMember({"ser", "usr", "con"}));
  c.show->add_flag("--json", o.json, "Print one JSON document (docs/eaia-json.md) instead of text");
  c.show->footer("The file is only read. Records of USR and CON are listed as the driver walks "
                 "them: the record at offset 16 is always compared, a record length of 0 ends "
                 "the walk, and the walk ends at Length.\n\n"
                 "Examples:\n"
                 "  eaia show samples/healthy.bin\n"
                 "  eaia show --area con --json dump-con.bin\n\n" +
                 std::string(kExitStatusHelp));
}

void DefineBoot(Commands &c, const ToolPaths &paths) {
  c.boot = c.app.add_subcommand(
      "boot", "Run one boot of the driver in the host firmware on an EAIA image and show what it "
              "did");
  BootOptions &o = c.boot_options;
  CLI::App &b = *c.boot;
  b.add_option("FILE", o.file,
               fmt::format("EAIA image (768 bytes); default: the healthy sample {}/healthy.bin",
                           paths.samples_dir))
      ->type_name("FILE");
  b.add_option("--scenario", o.scenario,
               "Boot scenario file: image, HOB, options and expectations "
               "(e.g. --scenario samples/fails-mid-read.boot.json); options given on the command "
               "line come after the scenario's")
      ->type_name("FILE");
  b.add_option("--image", o.image,
               "Driver build to boot: efi, the shipped PE32+ image (default), or host, the shared "
               "object (e.g. --image host)")
      ->type_name("KIND")
      ->check(CLI::IsMember({"efi", "host"}));
  b.add_option("--driver", o.driver,
               "Boot this driver file instead (PE32+ or shared object, told apart by its first "
               "bytes), e.g. --driver build/AssetAreaDxe/AssetAreaDxe.efi")
      ->type_name("PATH");
  b.add_option("--hob", o.hob,
               "CON image handed over by the earlier boot phase as a GUID HOB: a file of up to 256 "
               "bytes, padded with zeros to a multiple of 8 (e.g. --hob samples/con-hob.bin)")
      ->type_name("FILE");
  b.add_flag("--skip-checks", o.skip_checks,
             "Set the skip-identity-checks setting 0x16D to 1 before the boot");
  b.add_option("--setting", o.settings,
               "Set a platform setting before the boot, ID=VALUE (e.g. --setting 0x16D=1); "
               "repeatable")
      ->type_name("ID=VALUE");
  b.add_flag("--no-asset-device", o.no_asset_device, "Boot without ASSET_DEVICE_PROTOCOL");
  b.add_flag("--no-error-log", o.no_error_log, "Boot without POST_ERROR_LOG_PROTOCOL");
  b.add_flag("--no-settings", o.no_settings, "Boot without PLATFORM_SETTINGS_PROTOCOL");
  b.add_flag("--no-smbios", o.no_smbios, "Boot without EFI_SMBIOS_PROTOCOL");
  b.add_flag("--smbios-add-fails", o.smbios_add_fails,
             "Make EFI_SMBIOS_PROTOCOL.Add fail with EFI_OUT_OF_RESOURCES");
  b.add_option("--pool-fail", o.pool_fail,
               "Make AllocatePool call N fail (1-based), or every call with 'all' "
               "(e.g. --pool-fail 1); repeatable")
      ->type_name("N|all");
  b.add_flag("--install-fails", o.install_fails,
             "Make installing ASSET_AREA_PROTOCOL fail with EFI_OUT_OF_RESOURCES");
  b.add_option("--fail-read", o.fail_read,
               "Make the Nth ReadByte call fail with EFI_DEVICE_ERROR; every read counts, "
               "whatever its area (e.g. --fail-read 20: the 20th read, SER offset 19); "
               "repeatable")
      ->type_name("N");
  b.add_option("--fail-write", o.fail_write,
               "Make the Nth WriteByte call fail (e.g. --fail-write 1); repeatable")
      ->type_name("N");
  b.add_option("--fail-at", o.fail_at,
               "Make every read and write of one byte fail, AREA:OFFSET (e.g. --fail-at con:40); "
               "repeatable")
      ->type_name("AREA:OFFSET");
  b.add_flag("--fail-reads", o.fail_reads, "Make every ReadByte call fail");
  b.add_flag("--fail-writes", o.fail_writes, "Make every WriteByte call fail");
  b.add_option("--revision", o.revision,
               "System table revision: 2.70 (default), 2.0, or 1.10 to simulate firmware older "
               "than UEFI 2.0 (e.g. --revision 1.10)")
      ->type_name("VERSION")
      ->check(CLI::IsMember({"1.10", "2.0", "2.70"}));
  o.get_opt = b.add_option("--get", o.get,
                           "After the boot, look a record up through ASSET_AREA_PROTOCOL as "
                           "another component would, AREA:TAG (e.g. --get ser:0xC0, --get "
                           "con:CON_TAG_UUID, --get usr:0x11); repeatable, run in command-line "
                           "order with the signals")
                  ->type_name("AREA:TAG");
  o.get_value_opt =
      b.add_flag("--get-value", o.get_value, "After the boot, call GetConValue (the 0xAA value)");
  o.signal_wipe_opt = b.add_option("--signal-wipe", o.signal_wipe,
                                   "After the boot, signal the wipe event group N times and show "
                                   "the device writes each causes (e.g. --signal-wipe 1)")
                          ->type_name("N");
  o.ready_to_boot_opt = b.add_flag("--ready-to-boot", o.ready_to_boot,
                                   "After the boot, signal ReadyToBoot (e.g. --signal-wipe 1 "
                                   "--ready-to-boot --signal-wipe 1: the second signal does "
                                   "nothing)");
  b.add_option("--save", o.save,
               "Write the EAIA as it stands after the boot and the signals to a new file "
               "(e.g. --save after.bin); the input image is never modified")
      ->type_name("FILE");
  b.add_flag("--trace", o.trace, "Print the whole ordered trace of the platform");
  b.add_flag("--json", o.json, "Print one JSON document (docs/eaia-json.md) instead of text");
  b.add_flag("--stats", o.stats,
             "Print device reads and writes per area and the time they would cost");
  b.add_option("--byte-latency-us", o.byte_latency_us,
               "Microseconds one byte access costs for --stats (default 100: assumed, one random "
               "byte read of an I2C device at 400 kHz is 4 bus bytes of 9 bits, about 90 us, "
               "plus start and stop)")
      ->type_name("US")
      ->check(CLI::PositiveNumber);
  b.add_option("--write-latency-us", o.write_latency_us,
               "Microseconds one byte write costs for --stats (default: the byte latency; an "
               "EEPROM's write cycle is typically 5000)")
      ->type_name("US")
      ->check(CLI::PositiveNumber);
  b.add_flag("-v,--verbose", o.verbose, "Show all eight LogError arguments of each POST error");
  b.footer(fmt::format(
      "Without FILE the healthy sample is booted. Fault plans, absent services and settings "
      "apply to this boot only; the image file is only read.\n\n"
      "Examples:\n"
      "  eaia boot\n"
      "  eaia boot samples/corrupt-ser.bin --json\n"
      "  eaia boot --scenario samples/fails-mid-read.boot.json --trace\n"
      "  eaia boot samples/wipe-slot.bin --signal-wipe 1 --ready-to-boot --signal-wipe 1\n"
      "  eaia boot --hob samples/con-hob.bin --get con:0x90 --get-value\n"
      "  eaia boot samples/fresh-board.bin --save fresh-after.bin --stats\n\n{}",
      kExitStatusHelp));
}

void BuildCommands(Commands &c, const ToolPaths &paths) {
  c.app.set_version_flag("--version", VersionText(paths),
                         "Print the version and the driver images");
  c.app.require_subcommand(1);
  c.app.footer(std::string("Commands: make, show, boot; 'eaia COMMAND --help' explains each.\n\n") +
               kExitStatusHelp);
  DefineMake(c);
  DefineShow(c);
  DefineBoot(c, paths);
}

int RunMake(const MakeOptions &o, std::ostream &out) {
  RefuseSameFile(o.output, o.description, "-o");
  const std::vector<Byte> bytes = BuildFromDescription(ReadFileText(o.description), o.description);
  WriteFileAtomically(o.output, bytes);
  out << fmt::format("{}: {} bytes written from {}\n", o.output, bytes.size(), o.description);
  return kExitOk;
}

int RunShow(const ShowOptions &o, std::ostream &out) {
  const std::vector<Byte> file = ReadFileBytes(o.file);
  const Json doc = ShowDocument(file, o.file, o.area.empty() ? std::nullopt : AreaFromKey(o.area));
  out << (o.json ? doc.dump(2) + "\n" : RenderShowText(doc));
  return kExitOk;
}

// Post-boot actions in the order their options appear on the command line.
std::vector<PostBootAction> CollectActions(const BootOptions &o, const CLI::App &boot) {
  std::vector<PostBootAction> actions;
  std::size_t get_index = 0;
  std::size_t wipe_index = 0;
  for (const CLI::Option *opt : boot.parse_order()) {
    if (opt == o.get_opt) {
      const auto [area, tag] = ParseAreaByte(o.get.at(get_index++), "--get", true);
      actions.push_back({PostBootAction::Kind::Get, area, tag, 1});
    } else if (opt == o.signal_wipe_opt) {
      const auto count = ParseCount(o.signal_wipe.at(wipe_index++), "--signal-wipe");
      if (count > 1000) {
        Usage("--signal-wipe: at most 1000 signals at a time");
      }
      actions.push_back(
          {PostBootAction::Kind::SignalWipe, Area::Ser, 0, static_cast<unsigned>(count)});
    } else if (opt == o.get_value_opt) {
      actions.push_back({PostBootAction::Kind::GetValue, Area::Con, 0, 1});
    } else if (opt == o.ready_to_boot_opt) {
      actions.push_back({PostBootAction::Kind::ReadyToBoot, Area::Ser, 0, 1});
    }
  }
  return actions;
}

BootRequest MakeBootRequest(const BootOptions &o, const CLI::App &boot, const ToolPaths &paths,
                            const Scenario *scenario) {
  BootRequest r;
  for (const std::string &s : o.settings) {
    const std::size_t eq = s.find('=');
    const auto id = eq == std::string::npos ? std::nullopt : ParseNumber(s.substr(0, eq));
    const auto value = eq == std::string::npos ? std::nullopt : ParseNumber(s.substr(eq + 1));
    if (!id || !value || *id > 0xFFFFFFFFULL || *value > 255) {
      Usage(fmt::format("--setting: \"{}\" is not ID=VALUE with a 32-bit id and a byte value "
                        "(e.g. --setting 0x16D=1)",
                        s));
    }
    r.settings[static_cast<std::uint32_t>(*id)] = static_cast<Byte>(*value);
  }
  if (o.skip_checks) {
    r.settings[SETTING_SKIP_IDENTITY_CHECKS] = 1;
  }
  r.no_asset_device = o.no_asset_device;
  r.no_error_log = o.no_error_log;
  r.no_settings = o.no_settings;
  r.no_smbios = o.no_smbios;
  r.smbios_add_fails = o.smbios_add_fails;
  r.install_fails = o.install_fails;
  for (const std::string &p : o.pool_fail) {
    if (p == "all") {
      r.pool_fail_all = true;
    } else {
      r.pool_fail_numbers.push_back(ParseCount(p, "--pool-fail"));
    }
  }
  for (const std::string &n : o.fail_read) {
    r.faults.fail_read_numbers.push_back(ParseCount(n, "--fail-read"));
  }
  for (const std::string &n : o.fail_write) {
    r.faults.fail_write_numbers.push_back(ParseCount(n, "--fail-write"));
  }
  for (const std::string &at : o.fail_at) {
    const auto [area, offset] = ParseAreaByte(at, "--fail-at", false);
    r.faults.fail_at.emplace_back(area, offset);
  }
  r.faults.fail_all_reads = o.fail_reads;
  r.faults.fail_all_writes = o.fail_writes;
  r.revision = o.revision;
  r.actions = CollectActions(o, boot);
  r.want_trace = o.trace;
  r.byte_latency_us = o.byte_latency_us;
  r.write_latency_us = o.write_latency_us;

  if (!o.driver.empty()) {
    r.driver_path = o.driver;
    r.driver_kind = DriverKind::Auto;
  } else if (o.image == "host") {
    r.driver_path = paths.driver_host;
    r.driver_kind = DriverKind::Host;
  } else {
    r.driver_path = paths.driver_efi;
    r.driver_kind = DriverKind::Efi;
  }

  r.image_path = !o.file.empty() ? o.file
                 : scenario && scenario->image
                     ? *scenario->image
                     : (fs::path(paths.samples_dir) / "healthy.bin").string();
  std::optional<std::string> hob = !o.hob.empty() ? std::optional(o.hob)
                                   : scenario     ? scenario->hob
                                                  : std::nullopt;
  if (scenario) {
    r.scenario_path = scenario->path;
    r.expect = scenario->expect;
  }
  if (!o.save.empty()) {
    RefuseSameFile(o.save, r.image_path, "--save");
    if (hob) {
      RefuseSameFile(o.save, *hob, "--save");
    }
    if (scenario) {
      RefuseSameFile(o.save, scenario->path, "--save");
    }
    r.save_path = o.save;
  }

  r.image = ReadFileBytes(r.image_path);
  if (r.image.size() != kImageSize) {
    throw ToolError(kExitInput, fmt::format("{}: {} bytes; boot needs an EAIA image of 768 bytes "
                                            "(SER, USR, CON)",
                                            r.image_path, r.image.size()));
  }
  if (hob) {
    r.hob_path = hob;
    r.hob = ReadFileBytes(*hob);
    if (r.hob.size() > kAreaSize) {
      throw ToolError(kExitInput, fmt::format("{}: {} bytes; a CON image HOB carries at most 256",
                                              *hob, r.hob.size()));
    }
  }
  return r;
}

int RunBootCommand(const BootOptions &o, const CLI::App &boot, const ToolPaths &paths,
                   const Scenario *scenario, std::ostream &out, std::ostream &err) {
  const BootRequest request = MakeBootRequest(o, boot, paths, scenario);
  BootResult result = RunBoot(request);
  Json &doc = result.doc;
  std::vector<std::string> failures;
  if (request.expect) {
    failures = CheckExpectations(doc, *request.expect, *request.scenario_path);
    doc["expectations"] = {{"failures", failures}, {"met", failures.empty()}};
  } else {
    doc["expectations"] = nullptr;
  }
  const bool entry_failed = doc["entry"]["failed"].get<bool>();
  int status = request.expect ? (failures.empty() ? kExitOk : kExitExpectation)
                              : (entry_failed ? kExitEntryFailed : kExitOk);
  std::string save_note;
  if (request.save_path) {
    if (status == kExitOk) {
      WriteFileAtomically(*request.save_path, result.final_image);
      doc["saved_to"] = *request.save_path;
    } else {
      save_note = fmt::format("{}: not written, the boot failed", *request.save_path);
    }
  }
  out << (o.json ? doc.dump(2) + "\n"
                 : RenderBootText(doc, {.verbose = o.verbose, .trace = o.trace, .stats = o.stats}));
  if (!save_note.empty()) {
    err << "eaia: " << save_note << "\n";
  }
  if (status == kExitEntryFailed) {
    err << fmt::format("eaia: {}: the driver's entry returned {}\n", request.image_path,
                       doc["entry"]["name"].get<std::string>());
  } else if (status == kExitExpectation) {
    err << fmt::format("eaia: {}: the boot did not show what the scenario expects\n",
                       *request.scenario_path);
  }
  return status;
}

std::vector<const char *> Argv(const std::vector<std::string> &args) {
  std::vector<const char *> argv{"eaia"};
  for (const std::string &a : args) {
    argv.push_back(a.c_str());
  }
  return argv;
}

std::string CommandName(const std::vector<std::string> &args) {
  return args.empty() || args[0].empty() || args[0][0] == '-' ? "" : args[0] + " ";
}

} // namespace

ToolPaths DefaultToolPaths() {
  return {EAIA_SAMPLES_DIR, EAIA_DRIVER_EFI, EAIA_DRIVER_HOST};
}

int RunEaia(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
            const ToolPaths &paths) {
  std::vector<std::string> effective = args;
  std::optional<Scenario> scenario;
  try {
    for (int pass = 0; pass < 2; ++pass) {
      Commands c;
      BuildCommands(c, paths);
      const std::vector<const char *> argv = Argv(effective);
      try {
        c.app.parse(static_cast<int>(argv.size()), argv.data());
      } catch (const CLI::CallForHelp &e) {
        c.app.exit(e, out, err);
        return kExitOk;
      } catch (const CLI::CallForAllHelp &e) {
        c.app.exit(e, out, err);
        return kExitOk;
      } catch (const CLI::CallForVersion &e) {
        out << e.what();
        return kExitOk;
      } catch (const CLI::ParseError &e) {
        err << fmt::format("eaia: {} (see 'eaia {}--help')\n", e.what(), CommandName(effective));
        return kExitUsage;
      }
      try {
        if (c.make->parsed()) {
          return RunMake(c.make_options, out);
        }
        if (c.show->parsed()) {
          return RunShow(c.show_options, out);
        }
        if (!c.boot_options.scenario.empty() && !scenario) {
          // Read the scenario, then parse again with its options before ours.
          scenario = ReadScenario(c.boot_options.scenario);
          effective = {args[0]};
          effective.insert(effective.end(), scenario->args.begin(), scenario->args.end());
          effective.insert(effective.end(), args.begin() + 1, args.end());
          continue;
        }
        return RunBootCommand(c.boot_options, *c.boot, paths, scenario ? &*scenario : nullptr, out,
                              err);
      } catch (const CLI::ParseError &e) {
        err << fmt::format("eaia: {} (see 'eaia {}--help')\n", e.what(), CommandName(effective));
        return kExitUsage;
      }
    }
  } catch (const ToolError &e) {
    err << "eaia: " << e.what() << "\n";
    return e.ExitStatus();
  }
  return kExitUsage;
}

} // namespace eaia
