// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "WipeEvents.h"

#include "BootContext.h"
#include "Guid/EventGroups.h"
#include "RecordLookup.h"
#include "SerWipe.h"

constinit EFI_EVENT mSerWipeEvent = nullptr;

namespace {

VOID EFIAPI OnSerWipeSignal(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  (VOID) Context;
  const UINT8 *Data = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(GetSerRecord(DriverAssetArea(), SER_TAG_WIPE, &Data, &Size))) {
    return;
  }
  (VOID) WipeSerRecord();
}

VOID EFIAPI OnReadyToBoot(EFI_EVENT Event, VOID *Context) {
  (VOID) Context;
  (VOID) mBootServices->CloseEvent(Event);
  if (mSerWipeEvent != nullptr) {
    (VOID) mBootServices->CloseEvent(mSerWipeEvent);
    mSerWipeEvent = nullptr;
  }
}

// A boot services table from before UEFI 2.0 ends before CreateEventEx.
bool HasCreateEventEx() {
  return mBootServices->Hdr.HeaderSize >=
         offsetof(EFI_BOOT_SERVICES, CreateEventEx) + sizeof(EFI_CREATE_EVENT_EX);
}

} // namespace

EFI_STATUS ArmSerWipeEvent() {
  if (!HasCreateEventEx()) {
    return EFI_UNSUPPORTED;
  }
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status = mBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, OnSerWipeSignal,
                                                   nullptr, &gSerWipeEventGroupGuid, &Event);
  if (!EFI_ERROR(Status)) {
    mSerWipeEvent = Event;
  }
  return Status;
}

EFI_STATUS ArmReadyToBootEvent() {
  if (mSystemTable->Hdr.Revision < EFI_2_00_SYSTEM_TABLE_REVISION || !HasCreateEventEx()) {
    return EFI_UNSUPPORTED;
  }
  // The handle is not kept: the notification receives it as its Event.
  EFI_EVENT Event = nullptr;
  return mBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReadyToBoot, nullptr,
                                      &gEfiEventReadyToBootGuid, &Event);
}
