// SPDX-License-Identifier: BSD-2-Clause-Patent
// One ordered record of everything done to the simulated platform: device
// accesses, error log reports, settings, SMBIOS, protocols, events, pool and
// calls of services the platform does not offer. Every entry carries a
// sequence number and who made the call, so tests can assert order across
// services and tell the driver's calls from those the test makes as another
// firmware component.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "HostFirmware/EfiValues.h"

namespace hostfw {

// Who made a call: the driver (through the C tables handed to it) or the
// firmware itself (the platform, or a test acting as another component).
enum class Actor { Driver, Firmware };

enum class AccessKind { Read, Write };

// ASSET_DEVICE_PROTOCOL.ReadByte / WriteByte. For a read, Value is the byte
// stored in *Value (0 when the read failed and nothing was stored).
struct DeviceAccess {
  AccessKind Kind = AccessKind::Read;
  UINT32 Area = 0;
  UINTN Offset = 0;
  UINT8 Value = 0;
  EFI_STATUS Status = EFI_SUCCESS;
};

// POST_ERROR_LOG_PROTOCOL.LogError with all eight arguments. The strings are
// copied (bounded); the raw pointers are kept too.
struct ErrorLogCall {
  UINT32 CodeType = 0;
  UINT32 CodeValue = 0;
  UINT32 LogArg3 = 0;
  UINT32 LogArg4 = 0;
  UINT64 Reserved = 0;
  std::string LogTag;     // empty when the pointer was null
  std::u16string Message; // empty when the pointer was null
  UINT64 LogExtra = 0;
  const void *LogTagPointer = nullptr;
  const void *MessagePointer = nullptr;
  EFI_STATUS Status = EFI_SUCCESS; // what LogError answered
};

// PLATFORM_SETTINGS_PROTOCOL.GetSetting: the value handed back.
struct SettingRead {
  UINT32 Id = 0;
  UINT8 Value = 0;
};

// PLATFORM_SETTINGS_PROTOCOL.SetSetting.
struct SettingWrite {
  UINT32 Id = 0;
  UINT8 Value = 0;
  EFI_STATUS Status = EFI_SUCCESS;
};

// EFI_SMBIOS_PROTOCOL.Add. Bytes is the whole structure (formatted part and
// string set) when it was valid, else the formatted part as far as it could
// be read (empty for a null record). AssignedHandle is the handle written
// back on success.
struct SmbiosAdd {
  EFI_SMBIOS_HANDLE RequestedHandle = 0;
  EFI_SMBIOS_HANDLE AssignedHandle = 0;
  EFI_HANDLE ProducerHandle = nullptr;
  std::vector<UINT8> Bytes;
  EFI_STATUS Status = EFI_SUCCESS;
};

// EFI_SMBIOS_PROTOCOL.UpdateString, Remove and GetNext.
struct SmbiosCall {
  std::string Operation; // "UpdateString", "Remove", "GetNext"
  EFI_SMBIOS_HANDLE Handle = 0;
  EFI_STATUS Status = EFI_SUCCESS;
};

// LocateProtocol (Handle null) or HandleProtocol.
struct ProtocolLocated {
  EFI_GUID Protocol{};
  EFI_HANDLE Handle = nullptr;
  void *Interface = nullptr;
  EFI_STATUS Status = EFI_SUCCESS;
};

// InstallProtocolInterface. NewHandle tells that *Handle was null on entry.
struct ProtocolInstalled {
  EFI_GUID Protocol{};
  EFI_HANDLE Handle = nullptr;
  void *Interface = nullptr;
  bool NewHandle = false;
  EFI_STATUS Status = EFI_SUCCESS;
};

// InstallConfigurationTable.
struct ConfigurationTableInstalled {
  EFI_GUID Guid{};
  void *Table = nullptr;
  EFI_STATUS Status = EFI_SUCCESS;
};

// CreateEvent (Group absent) or CreateEventEx.
struct EventCreated {
  EFI_EVENT Event = nullptr; // null when creation failed
  UINT32 Type = 0;
  EFI_TPL Tpl = 0;
  bool HasNotifyFunction = false;
  const void *Context = nullptr;
  std::optional<EFI_GUID> Group;
  bool Ex = false;
  EFI_STATUS Status = EFI_SUCCESS;
};

// SignalEvent on Event; Group is the event's group, if it has one.
struct EventSignalled {
  EFI_EVENT Event = nullptr;
  std::optional<EFI_GUID> Group;
  EFI_STATUS Status = EFI_SUCCESS;
};

// A notification function starts, at Tpl. Deferred tells that it was queued
// and dispatched later (when the TPL dropped below Tpl), not run at once.
struct EventNotified {
  EFI_EVENT Event = nullptr;
  EFI_TPL Tpl = 0;
  bool Deferred = false;
};

// A notification function has returned.
struct EventNotifyReturned {
  EFI_EVENT Event = nullptr;
};

struct EventClosed {
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status = EFI_SUCCESS;
};

// RaiseTPL (Raise true) or RestoreTPL: the level before and after the call.
struct TplChanged {
  bool Raise = true;
  EFI_TPL From = 0;
  EFI_TPL To = 0;
};

// Number is the 1-based AllocatePool call number; FreePool names the
// allocation it releases by that number (0 for a pointer never handed out).
struct PoolAllocated {
  EFI_MEMORY_TYPE PoolType = EfiBootServicesData;
  UINTN Size = 0;
  void *Buffer = nullptr; // null when the allocation failed
  std::uint64_t Number = 0;
  EFI_STATUS Status = EFI_SUCCESS;
};

struct PoolFreed {
  void *Buffer = nullptr;
  std::uint64_t Number = 0;
  EFI_STATUS Status = EFI_SUCCESS;
};

// A service the platform does not offer was called: which table, which slot.
struct UnexpectedCall {
  std::string Table; // "BootServices", "RuntimeServices", "PlatformSettings", "PostErrorLog"
  unsigned Position = 0;
  std::string Name; // slot name, e.g. "AllocatePages" or "Position 3"
};

// Misuse that real firmware would reject or assert on: FreePool of a pointer
// it never handed out, closing an unknown event, lowering the TPL with
// RaiseTPL, and the like. The call itself is also traced with its status.
struct Fault {
  std::string What;
};

// EFI_STATUS_CODE_PROTOCOL.ReportStatusCode. Text is the message of a debug
// code's debug data, when the data is of that kind and well formed.
struct StatusCodeReport {
  UINT32 Type = 0;
  UINT32 Value = 0;
  UINT32 Instance = 0;
  std::optional<EFI_GUID> CallerId;
  std::optional<EFI_GUID> DataType;
  UINT16 DataSize = 0;
  std::optional<std::string> Text;
};

// The platform starts an image's entry point, and the entry returns.
struct ImageStarted {
  std::string Name;
  EFI_HANDLE ImageHandle = nullptr;
};
struct ImageReturned {
  std::string Name;
  EFI_STATUS Status = EFI_SUCCESS;
};

using TraceEvent =
    std::variant<DeviceAccess, ErrorLogCall, SettingRead, SettingWrite, SmbiosAdd, SmbiosCall,
                 ProtocolLocated, ProtocolInstalled, ConfigurationTableInstalled, EventCreated,
                 EventSignalled, EventNotified, EventNotifyReturned, EventClosed, TplChanged,
                 PoolAllocated, PoolFreed, UnexpectedCall, Fault, ImageStarted, ImageReturned,
                 StatusCodeReport>;

struct TraceEntry {
  std::uint64_t Seq = 0; // 1, 2, 3, ... in call order
  Actor By = Actor::Driver;
  TraceEvent Event;

