// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "AssetAreaDxe.h"

#include "AreaLoader.h"
#include "BootContext.h"
#include "DebugReport.h"
#include "IdentityChecks.h"
#include "OutsideServices.h"
#include "PostErrors.h"
#include "RecordLookup.h"
#include "SmbiosOemRecord.h"
#include "WipeEvents.h"

// Only the host build exports symbols; the UEFI image has just its entry point.
#if defined(__ELF__)
#define ASSET_AREA_IMAGE_EXPORT __attribute__((visibility("default")))
#else
#define ASSET_AREA_IMAGE_EXPORT
#endif

namespace {

// The device error of any area is 0187; other load failures have their own entry, if any.
VOID ReportLoadFailure(POST_ERROR_LOG_PROTOCOL *ErrorLog, EFI_STATUS Status,
                       const ERROR_LOG_ENTRY *InvalidEntry) {
  if (!EFI_ERROR(Status)) {
    return;
  }
  if (Status == EFI_DEVICE_ERROR) {
    ReportPostError(ErrorLog, &mErrEaiaAccess);
  } else if (InvalidEntry != nullptr) {
    ReportPostError(ErrorLog, InvalidEntry);
  }
}

} // namespace

EFI_STATUS AssetAreaDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  (VOID) SystemTable;

  // A second copy (a second `load`, or the image in two firmware volumes)
  // must not touch the device: it would publish a second SMBIOS record,
  // report everything twice and wipe the slot twice.
  ASSET_AREA_PROTOCOL *Running = nullptr;
  if (!EFI_ERROR(LocateService(gAssetAreaProtocolGuid, &Running))) {
    DEBUG_REPORT("entry: ASSET_AREA_PROTOCOL is installed already (another copy runs), "
                 "EFI_ALREADY_STARTED");
    return EFI_ALREADY_STARTED;
  }

  EFI_STATUS Status = LocateService(gAssetDeviceProtocolGuid, &mAssetDevice);
  if (EFI_ERROR(Status)) {
    DEBUG_REPORT("entry: no asset device service: ", DEBUG_STATUS(Status), ", nothing done");
    return Status;
  }
  POST_ERROR_LOG_PROTOCOL *ErrorLog = nullptr;
  Status = LocateService(gPostErrorLogProtocolGuid, &ErrorLog);
  if (EFI_ERROR(Status)) {
    DEBUG_REPORT("entry: no error log service: ", DEBUG_STATUS(Status), ", nothing done");
    return Status;
  }

  // Stays 0 unless the identity checks find a valid serial record.
  SetPlatformSetting(SETTING_SERIAL_VALID, 0);

  Status = LoadSerArea();
  DEBUG_REPORT("SER load: ", DEBUG_STATUS(Status));
  ReportLoadFailure(ErrorLog, Status, &mErrSerInvalid);
  Status = LoadUsrArea();
  DEBUG_REPORT("USR load: ", DEBUG_STATUS(Status),
               EFI_ERROR(Status) && Status != EFI_DEVICE_ERROR
                   ? " (not reported: USR has no POST error)"
                   : "");
  ReportLoadFailure(ErrorLog, Status, nullptr);
  if (!ImportConImage()) {
    Status = LoadConArea();
    DEBUG_REPORT("CON load: ", DEBUG_STATUS(Status));
    ReportLoadFailure(ErrorLog, Status, &mErrConInvalid);
  }

  // Its status changes nothing; the DEBUG flavour reports it.
  const EFI_STATUS SmbiosStatus = PublishSmbiosOemRecord();
  DEBUG_REPORT("SMBIOS type 134: ", DEBUG_STATUS(SmbiosStatus));
  (VOID) SmbiosStatus;
  RunIdentityChecks(ErrorLog);

  EFI_HANDLE Handle = nullptr;
  Status = mBootServices->InstallProtocolInterface(&Handle, &gAssetAreaProtocolGuid,
                                                   EFI_NATIVE_INTERFACE, DriverAssetArea());
  DEBUG_REPORT("ASSET_AREA_PROTOCOL install: ", DEBUG_STATUS(Status));
  if (EFI_ERROR(Status)) {
    return Status;
  }

  (VOID) ArmSerWipeEvent();
  (VOID) ArmReadyToBootEvent();
  return EFI_SUCCESS;
}

extern "C" ASSET_AREA_IMAGE_EXPORT EFI_STATUS EFIAPI
AssetAreaDxeImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mSystemTable = SystemTable;
  mBootServices = SystemTable->BootServices;
  return AssetAreaDxeEntry(ImageHandle, SystemTable);
}
