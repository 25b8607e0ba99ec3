#include "HostFirmware/Platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

#include "HostFirmware/Internal/Stubs.h"

namespace hostfw {

struct Platform::HandleRecord {
  EFI_HANDLE Token = nullptr;
  std::vector<std::pair<EFI_GUID, void *>> Protocols;
};

struct Platform::EventRecord {
  EventInfo Info;
  bool QueuedBlocked = false; // queued while the TPL kept it from running
};

namespace {

Platform *gActivePlatform = nullptr;

Platform &Active() {
  if (gActivePlatform == nullptr) {
    (void)std::fputs("host firmware: a boot service was called with no live Platform\n", stderr);
    std::abort();
  }
  return *gActivePlatform;
}

// The slots of EFI_BOOT_SERVICES after its header, in table order.
constexpr const char *kBootServiceNames[] = {
    "RaiseTPL",
    "RestoreTPL",
    "AllocatePages",
    "FreePages",
    "GetMemoryMap",
    "AllocatePool",
    "FreePool",
    "CreateEvent",
    "SetTimer",
    "WaitForEvent",
    "SignalEvent",
    "CloseEvent",
    "CheckEvent",
    "InstallProtocolInterface",
    "ReinstallProtocolInterface",
    "UninstallProtocolInterface",
    "HandleProtocol",
    "Reserved",
    "RegisterProtocolNotify",
    "LocateHandle",
    "LocateDevicePath",
    "InstallConfigurationTable",
    "LoadImage",
    "StartImage",
    "Exit",
    "UnloadImage",
    "ExitBootServices",
    "GetNextMonotonicCount",
    "Stall",
    "SetWatchdogTimer",
    "ConnectController",
    "DisconnectController",
    "OpenProtocol",
    "CloseProtocol",
    "OpenProtocolInformation",
    "ProtocolsPerHandle",
    "LocateHandleBuffer",
    "LocateProtocol",
    "InstallMultipleProtocolInterfaces",
    "UninstallMultipleProtocolInterfaces",
    "CalculateCrc32",
    "CopyMem",
    "SetMem",
    "CreateEventEx",
};
constexpr std::size_t kBootServiceSlots = std::size(kBootServiceNames);
static_assert(sizeof(EFI_TABLE_HEADER) + kBootServiceSlots * sizeof(void *) ==
              sizeof(EFI_BOOT_SERVICES));

constexpr const char *kRuntimeServiceNames[] = {
    "GetTime",
    "SetTime",
    "GetWakeupTime",
    "SetWakeupTime",
    "SetVirtualAddressMap",
    "ConvertPointer",
    "GetVariable",
    "GetNextVariableName",
    "SetVariable",
    "GetNextHighMonotonicCount",
    "ResetSystem",
    "UpdateCapsule",
    "QueryCapsuleCapabilities",
    "QueryVariableInfo",
};
constexpr std::size_t kRuntimeServiceSlots = std::size(kRuntimeServiceNames);
static_assert(sizeof(EFI_TABLE_HEADER) + kRuntimeServiceSlots * sizeof(void *) ==
              sizeof(EFI_RUNTIME_SERVICES));

struct BootServicesTag {
  static void Record(unsigned Position) {
    Active().RecordUnexpected("BootServices", Position, kBootServiceNames[Position]);
  }
};
struct RuntimeServicesTag {
  static void Record(unsigned Position) {
    Active().RecordUnexpected("RuntimeServices", Position, kRuntimeServiceNames[Position]);
  }
};

// The implemented boot services: each call is the driver's.
struct Thunks {
  static EFI_TPL EFIAPI RaiseTpl(EFI_TPL NewTpl) {
    TraceLog::ActorScope Scope(Active().Trace(), Actor::Driver);
    return Active().BsRaiseTpl(NewTpl);
  }
  static VOID EFIAPI RestoreTpl(EFI_TPL OldTpl) {
    TraceLog::ActorScope Scope(Active().Trace(), Actor::Driver);
    Active().BsRestoreTpl(OldTpl);
  }
  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
    TraceLog::ActorScope Scope(Active().Trace(), Actor::Driver);
    return Active().BsAllocatePool(PoolType, Size, Buffer);
  }
  static EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
    TraceLog::ActorScope Scope(Active().Trace(), Actor::Driver);
    return Active().BsFreePool(Buffer);
  }
  static EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL NotifyTpl,
                                       EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                       EFI_EVENT *Event) {
    TraceLog::ActorScope Scope(Active().Trace(), Actor::Driver);
    return Active().BsCreateEvent(Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, false,
                                  Event);
  }
  static EFI_STATUS EFIAPI CreateEventEx(UINT32 Type, EFI_TPL NotifyTpl,
                                         EFI_EVENT_NOTIFY NotifyFunction, const VOID *NotifyContext,
                                         const EFI_GUID *EventGroup, EFI_EVENT *Event) {
    TraceLog::ActorScope Scope(Active().Trace(), Actor::Driver);
    return Active().BsCreateEvent(Type, NotifyTpl, NotifyFunction, NotifyContext, EventGroup, true,
                                  Event);
  }
  static EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event) {
    TraceLog::ActorScope Scope(Active().Trace(), Actor::Driver);
    return Active().BsSignalEvent(Event);
  }
  static EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event) {
    TraceLog::ActorScope Scope(Active().Trace(), Actor::Driver);
    return Active().BsCloseEvent(Event);
  }
  static EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                                    EFI_INTERFACE_TYPE InterfaceType,
                                                    VOID *Interface) {
    TraceLog::ActorScope Scope(Active().Trace(), Actor::Driver);
    return Active().BsInstallProtocolInterface(Handle, Protocol, InterfaceType, Interface);
  }
  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                          VOID **Interface) {
    TraceLog::ActorScope Scope(Active().Trace(), Actor::Driver);
    return Active().BsHandleProtocol(Handle, Protocol, Interface);
  }
  static EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID *Protocol, VOID *Registration,
                                          VOID **Interface) {
    TraceLog::ActorScope Scope(Active().Trace(), Actor::Driver);
    return Active().BsLocateProtocol(Protocol, Registration, Interface);
  }
  static EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_GUID *Guid, VOID *Table) {
    TraceLog::ActorScope Scope(Active().Trace(), Actor::Driver);
    return Active().BsInstallConfigurationTable(Guid, Table);
  }
};

