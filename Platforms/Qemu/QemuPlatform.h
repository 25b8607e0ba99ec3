// SPDX-License-Identifier: BSD-2-Clause-Patent
// The QEMU platform port: a DXE driver that provides, on stock OVMF under
// QEMU, the three outside services the asset area driver consumes.
//   asset device  the machine's EAIA in a non-volatile variable, made once
//                 from the image QEMU hands in as a fw_cfg file (EaiaVariableDevice)
//   error log     one console line per report, kept for this boot
//                 (Platforms/Shared/ConsoleErrorLog.cpp)
//   settings      0x16D and 0x227 from the machine's own variables, every
//                 other call forwarded to the firmware's service at that GUID
//                 (Platforms/Shared/SettingsOverlay.cpp)
// The rules that need no firmware are in PortRules.h. Each part keeps its
// state in module data of its own file; this header is what they share.
#pragma once

#include "PlatformPort.h"
#include "PortRules.h"
#include "Uefi/UefiTables.h"

// Vendor GUID of the port's non-volatile variables (PortRules.h lists them).
#define QEMU_PLATFORM_VARIABLE_GUID                                                                \
  {                                                                                                \
    0x7a263406, 0x55d0, 0x4f31, {                                                                  \
      0x89, 0x50, 0xf1, 0x7a, 0x11, 0x30, 0xc9, 0xf3                                               \
    }                                                                                              \
  }
extern "C" const EFI_GUID gQemuPlatformVariableGuid;

namespace QemuPlatform {

// What the parts shared with the other ports give and need (PlatformPort.h).
using PlatformPort::ApplySkipChoice;
using PlatformPort::kEaiaFwCfgName;
using PlatformPort::kNoReportHistoryFwCfgName;
using PlatformPort::kSkipChecksFwCfgName;
using PlatformPort::mBootServices;
using PlatformPort::mRuntimeServices;
using PlatformPort::mSystemTable;
using PlatformPort::Say;
using PlatformPort::StartDebugRoute;
using PlatformPort::StartErrorLog;
using PlatformPort::StartManufacturingStation;
using PlatformPort::StartSettings;

// The machine as the port serves it: its EAIA and its two settings.
extern constinit QemuPort::Machine mMachine;

// The machine's variables through the firmware's variable services.
QemuPort::VariableStore MachineVariables();

// EaiaVariableDevice.cpp: judges the machine's variables (and makes a new
// machine from QEMU's image); false, with one console line saying what is
// damaged and how to start over, when the port must publish no asset device.
bool OpenMachine();
// Publishes ASSET_DEVICE_PROTOCOL over the machine opened above.
void StartAssetDevice();

} // namespace QemuPlatform
