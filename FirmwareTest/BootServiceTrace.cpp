// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "BootServiceTrace.h"

#include "Guids.h"
#include "JsonLine.h"

namespace FirmwareTest {
namespace {

typedef EFI_STATUS(EFIAPI *CalculateCrc32Function)(VOID *Data, UINTN DataSize, UINT32 *Crc32);

// The members stand in the order of the initializer in BeginDriverTrace, which fills them by
// position; change both together.
struct OriginalServices {
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  EFI_CREATE_EVENT CreateEvent;
  EFI_SIGNAL_EVENT SignalEvent;
  EFI_CLOSE_EVENT CloseEvent;
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  EFI_INSTALL_CONFIGURATION_TABLE InstallConfigurationTable;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  EFI_CREATE_EVENT_EX CreateEventEx;
};

// Null while no trace is on, which is how EndDriverTrace knows there is nothing to restore.
constinit EFI_BOOT_SERVICES *mTable = nullptr;
constinit OriginalServices mOriginal = {};
constinit UINTN mImageStart = 0;
constinit UINTN mImageEnd = 0;

constexpr UINTN kMaxTracked = 16;
constinit UINTN mEvents[kMaxTracked] = {};
constinit UINTN mEventCount = 0;
constinit UINTN mBuffers[kMaxTracked] = {};
constinit UINTN mBufferCount = 0;

// The end is exclusive: base 0x1000 and size 0x200 cover 0x1000 to 0x11FF. With both bounds still
// 0, no address matches.
bool InImage(const VOID *Address) {
  const UINTN Value = reinterpret_cast<UINTN>(Address);
  return Value >= mImageStart && Value < mImageEnd;
}

bool InImage(EFI_EVENT_NOTIFY Function) {
  return InImage(reinterpret_cast<const VOID *>(Function));
}

bool Tracked(const UINTN *List, UINTN Count, const VOID *Value) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (List[Index] == reinterpret_cast<UINTN>(Value)) {
      return true;
    }
  }
  return false;
}

// A value that comes when the list already holds 16 is dropped; its later release is then printed
// only if the driver itself makes the call.
void Track(UINTN *List, UINTN &Count, const VOID *Value) {
  if (Count < kMaxTracked) {
    List[Count++] = reinterpret_cast<UINTN>(Value);
  }
}

// The checksum covers the header that contains it, so the field has to be 0 during the
// calculation. If the calculation fails, it stays 0. CalculateCrc32 is not among the replaced
// entries, so this call goes straight to the firmware.
void UpdateCrc() {
  mTable->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  const auto Calculate = reinterpret_cast<CalculateCrc32Function>(mTable->CalculateCrc32);
  if (!EFI_ERROR(Calculate(mTable, mTable->Hdr.HeaderSize, &Crc))) {
    mTable->Hdr.CRC32 = Crc;
  }
}

JsonLine &GuidFields(JsonLine &Line, const EFI_GUID *Guid) {
  const char *Name = GuidName(Guid);
  return Name != nullptr ? Line.Str("guid", Name) : Line.Guid("guid", Guid);
}

// The caller's return address: this wrapper's own return address.
#define CALLER() __builtin_return_address(0)

EFI_STATUS EFIAPI TraceAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  // The return address has to be taken in the wrapper itself; inside a helper function it could
  // point back into this code instead of at the caller.
  const bool FromDriver = InImage(CALLER());
  const EFI_STATUS Status = mOriginal.AllocatePool(PoolType, Size, Buffer);
  if (FromDriver) {
    // The output is read only after a success, since a failed call need not have set it.
    const VOID *Allocated = EFI_ERROR(Status) ? nullptr : *Buffer;
    Track(mBuffers, mBufferCount, Allocated);
    JsonLine("bs")
        .Str("call", "AllocatePool")
        .Num("pool_type", PoolType)
        .Num("size", Size)
        .Num("buffer", reinterpret_cast<UINTN>(Allocated))
        .Num("status", Status);
  }
  return Status;
}

