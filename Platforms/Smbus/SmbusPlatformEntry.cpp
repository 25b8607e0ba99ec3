// SPDX-License-Identifier: BSD-2-Clause-Patent
// Entry of the SMBus platform port. The order matters to the driver, as in
// the QEMU port: the settings are read from the port's variables first (a
// damaged one gets no asset device), the settings overlay goes in before
// the asset device, because the driver's dependency on the settings GUID is
// already met by the firmware's own service; the asset device goes in
// last, because it is what the driver cannot start without.
#include "Protocol/AssetDevice.h"
#include "Protocol/PostErrorLog.h"
#include "SmbusPlatform.h"

namespace PlatformPort {

constinit EFI_SYSTEM_TABLE *mSystemTable = nullptr;
constinit EFI_BOOT_SERVICES *mBootServices = nullptr;
constinit EFI_RUNTIME_SERVICES *mRuntimeServices = nullptr;
constinit const char kConsolePrefix[] = "AssetAreaSmbusPlatform: ";

namespace {

constinit UINT8 mSkip = 0;
constinit UINT8 mSerialValid = 0;

EFI_STATUS GetPortVariable(VOID *, const CHAR16 *Name, UINT32 *Attributes, UINTN *Size,
                           VOID *Data) {
  return mRuntimeServices->GetVariable(Name, &gSmbusPlatformVariableGuid, Attributes, Size, Data);
}

EFI_STATUS SetPortVariable(VOID *, const CHAR16 *Name, UINT32 Attributes, UINTN Size,
                           const VOID *Data) {
  return mRuntimeServices->SetVariable(Name, &gSmbusPlatformVariableGuid, Attributes, Size, Data);
}

} // namespace

OwnSettings HeldSettings() {
  return {&mSkip, &mSerialValid};
}

PortVariables::VariableStore SettingVariables() {
  return {nullptr, GetPortVariable, SetPortVariable};
}

} // namespace PlatformPort

namespace SmbusPlatform {
namespace {

// Another copy of a port runs when the services it would publish exist.
bool PortRunning() {
  VOID *Interface = nullptr;
  return !EFI_ERROR(
             mBootServices->LocateProtocol(&gAssetDeviceProtocolGuid, nullptr, &Interface)) ||
         !EFI_ERROR(mBootServices->LocateProtocol(&gPostErrorLogProtocolGuid, nullptr, &Interface));
}

// The two settings from the port's variables; false, with a line, when one
// is damaged: the driver must not start on a setting nobody can trust.
bool OpenSettings() {
  const PlatformPort::OwnSettings Held = PlatformPort::HeldSettings();
  const CHAR16 *const Names[] = {PortVariables::kSkipVariable, PortVariables::kSerialValidVariable};
  UINT8 *const Values[] = {Held.Skip, Held.SerialValid};
  for (UINTN Index = 0; Index < 2; ++Index) {
    const PortVariables::VariableCheck Check =
        PortVariables::CheckSetting(PlatformPort::SettingVariables(), Names[Index], *Values[Index]);
    if (PortVariables::IsDamage(Check)) {
      Say()
          .Text("the setting variable ")
          .Text16(Check.Name, 32)
          .Text(" is damaged (")
          .Status(Check.Status)
          .Text(", ")
          .Dec(Check.Size)
          .Text(" bytes, attributes 0x")
          .Hex(Check.Attributes, 1)
          .Text("): no asset device. Delete it to start over (Shell: dmpstore -d -guid "
                "FC622FC0-E589-4EB8-937E-1F383F283701)");
      return false;
    }
  }
  return true;
}

} // namespace
} // namespace SmbusPlatform

using namespace SmbusPlatform;

// Returns EFI_SUCCESS whenever anything was installed: an error status would
// make the firmware unload the image under the tables it handed out.
extern "C" EFI_STATUS EFIAPI SmbusPlatformEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  PlatformPort::mSystemTable = SystemTable;
  PlatformPort::mBootServices = SystemTable->BootServices;
  PlatformPort::mRuntimeServices = SystemTable->RuntimeServices;

  if (PortRunning()) {
    Say().Text("an asset device or an error log is already installed (a port runs): not started "
               "again (EFI_ALREADY_STARTED)");
    return EFI_ALREADY_STARTED;
  }

  // Before the asset device, which the driver waits for.
  PlatformPort::StartDebugRoute();
  const bool SettingsUsable = OpenSettings();
  if (SettingsUsable) {
    PlatformPort::ApplySkipChoice();
  }
  const EFI_STATUS SettingsStatus = PlatformPort::StartSettings();
  const EFI_STATUS LogStatus = PlatformPort::StartErrorLog();
  if (!SettingsUsable) {
    // OpenSettings said why.
  } else if (EFI_ERROR(SettingsStatus)) {
    Say().Text("no asset device: the driver must not start while its writes of 0x227 could "
               "reach the firmware's own setting");
  } else if (EFI_ERROR(LogStatus)) {
    Say()
        .Text("no asset device: the error log could not be published (")
        .Status(LogStatus)
        .Text(")");
  } else if (OpenBus()) {
    StartAssetDevice();
  }
  PlatformPort::StartManufacturingStation();
  return EFI_SUCCESS;
}
