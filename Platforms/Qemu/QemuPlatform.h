// SPDX-License-Identifier: BSD-2-Clause-Patent
// The QEMU platform port: a DXE driver that provides, on stock OVMF under
// QEMU, the three outside services the asset area driver consumes.
//   asset device  the machine's EAIA in a non-volatile variable, made once
//                 from the image QEMU hands in as a fw_cfg file (EaiaVariableDevice)
//   error log     one console line per report, kept for this boot (ConsoleErrorLog)
//   settings      0x16D and 0x227 from the machine's own variables, every
//                 other call forwarded to the firmware's service at that GUID
//                 (SettingsOverlay)
// The rules that need no firmware are in PortRules.h. Each part keeps its
// state in module data of its own file; this header is what they share.
#pragma once

#include "ConsoleLine.h"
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

// Set by the entry point before any part runs.
extern constinit EFI_SYSTEM_TABLE *mSystemTable;
extern constinit EFI_BOOT_SERVICES *mBootServices;
extern constinit EFI_RUNTIME_SERVICES *mRuntimeServices;
// The machine as the port serves it: its EAIA and its two settings.
extern constinit QemuPort::Machine mMachine;

// A console line that says it comes from the port.
inline FirmwareSupport::ConsoleLine Say() {
  return FirmwareSupport::ConsoleLine(mSystemTable->ConOut, "AssetAreaQemuPlatform: ");
}

// fw_cfg names the port reads (qemu-system-x86_64 -fw_cfg name=...,file=... or string=...).
inline constexpr char kEaiaFwCfgName[] = "opt/asset-area/eaia.bin";
inline constexpr char kSkipChecksFwCfgName[] = "opt/asset-area/skip-identity-checks";
// The stand-in for the manufacturing station (ManufacturingStation.cpp):
// present, each makes the port signal the wipe event group once.
inline constexpr char kEndOfManufacturingFwCfgName[] = "opt/asset-area/end-of-manufacturing";
inline constexpr char kWipeAtExitBootServicesFwCfgName[] =
    "opt/asset-area/wipe-at-exit-boot-services";
// Present, the error log keeps no report history: the machine then shows what
// a platform without one shows (ConsoleErrorLog.cpp).
inline constexpr char kNoReportHistoryFwCfgName[] = "opt/asset-area/no-report-history";

// The machine's variables through the firmware's variable services.
QemuPort::VariableStore MachineVariables();

// EaiaVariableDevice.cpp: judges the machine's variables (and makes a new
// machine from QEMU's image); false, with one console line saying what is
// damaged and how to start over, when the port must publish no asset device.
bool OpenMachine();
// Publishes ASSET_DEVICE_PROTOCOL over the machine opened above.
void StartAssetDevice();
UINT64 AssetDeviceWrites();

// ConsoleErrorLog.cpp: publishes POST_ERROR_LOG_PROTOCOL and, unless QEMU hands
// in kNoReportHistoryFwCfgName, the report history.
EFI_STATUS StartErrorLog();

// ManufacturingStation.cpp: arms the wipe signals the fw_cfg files above ask for.
void StartManufacturingStation();

// SettingsOverlay.cpp: applies QEMU's skip choice to the machine, then
// takes over the settings GUID. A failure means the port could not make
// sure the driver's writes of 0x227 stay away from the firmware's own
// setting; the entry then publishes no asset device.
void ApplySkipChoice();
EFI_STATUS StartSettings();

} // namespace QemuPlatform
