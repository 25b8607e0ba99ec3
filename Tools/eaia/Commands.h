// SPDX-License-Identifier: BSD-2-Clause-Patent
// The commands of eaia, each defined on the command line and run by its own
// unit: ImageCommands.cpp (make, show, check, describe, set, diff),
// BootCommand.cpp (boot), SmbiosCommand.cpp (smbios), MachineCommand.cpp
// (machine), DeviceCommand.cpp (device). Cli.cpp parses and dispatches.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Cli.h"
#include "CliSupport.h"
#include "Errors.h"
#include "Scenario.h"

namespace eaia {

class Command {
public:
  virtual ~Command() = default;
  Command() = default;
  Command(const Command &) = delete;
  Command &operator=(const Command &) = delete;

  CLI::App *App() const { return app_; }
  virtual int Run(const CommandContext &context) = 0;
  // The exit status of a command-line error (diff follows diff(1): 2).
  virtual int UsageStatus() const { return kExitUsage; }
  // boot: the scenario named on the command line, to be read before the run.
  virtual std::string ScenarioPath() const { return {}; }
  virtual void UseScenario(const Scenario * /*scenario*/) {}

protected:
  CLI::App *app_ = nullptr;
};

std::unique_ptr<Command> DefineMakeCommand(CLI::App &parent);
std::unique_ptr<Command> DefineShowCommand(CLI::App &parent);
std::unique_ptr<Command> DefineCheckCommand(CLI::App &parent);
std::unique_ptr<Command> DefineDescribeCommand(CLI::App &parent);
std::unique_ptr<Command> DefineSetCommand(CLI::App &parent);
std::unique_ptr<Command> DefineDiffCommand(CLI::App &parent);
std::unique_ptr<Command> DefineBootCommand(CLI::App &parent, const ToolPaths &paths);
std::unique_ptr<Command> DefineSmbiosCommand(CLI::App &parent);
std::unique_ptr<Command> DefineMachineCommand(CLI::App &parent);
std::unique_ptr<Command> DefineDeviceCommand(CLI::App &parent);

// Declares the positional NAME (FILE, IMAGE) a command reads its EAIA from,
// with the help every such argument shares: an image of 768 bytes or, with
// `area_allowed`, one area of 256 bytes, '-' for standard input; `more` is
// added to the help ("; default: ..."). The caller adds ->required().
CLI::Option *AddEaiaInput(CLI::App &app, const std::string &name, std::string &path,
                          bool area_allowed, std::string_view more = {});
// The same for a command that reads several (eaia check FILE...).
CLI::Option *AddEaiaInputs(CLI::App &app, const std::string &name, std::vector<std::string> &paths);

struct BootRequest;
// The boot a scenario describes, as `eaia boot --scenario FILE` with no other
// option would run it (the default driver of `paths`). Throws as CheckScenarioArgs,
// and ToolError(kExitInput) for a file the scenario names that cannot be read.
BootRequest ScenarioBootRequest(const Scenario &scenario, const ToolPaths &paths);

} // namespace eaia
