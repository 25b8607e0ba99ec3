// SPDX-License-Identifier: BSD-2-Clause-Patent
// The records behind the platform's handle database and events, shared by
// the units that implement Platform (Platform.h lists them).
#pragma once

#include <utility>
#include <vector>

#include "HostFirmware/Platform.h"

namespace hostfw {

struct Platform::HandleRecord {
  EFI_HANDLE Token = nullptr;
  std::vector<std::pair<EFI_GUID, void *>> Protocols;
};

struct Platform::EventRecord {
  EventInfo Info;
  bool QueuedBlocked = false;         // queued while the TPL kept it from running
  const DriverImage *Owner = nullptr; // the image whose code created it, if any
};

} // namespace hostfw
