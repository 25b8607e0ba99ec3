// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <optional>
#include <set>

#include "Commands.h"
#include "Errors.h"
#include "Version.h"

namespace eaia {

namespace {

struct CommandLine {
  CLI::App app{"eaia: make, inspect, check, edit, compare and boot EAIA images (the machine's "
               "asset store: SER, USR and CON areas of 256 bytes each), and read the SMBIOS "
               "record a machine published",
               "eaia"};
  std::vector<std::unique_ptr<Command>> commands;

  explicit CommandLine(const ToolPaths &paths) {
    app.set_version_flag("--version", VersionText(paths),
                         "Print the version and the driver images");
    app.require_subcommand(1);
    app.footer("Commands: make, show, check, describe, set, diff, boot, smbios, machine, device; "
               "'eaia COMMAND "
               "--help' explains each, with its options and exit statuses.\n\n" +
               ExitStatusHelp({kExitOk, kExitUsage, kExitInput, kExitEntryFailed, kExitBootFailed,
                               kExitOutput, kExitExpectation, kExitProblems, kExitDriverDied,
                               kExitDevice, kExitTableProblems}) +
               "  diff: 0 the same, 1 different, 2 trouble, as diff(1)\n");
    commands.push_back(DefineMakeCommand(app));
    commands.push_back(DefineShowCommand(app));
    commands.push_back(DefineCheckCommand(app));
    commands.push_back(DefineDescribeCommand(app));
    commands.push_back(DefineSetCommand(app));
    commands.push_back(DefineDiffCommand(app));
    commands.push_back(DefineBootCommand(app, paths));
    commands.push_back(DefineSmbiosCommand(app));
    commands.push_back(DefineMachineCommand(app));
    commands.push_back(DefineDeviceCommand(app));
  }

