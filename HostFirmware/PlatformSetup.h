// SPDX-License-Identifier: BSD-2-Clause-Patent
// What a boot's platform is before the driver starts: the EAIA behind the
// device and its faults, the settings, the services present, the firmware's
// tables, its failures and the CON image HOB. The tool's boots
// (Tools/eaia/BootRun.cpp) and the whole-boot fuzzer (Fuzz/BootPlatform.cpp)
// each describe their boot so and apply it the same way.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "HostFirmware/AssetDevice.h"
#include "Uefi/UefiTables.h"

namespace hostfw {

class Platform;

struct PlatformSetup {
  std::array<std::array<UINT8, 256>, 3> Areas{}; // SER, USR, CON
  FaultPlan Faults;
  std::map<UINT32, UINT8> Settings; // before the boot; an id left out is not there
  bool AssetDevice = true;
  bool PostErrorLog = true;
  bool PlatformSettings = true;
  bool Smbios = true;
  bool SmbiosAddFails = false;                // with EFI_OUT_OF_RESOURCES
  bool InstallFails = false;                  // ASSET_AREA_PROTOCOL's install, EFI_OUT_OF_RESOURCES
  std::vector<std::uint64_t> FailAllocations; // AllocatePool call numbers, 1-based
  bool FailAllAllocations = false;
  UINT32 Revision = EFI_2_70_SYSTEM_TABLE_REVISION;
  bool ShortBootServicesTable = false;           // HeaderSize ends before CreateEventEx
  std::optional<std::vector<UINT8>> ConImageHob; // in HobList::WithConImage's list
};

void ApplySetup(Platform &P, const PlatformSetup &Setup);

} // namespace hostfw
