// The QEMU platform port: a DXE driver that provides, on stock OVMF under
// QEMU, the three outside services the asset area driver consumes.
//   asset device  the EAIA QEMU hands in as a fw_cfg file, kept in a
//                 non-volatile variable of the machine (EaiaVariableDevice)
//   error log     one console line per report, kept for this boot (ConsoleErrorLog)
//   settings      0x16D and 0x227 from the port's own variables, every other
//                 call forwarded to the firmware's service at that GUID
//                 (SettingsOverlay)
// Each part keeps its state in module data of its own file; this header is
// what they share: the firmware's tables and the console.
#pragma once

#include "ConsoleLine.h"
#include "QemuPlatformPort.h"
#include "Uefi/UefiTables.h"

namespace QemuPlatform {

// Set by the entry point before any part runs.
extern constinit EFI_SYSTEM_TABLE *mSystemTable;
extern constinit EFI_BOOT_SERVICES *mBootServices;
extern constinit EFI_RUNTIME_SERVICES *mRuntimeServices;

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

// Attributes of the port's variables: kept across power cycles, reachable
// during boot services only (the EAIA is not the operating system's business).
inline constexpr UINT32 kVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// Reads variable Name of the port's vendor GUID; true only when it exists
// and holds exactly Size bytes.
bool ReadPortVariable(const CHAR16 *Name, VOID *Data, UINTN Size);
EFI_STATUS WritePortVariable(const CHAR16 *Name, const VOID *Data, UINTN Size);

// EaiaVariableDevice.cpp: publishes ASSET_DEVICE_PROTOCOL when QEMU handed
// in a usable image; says on the console what it did either way.
void StartAssetDevice();
QEMU_PLATFORM_DEVICE_STATE AssetDeviceState();
UINT64 AssetDeviceWrites();

// ConsoleErrorLog.cpp: publishes POST_ERROR_LOG_PROTOCOL.
EFI_STATUS StartErrorLog();
UINT32 ReportCount();
UINT32 ReportsKept();
const QEMU_PLATFORM_REPORT *KeptReport(UINTN Index);

// ManufacturingStation.cpp: arms the wipe signals the fw_cfg files above ask for.
void StartManufacturingStation();

// SettingsOverlay.cpp: takes over the settings GUID. A failure means the
// port could not make sure the driver's writes of 0x227 stay away from the
// firmware's own setting; the entry then publishes no asset device.
EFI_STATUS StartSettings();
// The firmware's own value of Id through its own service; EFI_NOT_FOUND
// when there was none.
EFI_STATUS FirmwareSetting(UINT32 Id, UINT8 *Value);
// The port's table at the settings GUID once installed, else null.
const VOID *PortSettingsService();

} // namespace QemuPlatform