  Command *Parsed() const {
    for (const auto &command : commands) {
      if (command->App()->parsed()) {
        return command.get();
      }
    }
    return nullptr;
  }
};

std::vector<const char *> Argv(const std::vector<std::string> &args) {
  std::vector<const char *> argv{"eaia"};
  for (const std::string &a : args) {
    argv.push_back(a.c_str());
  }
  return argv;
}

bool IsCommandName(const CommandLine &c, const std::string &name) {
  for (const auto &command : c.commands) {
    if (command->App()->get_name() == name) {
      return true;
    }
  }
  return false;
}

// CLI11 says "A subcommand is required" for `eaia --colour` and `eaia frob`;
// say what is wrong.
std::string UsageMessage(const CLI::ParseError &e, const CommandLine &c,
                         const std::vector<std::string> &args) {
  if (!args.empty() && !args[0].empty() && args[0][0] == '-' && args[0] != "-") {
    return fmt::format("unknown option {}; a command comes first (eaia COMMAND ...)", args[0]);
  }
  if (!args.empty() && !IsCommandName(c, args[0])) {
    return fmt::format("unknown command '{}'", args[0]);
  }
  if (args.empty()) {
    return e.what();
  }
  // The same within a command of commands (`eaia device frob`).
  for (const auto &command : c.commands) {
    const std::vector<CLI::App *> subs = command->App()->get_subcommands({});
    if (command->App()->get_name() != args[0] || subs.empty()) {
      continue;
    }
    std::vector<std::string> names;
    for (const CLI::App *sub : subs) {
      names.push_back(sub->get_name());
    }
    const bool given = args.size() > 1 && !args[1].empty() && args[1][0] != '-';
    if (given && std::find(names.begin(), names.end(), args[1]) == names.end()) {
      return fmt::format("unknown {} command '{}' (one of {})", args[0], args[1],
                         fmt::join(names, ", "));
    }
    if (!given && e.get_name() == "RequiredError") {
      return fmt::format("give one of the {} commands: {}", args[0], fmt::join(names, ", "));
    }
  }
  return e.what();
}

// The help to point at: the command's own when there is one.
// A command of commands points at its command's help: 'eaia device read '.
std::string HelpCommandName(const CommandLine &c, const std::vector<std::string> &args) {
  if (args.empty() || !IsCommandName(c, args[0])) {
    return "";
  }
  for (const auto &command : c.commands) {
    if (command->App()->get_name() != args[0] || args.size() < 2) {
      continue;
    }
    const auto named = [&args](const CLI::App *sub) { return sub->get_name() == args[1]; };
    if (!command->App()->get_subcommands(named).empty()) {
      return args[0] + " " + args[1] + " ";
    }
  }
  return args[0] + " ";
}

// The status of a usage error of the command being parsed (diff: 2).
int UsageStatusOf(const CommandLine &c, const std::vector<std::string> &args) {
  for (const auto &command : c.commands) {
    if (!args.empty() && command->App()->get_name() == args[0]) {
      return command->UsageStatus();
    }
  }
  return kExitUsage;
}

// Options whose value names a file (their type names in the help).
bool NamesFile(const CLI::Option &option) {
  static const std::set<std::string> kFileTypes = {"FILE",      "IMAGE", "PATH", "OUT",
                                                   "DESC.json", "A",     "B"};
  return kFileTypes.count(option.get_type_name()) > 0;
}

// An empty file name never means "the default": `eaia boot ""` is a
// mistake (an unset variable), not a request for the bundled sample. Other
// empty values are refused by their own parsers.
void RefuseEmptyFileNames(const CLI::App &command) {
  for (const CLI::Option *option : command.get_options()) {
    if (!NamesFile(*option)) {
      continue;
    }
    for (const std::string &value : option->results()) {
      if (value.empty()) {
        const std::string name = option->get_name();
        const bool output = name == "--output" || name.rfind("--save", 0) == 0;
        Usage(fmt::format("{}: the file name is empty; name a file ('-' for standard {})", name,
                          output ? "output" : "input"));
      }
    }
  }
}

// The scenario's args less the options the command line gives too: the
// command line's occurrences replace the scenario's (`--revision 2.0`
// over a scenario's `--revision 1.10`, `--fail-read 41` over its
// `--fail-read 40`). `parsed` is the command as parsed from the command
// line alone; every option takes at most one value per occurrence.
std::vector<std::string> ScenarioArgsNotOverridden(const std::vector<std::string> &scenario_args,
                                                   const CLI::App &parsed) {
  const auto given = [&parsed](const std::string &name) {
    const CLI::Option *option = parsed.get_option_no_throw(name);
    return option != nullptr && option->count() > 0;
  };
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < scenario_args.size(); ++i) {
    const std::string &arg = scenario_args[i];
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const CLI::Option *option = parsed.get_option_no_throw(name);
    std::vector<std::string> group{arg};
    if (option != nullptr && option->get_expected_max() > 0 && eq == std::string::npos &&
        i + 1 < scenario_args.size()) {
      group.push_back(scenario_args[++i]);
    }
    // --driver chooses the driver as --image does; --in-process has no
    // limits for the scenario's to set.
    const bool limit = option != nullptr &&
                       (option->check_name("--time-limit") || option->check_name("--memory-limit"));
    const bool overridden =
        option != nullptr && (given(name) || (option->check_name("--image") && given("--driver")) ||
                              (limit && given("--in-process")));
    if (!overridden) {
      kept.insert(kept.end(), group.begin(), group.end());
    }
  }
  return kept;
}

int RunParsed(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
              const ToolPaths &paths, bool out_is_terminal) {
  std::vector<std::string> effective = args;
  std::optional<Scenario> scenario;
  for (int pass = 0; pass < 2; ++pass) {
    CommandLine c(paths);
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
      err << CapMessage(fmt::format("eaia: {} (see 'eaia {}--help')", UsageMessage(e, c, effective),
                                    HelpCommandName(c, effective)))
          << "\n";
      return UsageStatusOf(c, effective);
    }
    Command *command = c.Parsed();
    if (command == nullptr) {
      break;
    }
    try {
      RefuseEmptyFileNames(*command->App());
      if (!command->ScenarioPath().empty() && !scenario) {
        // Read the scenario, then parse again with its options before ours.
        scenario = ReadScenario(command->ScenarioPath());
        CheckScenarioArgs(*scenario, paths);
        const std::vector<std::string> kept =
            ScenarioArgsNotOverridden(scenario->args, *command->App());
        effective = {args[0]};
        effective.insert(effective.end(), kept.begin(), kept.end());
        effective.insert(effective.end(), args.begin() + 1, args.end());
        continue;
      }
      command->UseScenario(scenario ? &*scenario : nullptr);
      return command->Run({out, err, out_is_terminal});
    } catch (const CLI::ParseError &e) {
      err << CapMessage(fmt::format("eaia: {} (see 'eaia {}--help')", e.what(),
                                    HelpCommandName(c, effective)))
          << "\n";
      return command->UsageStatus();
    } catch (const ToolError &e) {
      err << "eaia: " << e.what() << "\n";
      // diff: every trouble is 2, as diff(1).
      return command->UsageStatus() == kExitDiffTrouble ? kExitDiffTrouble : e.ExitStatus();
    }
  }
  return kExitUsage;
}

} // namespace

ToolPaths DefaultToolPaths() {
  return {EAIA_SAMPLES_DIR, EAIA_DRIVER_EFI, EAIA_DRIVER_HOST};
}

namespace {

int RunCaught(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
              const ToolPaths &paths, bool out_is_terminal) {
  // No input may end the tool by an exception: whatever escapes a command
  // becomes one line and an input error.
  try {
    return RunParsed(args, out, err, paths, out_is_terminal);
  } catch (const ToolError &e) {
    err << "eaia: " << e.what() << "\n";
    return e.ExitStatus();
  } catch (const std::exception &e) {
    err << "eaia: " << CapMessage(e.what()) << "\n";
    return kExitInput;
  }
}

} // namespace

int RunEaia(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
            const ToolPaths &paths, bool out_is_terminal) {
  const int status = RunCaught(args, out, err, paths, out_is_terminal);
  // Output lost to a full disk or a closed pipe is no success: what the
  // status says of the result never reached the reader (as coreutils do).
  errno = 0;
  out.flush();
  if (!out) {
    const int error = errno;
    err << "eaia: standard output: write error" << (error != 0 ? ": " : "")
        << (error != 0 ? std::strerror(error) : "") << "\n";
    return !args.empty() && args[0] == "diff" ? kExitDiffTrouble : kExitOutput;
  }
  return status;
}

} // namespace eaia
