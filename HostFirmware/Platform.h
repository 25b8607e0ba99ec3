// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated platform a test owns: the system table, boot services
// (handle database, pool, events and TPL, configuration table), runtime
// service stubs, and the four services the driver may find (asset device,
// POST error log, platform settings, SMBIOS), all recording into one trace.
//
// Boot services take no instance pointer, so the C functions in the tables
// bounce into the most recently constructed live Platform. Keep one Platform
// at a time, and keep a started image alive for as long as the platform can
// still call into it: an image dropped while an event it created is open or
// a protocol it installed is still on a handle is a platform fault, reported
// on stderr and fatal in every build.
//
// The members are implemented in one unit per part: Platform.cpp (the
// tables, services, configuration table and images), PlatformHandles.cpp,
// PlatformPool.cpp and PlatformEvents.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "HostFirmware/AssetDevice.h"
#include "HostFirmware/DriverImage.h"
#include "HostFirmware/HobList.h"
#include "HostFirmware/PlatformSettings.h"
#include "HostFirmware/PostErrorLog.h"
#include "HostFirmware/SmbiosTable.h"
#include "HostFirmware/StatusCodeLog.h"
#include "HostFirmware/Trace.h"

namespace hostfw {

// StatusCode is EFI_STATUS_CODE_PROTOCOL, which only the DEBUG flavour of the
// driver uses.
enum class Service { AssetDevice, PostErrorLog, PlatformSettings, Smbios, StatusCode };

// The state of one event, closed or not (event handles are never reused).
struct EventInfo {
  EFI_EVENT Handle = nullptr;
  UINT32 Type = 0;
  EFI_TPL Tpl = 0;
  EFI_EVENT_NOTIFY NotifyFunction = nullptr;
  const void *Context = nullptr;
  std::optional<EFI_GUID> Group;
  bool Closed = false;
  bool Pending = false;          // signalled, notification queued and not yet run
  std::uint64_t NotifyCount = 0; // times its notification has run
  Actor CreatedBy = Actor::Driver;
};

struct PlatformTables; // the C functions of the tables (Platform.cpp)

struct PoolAllocation {
  void *Buffer = nullptr;
  UINTN Size = 0;
  EFI_MEMORY_TYPE PoolType = EfiBootServicesData;
  std::uint64_t Number = 0; // 1-based AllocatePool call number
};

class Platform {
public:
  // All five services present, each installed on a handle of its own; system
  // table revision 2.70; no HOB list; TPL_APPLICATION.
  Platform();
  ~Platform();
  Platform(const Platform &) = delete;
  Platform &operator=(const Platform &) = delete;

  // ---- Tables handed to the driver
  EFI_SYSTEM_TABLE *SystemTable() { return &SystemTable_; }
  const EFI_SYSTEM_TABLE *SystemTable() const { return &SystemTable_; }
  EFI_BOOT_SERVICES *BootServices() { return &BootServices_; }
  const EFI_BOOT_SERVICES *BootServices() const { return &BootServices_; }
  EFI_RUNTIME_SERVICES *RuntimeServices() { return &RuntimeServices_; }
  void SetSystemTableRevision(UINT32 Revision);
  // The boot services table's HeaderSize ends before CreateEventEx, as in
  // firmware older than UEFI 2.0 (the CRC is left as it was); a call of
  // CreateEventEx, past the table's end, is an unexpected call.
  void ShortenBootServicesTable();

  // ---- The trace of everything done to the platform
  TraceLog &Trace() { return Trace_; }
  const TraceLog &Trace() const { return Trace_; }

  // ---- Services
  AssetDevice &Device() { return Device_; }
  PostErrorLog &ErrorLog() { return ErrorLog_; }
  PlatformSettings &Settings() { return Settings_; }
  const PlatformSettings &Settings() const { return Settings_; }
  SmbiosTable &Smbios() { return Smbios_; }
  StatusCodeLog &StatusCodes() { return StatusCodes_; }
  // Installs (on a new handle) or uninstalls a service; any time, usually before the boot.
  void SetServicePresent(Service Which, bool Present);
  bool IsServicePresent(Service Which) const;
  EFI_HANDLE ServiceHandle(Service Which) const; // null while absent