// CRC-32 of the table headers (IEEE 802.3 polynomial, as CalculateCrc32).
UINT32 Crc32(const void *Data, std::size_t Size) {
  UINT32 Crc = 0xFFFFFFFFU;
  const auto *Bytes = static_cast<const UINT8 *>(Data);
  for (std::size_t I = 0; I < Size; ++I) {
    Crc ^= Bytes[I];
    for (int Bit = 0; Bit < 8; ++Bit) {
      Crc = (Crc >> 1) ^ (0xEDB88320U & (0U - (Crc & 1U)));
    }
  }
  return ~Crc;
}

template <class Table>
void SealHeader(Table &T) {
  T.Hdr.HeaderSize = sizeof(Table);
  T.Hdr.CRC32 = 0;
  T.Hdr.CRC32 = Crc32(&T, sizeof(Table));
}

char16_t gFirmwareVendor[] = u"AssetArea host firmware";

bool ValidPoolType(EFI_MEMORY_TYPE PoolType) {
  const auto Value = static_cast<UINT32>(PoolType);
  if (Value >= 0x70000000U) {
    return true; // OEM and OS loader ranges
  }
  return Value < EfiMaxMemoryType && PoolType != EfiConventionalMemory &&
         PoolType != EfiPersistentMemory;
}

constexpr UINTN kLargestPool = UINTN(1) << 30;

std::vector<std::uint64_t> AlignedCopy(std::span<const UINT8> Bytes) {
  std::vector<std::uint64_t> Words(std::max<std::size_t>(1, (Bytes.size() + 7) / 8), 0);
  if (!Bytes.empty()) {
    std::memcpy(Words.data(), Bytes.data(), Bytes.size());
  }
  return Words;
}

} // namespace

Platform *Platform::Active() {
  return gActivePlatform;
}

