// SPDX-License-Identifier: BSD-2-Clause-Patent
// The eaia command line: parsing and dispatch to the commands of Commands.h.
// main() only forwards to RunEaia.
#pragma once

#include <ostream>
#include <string>
#include <vector>

// The parser's types for the headers that name them (Commands.h,
// BootOptions.h); CLI11 itself only where options are defined and parsed
// (the .cpp files).
namespace CLI {
class App;
class Option;
} // namespace CLI

namespace eaia {

// Paths compiled into the tool by its CMake target; tests may override them.
struct ToolPaths {
  std::string samples_dir;
  std::string driver_efi;
  std::string driver_host;
};
ToolPaths DefaultToolPaths();

// Runs one command. `args` excludes the program name. Returns the exit
// status (see ExitStatus in Errors.h); messages go to `err`, results to `out`.
// `out` is flushed and checked: a write error is a message and kExitOutput.
// `out_is_terminal`: `out` is a terminal, which never gets image bytes.
int RunEaia(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
            const ToolPaths &paths = DefaultToolPaths(), bool out_is_terminal = false);

} // namespace eaia
