// A boot run apart from the tool: the driver is untrusted code, so each boot
// runs in a child process with a time and a memory limit. The child sends
// the BootResult back through a pipe; a driver that crashes, loops or
// exhausts memory ends the child, never the tool, and becomes a report
// ("the driver died with SIGSEGV at its offset 0x..., after these calls")
// and the exit status kExitDriverDied.
#pragma once

#include <cstdint>
#include <functional>

#include "Boot.h"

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

// Runs RunBoot in a child process under the limits and returns its result.
// Throws the child's ToolError as it was (a driver that cannot be loaded:
// kExitBootFailed), and ToolError(kExitDriverDied, report) when the child
// did not finish: a fatal signal, the time limit, the memory limit.
BootResult RunBootApart(const BootRequest &request, const BootLimits &limits);

// RunBoot, telling `starting` of the platform and the driver image just
// before the image's entry is called.
using BootStarting = std::function<void(const hostfw::Platform &, const hostfw::DriverImage &)>;
BootResult RunBootWatched(const BootRequest &request, const BootStarting &starting);

} // namespace eaia
