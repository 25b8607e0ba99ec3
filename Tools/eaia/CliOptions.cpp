// SPDX-License-Identifier: BSD-2-Clause-Patent
// What of CliSupport.h needs CLI11: the usage error and the positional EAIA
// inputs. Kept apart so the sources that only read values (and the fuzz
// harnesses' readers, Fuzz/) compile without the CLI11 headers.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "CliSupport.h"
#include "Commands.h"

namespace eaia {

void Usage(const std::string &message) {
  throw CLI::ValidationError(message);
}

CLI::Option *AddEaiaInput(CLI::App &app, const std::string &name, std::string &path,
                          bool area_allowed, std::string_view more) {
  const std::string help = fmt::format("EAIA image (768 bytes){}, '-' for standard input{}",
                                       area_allowed ? " or one area (256 bytes)" : "", more);
  return app.add_option(name, path, help)->type_name(name);
}

CLI::Option *AddEaiaInputs(CLI::App &app, const std::string &name,
                           std::vector<std::string> &paths) {
  return app
      .add_option(name, paths,
                  "EAIA images (768 bytes) or single areas (256 bytes); '-' for standard input")
      ->type_name(name);
}

} // namespace eaia
