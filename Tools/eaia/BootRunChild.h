// SPDX-License-Identifier: BSD-2-Clause-Patent
// A boot run apart from the tool: the driver is untrusted code, so each boot
// runs in a child process with a time and a memory limit. The child sends
// the BootResult back through a pipe; a driver that crashes, loops or
// exhausts memory ends the child, never the tool, and becomes a report
// ("the driver died with SIGSEGV at its offset 0x..., after these calls")
// and the exit status kExitDriverDied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Boot.h"
#include "Errors.h"

namespace hostfw {
class Platform;
class DriverImage;
} // namespace hostfw

namespace eaia {

struct BootLimits {
  double seconds = 10;                     // wall-clock time of the boot and its actions
  std::uint64_t memory_bytes = 1ULL << 30; // address space the boot may add to the tool's
};
inline constexpr double kMaxBootSeconds = 3600;
inline constexpr std::uint64_t kMaxBootMemoryMiB = 64 * 1024;

// Why a boot run apart did not finish: what the report says, field by field
// (the "death" of the boot's JSON document, docs/eaia-json.md).
struct BootDeath {
  enum class Reason {
    Crash,         // a fatal signal
    TimeLimit,     // stopped by the time limit (or killed when it did not stop)
    MemoryLimit,   // the memory limit ran out
    Ended,         // the boot's process ended before it reported
    ResultDamaged, // it reported, but the result could not be read
    NotLoaded,     // the driver image could not be loaded: nothing ran (exit 4)
  };
  Reason reason = Reason::Crash;
  std::optional<std::string> signal;             // "SIGSEGV"
  std::optional<std::uint64_t> image_offset;     // the instruction, inside the driver image
  std::optional<std::uint64_t> address;          // the instruction, outside the image
  std::optional<std::string> host_function;      // ... in this function of the host firmware
  std::optional<std::uint64_t> fault_address;    // SIGSEGV, SIGBUS: the address accessed
  bool killed = false;                           // the time limit: killed, not stopped
  std::optional<int> exit_status;                // Ended: the process's exit status
  std::optional<std::vector<std::string>> calls; // the driver's last calls; null: not collected
  std::size_t calls_total = 0;
  double time_limit_s = 0;
  std::uint64_t memory_limit_mib = 0;
  std::string report; // the whole report, as the error line says it
};
const char *BootDeathReasonName(BootDeath::Reason reason); // "crash", "time-limit", ...

// Thrown by RunBootApart when the boot did not finish; exit status kExitDriverDied.
class BootDiedError : public ToolError {
public:
  explicit BootDiedError(BootDeath death)
      : ToolError(kExitDriverDied, death.report), death_(std::move(death)) {}
  const BootDeath &Death() const { return death_; }

private:
  BootDeath death_;
};

// Runs RunBoot in a child process under the limits and returns its result.
// Throws the child's ToolError as it was (a driver that cannot be loaded:
// kExitBootFailed), and BootDiedError when the child did not finish: a
// fatal signal, the time limit, the memory limit.
BootResult RunBootApart(const BootRequest &request, const BootLimits &limits);

// The JSON document of a boot that did not finish: its inputs and why
// ("finished": false; docs/eaia-json.md).
Json UnfinishedBootDocument(const BootRequest &request, const BootDeath &death);

// RunBoot, telling `starting` of the platform and the driver image just
// before the image's entry is called.
using BootStarting = std::function<void(const hostfw::Platform &, const hostfw::DriverImage &)>;
BootResult RunBootWatched(const BootRequest &request, const BootStarting &starting);

} // namespace eaia
