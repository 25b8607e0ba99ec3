// SPDX-License-Identifier: BSD-2-Clause-Patent
// Device accesses of a host firmware trace in the model's terms, so a boot
// can be compared with Model/'s prediction access by access. For targets
// that link HostFirmware.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "HostFirmware/Trace.h"
#include "Model/Load.h"

namespace eaia_test {

inline eaia_model::DeviceAccess ToModel(const hostfw::DeviceAccess &A) {
  return {A.Kind == hostfw::AccessKind::Read ? eaia_model::AccessKind::Read
                                             : eaia_model::AccessKind::Write,
          A.Area, A.Offset, A.Value, EFI_ERROR(A.Status)};
}

inline std::vector<eaia_model::DeviceAccess> ToModel(std::span<const hostfw::DeviceAccess> All) {
  std::vector<eaia_model::DeviceAccess> Out;
  Out.reserve(All.size());
  for (const hostfw::DeviceAccess &A : All) {
    Out.push_back(ToModel(A));
  }
  return Out;
}

// The first access that failed, as the model names a load's one fault.
inline std::optional<eaia_model::AccessFault>
FailedAccess(std::span<const hostfw::DeviceAccess> All) {
  for (const hostfw::DeviceAccess &A : All) {
    if (EFI_ERROR(A.Status)) {
      return eaia_model::AccessFault{ToModel(A).kind, A.Offset};
    }
  }
  return std::nullopt;
}

} // namespace eaia_test
