// SPDX-License-Identifier: BSD-2-Clause-Patent
// `eaia boot`'s options and how they become a BootRequest, for the command
// and for a scenario's args.
#include "BootOptions.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fmt/format.h>
#include <memory>

#include "Commands.h"
#include "Errors.h"
#include "FileIo.h"
#include "HostFirmware/EfiValues.h"
#include "Protocol/PlatformSettings.h"

namespace eaia {

namespace fs = std::filesystem;

namespace {

// The default per-byte latency of --stats: one random-access byte read of an
// I2C device at 400 kHz costs about 4 bus bytes of 9 bits (device address,
// offset, device address again, data), 36 bits or 90 us, plus start/stop
// conditions: about 100 us. An RFID tag behind an I2C bridge is no faster.
constexpr double kDefaultByteLatencyUs = 100.0;

// The driver copies a CON image of 1 to 256 bytes from its HOB and ignores a
// longer one; up to 512 lets a boot show that, and the firmware test
// application replays as much (FirmwareTest/Scenario.h).
constexpr std::size_t kMaxHobBytes = 512;

// ReadImageFile gets this text along with the path in MakeBootRequest. The 768 bytes are three
// areas of 256 bytes each.
constexpr std::string_view kImageNeeds = "boot needs an EAIA image of 768 bytes (SER, USR, CON)";

// CLI::Range lets NaN through (every comparison with it is false).
CLI::Validator FiniteSeconds() {
  // A CLI11 validator reports success by returning an empty string, and any other string becomes
  // the error text. This one only inspects the text and leaves it unchanged for the conversion
  // that follows.
  return CLI::Validator(
      [](std::string &text) -> std::string {
        // from_chars stops at the first character it can't use, so the end pointer must equal the
        // end of the text. "10s" reads as 10 but stops at the "s" and is refused. "nan" and "inf"
        // do parse as doubles, which is why isfinite is tested as well.
        double value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
            !std::isfinite(value)) {
          // Quotes at most the first 40 characters, so that a very long argument can't flood the
          // message.
          return fmt::format("\"{}\" is not a number of seconds",
                             text.size() > 40 ? text.substr(0, 40) + "..." : text);
        }
        return {};
      },
      "");
}
} // namespace