Platform::Platform()
    : Device_(Trace_), ErrorLog_(Trace_), Settings_(Trace_), Smbios_(Trace_),
      Previous_(gActivePlatform) {
  gActivePlatform = this;

  BootServices_.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  BootServices_.Hdr.Revision = EFI_2_70_SYSTEM_TABLE_REVISION;
  detail::FillWithStubs<BootServicesTag, kBootServiceSlots>(&BootServices_.RaiseTPL);
  BootServices_.RaiseTPL = &Thunks::RaiseTpl;
  BootServices_.RestoreTPL = &Thunks::RestoreTpl;
  BootServices_.AllocatePool = &Thunks::AllocatePool;
  BootServices_.FreePool = &Thunks::FreePool;
  BootServices_.CreateEvent = &Thunks::CreateEvent;
  BootServices_.SignalEvent = &Thunks::SignalEvent;
  BootServices_.CloseEvent = &Thunks::CloseEvent;
  BootServices_.InstallProtocolInterface = &Thunks::InstallProtocolInterface;
  BootServices_.HandleProtocol = &Thunks::HandleProtocol;
  BootServices_.InstallConfigurationTable = &Thunks::InstallConfigurationTable;
  BootServices_.LocateProtocol = &Thunks::LocateProtocol;
  BootServices_.CreateEventEx = &Thunks::CreateEventEx;
  SealHeader(BootServices_);

  RuntimeServices_.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  RuntimeServices_.Hdr.Revision = EFI_2_70_SYSTEM_TABLE_REVISION;
  detail::FillWithStubs<RuntimeServicesTag, kRuntimeServiceSlots>(&RuntimeServices_.GetTime);
  SealHeader(RuntimeServices_);

  SystemTable_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  SystemTable_.Hdr.Revision = EFI_2_70_SYSTEM_TABLE_REVISION;
  SystemTable_.FirmwareVendor = gFirmwareVendor;
  SystemTable_.FirmwareRevision = 0x00010000;
  SystemTable_.RuntimeServices = &RuntimeServices_;
  SystemTable_.BootServices = &BootServices_;
  RefreshSystemTable();

  for (Service S :
       {Service::AssetDevice, Service::PostErrorLog, Service::PlatformSettings, Service::Smbios}) {
    SilentInstall(S);
  }
}

Platform::~Platform() {
  for (auto &[Buffer, Allocation] : Pool_) {
    std::free(Buffer);
  }
  if (gActivePlatform == this) {
    gActivePlatform = Previous_;
  }
}

void Platform::SetSystemTableRevision(UINT32 Revision) {
  SystemTable_.Hdr.Revision = Revision;
  RefreshSystemTable();
}

void Platform::RefreshSystemTable() {
  SystemTable_.NumberOfTableEntries = Configuration_.size();
  SystemTable_.ConfigurationTable = Configuration_.empty() ? nullptr : Configuration_.data();
  SealHeader(SystemTable_);
}

// ---- Services

namespace {

const EFI_GUID &ServiceGuid(Service Which) {
  switch (Which) {
  case Service::AssetDevice:
    return kAssetDeviceProtocolGuid;
  case Service::PostErrorLog:
    return kPostErrorLogProtocolGuid;
  case Service::PlatformSettings:
    return kPlatformSettingsProtocolGuid;
  case Service::Smbios:
    return kSmbiosProtocolGuid;
  }
  std::abort();
}

} // namespace

void Platform::SilentInstall(Service Which) {
  void *Interface = nullptr;
  switch (Which) {
  case Service::AssetDevice:
    Interface = Device_.Protocol();
    break;
  case Service::PostErrorLog:
    Interface = ErrorLog_.Protocol();
    break;
  case Service::PlatformSettings:
    Interface = Settings_.Protocol();
    break;
  case Service::Smbios:
    Interface = Smbios_.Protocol();
    break;
  }
  EFI_HANDLE Handle = NewHandle();
  FindHandle(Handle)->Protocols.emplace_back(ServiceGuid(Which), Interface);
  ServiceHandles_[Which] = Handle;
}

void Platform::SetServicePresent(Service Which, bool Present) {
  if (Present == IsServicePresent(Which)) {
    return;
  }
  if (Present) {
    SilentInstall(Which);
    return;
  }
  HandleRecord *Record = FindHandle(ServiceHandles_.at(Which));
  std::erase_if(Record->Protocols,
                [&](const auto &P) { return SameGuid(P.first, ServiceGuid(Which)); });
  ServiceHandles_.erase(Which);
}

