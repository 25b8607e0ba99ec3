// SPDX-License-Identifier: BSD-2-Clause-Patent
// The two images of the driver that every whole-boot suite runs: the host
// build (a shared object) and the shipped PE32+ image. The including target
// defines ASSET_AREA_DXE_SO and ASSET_AREA_DXE_EFI and links HostFirmware.
#pragma once

#include <memory>
#include <ostream>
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

inline void PrintTo(const DriverBuild &Build, std::ostream *Out) {
  *Out << Build.Name;
}

// A fresh copy of the driver with its start state, for every boot; the PE
// file is read once per process (suites boot it thousands of times).
inline std::unique_ptr<hostfw::DriverImage> LoadDriver(const DriverBuild &Build) {
  if (Build.Pe) {
    static const std::vector<UINT8> File = hostfw::ReadImageFile(Build.Path);
    return std::make_unique<hostfw::PeImage>(File, Build.Path);
  }
  return std::make_unique<hostfw::SharedObjectImage>(Build.Path);
}

} // namespace eaia_test
