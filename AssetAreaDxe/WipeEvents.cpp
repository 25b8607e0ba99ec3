// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "WipeEvents.h"

#include "BootContext.h"
#include "DebugReport.h"
#include "Guid/EventGroups.h"
#include "RecordLookup.h"
#include "SerWipe.h"

namespace {

// The wipe group's event while it is armed; ReadyToBoot closes it.
constinit EFI_EVENT mSerWipeEvent = nullptr;

VOID EFIAPI OnSerWipeSignal(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  const UINT8 *Data = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(GetSerRecord(DriverAssetArea(), SER_TAG_WIPE, &Data, &Size))) {
    DEBUG_REPORT("wipe signal: no 0xCC slot in SER, nothing to erase");
    return;
  }
  const EFI_STATUS Status = WipeSerRecord();
  DEBUG_REPORT("wipe signal: ", DEBUG_STATUS(Status));
  (VOID) Status;
}

VOID EFIAPI OnReadyToBoot(EFI_EVENT Event, VOID *Context) {
  (VOID) Context;
  EFI_STATUS Status = mBootServices->CloseEvent(Event);
  DEBUG_REPORT("ReadyToBoot: ReadyToBoot event closed: ", DEBUG_STATUS(Status));
  if (mSerWipeEvent != nullptr) {
    Status = mBootServices->CloseEvent(mSerWipeEvent);
    DEBUG_REPORT("ReadyToBoot: wipe-group event closed: ", DEBUG_STATUS(Status),
                 ", no signal reaches the driver from now on");
    mSerWipeEvent = nullptr;
  }
  (VOID) Status;
}

// A boot services table from before UEFI 2.0 ends before CreateEventEx.
bool HasCreateEventEx() {
  // The table must reach the end of the CreateEventEx field, not just its start, before the
  // pointer may be read.
  return mBootServices->Hdr.HeaderSize >=
         offsetof(EFI_BOOT_SERVICES, CreateEventEx) + sizeof(EFI_CREATE_EVENT_EX);
}

} // namespace

EFI_STATUS ArmSerWipeEvent() {
  if (!HasCreateEventEx()) {
    DEBUG_REPORT("wipe-group event: not created, the boot services have no CreateEventEx");
    return EFI_UNSUPPORTED;
  }
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status = mBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnSerWipeSignal,
                                                   nullptr, &gSerWipeEventGroupGuid, &Event);
  DEBUG_REPORT("wipe-group event created at TPL_NOTIFY: ", DEBUG_STATUS(Status));
  if (!EFI_ERROR(Status)) {
    mSerWipeEvent = Event;
  }
  return Status;
}

EFI_STATUS ArmReadyToBootEvent() {
  if (mSystemTable->Hdr.Revision < EFI_2_00_SYSTEM_TABLE_REVISION || !HasCreateEventEx()) {
    DEBUG_REPORT("ReadyToBoot event: not created before UEFI 2.0, the wipe stays armed");
    return EFI_UNSUPPORTED;
  }
  // The handle is not kept: the notification receives it as its Event.
  EFI_EVENT Event = nullptr;
  const EFI_STATUS Status = mBootServices->CreateEventEx(
      EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReadyToBoot, nullptr, &gEfiEventReadyToBootGuid, &Event);
  DEBUG_REPORT("ReadyToBoot event created at TPL_CALLBACK: ", DEBUG_STATUS(Status));
  return Status;
}