bool Platform::IsServicePresent(Service Which) const {
  return ServiceHandles_.count(Which) != 0;
}

EFI_HANDLE Platform::ServiceHandle(Service Which) const {
  const auto It = ServiceHandles_.find(Which);
  return It == ServiceHandles_.end() ? nullptr : It->second;
}

// ---- Configuration table

void Platform::SetConfigurationEntry(const EFI_GUID &Guid, void *Table) {
  auto It =
      std::find_if(Configuration_.begin(), Configuration_.end(),
                   [&](const EFI_CONFIGURATION_TABLE &E) { return SameGuid(E.VendorGuid, Guid); });
  if (Table == nullptr) {
    if (It != Configuration_.end()) {
      Configuration_.erase(It);
    }
  } else if (It != Configuration_.end()) {
    It->VendorTable = Table;
  } else {
    Configuration_.push_back(EFI_CONFIGURATION_TABLE{Guid, Table});
  }
  RefreshSystemTable();
}

void Platform::InstallHobList(const HobList &List) {
  SetConfigurationTable(kHobListGuid, List.Bytes());
}

void Platform::RemoveHobList() {
  SetConfigurationTable(kHobListGuid, nullptr);
}

const void *Platform::HobListAddress() const {
  for (const EFI_CONFIGURATION_TABLE &E : Configuration_) {
    if (SameGuid(E.VendorGuid, kHobListGuid)) {
      return E.VendorTable;
    }
  }
  return nullptr;
}

void Platform::SetConfigurationTable(const EFI_GUID &Guid, void *Table) {
  SetConfigurationEntry(Guid, Table);
  // Release an owned copy only once the entry no longer points at it.
  auto Owned = OwnedTables_.find(Guid);
  if (Owned != OwnedTables_.end() && Owned->second.data() != Table) {
    OwnedTables_.erase(Owned);
  }
}

void Platform::SetConfigurationTable(const EFI_GUID &Guid, std::span<const UINT8> Bytes) {
  std::vector<std::uint64_t> Copy = AlignedCopy(Bytes);
  void *Table = Copy.data();
  SetConfigurationEntry(Guid, Table);
  OwnedTables_[Guid] = std::move(Copy); // the buffer moves with the vector, not its address
}

std::vector<EFI_CONFIGURATION_TABLE> Platform::ConfigurationTable() const {
  return Configuration_;
}

EFI_STATUS Platform::BsInstallConfigurationTable(const EFI_GUID *Guid, VOID *Table) {
  ConfigurationTableInstalled Entry{Guid ? *Guid : EFI_GUID{}, Table, EFI_SUCCESS};
  if (Guid == nullptr) {
    Entry.Status = EFI_INVALID_PARAMETER;
  } else if (Table == nullptr &&
             std::none_of(Configuration_.begin(), Configuration_.end(),
                          [&](const auto &E) { return SameGuid(E.VendorGuid, *Guid); })) {
    Entry.Status = EFI_NOT_FOUND;
  } else {
    SetConfigurationTable(*Guid, Table);
  }
  Trace_.Record(Entry);
  return Entry.Status;
}

// ---- Handle database

EFI_HANDLE Platform::NewHandle() {
  auto Record = std::make_unique<HandleRecord>();
  Record->Token = reinterpret_cast<EFI_HANDLE>(kHandleTokenBase + Handles_.size() + 1);
  Handles_.push_back(std::move(Record));
  return Handles_.back()->Token;
}

Platform::HandleRecord *Platform::FindHandle(EFI_HANDLE Handle) const {
  const auto Value = reinterpret_cast<std::uint64_t>(Handle);
  if (Value <= kHandleTokenBase || Value - kHandleTokenBase > Handles_.size()) {
    return nullptr;
  }
  return Handles_[Value - kHandleTokenBase - 1].get();
}

bool Platform::IsHandle(EFI_HANDLE Handle) const {
  return FindHandle(Handle) != nullptr;
}

void Platform::FailInstallProtocol(const EFI_GUID &Protocol, EFI_STATUS Status) {
  InstallFailures_.emplace_back(Protocol, Status);
}