  // ---- Configuration table
  // Copies the list into a buffer the platform keeps (8-byte aligned) and
  // points the gEfiHobListGuid entry at it, replacing an earlier list.
  void InstallHobList(const HobList &List);
  void RemoveHobList();
  const void *HobListAddress() const; // null without a HOB list
  // Adds or replaces the entry for Guid (Table null removes it). The table is the caller's.
  void SetConfigurationTable(const EFI_GUID &Guid, void *Table);
  // The same with bytes the platform keeps (8-byte aligned).
  void SetConfigurationTable(const EFI_GUID &Guid, std::span<const UINT8> Bytes);
  std::vector<EFI_CONFIGURATION_TABLE> ConfigurationTable() const;

  // ---- Handle database
  // Makes every InstallProtocolInterface of Protocol fail with Status.
  void FailInstallProtocol(const EFI_GUID &Protocol, EFI_STATUS Status = EFI_OUT_OF_RESOURCES);
  void ClearInstallFailures() { InstallFailures_.clear(); }
  // As another firmware component: LocateProtocol through the boot services
  // (traced as Actor::Firmware). Null when not found.
  void *LocateProtocol(const EFI_GUID &Protocol);
  template <class T>
  T *LocateProtocol(const EFI_GUID &Protocol) {
    return static_cast<T *>(LocateProtocol(Protocol));
  }
  // Installs an interface as the firmware (not traced as the driver's). Handle
  // null makes a new handle; returns the handle, or null on failure.
  EFI_HANDLE InstallProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol, void *Interface);
  // Handles carrying Protocol, in installation order; and the interfaces on a handle.
  std::vector<EFI_HANDLE> HandlesWithProtocol(const EFI_GUID &Protocol) const;
  std::vector<std::pair<EFI_GUID, void *>> ProtocolsOn(EFI_HANDLE Handle) const;
  bool IsHandle(EFI_HANDLE Handle) const;

  // ---- Pool
  // AllocatePool call number N (1-based, counting every call since the
  // platform was made) fails with EFI_OUT_OF_RESOURCES.
  void FailAllocation(std::uint64_t N) { FailAllocations_.insert(N); }
  void FailAllAllocations(bool Fail = true) { FailAllAllocations_ = Fail; }
  std::uint64_t AllocationCount() const { return AllocationCalls_; }
  std::vector<PoolAllocation> OutstandingAllocations() const;
  // Byte written over fresh pool (firmware does not zero pool) and over freed pool.
  static constexpr UINT8 kFreshPoolByte = 0xAF;
  static constexpr UINT8 kFreedPoolByte = 0xDF;

  // ---- Events and TPL, as another firmware component (traced as Actor::Firmware)
  // Signals group Group the way another component does: creates an event in
  // the group without a notify function, signals it and closes it.
  void SignalGroup(const EFI_GUID &Group);
  EFI_TPL RaiseTpl(EFI_TPL NewTpl);
  void RestoreTpl(EFI_TPL OldTpl);
  EFI_TPL CurrentTpl() const { return Tpl_; }
  EFI_STATUS SignalEvent(EFI_EVENT Event);
  EFI_STATUS CloseEvent(EFI_EVENT Event);
  // Every event ever created, in creation order.
  std::vector<EventInfo> Events() const;
  std::optional<EventInfo> Event(EFI_EVENT Handle) const;
  // Open events, all of them or those of one group.
  std::size_t OpenEventCount() const;
  std::size_t OpenEventCount(const EFI_GUID &Group) const;

  // Makes the driver's CreateEvent or CreateEventEx call number N (1-based,
  // counting only the driver's calls) fail with Status, creating nothing.
  void FailEventCreation(std::uint64_t N, EFI_STATUS Status = EFI_OUT_OF_RESOURCES) {
    EventCreationFailures_[N] = Status;
  }
  std::uint64_t DriverEventCreations() const { return DriverEventCreations_; }