EFI_STATUS EFIAPI TraceFreePool(VOID *Buffer) {
  const bool FromDriver = InImage(CALLER());
  // The null test matters because a failed allocation by the driver records a null in the list,
  // which FreePool(nullptr) would otherwise match.
  const bool Known = Buffer != nullptr && Tracked(mBuffers, mBufferCount, Buffer);
  const EFI_STATUS Status = mOriginal.FreePool(Buffer);
  if (FromDriver || Known) {
    JsonLine("bs")
        .Str("call", "FreePool")
        .Num("buffer", reinterpret_cast<UINTN>(Buffer))
        .Bool("from_driver", FromDriver)
        .Num("status", Status);
  }
  return Status;
}

// Prints the line for both create wrappers; CreateEvent passes a null Group. Only events whose
// notify function lies in the image are tracked, so an event the driver creates with an outside
// function, or with none, is printed but not remembered.
void PrintCreate(const char *Call, UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify,
                 const VOID *Context, const EFI_GUID *Group, bool FromDriver, EFI_STATUS Status,
                 EFI_EVENT *Event) {
  const EFI_EVENT Created = EFI_ERROR(Status) || Event == nullptr ? nullptr : *Event;
  if (InImage(Notify)) {
    Track(mEvents, mEventCount, Created);
  }
  JsonLine Line("bs");
  Line.Str("call", Call).Num("type", Type).Num("notify_tpl", NotifyTpl);
  Line.Bool("notify_in_driver", InImage(Notify)).Bool("context_null", Context == nullptr);
  if (Group == nullptr) {
    Line.Null("group");
  } else {
    const char *Name = GuidName(Group);
    Name != nullptr ? Line.Str("group", Name) : Line.Guid("group", Group);
  }
  Line.Bool("from_driver", FromDriver).Num("event", reinterpret_cast<UINTN>(Created));
  Line.Num("status", Status);
}

EFI_STATUS EFIAPI TraceCreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify,
                                   VOID *Context, EFI_EVENT *Event) {
  const bool FromDriver = InImage(CALLER());
  const EFI_STATUS Status = mOriginal.CreateEvent(Type, NotifyTpl, Notify, Context, Event);
  // The second test catches an event that other code creates on the driver's behalf, with a notify
  // function inside the image.
  if (FromDriver || InImage(Notify)) {
    PrintCreate("CreateEvent", Type, NotifyTpl, Notify, Context, nullptr, FromDriver, Status,
                Event);
  }
  return Status;
}

EFI_STATUS EFIAPI TraceCreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify,
                                     const VOID *Context, const EFI_GUID *Group, EFI_EVENT *Event) {
  const bool FromDriver = InImage(CALLER());
  const EFI_STATUS Status = mOriginal.CreateEventEx(Type, NotifyTpl, Notify, Context, Group, Event);
  if (FromDriver || InImage(Notify)) {
    PrintCreate("CreateEventEx", Type, NotifyTpl, Notify, Context, Group, FromDriver, Status,
                Event);
  }
  return Status;
}

EFI_STATUS EFIAPI TraceSignalEvent(EFI_EVENT Event) {
  const bool FromDriver = InImage(CALLER());
  if (FromDriver) {
    // Printed before the call because notify functions may run before SignalEvent returns; lines
    // they cause then follow this one. The status is therefore not part of the line.
    JsonLine("bs").Str("call", "SignalEvent").Num("event", reinterpret_cast<UINTN>(Event));
  }
  return mOriginal.SignalEvent(Event);
}

EFI_STATUS EFIAPI TraceCloseEvent(EFI_EVENT Event) {
  const bool FromDriver = InImage(CALLER());
  // Looks the event up by its address, so a close by other code is printed too, with from_driver
  // false.
  const bool Known = Event != nullptr && Tracked(mEvents, mEventCount, Event);
  const EFI_STATUS Status = mOriginal.CloseEvent(Event);
  if (FromDriver || Known) {
    JsonLine("bs")
        .Str("call", "CloseEvent")
        .Num("event", reinterpret_cast<UINTN>(Event))
        .Bool("from_driver", FromDriver)
        .Num("status", Status);
  }
  return Status;
}

EFI_STATUS EFIAPI TraceInstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                                EFI_INTERFACE_TYPE InterfaceType, VOID *Interface) {
  const bool FromDriver = InImage(CALLER());
  // Has to be read before the call: for a null handle the firmware creates a new one and stores it
  // in *Handle.
  const bool HandleWasNull = Handle != nullptr && *Handle == nullptr;
  const EFI_STATUS Status =
      mOriginal.InstallProtocolInterface(Handle, Protocol, InterfaceType, Interface);
  if (FromDriver) {
    JsonLine Line("bs");
    Line.Str("call", "InstallProtocolInterface");
    GuidFields(Line, Protocol).Bool("handle_was_null", HandleWasNull);
    Line.Num("interface_type", InterfaceType).Bool("interface_in_driver", InImage(Interface));
    Line.Num("status", Status);
  }
  return Status;
}