EFI_STATUS Platform::BsInstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                                EFI_INTERFACE_TYPE InterfaceType, VOID *Interface) {
  ProtocolInstalled Entry{Protocol ? *Protocol : EFI_GUID{}, Handle ? *Handle : nullptr, Interface,
                          Handle != nullptr && *Handle == nullptr, EFI_SUCCESS};
  auto Finish = [&](EFI_STATUS Status) {
    Entry.Status = Status;
    Trace_.Record(Entry);
    return Status;
  };
  if (Handle == nullptr || Protocol == nullptr || InterfaceType != EFI_NATIVE_INTERFACE) {
    return Finish(EFI_INVALID_PARAMETER);
  }
  for (const auto &[Guid, Status] : InstallFailures_) {
    if (SameGuid(Guid, *Protocol)) {
      return Finish(Status);
    }
  }
  HandleRecord *Record = nullptr;
  if (*Handle != nullptr) {
    Record = FindHandle(*Handle);
    if (Record == nullptr) {
      return Finish(EFI_INVALID_PARAMETER);
    }
    for (const auto &P : Record->Protocols) {
      if (SameGuid(P.first, *Protocol)) {
        return Finish(EFI_INVALID_PARAMETER); // already on this handle
      }
    }
  } else {
    Record = FindHandle(NewHandle());
  }
  Record->Protocols.emplace_back(*Protocol, Interface);
  *Handle = Record->Token;
  Entry.Handle = Record->Token;
  return Finish(EFI_SUCCESS);
}

EFI_STATUS Platform::BsHandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                      VOID **Interface) {
  ProtocolLocated Entry{Protocol ? *Protocol : EFI_GUID{}, Handle, nullptr, EFI_SUCCESS};
  if (Interface != nullptr) {
    *Interface = nullptr;
  }
  HandleRecord *Record = FindHandle(Handle);
  if (Protocol == nullptr || Interface == nullptr || Record == nullptr) {
    Entry.Status = EFI_INVALID_PARAMETER;
  } else {
    Entry.Status = EFI_UNSUPPORTED;
    for (const auto &P : Record->Protocols) {
      if (SameGuid(P.first, *Protocol)) {
        *Interface = P.second;
        Entry.Interface = P.second;
        Entry.Status = EFI_SUCCESS;
        break;
      }
    }
  }
  Trace_.Record(Entry);
  return Entry.Status;
}

EFI_STATUS Platform::BsLocateProtocol(const EFI_GUID *Protocol, VOID *Registration,
                                      VOID **Interface) {
  ProtocolLocated Entry{Protocol ? *Protocol : EFI_GUID{}, nullptr, nullptr, EFI_NOT_FOUND};
  if (Interface != nullptr) {
    *Interface = nullptr;
  }
  if (Protocol == nullptr || Interface == nullptr) {
    Entry.Status = EFI_INVALID_PARAMETER;
  } else if (Registration != nullptr) {
    // Only RegisterProtocolNotify hands out registration keys, and it is not offered.
    Trace_.Record(Fault{"LocateProtocol with a registration key no RegisterProtocolNotify made"});
  } else {
    for (const auto &Record : Handles_) {
      for (const auto &P : Record->Protocols) {
        if (Entry.Status != EFI_SUCCESS && SameGuid(P.first, *Protocol)) {
          *Interface = P.second;
          Entry.Interface = P.second;
          Entry.Status = EFI_SUCCESS;
        }
      }
    }
  }
  Trace_.Record(Entry);
  return Entry.Status;
}

void *Platform::LocateProtocol(const EFI_GUID &Protocol) {
  TraceLog::ActorScope Scope(Trace_, Actor::Firmware);
  void *Interface = nullptr;
  BsLocateProtocol(&Protocol, nullptr, &Interface);
  return Interface;
}

EFI_HANDLE Platform::InstallProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol, void *Interface) {
  TraceLog::ActorScope Scope(Trace_, Actor::Firmware);
  if (EFI_ERROR(BsInstallProtocolInterface(&Handle, &Protocol, EFI_NATIVE_INTERFACE, Interface))) {
    return nullptr;
  }
  return Handle;
}

