// SPDX-License-Identifier: BSD-2-Clause-Patent
// Runs a shell command for a test and collects what it prints: the outside
// tools the suites check our output with (UEFIExtract, dmidecode, llvm-nm,
// the QEMU Shell script).
#pragma once

#include <string>

namespace eaia_test {

struct CommandResult {
  // The command's exit status; -1 when it could not be started, 128 + the
  // signal when a signal ended it.
  int ExitCode = -1;
  std::string Output;
};

// Standard error goes to the output too, so a failure shows why.
CommandResult RunCommand(const std::string &Command);

} // namespace eaia_test
