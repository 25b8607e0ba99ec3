// SPDX-License-Identifier: BSD-2-Clause-Patent
// The two images of the driver that every whole-boot suite runs: the host
// build (a shared object) and the shipped PE32+ image. The including target
// defines ASSET_AREA_DXE_SO and ASSET_AREA_DXE_EFI and links HostFirmware.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "HostFirmware/HostFirmware.h"

namespace eaia_test {

struct DriverBuild {
  const char *Name;
  const char *Path;
  bool Pe;
};

inline const DriverBuild kDriverBuilds[] = {{"HostBuild", ASSET_AREA_DXE_SO, false},
                                            {"ShippedEfi", ASSET_AREA_DXE_EFI, true}};

#if defined(ASSET_AREA_DXE_DEBUG_SO) && defined(ASSET_AREA_DXE_DEBUG_EFI)
// The DEBUG flavour's two images (ASSET_AREA_DEBUG_REPORTS), for the suites
// of its reports.
inline const DriverBuild kDebugDriverBuilds[] = {{"DebugHostBuild", ASSET_AREA_DXE_DEBUG_SO, false},
                                                 {"DebugEfi", ASSET_AREA_DXE_DEBUG_EFI, true}};
#endif

inline void PrintTo(const DriverBuild &Build, std::ostream *Out) {
  *Out << Build.Name;
}

// A copy of the driver with its start state, for every boot: each image is
// loaded once per process (suites boot it thousands of times) and its module
// data written back before each boot (hostfw::ImagePool).
inline std::unique_ptr<hostfw::DriverImage> LoadDriver(const DriverBuild &Build) {
  static hostfw::ImagePool Pool;
  return Pool.Take(Build.Path);
}

} // namespace eaia_test