std::vector<EFI_HANDLE> Platform::HandlesWithProtocol(const EFI_GUID &Protocol) const {
  std::vector<EFI_HANDLE> Out;
  for (const auto &Record : Handles_) {
    for (const auto &P : Record->Protocols) {
      if (SameGuid(P.first, Protocol)) {
        Out.push_back(Record->Token);
        break;
      }
    }
  }
  return Out;
}

std::vector<std::pair<EFI_GUID, void *>> Platform::ProtocolsOn(EFI_HANDLE Handle) const {
  const HandleRecord *Record = FindHandle(Handle);
  return Record ? Record->Protocols : std::vector<std::pair<EFI_GUID, void *>>{};
}

// ---- Pool

EFI_STATUS Platform::BsAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  const std::uint64_t Number = ++AllocationCalls_;
  PoolAllocated Entry{PoolType, Size, nullptr, Number, EFI_SUCCESS};
  if (Buffer == nullptr || !ValidPoolType(PoolType)) {
    Entry.Status = EFI_INVALID_PARAMETER;
  } else if (FailAllAllocations_ || FailAllocations_.count(Number) != 0 || Size > kLargestPool) {
    Entry.Status = EFI_OUT_OF_RESOURCES;
  } else {
    void *Memory = std::malloc(Size == 0 ? 1 : Size);
    if (Memory == nullptr) {
      Entry.Status = EFI_OUT_OF_RESOURCES;
    } else {
      std::memset(Memory, kFreshPoolByte, Size);
      Pool_[Memory] = PoolAllocation{Memory, Size, PoolType, Number};
      *Buffer = Memory;
      Entry.Buffer = Memory;
    }
  }
  Trace_.Record(Entry);
  return Entry.Status;
}

EFI_STATUS Platform::BsFreePool(VOID *Buffer) {
  PoolFreed Entry{Buffer, 0, EFI_SUCCESS};
  const auto It = Pool_.find(Buffer);
  if (It == Pool_.end()) {
    Entry.Status = EFI_INVALID_PARAMETER;
    Trace_.Record(Fault{fmt::format("FreePool of {}, which is not an outstanding pool allocation",
                                    fmt::ptr(Buffer))});
  } else {
    Entry.Number = It->second.Number;
    std::memset(Buffer, kFreedPoolByte, It->second.Size);
    std::free(Buffer);
    Pool_.erase(It);
  }
  Trace_.Record(Entry);
  return Entry.Status;
}

std::vector<PoolAllocation> Platform::OutstandingAllocations() const {
  std::vector<PoolAllocation> Out;
  for (const auto &[Buffer, Allocation] : Pool_) {
    Out.push_back(Allocation);
  }
  std::sort(Out.begin(), Out.end(),
            [](const auto &A, const auto &B) { return A.Number < B.Number; });
  return Out;
}

// ---- Events and TPL

Platform::EventRecord *Platform::FindEvent(EFI_EVENT Event) const {
  const auto Value = reinterpret_cast<std::uint64_t>(Event);
  if (Value <= kEventTokenBase || Value - kEventTokenBase > Events_.size()) {
    return nullptr;
  }
  return Events_[Value - kEventTokenBase - 1].get();
}

EFI_STATUS Platform::BsCreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                   const VOID *NotifyContext, const EFI_GUID *EventGroup, bool Ex,
                                   EFI_EVENT *Event) {
  EventCreated Entry{nullptr,
                     Type,
                     NotifyTpl,
                     NotifyFunction != nullptr,
                     NotifyContext,
                     EventGroup ? std::optional<EFI_GUID>(*EventGroup) : std::nullopt,
                     Ex,
                     EFI_SUCCESS};
  constexpr UINT32 kKnownBits = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL |
                                EVT_SIGNAL_EXIT_BOOT_SERVICES | EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE;
  const UINT32 NotifyKind = Type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL);
  if (Event == nullptr || (Type & ~kKnownBits) != 0 ||
      NotifyKind == (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) {
    Entry.Status = EFI_INVALID_PARAMETER;
  } else if (NotifyKind != 0 && (NotifyFunction == nullptr || NotifyTpl <= TPL_APPLICATION ||
                                 NotifyTpl >= TPL_HIGH_LEVEL)) {
    Entry.Status = EFI_INVALID_PARAMETER;
  } else if (EventGroup != nullptr &&
             (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES || Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE)) {
    Entry.Status = EFI_INVALID_PARAMETER; // these types name their group themselves
  } else {
    auto Record = std::make_unique<EventRecord>();
    Record->Info.Handle = reinterpret_cast<EFI_EVENT>(kEventTokenBase + Events_.size() + 1);
    Record->Info.Type = Type;
    Record->Info.Tpl = NotifyTpl;
    Record->Info.NotifyFunction = NotifyKind != 0 ? NotifyFunction : nullptr;
    Record->Info.Context = NotifyContext;
    Record->Info.Group = Entry.Group;
    Record->Info.CreatedBy = Trace_.CurrentActor();
    Entry.Event = Record->Info.Handle;
    *Event = Record->Info.Handle;
    Events_.push_back(std::move(Record));
  }
  Trace_.Record(Entry);
  return Entry.Status;
}