EFI_STATUS EFIAPI TraceInstallConfigurationTable(const EFI_GUID *Guid, VOID *Table) {
  // Printed ahead of the call, as in TraceSignalEvent: installing a table signals the event group
  // of its GUID, so notify functions may run inside the call.
  if (InImage(CALLER())) {
    JsonLine Line("bs");
    GuidFields(Line.Str("call", "InstallConfigurationTable"), Guid);
  }
  return mOriginal.InstallConfigurationTable(Guid, Table);
}

EFI_STATUS EFIAPI TraceLocateProtocol(const EFI_GUID *Protocol, VOID *Registration,
                                      VOID **Interface) {
  const bool FromDriver = InImage(CALLER());
  const EFI_STATUS Status = mOriginal.LocateProtocol(Protocol, Registration, Interface);
  if (FromDriver) {
    JsonLine Line("bs");
    GuidFields(Line.Str("call", "LocateProtocol"), Protocol).Num("status", Status);
  }
  return Status;
}

} // namespace

// Must not be called again while a trace is on: it would save the wrappers as the originals, and
// each would then call itself without end.
void BeginDriverTrace(EFI_BOOT_SERVICES *BootServices, const VOID *ImageBase, UINT64 ImageSize) {
  mTable = BootServices;
  mImageStart = reinterpret_cast<UINTN>(ImageBase);
  mImageEnd = mImageStart + ImageSize;
  // Saved before the first entry changes, since a wrapper may be called as soon as it is in the
  // table.
  mOriginal = {BootServices->AllocatePool,
               BootServices->FreePool,
               BootServices->CreateEvent,
               BootServices->SignalEvent,
               BootServices->CloseEvent,
               BootServices->InstallProtocolInterface,
               BootServices->InstallConfigurationTable,
               BootServices->LocateProtocol,
               BootServices->CreateEventEx};
  // At TPL_HIGH_LEVEL no event notification can run and find the table half changed or its
  // checksum out of date.
  const EFI_TPL Old = BootServices->RaiseTPL(TPL_HIGH_LEVEL);
  BootServices->AllocatePool = TraceAllocatePool;
  BootServices->FreePool = TraceFreePool;
  BootServices->CreateEvent = TraceCreateEvent;
  BootServices->SignalEvent = TraceSignalEvent;
  BootServices->CloseEvent = TraceCloseEvent;
  BootServices->InstallProtocolInterface = TraceInstallProtocolInterface;
  BootServices->InstallConfigurationTable = TraceInstallConfigurationTable;
  BootServices->LocateProtocol = TraceLocateProtocol;
  BootServices->CreateEventEx = TraceCreateEventEx;
  // Comes after the last pointer change and before the level drops, so the checksum matches the
  // table others see.
  UpdateCrc();
  BootServices->RestoreTPL(Old);
}

// Does nothing if no trace was begun or it has already ended, so a shutdown path can call it
// unconditionally.
void EndDriverTrace() {
  if (mTable == nullptr) {
    return;
  }
  const EFI_TPL Old = mTable->RaiseTPL(TPL_HIGH_LEVEL);
  // Writes back the saved pointers, so a replacement that other code made in these entries during
  // the trace is lost.
  mTable->AllocatePool = mOriginal.AllocatePool;
  mTable->FreePool = mOriginal.FreePool;
  mTable->CreateEvent = mOriginal.CreateEvent;
  mTable->SignalEvent = mOriginal.SignalEvent;
  mTable->CloseEvent = mOriginal.CloseEvent;
  mTable->InstallProtocolInterface = mOriginal.InstallProtocolInterface;
  mTable->InstallConfigurationTable = mOriginal.InstallConfigurationTable;
  mTable->LocateProtocol = mOriginal.LocateProtocol;
  mTable->CreateEventEx = mOriginal.CreateEventEx;
  UpdateCrc();
  mTable->RestoreTPL(Old);
  mTable = nullptr;
}

} // namespace FirmwareTest
