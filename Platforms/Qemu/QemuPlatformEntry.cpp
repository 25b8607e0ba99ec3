// SPDX-License-Identifier: BSD-2-Clause-Patent
// Entry of the QEMU platform port. The order matters to the driver: the
// machine is judged first (a damaged one gets no asset device); the settings
// overlay goes in before the asset device, because the driver's dependency
// on the settings GUID is already met by the firmware's own service; the
// asset device goes in last, because it is what the driver cannot start
// without.
#include "Protocol/AssetDevice.h"
#include "Protocol/PostErrorLog.h"
#include "QemuPlatform.h"

namespace PlatformPort {

constinit EFI_SYSTEM_TABLE *mSystemTable = nullptr;
constinit EFI_BOOT_SERVICES *mBootServices = nullptr;
constinit EFI_RUNTIME_SERVICES *mRuntimeServices = nullptr;
constinit const char kConsolePrefix[] = "AssetAreaQemuPlatform: ";

// The two settings live in the machine, beside its EAIA, and in its variables.
OwnSettings HeldSettings() {
  return {&QemuPlatform::mMachine.Skip, &QemuPlatform::mMachine.SerialValid};
}

PortVariables::VariableStore SettingVariables() {
  return QemuPlatform::MachineVariables();
}

} // namespace PlatformPort

namespace QemuPlatform {

constinit QemuPort::Machine mMachine = {};

namespace {

EFI_STATUS GetMachineVariable(VOID *, const CHAR16 *Name, UINT32 *Attributes, UINTN *Size,
                              VOID *Data) {
  return mRuntimeServices->GetVariable(Name, &gQemuPlatformVariableGuid, Attributes, Size, Data);
}

EFI_STATUS SetMachineVariable(VOID *, const CHAR16 *Name, UINT32 Attributes, UINTN Size,
                              const VOID *Data) {
  return mRuntimeServices->SetVariable(Name, &gQemuPlatformVariableGuid, Attributes, Size, Data);
}

// Another copy of a port runs when the services it would publish exist.
bool PortRunning() {
  VOID *Interface = nullptr;
  return !EFI_ERROR(
             mBootServices->LocateProtocol(&gAssetDeviceProtocolGuid, nullptr, &Interface)) ||
         !EFI_ERROR(mBootServices->LocateProtocol(&gPostErrorLogProtocolGuid, nullptr, &Interface));
}

} // namespace

QemuPort::VariableStore MachineVariables() {
  return {nullptr, GetMachineVariable, SetMachineVariable};
}

} // namespace QemuPlatform

using namespace QemuPlatform;

// Returns EFI_SUCCESS whenever anything was installed: an error status would
// make the firmware unload the image under the tables it handed out.
extern "C" EFI_STATUS EFIAPI QemuPlatformEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  mSystemTable = SystemTable;
  mBootServices = SystemTable->BootServices;
  mRuntimeServices = SystemTable->RuntimeServices;

  if (PortRunning()) {
    Say().Text("an asset device or an error log is already installed (a port runs): not started "
               "again (EFI_ALREADY_STARTED)");
    return EFI_ALREADY_STARTED;
  }

  // Before the asset device, which the driver waits for.
  StartDebugRoute();
  const bool MachineUsable = OpenMachine();
  if (MachineUsable) {
    ApplySkipChoice();
  }
  const EFI_STATUS SettingsStatus = StartSettings();
  const EFI_STATUS LogStatus = StartErrorLog();
  if (!MachineUsable) {
    // OpenMachine said why.
  } else if (EFI_ERROR(SettingsStatus)) {
    Say().Text("no asset device: the driver must not start while its writes of 0x227 could "
               "reach the firmware's own setting");
  } else if (EFI_ERROR(LogStatus)) {
    Say()
        .Text("no asset device: the error log could not be published (")
        .Status(LogStatus)
        .Text(")");
  } else {
    StartAssetDevice();
  }
  StartManufacturingStation();
  return EFI_SUCCESS;
}
