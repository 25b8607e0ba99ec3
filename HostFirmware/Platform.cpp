// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform's tables and what hangs off them: the system table, the boot
// and runtime service tables with a recording stub in every slot not
// implemented, the four services, the configuration table, and the images it
// starts. The handle database, pool and events live in units of their own.
#include "HostFirmware/Platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <zlib.h>

#include "HostFirmware/Internal/PlatformRecords.h"
#include "HostFirmware/Internal/Stubs.h"

namespace hostfw {

namespace {

// Written only by the constructor and destructor of Platform. Each platform keeps the value it
// found here in Previous_, so platforms with nested lifetimes form a stack whose top is the one
// the C tables serve.
Platform *gActivePlatform = nullptr;

// The table functions dereference the result at once and some have no status to report through, so
// a missing platform ends the process here. Platform::Active() returns null in the same situation,
// for callers that want to ask.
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
// One name per pointer slot: with 8-byte pointers, 24 bytes of header plus 44 slots of 8 is 376
// bytes. A name left out or added twice breaks the build, but two names swapped do not, so the
// order has to be kept by hand.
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
// The same check for the runtime table: 24 bytes of header plus 14 slots of 8 is 136 bytes.
static_assert(sizeof(EFI_TABLE_HEADER) + kRuntimeServiceSlots * sizeof(void *) ==
              sizeof(EFI_RUNTIME_SERVICES));

} // namespace

// The C side of the tables: they reach the platform's private boot services.
struct PlatformTables {
  struct BootServicesTag {
    // Position counts slots from 0 after the header and indexes the name array directly, so it
    // must stay below kBootServiceSlots. Position 2, for example, is reported as AllocatePages.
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
  static EFI_TPL EFIAPI RaiseTpl(EFI_TPL NewTpl) {
    // The scope is a named local in each of these functions so that it lasts until the service has
    // returned; an unnamed temporary would end before the call on the next line.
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
    // CreateEvent and CreateEventEx share one implementation. The flag after the group tells them
    // apart, because a null group alone cannot: CreateEventEx may be called with one too.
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

namespace {

// CRC-32 of the table headers: zlib's is the IEEE 802.3 CRC that
// CalculateCrc32 computes (UEFI specification, section 4.2).
UINT32 Crc32(const void *Data, std::size_t Size) {
  return static_cast<UINT32>(crc32(0UL, static_cast<const Bytef *>(Data), static_cast<uInt>(Size)));
}

// Call this after the last change to a table, since the CRC covers every byte of it. The CRC field
// lies inside that range and therefore has to be zero while the sum is taken. HeaderSize is always
// reset to the full size of the structure.
template <class Table>
void SealHeader(Table &T) {
  T.Hdr.HeaderSize = sizeof(Table);
  T.Hdr.CRC32 = 0;
  T.Hdr.CRC32 = Crc32(&T, sizeof(Table));
}

// Static storage keeps the string valid for every platform, and it is not const because the system
// table's field is a pointer to mutable characters.
char16_t gFirmwareVendor[] = u"AssetArea host firmware";

// Storage in 64-bit words gives the 8-byte alignment. The size is rounded up and the tail stays
// zero: 13 bytes take (13 + 7) / 8 = 2 words, leaving 3 zero bytes. Empty input still gets one
// word, so data() is not null; a null table would mean removing the entry.
std::vector<std::uint64_t> AlignedCopy(std::span<const UINT8> Bytes) {
  std::vector<std::uint64_t> Words(std::max<std::size_t>(1, (Bytes.size() + 7) / 8), 0);
  // An empty span may carry a null pointer, which memcpy must not be given even for a length of
  // zero.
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
    : Device_(Trace_), ErrorLog_(Trace_), Settings_(Trace_), Smbios_(Trace_), StatusCodes_(Trace_),
      Previous_(gActivePlatform) {
  gActivePlatform = this;

  BootServices_.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  BootServices_.Hdr.Revision = EFI_2_70_SYSTEM_TABLE_REVISION;
  detail::FillWithStubs<PlatformTables::BootServicesTag, kBootServiceSlots>(
      &BootServices_.RaiseTPL);
  BootServices_.RaiseTPL = &PlatformTables::RaiseTpl;
  BootServices_.RestoreTPL = &PlatformTables::RestoreTpl;
  BootServices_.AllocatePool = &PlatformTables::AllocatePool;
  BootServices_.FreePool = &PlatformTables::FreePool;
  BootServices_.CreateEvent = &PlatformTables::CreateEvent;
  BootServices_.SignalEvent = &PlatformTables::SignalEvent;
  BootServices_.CloseEvent = &PlatformTables::CloseEvent;
  BootServices_.InstallProtocolInterface = &PlatformTables::InstallProtocolInterface;
  BootServices_.HandleProtocol = &PlatformTables::HandleProtocol;
  BootServices_.InstallConfigurationTable = &PlatformTables::InstallConfigurationTable;
  BootServices_.LocateProtocol = &PlatformTables::LocateProtocol;
  BootServices_.CreateEventEx = &PlatformTables::CreateEventEx;
  SealHeader(BootServices_);

  RuntimeServices_.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  RuntimeServices_.Hdr.Revision = EFI_2_70_SYSTEM_TABLE_REVISION;
  detail::FillWithStubs<PlatformTables::RuntimeServicesTag, kRuntimeServiceSlots>(
      &RuntimeServices_.GetTime);
  SealHeader(RuntimeServices_);

  SystemTable_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  SystemTable_.Hdr.Revision = EFI_2_70_SYSTEM_TABLE_REVISION;
  SystemTable_.FirmwareVendor = gFirmwareVendor;
  SystemTable_.FirmwareRevision = 0x00010000;
  SystemTable_.RuntimeServices = &RuntimeServices_;
  SystemTable_.BootServices = &BootServices_;
  RefreshSystemTable();

  for (Service S : {Service::AssetDevice, Service::PostErrorLog, Service::PlatformSettings,
                    Service::Smbios, Service::StatusCode}) {
    SilentInstall(S);
  }
}

Platform::~Platform() {
  // Images may outlive the platform. Taking this platform out of their lists keeps their
  // destructors from calling ImageDropped on an object that is gone.
  for (const StartedImage &Started : StartedImages_) {
    std::erase(Started.Image->StartedOn_, this);
  }
  // Releases what is still in the pool map. The keys go straight to std::free, so each must be a
  // pointer obtained from the malloc family.
  for (auto &[Buffer, Allocation] : Pool_) {
    std::free(Buffer);
  }
  if (gActivePlatform == this) {
    gActivePlatform = Previous_;
  }
}

// The revision is part of the checksummed header, so the table is sealed again.
void Platform::SetSystemTableRevision(UINT32 Revision) {
  SystemTable_.Hdr.Revision = Revision;
  RefreshSystemTable();
}

void Platform::ShortenBootServicesTable() {
  BootServices_.Hdr.HeaderSize = offsetof(EFI_BOOT_SERVICES, CreateEventEx);
  // The slot past the end is no service of this firmware: a call through it
  // is recorded as an unexpected call, as for any slot the platform leaves out.
  std::memcpy(&BootServices_.CreateEventEx,
              &detail::kStubs<PlatformTables::BootServicesTag, kBootServiceSlots>.back(),
              sizeof(BootServices_.CreateEventEx));
}

// Must follow every change to Configuration_: adding an entry can move the vector's buffer, and
// the count and CRC change as well. The empty case is spelled out because data() of an empty
// vector need not be null.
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
  case Service::StatusCode:
    return kStatusCodeRuntimeProtocolGuid;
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
  case Service::StatusCode:
    Interface = StatusCodes_.Protocol();
    break;
  }
  EFI_HANDLE Handle = NewHandle();
  FindHandle(Handle)->Protocols.emplace_back(ServiceGuid(Which), Interface);
  ServiceHandles_[Which] = Handle;
}

// Asking for the state already in force changes nothing, so a present service keeps its handle.
// Removal takes only the protocol off the record; the handle itself is not deleted here, and a
// later install makes another one.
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
  // Keeps at most one entry per GUID. A replacement is made in place, so the order of entries
  // holds; removing an absent GUID leaves the list as it was.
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

// The null pointer selects the pointer overload, which removes the entry and then frees the copy
// InstallHobList made.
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
  // The table passed in may be the kept copy itself, its address read back from the configuration
  // table. That copy is still in use and must stay.
  if (Owned != OwnedTables_.end() && Owned->second.data() != Table) {
    OwnedTables_.erase(Owned);
  }
}

void Platform::SetConfigurationTable(const EFI_GUID &Guid, std::span<const UINT8> Bytes) {
  std::vector<std::uint64_t> Copy = AlignedCopy(Bytes);
  void *Table = Copy.data();
  // The entry moves to the new copy while the old one is still alive; the assignment below then
  // frees the old one. In the other order the table would briefly point at freed memory.
  SetConfigurationEntry(Guid, Table);
  OwnedTables_[Guid] = std::move(Copy); // the buffer moves with the vector, not its address
}

std::vector<EFI_CONFIGURATION_TABLE> Platform::ConfigurationTable() const {
  return Configuration_;
}

// Failed calls are traced too, with their status, and a null Guid is recorded as an all-zero one.
// Removing a GUID that has no entry is EFI_NOT_FOUND here, whereas SetConfigurationTable accepts
// it silently.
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

// The stubs' Record functions open no actor scope, unlike the implemented services, so it is done
// here.
void Platform::RecordUnexpected(const char *Table, unsigned Position, const char *Name) {
  TraceLog::ActorScope Scope(Trace_, Actor::Driver);
  Trace_.Record(UnexpectedCall{Table, Position, Name});
}

// ---- Images

EFI_HANDLE Platform::CreateImageHandle() {
  return NewHandle();
}

EFI_STATUS Platform::StartImage(DriverImage &Image) {
  TraceLog::ActorScope Scope(Trace_, Actor::Firmware);
  // An image started several times is listed once. This list and the image's StartedOn_ are filled
  // together, before the entry runs, so that either side can detach from the other when it is
  // destroyed.
  if (std::none_of(StartedImages_.begin(), StartedImages_.end(),
                   [&](const StartedImage &S) { return S.Image == &Image; })) {
    StartedImages_.push_back({&Image, Image.Name()});
    Image.StartedOn_.push_back(this);
  }
  EFI_HANDLE Handle = CreateImageHandle();
  LastImageHandle_ = Handle;
  Trace_.Record(ImageStarted{Image.Name(), Handle});
  // Saved and restored because starts can nest: if A's code leads to B being started, A is the
  // running image again once B's entry returns.
  const DriverImage *Caller = RunningImage_;
  RunningImage_ = &Image;
  const EFI_STATUS Status = Image.Entry()(Handle, &SystemTable_);
  RunningImage_ = Caller;
  Trace_.Record(ImageReturned{Image.Name(), Status});
  return Status;
}

// Runs inside the image's destructor, so it uses the image's address and the name saved at the
// start, not the image's own members.
void Platform::ImageDropped(const DriverImage &Image) {
  const auto Started = std::find_if(StartedImages_.begin(), StartedImages_.end(),
                                    [&](const StartedImage &S) { return S.Image == &Image; });
  if (Started == StartedImages_.end()) {
    return;
  }
  // Copied first, because erasing the entry destroys the string it holds.
  const std::string Name = Started->Name;
  StartedImages_.erase(Started);
  // Firmware keeps calling what an image left behind (notifications, the
  // interfaces of its protocols): with the image gone that is a call into
  // unmapped code. Report it here, where the mistake is, in every build.
  std::string Live;
  for (const auto &Record : Events_) {
    // Closed events keep their records in Events_, so ownership alone does not mean the platform
    // can still call the image.
    if (Record->Owner == &Image && !Record->Info.Closed) {
      Live += fmt::format(" {} (open)", EventName(Record->Info.Handle));
    }
  }
  for (const InstalledProtocol &P : DriverProtocols_) {
    if (P.Owner != &Image) {
      continue;
    }
    // The list of driver installations is not proof that an interface is still there, so the
    // handle's present protocols are checked as well.
    const HandleRecord *Record = FindHandle(P.Handle);
    if (Record != nullptr &&
        std::any_of(Record->Protocols.begin(), Record->Protocols.end(),
                    [&](const auto &On) { return SameGuid(On.first, P.Protocol); })) {
      Live += fmt::format(" protocol {} (installed)", GuidName(P.Protocol));
    }
  }
  if (Live.empty()) {
    return;
  }
  // Each item in Live begins with its own space, which is why none follows the colon.
  const std::string What =
      fmt::format("image {} dropped while the platform still holds:{}", Name, Live);
  Trace_.Record(Fault{What});
  (void)std::fprintf(stderr,
                     "host firmware: platform fault: %s\n"
                     "host firmware: drop the Platform before the images it started\n",
                     What.c_str());
  // An exception is no alternative: this runs in a destructor, which is noexcept by default, and
  // the message on stderr outlives the trace.
  std::abort();
}

DriverImage::~DriverImage() {
  // ImageDropped changes the platform's list but not StartedOn_, so the loop's iterators stay
  // valid. Platforms destroyed earlier have already removed themselves.
  for (Platform *P : StartedOn_) {
    P->ImageDropped(*this);
  }
}

} // namespace hostfw