void Platform::QueueNotification(EventRecord &Record) {
  if ((Record.Info.Type & EVT_NOTIFY_SIGNAL) == 0 || Record.Info.Pending) {
    return; // nothing to run, or already queued: a signal does not queue twice
  }
  Record.Info.Pending = true;
  Record.QueuedBlocked = Record.Info.Tpl <= Tpl_;
  Queue_.push_back(&Record);
}

void Platform::DispatchNotifications() {
  for (;;) {
    // The highest queued level above the current TPL, first signalled first.
    auto Best = Queue_.end();
    for (auto It = Queue_.begin(); It != Queue_.end(); ++It) {
      if ((*It)->Info.Tpl > Tpl_ && (Best == Queue_.end() || (*It)->Info.Tpl > (*Best)->Info.Tpl)) {
        Best = It;
      }
    }
    if (Best == Queue_.end()) {
      return;
    }
    EventRecord &Record = **Best;
    Queue_.erase(Best);
    Record.Info.Pending = false;

    TraceLog::ActorScope Scope(Trace_, Actor::Firmware);
    const EFI_TPL Saved = Tpl_;
    Tpl_ = Record.Info.Tpl;
    Trace_.Record(EventNotified{Record.Info.Handle, Record.Info.Tpl, Record.QueuedBlocked});
    ++Record.Info.NotifyCount;
    Record.Info.NotifyFunction(Record.Info.Handle, const_cast<void *>(Record.Info.Context));
    Trace_.Record(EventNotifyReturned{Record.Info.Handle});
    if (Tpl_ != Record.Info.Tpl) {
      Trace_.Record(
          Fault{fmt::format("{} returned at {}, not at its own {}", EventName(Record.Info.Handle),
                            TplName(Tpl_), TplName(Record.Info.Tpl))});
    }
    Tpl_ = Saved;
  }
}

EFI_STATUS Platform::BsSignalEvent(EFI_EVENT Event) {
  EventRecord *Record = FindEvent(Event);
  if (Record == nullptr || Record->Info.Closed) {
    Trace_.Record(Fault{fmt::format("SignalEvent of {}, which is {}", EventName(Event),
                                    Record ? "closed" : "not an event")});
    Trace_.Record(EventSignalled{Event, std::nullopt, EFI_INVALID_PARAMETER});
    return EFI_INVALID_PARAMETER;
  }
  Trace_.Record(EventSignalled{Event, Record->Info.Group, EFI_SUCCESS});
  if (Record->Info.Group) {
    // Every open member of the group, in creation order; all are queued
    // before any notification runs.
    const EFI_GUID Group = *Record->Info.Group;
    for (const auto &Member : Events_) {
      if (!Member->Info.Closed && Member->Info.Group && SameGuid(*Member->Info.Group, Group)) {
        QueueNotification(*Member);
      }
    }
  } else {
    QueueNotification(*Record);
  }
  DispatchNotifications();
  return EFI_SUCCESS;
}

EFI_STATUS Platform::BsCloseEvent(EFI_EVENT Event) {
  EventRecord *Record = FindEvent(Event);
  if (Record == nullptr || Record->Info.Closed) {
    Trace_.Record(Fault{fmt::format("CloseEvent of {}, which is {}", EventName(Event),
                                    Record ? "already closed" : "not an event")});
    Trace_.Record(EventClosed{Event, EFI_INVALID_PARAMETER});
    return EFI_INVALID_PARAMETER;
  }
  Record->Info.Closed = true;
  Record->Info.Pending = false;
  std::erase(Queue_, Record);
  Trace_.Record(EventClosed{Event, EFI_SUCCESS});
  return EFI_SUCCESS;
}

