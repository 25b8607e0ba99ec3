// SPDX-License-Identifier: BSD-2-Clause-Patent
// `eaia boot`: the run of the boot its options describe (BootOptions.h).
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <unistd.h>

#include "Boot.h"
#include "BootOptions.h"
#include "BootRunChild.h"
#include "Commands.h"
#include "Errors.h"
#include "FileIo.h"
#include "HostFirmware/EfiValues.h"
#include "Protocol/PlatformSettings.h"

namespace eaia {

namespace fs = std::filesystem;

namespace {

// Turns the parsed options into a BootRequest, runs it in this process or apart from it, and
// judges the outcome. Control then passes in a fixed order: expectations, exit status, output
// files, the document or text, and last the error lines. A scenario has to be handed over with
// UseScenario before Run, which passes it on to MakeBootRequest. A boot that ends in an exception
// skips all of this and, with --json, leaves an unfinished document instead. The ToolPaths object
// is held by reference and must outlive the command.
class BootCommand final : public Command {
public:
  BootCommand(CLI::App &parent, const ToolPaths &paths) : paths_(paths) {
    app_ = parent.add_subcommand(
        "boot", "Run one boot of the driver in the host firmware on an EAIA image and show what "
                "it did");
    DefineBootOptions(*app_, o_, paths);
  }

  std::string ScenarioPath() const override { return o_.scenario; }
  void UseScenario(const Scenario *scenario) override { scenario_ = scenario; }

  int Run(const CommandContext &context) override {
    // Conflicting options are looked for before the request is made, so a refused command has not
    // run a boot.
    for (const auto &[path, option] :
         {std::pair{o_.save, "--save"}, {o_.save_smbios, "--save-smbios"}}) {
      if (o_.json && path == "-") {
        Usage(fmt::format("{} - and --json both write standard output; name a file for one of "
                          "them",
                          option));
      }
    }
    RefuseBinaryToTerminal(context, o_.save, "--save");
    RefuseBinaryToTerminal(context, o_.save_smbios, "--save-smbios");
    const BootRequest request = MakeBootRequest(o_, *app_, paths_, scenario_);
    // A missing driver is a missing input file (2), not a driver that
    // cannot be loaded (4).
    if (::access(request.driver_path.c_str(), R_OK) != 0) {
      throw ToolError(kExitInput, fmt::format("{}: cannot open the driver: {}", request.driver_path,
                                              std::strerror(errno)));
    }
    // The option counts MiB and the limit counts bytes: 512 << 20 is 536870912.
    const BootLimits limits{.seconds = o_.time_limit_s, .memory_bytes = o_.memory_limit_mib << 20};
    BootResult result;
    try {
      // The limits reach only RunBootApart; with in_process set, RunBoot gets the request alone.
      result = o_.in_process ? RunBoot(request) : RunBootApart(request, limits);
    } catch (const BootDiedError &died) {
      // A script reads one document for every boot, this one too; the
      // error line and the exit status follow as for any boot that died.
      if (o_.json) {
        context.out << DumpJson(UnfinishedBootDocument(request, died.Death()));
      }
      throw;
    } catch (const ToolError &error) {
      // Other tool errors pass through without a document, so a reader of the JSON must be ready
      // for empty output with a failing status.
      if (o_.json && error.ExitStatus() == kExitBootFailed) {
        BootDeath not_loaded;
        not_loaded.reason = BootDeath::Reason::NotLoaded;
        not_loaded.time_limit_s = limits.seconds;
        not_loaded.memory_limit_mib = o_.memory_limit_mib;
        not_loaded.report = error.what();
        context.out << DumpJson(UnfinishedBootDocument(request, not_loaded));
      }
      throw;
    }
    BootOutcome &outcome = result.outcome;
    // Without expectations the list stays unset rather than empty, and BootDocument tells the two
    // apart: null against met.
    if (request.expect) {
      outcome.expectation_failures = CheckExpectations(outcome, *request.expect);
    }
    // When there are expectations, they alone decide the status. A failed driver entry then does
    // not fail the command by itself, and the outputs are written if every expectation is met.
    const int status = request.expect
                           ? (outcome.expectation_failures->empty() ? kExitOk : kExitExpectation)
                           : (outcome.EntryFailed() ? kExitEntryFailed : kExitOk);
    // After a failed boot no output is written: a line must not take
    // what the failed boot left as a result.
    std::vector<std::string> not_written;
    OutputBatch outputs;
    if (request.save_path) {
      if (status == kExitOk) {
        outputs.Add(*request.save_path, result.final_image);
      } else {
        not_written.push_back(*request.save_path);
      }
    }
    if (request.save_smbios_path) {
      if (status == kExitOk) {
        outputs.Add(*request.save_smbios_path, result.smbios_dump);
      } else {
        not_written.push_back(*request.save_smbios_path);
      }
    }
    // Both outputs or neither.
    outputs.Commit(context.out);
    // Set after the commit, so that the path is recorded for a file already written, and before
    // the document is made, which prints it as saved_to.
    if (request.save_path && status == kExitOk) {
      outcome.saved_to = *request.save_path;
    }
    // With --save -, standard output carries the image alone.
    if (request.save_path != "-" && request.save_smbios_path != "-") {
      context.out << (o_.json ? DumpJson(BootDocument(request, outcome))
                              : RenderBootText(
                                    request, outcome,
                                    {.verbose = o_.verbose, .trace = o_.trace, .stats = o_.stats}));
    }
    // Goes to the error stream, so standard output stays one parsable document.
    for (const std::string &path : not_written) {
      context.err << fmt::format("eaia: {}: not written, the boot failed\n", path);
    }
    // Reached only without expectations, because the status above takes this value in no other
    // case.
    if (status == kExitEntryFailed) {
      context.err << fmt::format("eaia: {}: the driver's entry returned {}\n", request.image_path,
                                 hostfw::StatusName(outcome.entry_status));
    } else if (status == kExitExpectation) {
      // This status needs request.expect, which comes from a scenario; the dereference relies on
      // scenario_path being set along with it.
      context.err << fmt::format("eaia: {}: the boot did not show what the scenario expects\n",
                                 *request.scenario_path);
    }
    return status;
  }

private:
  const ToolPaths &paths_;
  BootOptions o_;
  const Scenario *scenario_ = nullptr;
};
} // namespace

std::unique_ptr<Command> DefineBootCommand(CLI::App &parent, const ToolPaths &paths) {
  return std::make_unique<BootCommand>(parent, paths);
}
} // namespace eaia
