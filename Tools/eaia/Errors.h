// SPDX-License-Identifier: BSD-2-Clause-Patent
// Exit statuses of eaia and the one error type that carries them.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace eaia {

enum ExitStatus : int {
  kExitOk = 0,
  kExitUsage = 1,          // bad command line
  kExitInput = 2,          // an input file is missing, unreadable, of the wrong size or malformed
  kExitEntryFailed = 3,    // the boot ran but the driver's entry returned an error status
  kExitBootFailed = 4,     // the boot could not run: the driver image could not be loaded
  kExitOutput = 5,         // an output file could not be written (nothing was left behind)
  kExitExpectation = 6,    // boot --scenario: the boot did not show what the scenario expects
  kExitProblems = 7,       // check: an image has problems; smbios --image: the machine published
                           // something else than the image holds
  kExitDriverDied = 8,     // boot: the driver crashed, ran past the time limit or exhausted the
                           // memory limit (its boot runs apart; the report says where)
  kExitDevice = 9,         // device: the bus or a device could not be read or written (no device,
                           // a busy address, a bus error, a device that stopped answering), or
                           // a byte written reads back otherwise
  kExitTableProblems = 10, // smbios: the SMBIOS table has problems (its entry point checksum,
                           // a structure past its end): what it holds cannot be trusted
};
// diff follows diff(1): 0 the same, 1 different, 2 trouble (any error).
inline constexpr int kExitDiffers = 1;
inline constexpr int kExitDiffTrouble = 2;

// A message that echoes input (a 1 MB argument, a long JSON string) keeps
// its start and its end, where the reason is, and drops the middle.
inline constexpr std::size_t kMaxMessageBytes = 1024;
inline std::string CapMessage(const std::string &message) {
  if (message.size() <= kMaxMessageBytes) {
    return message;
  }
  constexpr std::size_t kHead = 640;
  constexpr std::size_t kTail = 320;
  return message.substr(0, kHead) + " [... " + std::to_string(message.size() - kHead - kTail) +
         " bytes left out ...] " + message.substr(message.size() - kTail);
}

// One line for the user, naming the file and what is wrong with it.
class ToolError : public std::runtime_error {
public:
  ToolError(int exit_status, const std::string &message)
      : std::runtime_error(CapMessage(message)), exit_status_(exit_status) {}
  int ExitStatus() const { return exit_status_; }

private:
  int exit_status_;
};

} // namespace eaia
