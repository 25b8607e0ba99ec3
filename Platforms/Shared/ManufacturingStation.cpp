// SPDX-License-Identifier: BSD-2-Clause-Patent
// Our ports' stand-in for the manufacturing station's signal. On a
// production line the station's own firmware component signals the wipe
// event group when the machine leaves manufacturing; under QEMU a fw_cfg
// file asks the port to do it:
//   opt/asset-area/end-of-manufacturing        one signal at EndOfDxe, before ReadyToBoot:
//                                              the driver wipes the SER 0xCC slot
//   opt/asset-area/wipe-at-exit-boot-services  one more signal at ExitBootServices, after
//                                              ReadyToBoot: the driver's teardown must let it
//                                              reach nothing
// Each signal is followed by one console line with the number of EAIA
// writes the port acknowledged while the group was signalled.
#include "FwCfg.h"
#include "Guid/EventGroups.h"
#include "PlatformPort.h"

namespace PlatformPort {
namespace {

// PI specification, volume 2, "DXE Foundation" event groups: the end of the
// DXE phase, signalled by the boot manager once every driver of the
// firmware volumes has been dispatched and before ReadyToBoot.
constexpr EFI_GUID kEndOfDxeEventGroupGuid = {
    0x02ce967a, 0xdd7e, 0x4ffc, {0x9e, 0xe7, 0x81, 0x0c, 0xf0, 0x47, 0x08, 0x80}};
// PI specification, volume 4: installed right after EndOfDxe. Present when
// the port starts means EndOfDxe has passed (the port was loaded late, from
// the Shell), so that signal would never come.
constexpr EFI_GUID kDxeSmmReadyToLockProtocolGuid = {
    0x60ff8964, 0xe906, 0x41d0, {0xaf, 0xed, 0xf2, 0x41, 0xe9, 0x74, 0xe0, 0x8e}};

// Our own member of the wipe group, made at start: an ExitBootServices
// notification must not allocate, so it cannot create the event it signals.
constinit EFI_EVENT mWipeGroupMember = nullptr;
constinit EFI_EVENT mEndOfDxeEvent = nullptr;
constinit EFI_EVENT mExitBootServicesEvent = nullptr;

VOID EFIAPI IgnoreSignal(EFI_EVENT, VOID *) {}

bool HasFwCfgFile(const char *Name) {
  FirmwareSupport::FwCfgFile File = {};
  return !EFI_ERROR(FirmwareSupport::FindFwCfgFile(Name, &File));
}

void SignalWipeGroup(const char *When) {
  const UINT64 Before = AssetDeviceWrites();
  const EFI_STATUS Status = mBootServices->SignalEvent(mWipeGroupMember);
  Say()
      .Text(When)
      .Text(": signalled the wipe event group (")
      .Status(Status)
      .Text("): ")
      .Dec(AssetDeviceWrites() - Before)
      .Text(" EAIA writes");
}

VOID EFIAPI SignalAtEndOfDxe(EFI_EVENT Event, VOID *) {
  mBootServices->CloseEvent(Event);
  SignalWipeGroup("end of manufacturing at EndOfDxe");
}

VOID EFIAPI SignalAtExitBootServices(EFI_EVENT, VOID *) {
  SignalWipeGroup("wipe request at ExitBootServices, after ReadyToBoot");
}

} // namespace

void StartManufacturingStation() {
  const bool EndOfManufacturing = HasFwCfgFile(kEndOfManufacturingFwCfgName);
  const bool AtExitBootServices = HasFwCfgFile(kWipeAtExitBootServicesFwCfgName);
  if (!EndOfManufacturing && !AtExitBootServices) {
    return;
  }
  EFI_STATUS Status =
      mBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreSignal, nullptr,
                                   &gSerWipeEventGroupGuid, &mWipeGroupMember);
  if (EFI_ERROR(Status)) {
    Say().Text("no wipe requests: no event in the wipe group (").Status(Status).Text(")");
    return;
  }
  if (EndOfManufacturing) {
    VOID *Interface = nullptr;
    if (!EFI_ERROR(
            mBootServices->LocateProtocol(&kDxeSmmReadyToLockProtocolGuid, nullptr, &Interface))) {
      Say()
          .Text("end of manufacturing (fw_cfg ")
          .Text(kEndOfManufacturingFwCfgName)
          .Text("): EndOfDxe has already passed (port started from the Shell?), nothing signalled");
    } else {
      Status = mBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SignalAtEndOfDxe,
                                            nullptr, &kEndOfDxeEventGroupGuid, &mEndOfDxeEvent);
      Say()
          .Text("end of manufacturing (fw_cfg ")
          .Text(kEndOfManufacturingFwCfgName)
          .Text("): the wipe event group is signalled at EndOfDxe: ")
          .Status(Status);
    }
  }
  if (AtExitBootServices) {
    Status = mBootServices->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK,
                                        SignalAtExitBootServices, nullptr, &mExitBootServicesEvent);
    Say()
        .Text("wipe request (fw_cfg ")
        .Text(kWipeAtExitBootServicesFwCfgName)
        .Text("): the wipe event group is signalled again at ExitBootServices: ")
        .Status(Status);
  }
}

} // namespace PlatformPort
