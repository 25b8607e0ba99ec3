// Entry of the QEMU platform port. The order matters to the driver: the
// settings overlay goes in first, because the driver's dependency on the
// settings GUID is already met by the firmware's own service; the asset
// device goes in last, because it is what the driver cannot start without.
#include "QemuPlatform.h"

namespace QemuPlatform {

constinit EFI_SYSTEM_TABLE *mSystemTable = nullptr;
constinit EFI_BOOT_SERVICES *mBootServices = nullptr;
constinit EFI_RUNTIME_SERVICES *mRuntimeServices = nullptr;

bool ReadPortVariable(const CHAR16 *Name, VOID *Data, UINTN Size) {
  UINTN Read = Size;
  UINT32 Attributes = 0;
  const EFI_STATUS Status =
      mRuntimeServices->GetVariable(Name, &gQemuPlatformVariableGuid, &Attributes, &Read, Data);
  return !EFI_ERROR(Status) && Read == Size;
}

EFI_STATUS WritePortVariable(const CHAR16 *Name, const VOID *Data, UINTN Size) {
  return mRuntimeServices->SetVariable(Name, &gQemuPlatformVariableGuid, kVariableAttributes, Size,
                                       Data);
}

namespace {

EFI_STATUS EFIAPI GetState(QEMU_PLATFORM_PORT_PROTOCOL *, QEMU_PLATFORM_STATE *State) {
  if (State == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *State = {};
  State->DeviceState = AssetDeviceState();
  State->ReportCount = ReportCount();
  State->ReportsKept = ReportsKept();
  State->DeviceWrites = AssetDeviceWrites();
  State->SettingsService = PortSettingsService();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetReport(QEMU_PLATFORM_PORT_PROTOCOL *, UINTN Index,
                            QEMU_PLATFORM_REPORT *Report) {
  const QEMU_PLATFORM_REPORT *Kept = KeptReport(Index);
  if (Report == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Kept == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Report = *Kept;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetFirmwareSetting(QEMU_PLATFORM_PORT_PROTOCOL *, UINT32 Id, UINT8 *Value) {
  if (Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return FirmwareSetting(Id, Value);
}

constinit QEMU_PLATFORM_PORT_PROTOCOL mPort = {QEMU_PLATFORM_PORT_REVISION, GetState, GetReport,
                                               GetFirmwareSetting};

} // namespace
} // namespace QemuPlatform

using namespace QemuPlatform;

// Returns EFI_SUCCESS whenever anything was installed: an error status would
// make the firmware unload the image under the tables it handed out.
extern "C" EFI_STATUS EFIAPI QemuPlatformEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  mSystemTable = SystemTable;
  mBootServices = SystemTable->BootServices;
  mRuntimeServices = SystemTable->RuntimeServices;

  EFI_HANDLE Handle = nullptr;
  const EFI_STATUS Status = mBootServices->InstallProtocolInterface(
      &Handle, &gQemuPlatformPortProtocolGuid, EFI_NATIVE_INTERFACE, &mPort);
  if (EFI_ERROR(Status)) {
    Say().Text("cannot install the port's own protocol (").Status(Status).Text("): not started");
    return Status;
  }

  const EFI_STATUS SettingsStatus = StartSettings();
  const EFI_STATUS LogStatus = StartErrorLog();
  if (EFI_ERROR(SettingsStatus)) {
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
