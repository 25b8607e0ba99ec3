// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform and the signals of one whole-boot fuzzer input (BootInput.h):
// what the harness boots, what Fuzz/BootScenario.cpp writes as an eaia
// scenario and what the equivalence test holds the two to.
#pragma once

#include <vector>

#include "BootInput.h"
#include "HostFirmware/PlatformSetup.h"

namespace fuzz {

// The input's platform (its areas as they are, after PrepareAreas).
hostfw::PlatformSetup BootPlatformSetup(const BootInput &B);

// The event groups signalled after the entry, in order: the wipe signals
// before ReadyToBoot, ReadyToBoot once or twice, the wipe signals after it.
enum class BootSignal { WipeBefore, ReadyToBoot, WipeAfter };
std::vector<BootSignal> BootSignals(const BootInput &B);

} // namespace fuzz