EFI_TPL Platform::BsRaiseTpl(EFI_TPL NewTpl) {
  const EFI_TPL Old = Tpl_;
  if (NewTpl < Tpl_ || NewTpl > TPL_HIGH_LEVEL) {
    Trace_.Record(Fault{fmt::format("RaiseTPL from {} to {}", TplName(Old), TplName(NewTpl))});
  } else {
    Tpl_ = NewTpl;
  }
  Trace_.Record(TplChanged{true, Old, Tpl_});
  return Old;
}

VOID Platform::BsRestoreTpl(EFI_TPL OldTpl) {
  const EFI_TPL From = Tpl_;
  if (OldTpl > Tpl_) {
    Trace_.Record(
        Fault{fmt::format("RestoreTPL from {} up to {}", TplName(From), TplName(OldTpl))});
  } else {
    Tpl_ = OldTpl;
  }
  Trace_.Record(TplChanged{false, From, Tpl_});
  DispatchNotifications();
}

void Platform::RecordUnexpected(const char *Table, unsigned Position, const char *Name) {
  TraceLog::ActorScope Scope(Trace_, Actor::Driver);
  Trace_.Record(UnexpectedCall{Table, Position, Name});
}

void Platform::SignalGroup(const EFI_GUID &Group) {
  TraceLog::ActorScope Scope(Trace_, Actor::Firmware);
  EFI_EVENT Event = nullptr;
  if (EFI_ERROR(BsCreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &Group, true, &Event))) {
    return;
  }
  BsSignalEvent(Event);
  BsCloseEvent(Event);
}

EFI_TPL Platform::RaiseTpl(EFI_TPL NewTpl) {
  TraceLog::ActorScope Scope(Trace_, Actor::Firmware);
  return BsRaiseTpl(NewTpl);
}

void Platform::RestoreTpl(EFI_TPL OldTpl) {
  TraceLog::ActorScope Scope(Trace_, Actor::Firmware);
  BsRestoreTpl(OldTpl);
}

EFI_STATUS Platform::SignalEvent(EFI_EVENT Event) {
  TraceLog::ActorScope Scope(Trace_, Actor::Firmware);
  return BsSignalEvent(Event);
}

EFI_STATUS Platform::CloseEvent(EFI_EVENT Event) {
  TraceLog::ActorScope Scope(Trace_, Actor::Firmware);
  return BsCloseEvent(Event);
}

std::vector<EventInfo> Platform::Events() const {
  std::vector<EventInfo> Out;
  for (const auto &Record : Events_) {
    Out.push_back(Record->Info);
  }
  return Out;
}

std::optional<EventInfo> Platform::Event(EFI_EVENT Handle) const {
  const EventRecord *Record = FindEvent(Handle);
  return Record ? std::optional<EventInfo>(Record->Info) : std::nullopt;
}

std::size_t Platform::OpenEventCount() const {
  return static_cast<std::size_t>(
      std::count_if(Events_.begin(), Events_.end(), [](const auto &R) { return !R->Info.Closed; }));
}

std::size_t Platform::OpenEventCount(const EFI_GUID &Group) const {
  return static_cast<std::size_t>(std::count_if(Events_.begin(), Events_.end(), [&](const auto &R) {
    return !R->Info.Closed && R->Info.Group && SameGuid(*R->Info.Group, Group);
  }));
}

// ---- Images

EFI_HANDLE Platform::CreateImageHandle() {
  return NewHandle();
}

EFI_STATUS Platform::StartImage(DriverImage &Image) {
  TraceLog::ActorScope Scope(Trace_, Actor::Firmware);
  EFI_HANDLE Handle = CreateImageHandle();
  LastImageHandle_ = Handle;
  Trace_.Record(ImageStarted{Image.Name(), Handle});
  const EFI_STATUS Status = Image.Entry()(Handle, &SystemTable_);
  Trace_.Record(ImageReturned{Image.Name(), Status});
  return Status;
}

} // namespace hostfw