  template <class T>
  const T *As() const {
    return std::get_if<T>(&Event);
  }
  template <class T>
  bool Is() const {
    return std::holds_alternative<T>(Event);
  }
};

class TraceLog {
public:
  // Room for a typical boot (768 reads of the loads and a few dozen more
  // entries) from the start, so recording seldom moves the entries; kept
  // under 128 KiB, which allocators (AddressSanitizer's too) serve without
  // mapping fresh memory.
  static constexpr std::size_t kReservedBytes = 120 * 1024;
  TraceLog();
  // Out of line: the entries' variants are destroyed by the host firmware's
  // own code (optimised in the sanitizer tree), not by each suite's copy.
  ~TraceLog();
  TraceLog(const TraceLog &) = default;
  TraceLog(TraceLog &&) = default;
  TraceLog &operator=(const TraceLog &) = default;
  TraceLog &operator=(TraceLog &&) = default;
  const std::vector<TraceEntry> &Entries() const { return Entries_; }
  std::size_t Size() const { return Entries_.size(); }

  // The sequence number the next entry will get: take it before an action to
  // look only at what the action caused (the *Since views).
  std::uint64_t Mark() const { return NextSeq_; }

  // Every payload of type T, in order (optionally only those at or after Mark).
  template <class T>
  std::vector<T> Of(std::uint64_t Since = 0) const {
    std::vector<T> Out;
    for (const TraceEntry &E : Entries_) {
      if (E.Seq >= Since) {
        if (const T *P = E.As<T>()) {
          Out.push_back(*P);
        }
      }
    }
    return Out;
  }
  // The entries holding a T, with their sequence numbers and actors.
  template <class T>
  std::vector<TraceEntry> EntriesOf(std::uint64_t Since = 0) const {
    std::vector<TraceEntry> Out;
    for (const TraceEntry &E : Entries_) {
      if (E.Seq >= Since && E.Is<T>()) {
        Out.push_back(E);
      }
    }
    return Out;
  }

