// SPDX-License-Identifier: BSD-2-Clause-Patent
// eaia: make, inspect and boot EAIA images. The logic lives in EaiaToolLib.
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Cli.h"
#include "Version.h"

int main(int argc, char **argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return eaia::RunEaia(args, std::cout, std::cerr, eaia::ToolPathsOfThisExecutable(),
                       ::isatty(STDOUT_FILENO) == 1);
}