// Binds the options to members of `o`, so `o` must stay at the same address for as long as `b` may
// parse. Many numeric and AREA:OFFSET options are stored as text here and converted later by
// ReadOptionValues, so a malformed one passes the parse and fails there. Five option handles are
// kept in `o` because the stored values alone don't tell whether or in what order an option was
// given.
void DefineBootOptions(CLI::App &b, BootOptions &o, const ToolPaths &paths) {
  AddEaiaInput(b, "FILE", o.file, false,
               fmt::format("; default: the healthy sample {}/healthy.bin", paths.samples_dir));
  b.add_option(
       "--scenario", o.scenario,
       "Boot scenario file: image, HOB, options and expectations "
       "(e.g. --scenario samples/fails-mid-read.boot.json, '-' for standard input); an option "
       "given on the command line replaces the scenario's occurrences of it. A scenario cannot "
       "name a driver, an output file or another scenario, nor run the boot --in-process, and it "
       "may lower --time-limit and --memory-limit, never raise them; the files it names are "
       "relative to the folder the scenario file is in, links followed (an absolute path stands "
       "as it is)")
      ->type_name("FILE");
  // The handle is kept because `o.image` has a value even when the option is absent. ChooseDriver
  // needs its count to tell an explicit --image from the default.
  o.image_opt = b.add_option("--image", o.image,
                             "Driver build to boot: efi, the shipped PE32+ image (default), or "
                             "host, the shared object (e.g. --image host)")
                    ->type_name("KIND")
                    ->check(CLI::IsMember({"efi", "host"}));
  b.add_option("--driver", o.driver,
               "Boot this driver file instead of --image (PE32+ or shared object, told apart by "
               "its first bytes; a shared object runs code as it loads), e.g. --driver "
               "build/AssetAreaDxe/AssetAreaDxe.efi")
      ->type_name("PATH");
  b.add_option("--hob", o.hob,
               "CON image handed over by the earlier boot phase as a GUID HOB: a file of up to 512 "
               "bytes, padded with zeros to a multiple of 8; the driver ignores one of more than "
               "256 (e.g. --hob samples/con-hob.bin)")
      ->type_name("FILE");
  b.add_flag("--skip-checks", o.skip_checks,
             "Set the skip-identity-checks setting 0x16D to 1 before the boot");
  // allow_extra_args(false) limits each occurrence to one value. Without it CLI11 lets a list
  // option go on taking the arguments behind it, so in `--setting 0x16D=1 board.bin` the file name
  // would be read as a second setting. The other repeatable options here have it for the same
  // reason.
  b.add_option("--setting", o.settings,
               "Set a platform setting before the boot, ID=VALUE (e.g. --setting 0x16D=1); "
               "repeatable, one value per id")
      ->type_name("ID=VALUE")
      ->allow_extra_args(false);
  b.add_flag("--no-asset-device", o.no_asset_device, "Boot without ASSET_DEVICE_PROTOCOL");
  b.add_flag("--no-error-log", o.no_error_log, "Boot without POST_ERROR_LOG_PROTOCOL");
  b.add_flag("--no-settings", o.no_settings, "Boot without PLATFORM_SETTINGS_PROTOCOL");
  b.add_flag("--no-smbios", o.no_smbios, "Boot without EFI_SMBIOS_PROTOCOL");
  b.add_flag("--smbios-add-fails", o.smbios_add_fails,
             "Make EFI_SMBIOS_PROTOCOL.Add fail with EFI_OUT_OF_RESOURCES");
  // Stored as text because the word "all" is as valid as a number; ReadFaults separates the two.
  b.add_option("--pool-fail", o.pool_fail,
               "Make AllocatePool call N fail (1-based), or every call with 'all' "
               "(e.g. --pool-fail 1); repeatable")
      ->type_name("N|all")
      ->allow_extra_args(false);
  b.add_flag("--install-fails", o.install_fails,
             "Make installing ASSET_AREA_PROTOCOL fail with EFI_OUT_OF_RESOURCES");
  b.add_option("--fail-read", o.fail_read,
               "Make the Nth ReadByte call fail with EFI_DEVICE_ERROR; every read counts, "
               "whatever its area (e.g. --fail-read 20: the 20th read, SER offset 19); "
               "repeatable")
      ->type_name("N")
      ->allow_extra_args(false);
  b.add_option("--fail-write", o.fail_write,
               "Make the Nth WriteByte call fail (e.g. --fail-write 1); repeatable")
      ->type_name("N")
      ->allow_extra_args(false);
  b.add_option("--fail-at", o.fail_at,
               "Make every read and write of one byte fail, AREA:OFFSET (e.g. --fail-at con:40); "
               "repeatable")
      ->type_name("AREA:OFFSET")
      ->allow_extra_args(false);
  b.add_option("--fail-read-at", o.fail_read_at,
               "Make every read of one byte fail, AREA:OFFSET; its writes succeed (e.g. "
               "--fail-read-at ser:40); repeatable")
      ->type_name("AREA:OFFSET")
      ->allow_extra_args(false);
  b.add_option("--fail-write-at", o.fail_write_at,
               "Make every write of one byte fail, AREA:OFFSET; its reads succeed (e.g. "
               "--fail-write-at con:17); repeatable")
      ->type_name("AREA:OFFSET")
      ->allow_extra_args(false);
  b.add_option("--fail-reads-from", o.fail_reads_from,
               "Make the Nth ReadByte call and every later one fail (1-based, every read "
               "counts; e.g. --fail-reads-from 300: the device dies during the USR load)")
      ->type_name("N");
  b.add_option("--fail-area", o.fail_area,
               "Make every read and write of one area fail (e.g. --fail-area usr); repeatable")
      ->type_name("AREA")
      ->allow_extra_args(false);
  b.add_flag("--fail-reads", o.fail_reads, "Make every ReadByte call fail");
  b.add_flag("--fail-writes", o.fail_writes, "Make every WriteByte call fail");
  b.add_option("--revision", o.revision,
               "System table revision: 2.70 (default), 2.0, or 1.10 to simulate firmware older "
               "than UEFI 2.0 (e.g. --revision 1.10)")
      ->type_name("VERSION")
      ->check(CLI::IsMember({"1.10", "2.0", "2.70"}));
  b.add_flag("--short-boot-table", o.short_boot_table,
             "Make the boot services table's HeaderSize end before CreateEventEx, as in "
             "firmware older than UEFI 2.0: the driver then arms no event");
  // CollectActions recognises this option by its handle in the parse order. The same goes for
  // --get-value, --signal-wipe and --ready-to-boot below.
  o.get_opt = b.add_option("--get", o.get,
                           "After the boot, look a record up through ASSET_AREA_PROTOCOL as "
                           "another component would, AREA:TAG (e.g. --get ser:0xC0, --get "
                           "con:CON_TAG_UUID, --get usr:0x11); repeatable, run in command-line "
                           "order with the signals")
                  ->type_name("AREA:TAG")
                  ->allow_extra_args(false);
  o.get_value_opt =
      b.add_flag("--get-value", o.get_value, "After the boot, call GetConValue (the 0xAA value)");
  o.signal_wipe_opt = b.add_option("--signal-wipe", o.signal_wipe,
                                   "After the boot, signal the wipe event group N times and show "
                                   "the device writes each causes (e.g. --signal-wipe 1)")
                          ->type_name("N")
                          ->allow_extra_args(false);
  o.ready_to_boot_opt = b.add_flag("--ready-to-boot", o.ready_to_boot,
                                   "After the boot, signal ReadyToBoot (e.g. --signal-wipe 1 "
                                   "--ready-to-boot --signal-wipe 1: the second signal does "
                                   "nothing)");
  b.add_option("--save", o.save,
               "Write the EAIA as it stands after the boot and the signals to a file, '-' for "
               "standard output (e.g. --save after.bin); the input image is never modified")
      ->type_name("FILE");
  b.add_option("--save-smbios", o.save_smbios,
               "Write the SMBIOS table the host firmware holds after the boot as a file "
               "'dmidecode --from-dump' and 'eaia smbios' read (e.g. --save-smbios host.dmi)")
      ->type_name("FILE");
  b.add_flag("--trace", o.trace, "Print the whole ordered trace of the platform");
  b.add_flag("--json", o.json, "Print one JSON document (docs/eaia-json.md) instead of text");
  b.add_flag("--stats", o.stats,
             "Print device reads and writes per area and the time they would cost");
  b.add_option("--byte-latency-us", o.byte_latency_us,
               "Microseconds one byte access costs for --stats, above 0 and at most 1000000 "
               "(default 100: assumed, one random byte read of an I2C device at 400 kHz is 4 bus "
               "bytes of 9 bits, about 90 us, plus start and stop)")
      ->type_name("US");
  b.add_option("--write-latency-us", o.write_latency_us,
               "Microseconds one byte write costs for --stats (default: the byte latency; an "
               "EEPROM's write cycle is typically 5000)")
      ->type_name("US");
  b.add_flag("-v,--verbose", o.verbose, "Show all eight LogError arguments of each POST error");
  // The finite check is attached before the range check, so NaN is turned away with its own
  // message before any comparison with the bounds is made.
  b.add_option("--time-limit", o.time_limit_s,
               "Seconds the boot and its actions may take; a driver still running then is "
               "stopped and reported, exit 8 (default 10)")
      ->type_name("S")
      ->check(FiniteSeconds())
      ->check(CLI::Range(0.001, kMaxBootSeconds));
  // CLI::Range deduces one type from both of its bounds, so the lower one is written as a 64-bit
  // value to match kMaxBootMemoryMiB.
  b.add_option("--memory-limit", o.memory_limit_mib,
               "MiB of memory the boot may take; a driver that exhausts it is reported, exit 8 "
               "(default 1024)")
      ->type_name("MIB")
      ->check(CLI::Range(std::uint64_t{16}, kMaxBootMemoryMiB));
  // excludes() looks the other options up by name when it is called, so --time-limit and
  // --memory-limit have to be defined before this flag. The exclusion works in both directions,
  // whichever option comes first on the command line.
  b.add_flag("--in-process", o.in_process,
             "Run the boot in eaia's own process, without the limits, for a debugger or a "
             "profiler (e.g. valgrind --tool=callgrind); a driver that crashes takes eaia with it")
      ->excludes("--time-limit")
      ->excludes("--memory-limit")
      // CLI11 lists two excluded options in the order of their addresses in
      // memory, which differs from run to run: name them in a fixed order.
      ->option_text("Excludes: --time-limit --memory-limit");
  b.footer(fmt::format(
      "Without FILE the healthy sample is booted. Fault plans, absent services and settings "
      "apply to this boot only; the image file is only read.\n\n"
      "Examples:\n"
      "  eaia boot\n"
      "  eaia boot samples/corrupt-ser.bin --json\n"
      "  eaia boot --scenario samples/fails-mid-read.boot.json --trace\n"
      "  eaia boot samples/wipe-slot.bin --signal-wipe 1 --ready-to-boot --signal-wipe 1\n"
      "  eaia boot --hob samples/con-hob.bin --get con:0x90 --get-value\n"
      "  eaia boot samples/fresh-board.bin --save fresh-after.bin --stats\n\n"
      "Every boot runs in a child process under --time-limit and --memory-limit: a driver "
      "that crashes, loops or exhausts memory ends that process, not eaia, and is reported "
      "with the signal, where in the driver it was and its last calls to the platform.\n\n{}",
      ExitStatusHelp({kExitOk, kExitUsage, kExitInput, kExitEntryFailed, kExitBootFailed,
                      kExitOutput, kExitExpectation, kExitDriverDied})));
}
namespace {

// Post-boot actions in the order their options appear on the command line.
std::vector<PostBootAction> CollectActions(const BootOptions &o, const CLI::App &boot) {
  // The parse order tells which option came when but not its value, while `o.get` and
  // `o.signal_wipe` hold values in order within their own option only. Walking the first and
  // counting through the other two joins them. `--get ser:0xC0 --signal-wipe 1 --get usr:0x11`
  // yields Get of `o.get[0]`, SignalWipe of `o.signal_wipe[0]`, then Get of `o.get[1]`.
  std::vector<PostBootAction> actions;
  std::size_t get_index = 0;
  std::size_t wipe_index = 0;
  // The handles in `o` are compared by address, so `boot` must be the very app on which `o` was
  // defined and parsed. Options that aren't post-boot actions match no branch and are passed over.
  for (const CLI::Option *opt : boot.parse_order()) {
    if (opt == o.get_opt) {
      // The last argument is true here, where the second part is a tag. ReadFaults passes false,
      // where it is an offset.
      const auto [area, tag] = ParseAreaByte(o.get.at(get_index++), "--get", true);
      actions.push_back({PostBootAction::Kind::Get, area, tag, 1});
    } else if (opt == o.signal_wipe_opt) {
      const auto count = ParseCount(o.signal_wipe.at(wipe_index++), "--signal-wipe");
      // Checked before the cast to unsigned below, so the narrowing can't change the count.
      if (count > 1000) {
        Usage("--signal-wipe: at most 1000 signals at a time");
      }
      // The option gives neither an area nor a tag, so Ser and 0 only fill those two fields; the
      // count is what the option supplies.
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

// Fills `r.settings`, one byte value for each 32-bit id. It relies on Usage not returning: the
// lines after each check use values the check has just vouched for.
void ReadSettings(const BootOptions &o, BootRequest &r) {
  for (const std::string &s : o.settings) {
    // The text is split at the first '='. Without one, both halves become nullopt and the entry
    // fails the same test as a half that isn't a number.
    const std::size_t eq = s.find('=');
    const auto id = eq == std::string::npos ? std::nullopt : ParseNumber(s.substr(0, eq));
    const auto value = eq == std::string::npos ? std::nullopt : ParseNumber(s.substr(eq + 1));
    // Both limits are tested on the wide numbers, before the casts below would cut them down.
    // `0x16D=255` passes, `0x16D=256` is refused rather than stored as 0, and an id of 0x100000000
    // is refused rather than becoming id 0.
    if (!id || !value || *id > 0xFFFFFFFFULL || *value > 255) {
      Usage(fmt::format("--setting: \"{}\" is not ID=VALUE with a 32-bit id and a byte value "
                        "(e.g. --setting 0x16D=1)",
                        s));
    }
    const auto key = static_cast<std::uint32_t>(*id);
    const auto byte = static_cast<Byte>(*value);
    // Repeating an id with the same value is accepted and changes nothing; only a different value
    // is an error. `--setting 0x16D=1` given twice is fine, but followed by `--setting 0x16D=0` it
    // is refused, so no setting depends on which occurrence came last.
    if (const auto given = r.settings.find(key);
        given != r.settings.end() && given->second != byte) {
      Usage(fmt::format("--setting: 0x{:03X} is given twice, as {} and {}", key, given->second,
                        byte));
    }
    r.settings[key] = byte;
  }
  // Runs after the loop, so that it sees what --setting asked for and can refuse a contradiction.
  // If it ran first, the clash would be reported as an id given twice, although --setting named it
  // once.
  if (o.skip_checks) {
    const auto given = r.settings.find(SETTING_SKIP_IDENTITY_CHECKS);
    if (given != r.settings.end() && given->second != 1) {
      Usage(fmt::format("--skip-checks sets 0x{:03X} to 1, but --setting gives it {}",
                        SETTING_SKIP_IDENTITY_CHECKS, given->second));
    }
    r.settings[SETTING_SKIP_IDENTITY_CHECKS] = 1;
  }
}

// Translates the fault options into the request without weighing them against each other:
// overlapping plans are all kept, and a number given twice is listed twice.
void ReadFaults(const BootOptions &o, BootRequest &r) {
  for (const std::string &p : o.pool_fail) {
    if (p == "all") {
      // "all" sets a flag and leaves the list of numbers alone, so `--pool-fail 1 --pool-fail all`
      // fills both.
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
  // Reads and writes of a byte have separate lists, next to the shared `fail_at`, so a plan can
  // break one direction and leave the other working.
  for (const std::string &at : o.fail_read_at) {
    r.faults.fail_read_at.push_back(ParseAreaByte(at, "--fail-read-at", false));
  }
  for (const std::string &at : o.fail_write_at) {
    r.faults.fail_write_at.push_back(ParseAreaByte(at, "--fail-write-at", false));
  }
  // Without the option the field keeps the default that BootFaults' owner, the request, was built
  // with.
  if (o.fail_reads_from) {
    r.faults.fail_reads_from = ParseCount(*o.fail_reads_from, "--fail-reads-from");
  }
  for (const std::string &area : o.fail_area) {
    r.faults.fail_areas.push_back(ParseAreaName(area, "--fail-area"));
  }
  r.faults.fail_all_reads = o.fail_reads;
  r.faults.fail_all_writes = o.fail_writes;
}

// An explicit --driver and an explicit --image contradict each other, so giving both is an error
// instead of one winning silently.
void ChooseDriver(const BootOptions &o, const ToolPaths &paths, BootRequest &r) {
  if (!o.driver.empty()) {
    if (o.image_opt->count() > 0) {
      Usage("--image and --driver both choose the driver; give one of them");
    }
    r.driver_path = o.driver;
    // The user's file may be of either format, so the kind is left open here; the two builds below
    // have a known kind.
    r.driver_kind = DriverKind::Auto;
  } else if (o.image == "host") {
    r.driver_path = paths.driver_host;
    r.driver_kind = DriverKind::Host;
  } else {
    r.driver_path = paths.driver_efi;
    r.driver_kind = DriverKind::Efi;
  }
}

// The values of the options, read into `r`; a usage error for one that
// does not parse. No file is read.
void ReadOptionValues(const BootOptions &o, const CLI::App &boot, const ToolPaths &paths,
                      BootRequest &r) {
  // Both MakeBootRequest and CheckScenarioArgs come through here, so a scenario's values are
  // checked by the same code that later uses them. An option read elsewhere would escape the
  // scenario check.
  ReadSettings(o, r);
  r.no_asset_device = o.no_asset_device;
  r.no_error_log = o.no_error_log;
  r.no_settings = o.no_settings;
  r.no_smbios = o.no_smbios;
  r.smbios_add_fails = o.smbios_add_fails;
  r.install_fails = o.install_fails;
  ReadFaults(o, r);
  r.revision = o.revision;
  r.short_boot_table = o.short_boot_table;
  r.actions = CollectActions(o, boot);
  r.want_trace = o.trace;
  r.byte_latency_us = o.byte_latency_us ? ParseLatency(*o.byte_latency_us, "--byte-latency-us")
                                        : kDefaultByteLatencyUs;
  // Left untouched when the option is absent, so the request still shows that no separate write
  // cost was given.
  if (o.write_latency_us) {
    r.write_latency_us = ParseLatency(*o.write_latency_us, "--write-latency-us");
  }
  ChooseDriver(o, paths, r);
}
} // namespace

// `boot` must be the app that parsed `o`, and `scenario` is null for a boot without one. The order
// matters: option values first, then paths, then the overlap check, and only then the image and
// HOB contents. A bad option or a clash of files is thus reported before those two files are read.
BootRequest MakeBootRequest(const BootOptions &o, const CLI::App &boot, const ToolPaths &paths,
                            const Scenario *scenario) {
  BootRequest r;
  ReadOptionValues(o, boot, paths, r);

  // Files a scenario names must be regular files: a FIFO or /dev/zero there
  // would block or never end.
  const bool image_from_scenario = o.file.empty() && scenario && scenario->image;
  // A file on the command line wins over the scenario's image, and the healthy sample is used only
  // if neither is given. With FILE given, image_from_scenario is false even if the scenario names
  // an image, so the stricter rule for scenario files doesn't apply to the user's own path.
  r.image_path = !o.file.empty()       ? o.file
                 : image_from_scenario ? *scenario->image
                                       : (fs::path(paths.samples_dir) / "healthy.bin").string();
  const bool hob_from_scenario = o.hob.empty() && scenario && scenario->hob;
  // Same precedence as for the image but with no fallback: an empty optional means the boot gets
  // no HOB.
  std::optional<std::string> hob = !o.hob.empty()      ? std::optional(o.hob)
                                   : hob_from_scenario ? scenario->hob
                                                       : std::nullopt;
  if (scenario) {
    r.scenario_path = scenario->path;
    r.expect = scenario->expect;
  }
  // No output may land on an input or on the other output, however named.
  std::vector<NamedFile> outputs;
  if (!o.save.empty()) {
    outputs.push_back({"--save", o.save});
    r.save_path = o.save;
  }
  if (!o.save_smbios.empty()) {
    outputs.push_back({"--save-smbios", o.save_smbios});
    r.save_smbios_path = o.save_smbios;
  }
  // The labels name the source of each path, so that a refusal can say whether the scenario or the
  // command line supplied it.
  std::vector<NamedFile> inputs = {
      {image_from_scenario ? "scenario's image" : "image", r.image_path}};
  if (hob) {
    inputs.push_back({hob_from_scenario ? "scenario's HOB" : "--hob", *hob});
  }
  if (scenario) {
    inputs.push_back({"--scenario", scenario->path});
  }
  // The path was set by ChooseDriver inside ReadOptionValues, so this covers the built-in driver
  // paths as well as --driver.
  inputs.push_back({"driver", r.driver_path});
  // Must stay ahead of the reads below and needs both lists complete: an input added to the
  // request has to be added to `inputs` too, or an output could overwrite it.
  RefuseOverlaps(outputs, inputs);

  r.image = ReadImageFile(r.image_path, false, kImageNeeds, image_from_scenario);
  if (hob) {
    r.hob_path = hob;
    // The 512-byte limit is passed to the read itself. regular_only is set just for a path from
    // the scenario, so --hob on the command line isn't held to regular files.
    r.hob = ReadFileBytes(*hob, {.max_bytes = kMaxHobBytes,
                                 .accepts = "a CON image HOB here carries at most 512",
                                 .regular_only = hob_from_scenario});
  }
  return r;
}
namespace {

// The boot options' parser for scenario args, defined once and parsed again
// for each scenario: defining the 30 options (each checked against the
// others) costs more than parsing a scenario's few args, and a process that
// reads many scenarios (the tests, the scenario fuzz harness) would pay it
// for each. CLI11 clears its results before a parse but for the order the
// options came in (parse_order(), which the post-boot actions follow); that
// and the values it writes go back to the start here, so every parse starts
// as a fresh one.
class ReparsedApp : public CLI::App {
public:
  // CLI11 keeps parse_order_ protected, so a derived class is needed to reach it. If old entries
  // stayed, a scenario without --get that follows one with it would still have a --get in the
  // order, and CollectActions would index an empty `o.get`.
  void ClearParseOrder() { parse_order_.clear(); }
};

// The options in `app` hold the addresses of members of `o`, so the object must not move once it
// is built; ArgsParserFor keeps it on the heap. `paths` is a copy, so it doesn't depend on the
// caller's object staying alive.
struct ScenarioArgsParser {
  explicit ScenarioArgsParser(const ToolPaths &tool_paths) : paths(tool_paths) {
    DefineBootOptions(app, o, paths);
  }
  // The five handles point at options owned by `app`, which are defined just once, so they are
  // carried over while all other members return to their initial values. A handle added to
  // BootOptions needs a line here as well, or it is lost at the first reset.
  void ResetValues() {
    BootOptions fresh;
    fresh.image_opt = o.image_opt;
    fresh.get_opt = o.get_opt;
    fresh.get_value_opt = o.get_value_opt;
    fresh.signal_wipe_opt = o.signal_wipe_opt;
    fresh.ready_to_boot_opt = o.ready_to_boot_opt;
    o = std::move(fresh); // the options keep pointing at o's members
    app.ClearParseOrder();
  }
  ToolPaths paths; // the options' defaults and help read it
  ReparsedApp app;
  BootOptions o;
};

// Keeps one parser for the whole process and rebuilds it when one of the three compared paths
// changes. The next call resets or replaces what this one returned, so a caller must be finished
// with the reference and its values before calling again.
ScenarioArgsParser &ArgsParserFor(const ToolPaths &paths) {
  static std::unique_ptr<ScenarioArgsParser> parser;
  if (!parser || parser->paths.samples_dir != paths.samples_dir ||
      parser->paths.driver_efi != paths.driver_efi ||
      parser->paths.driver_host != paths.driver_host) {
    parser = std::make_unique<ScenarioArgsParser>(paths);
  }
  // Resetting before use rather than after also clears what a parse that ended in an exception
  // left behind.
  parser->ResetValues();
  return *parser;
}

} // namespace

// Throws a ToolError with kExitInput and the scenario's path for the errors it finds, since the
// mistake lies in an input file and not in the command line. It returns nothing: the parsed values
// are dropped.
void CheckScenarioArgs(const Scenario &scenario, const ToolPaths &paths) {
  ScenarioArgsParser &parser = ArgsParserFor(paths);
  CLI::App &app = parser.app;
  const BootOptions &o = parser.o;
  // CLI11's parse() takes a vector of arguments in reverse and consumes it from the back.
  // {"--get", "ser:0xC0"} has to be passed as {"ser:0xC0", "--get"}.
  std::vector<std::string> args(scenario.args.rbegin(), scenario.args.rend());
  try {
    app.parse(args);
  } catch (const CLI::CallForHelp &) {
    // CallForHelp is itself derived from ParseError, so this handler must come first; the general
    // one below would otherwise catch it.
    throw ToolError(kExitInput, fmt::format("{}: args: --help asks for the help; a scenario's args "
                                            "hold boot options only",
                                            scenario.path));
  } catch (const CLI::ParseError &e) {
    throw ToolError(kExitInput, fmt::format("{}: args: {}", scenario.path, e.what()));
  }
  if (!o.file.empty()) {
    throw ToolError(kExitInput, fmt::format("{}: args: \"{}\" names a file; a scenario names its "
                                            "image with the \"image\" key",
                                            scenario.path, o.file));
  }
  // The limits of the boot's process guard against the driver; a scenario
  // is data and may only tighten them.
  constexpr BootLimits kDefault;
  // Only a value strictly above the default is refused, so a scenario may repeat the default.
  if (o.time_limit_s > kDefault.seconds) {
    throw ToolError(kExitInput,
                    fmt::format("{}: args: --time-limit {} is above the {} s a boot has without "
                                "it; a scenario may lower the limits, never raise them (give it "
                                "on the command line)",
                                scenario.path, o.time_limit_s, kDefault.seconds));
  }
  // The shift turns bytes into MiB and binds tighter than the comparison. With the default of 1024
  // MiB named in the help, 1073741824 >> 20 is 1024: 1024 passes and 1025 is refused.
  if (o.memory_limit_mib > kDefault.memory_bytes >> 20) {
    throw ToolError(kExitInput,
                    fmt::format("{}: args: --memory-limit {} is above the {} MiB a boot has "
                                "without it; a scenario may lower the limits, never raise them "
                                "(give it on the command line)",
                                scenario.path, o.memory_limit_mib, kDefault.memory_bytes >> 20));
  }
  // Every value as the boot will read it, so that a bad one names the scenario.
  try {
    // A throwaway request: only the errors raised while filling it matter. `--setting 0x16D=256`
    // gets through app.parse() as plain text and is caught here, where the message can still be
    // given the scenario's path.
    BootRequest values;
    ReadOptionValues(o, app, paths, values);
  } catch (const CLI::ParseError &e) {
    throw ToolError(kExitInput, fmt::format("{}: args: {}", scenario.path, e.what()));
  }
}

// The check runs first so that errors in the args arrive as a ToolError naming the scenario; the
// second parse below repeats one that has already succeeded.
BootRequest ScenarioBootRequest(const Scenario &scenario, const ToolPaths &paths) {
  CheckScenarioArgs(scenario, paths);
  CLI::App app;
  BootOptions o;
  // This app and these options are separate from the shared parser, so a later scenario check
  // can't reset them. They must live until MakeBootRequest has returned, as it reads the handles
  // and the parse order.
  DefineBootOptions(app, o, paths);
  std::vector<std::string> args(scenario.args.rbegin(), scenario.args.rend());
  app.parse(args);
  // Passing the scenario adds its image, HOB and expectations, which are not part of its args.
  return MakeBootRequest(o, app, paths, &scenario);
}

} // namespace eaia