  // Filtered views used by most tests.
  std::vector<DeviceAccess> DeviceReads(std::uint64_t Since = 0) const;
  std::vector<DeviceAccess> DeviceWrites(std::uint64_t Since = 0) const;
  std::vector<ErrorLogCall> ErrorLogCalls(std::uint64_t Since = 0) const {
    return Of<ErrorLogCall>(Since);
  }
  std::vector<SettingWrite> SettingWrites(std::uint64_t Since = 0) const {
    return Of<SettingWrite>(Since);
  }
  std::vector<UnexpectedCall> UnexpectedCalls(std::uint64_t Since = 0) const {
    return Of<UnexpectedCall>(Since);
  }
  std::vector<Fault> Faults(std::uint64_t Since = 0) const { return Of<Fault>(Since); }

  // Appends an entry made by the current actor; returns its sequence number.
  std::uint64_t Record(TraceEvent Event);
  void Clear() { Entries_.clear(); } // sequence numbers keep counting

  // Who the calls recorded now come from. Calls arriving through the C tables
  // are the driver's; the platform's own helpers are the firmware's.
  Actor CurrentActor() const { return Actor_; }

  // Sets the actor for its lifetime and restores the previous one.
  class ActorScope {
  public:
    ActorScope(TraceLog &Log, Actor A) : Log_(Log), Saved_(Log.Actor_) { Log.Actor_ = A; }
    ~ActorScope() { Log_.Actor_ = Saved_; }
    ActorScope(const ActorScope &) = delete;
    ActorScope &operator=(const ActorScope &) = delete;

  private:
    TraceLog &Log_;
    Actor Saved_;
  };

private:
  std::vector<TraceEntry> Entries_;
  std::uint64_t NextSeq_ = 1;
  Actor Actor_ = Actor::Firmware;
};

// Handles and events the platform hands out are numbered tokens, not
// addresses: non-canonical values that fault if anybody dereferences them,
// and that print the same in every run ("handle#3", "event#2").
inline constexpr std::uint64_t kHandleTokenBase = 0xA5A5000000000000ULL;
inline constexpr std::uint64_t kEventTokenBase = 0xE5E5000000000000ULL;
std::string HandleName(EFI_HANDLE Handle);
std::string EventName(EFI_EVENT Event);
// "EVT_NOTIFY_SIGNAL", "0", "EVT_TIMER|EVT_NOTIFY_SIGNAL", ...
std::string EventTypeName(UINT32 Type);

// One line, e.g. "#12 driver ReadByte SER[0x05] -> 0x3A EFI_SUCCESS".
std::string Describe(const TraceEntry &Entry);
// The payload alone, without sequence number and actor.
std::string Describe(const TraceEvent &Event);
// Short kind name of a payload: "ReadByte", "WriteByte", "LogError", "GetSetting", ...
std::string KindName(const TraceEvent &Event);

} // namespace hostfw
