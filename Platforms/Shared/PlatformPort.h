// SPDX-License-Identifier: BSD-2-Clause-Patent
// The parts every platform port of ours shares (Platforms/Shared): the
// console error log (ConsoleErrorLog.cpp) and the settings overlay
// (SettingsOverlay.cpp), with the rules of the port's own variables
// (PortVariables.h). A port compiles them into its image
// (ASSET_AREA_PORT_SHARED_SOURCES) and defines what this header marks
// "the port's".
#pragma once

#include "ConsoleLine.h"
#include "PortVariables.h"
#include "Uefi/UefiTables.h"

namespace PlatformPort {

// The port's: set by its entry point before any part runs.
extern constinit EFI_SYSTEM_TABLE *mSystemTable;
extern constinit EFI_BOOT_SERVICES *mBootServices;
extern constinit EFI_RUNTIME_SERVICES *mRuntimeServices;

// The port's: the image name that starts each of its console lines
// ("AssetAreaQemuPlatform: ").
extern const char kConsolePrefix[];

// A console line that says it comes from the port.
inline FirmwareSupport::ConsoleLine Say() {
  return FirmwareSupport::ConsoleLine(mSystemTable->ConOut, kConsolePrefix);
}

// fw_cfg names every port reads (qemu-system-x86_64 -fw_cfg name=...,file=... or string=...).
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

// The port's: the driver's two settings as the port holds them, read from
// its variables at start, and the variables of its vendor GUID that keep
// them (PortVariables::kSkipVariable, kSerialValidVariable).
struct OwnSettings {
  UINT8 *Skip;        // 0x16D
  UINT8 *SerialValid; // 0x227
};
OwnSettings HeldSettings();
PortVariables::VariableStore SettingVariables();

// The port's: the EAIA writes its asset device acknowledged so far.
UINT64 AssetDeviceWrites();

// ConsoleErrorLog.cpp: publishes POST_ERROR_LOG_PROTOCOL and, unless QEMU hands
// in kNoReportHistoryFwCfgName, the report history.
EFI_STATUS StartErrorLog();

// SettingsOverlay.cpp: applies QEMU's skip choice to the machine, then
// takes over the settings GUID. A failure means the port could not make
// sure the driver's writes of 0x227 stay away from the firmware's own
// setting; the port then publishes no asset device.
void ApplySkipChoice();
EFI_STATUS StartSettings();

// DebugRoute.cpp: shows the DEBUG driver's debug status codes on the
// console (a handler registered with the firmware's status code router).
void StartDebugRoute();

// ManufacturingStation.cpp: arms the wipe signals the fw_cfg files above ask for.
void StartManufacturingStation();

} // namespace PlatformPort
