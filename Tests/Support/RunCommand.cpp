// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "RunCommand.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>

namespace eaia_test {

// Runs the command through popen's shell, gathers its output until the pipe closes, then turns the
// wait status into one exit code.
CommandResult RunCommand(const std::string &Command) {
  CommandResult Result;
  FILE *Pipe = popen((Command + " 2>&1").c_str(), "r");
  if (Pipe == nullptr) {
    Result.Output = "could not run " + Command;
    return Result;
  }
  std::array<char, 4096> Buffer{};
  std::size_t Count = 0;
  // Reading to the end before pclose keeps a talkative command from blocking on a full pipe.
  while ((Count = std::fread(Buffer.data(), 1, Buffer.size(), Pipe)) != 0) {
    Result.Output.append(Buffer.data(), Count);
  }
  const int Status = pclose(Pipe);
  if (Status == -1) {
    Result.ExitCode = -1;
  } else if (WIFEXITED(Status)) {
    Result.ExitCode = WEXITSTATUS(Status);
  } else {
    // Signal 9, for example, gives 137.
    Result.ExitCode = 128 + (WIFSIGNALED(Status) ? WTERMSIG(Status) : 0);
  }
  return Result;
}

} // namespace eaia_test
