#include "Cli.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <optional>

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
    app.footer("Commands: make, show, check, describe, set, diff, boot, smbios; 'eaia COMMAND "
               "--help' explains each, with its options and exit statuses.\n\n" +
               ExitStatusHelp({kExitOk, kExitUsage, kExitInput, kExitEntryFailed, kExitBootFailed,
                               kExitOutput, kExitExpectation, kExitProblems}) +
               "  diff: 0 the same, 1 different, 2 trouble, as diff(1)\n");
    commands.push_back(DefineMakeCommand(app));
    commands.push_back(DefineShowCommand(app));
    commands.push_back(DefineCheckCommand(app));
    commands.push_back(DefineDescribeCommand(app));
    commands.push_back(DefineSetCommand(app));
    commands.push_back(DefineDiffCommand(app));
    commands.push_back(DefineBootCommand(app, paths));
    commands.push_back(DefineSmbiosCommand(app));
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

std::string CommandName(const std::vector<std::string> &args) {
  return args.empty() || args[0].empty() || args[0][0] == '-' ? "" : args[0] + " ";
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
  return e.what();
}

// The help to point at: the command's own when there is one.
std::string HelpCommandName(const CommandLine &c, const std::vector<std::string> &args) {
  return !args.empty() && IsCommandName(c, args[0]) ? args[0] + " " : "";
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

int RunParsed(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
              const ToolPaths &paths) {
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
      err << fmt::format("eaia: {} (see 'eaia {}--help')\n", UsageMessage(e, c, effective),
                         HelpCommandName(c, effective));
      return UsageStatusOf(c, effective);
    }
    Command *command = c.Parsed();
    if (command == nullptr) {
      break;
    }
    try {
      if (!command->ScenarioPath().empty() && !scenario) {
        // Read the scenario, then parse again with its options before ours.
        scenario = ReadScenario(command->ScenarioPath());
        CheckScenarioArgs(*scenario, paths);
        effective = {args[0]};
        effective.insert(effective.end(), scenario->args.begin(), scenario->args.end());
        effective.insert(effective.end(), args.begin() + 1, args.end());
        continue;
      }
      command->UseScenario(scenario ? &*scenario : nullptr);
      return command->Run({out, err});
    } catch (const CLI::ParseError &e) {
      err << fmt::format("eaia: {} (see 'eaia {}--help')\n", e.what(), CommandName(effective));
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

int RunEaia(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
            const ToolPaths &paths) {
  // No input may end the tool by an exception: whatever escapes a command
  // becomes one line and an input error.
  try {
    return RunParsed(args, out, err, paths);
  } catch (const ToolError &e) {
    err << "eaia: " << e.what() << "\n";
    return e.ExitStatus();
  } catch (const std::exception &e) {
    err << "eaia: " << e.what() << "\n";
    return kExitInput;
  }
}

} // namespace eaia