  // ---- Images
  // A new handle for an image (it carries no protocol).
  EFI_HANDLE CreateImageHandle();
  // Runs one boot of Image: calls its entry with a new image handle and this
  // platform's system table, at TPL_APPLICATION; traces the start and the
  // returned status, and returns it. The events the image creates and the
  // protocols it installs, then and from its notifications, are its own.
  EFI_STATUS StartImage(DriverImage &Image);
  EFI_HANDLE LastImageHandle() const { return LastImageHandle_; }

  // The platform the C tables currently bounce into (null when none is alive).
  static Platform *Active();

private:
  friend struct PlatformTables;
  friend class DriverImage;
  struct HandleRecord;
  struct EventRecord;
  struct InstalledProtocol {
    const DriverImage *Owner;
    EFI_HANDLE Handle;
    EFI_GUID Protocol;
  };

  // ---- The boot services as the driver calls them (the C tables bounce here)
  EFI_TPL BsRaiseTpl(EFI_TPL NewTpl);
  VOID BsRestoreTpl(EFI_TPL OldTpl);
  EFI_STATUS BsAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
  EFI_STATUS BsFreePool(VOID *Buffer);
  EFI_STATUS BsCreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                           const VOID *NotifyContext, const EFI_GUID *EventGroup, bool Ex,
                           EFI_EVENT *Event);
  EFI_STATUS BsSignalEvent(EFI_EVENT Event);
  EFI_STATUS BsCloseEvent(EFI_EVENT Event);
  EFI_STATUS BsInstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                        EFI_INTERFACE_TYPE InterfaceType, VOID *Interface);
  EFI_STATUS BsHandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface);
  EFI_STATUS BsLocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  EFI_STATUS BsInstallConfigurationTable(const EFI_GUID *Guid, VOID *Table);
  void RecordUnexpected(const char *Table, unsigned Position, const char *Name);

  // Called by an image that goes away (DriverImage's destructor).
  void ImageDropped(const DriverImage &Image);

  HandleRecord *FindHandle(EFI_HANDLE Handle) const;
  EventRecord *FindEvent(EFI_EVENT Event) const;
  EFI_HANDLE NewHandle();
  void SetConfigurationEntry(const EFI_GUID &Guid, void *Table);
  void RefreshSystemTable();
  void SilentInstall(Service Which);
  void QueueNotification(EventRecord &Record);
  void DispatchNotifications();

  TraceLog Trace_;
  AssetDevice Device_;
  PostErrorLog ErrorLog_;
  PlatformSettings Settings_;
  SmbiosTable Smbios_;
  StatusCodeLog StatusCodes_;

  EFI_SYSTEM_TABLE SystemTable_{};
  EFI_BOOT_SERVICES BootServices_{};
  EFI_RUNTIME_SERVICES RuntimeServices_{};
  std::vector<EFI_CONFIGURATION_TABLE> Configuration_;
  std::map<EFI_GUID, std::vector<std::uint64_t>, GuidLess> OwnedTables_; // 8-byte aligned copies

  std::vector<std::unique_ptr<HandleRecord>> Handles_;
  std::map<Service, EFI_HANDLE> ServiceHandles_;
  std::vector<std::pair<EFI_GUID, EFI_STATUS>> InstallFailures_;
  std::vector<InstalledProtocol> DriverProtocols_;
  EFI_HANDLE LastImageHandle_ = nullptr;
  struct StartedImage {
    DriverImage *Image;
    std::string Name; // the image's own is out of reach once it is being destroyed
  };
  std::vector<StartedImage> StartedImages_;
  const DriverImage *RunningImage_ = nullptr; // whose code runs now (entry or notification)

  std::map<void *, PoolAllocation> Pool_;
  std::uint64_t AllocationCalls_ = 0;
  std::set<std::uint64_t> FailAllocations_;
  bool FailAllAllocations_ = false;

  std::vector<std::unique_ptr<EventRecord>> Events_;
  std::vector<EventRecord *> Queue_; // signalled notify events, in signal order
  std::map<std::uint64_t, EFI_STATUS> EventCreationFailures_;
  std::uint64_t DriverEventCreations_ = 0;
  EFI_TPL Tpl_ = TPL_APPLICATION;

  Platform *Previous_;
};

} // namespace hostfw
