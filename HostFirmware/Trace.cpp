// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "HostFirmware/Trace.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace hostfw {
namespace {

// Joins several lambdas into one object whose call operators overload each other, so std::visit
// picks the one that fits the held type. A type without a matching lambda fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets the template arguments be deduced from the lambdas, whose types cannot be written out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Turns UTF-16 into UTF-8. An unpaired surrogate is not rejected; it takes the three-byte branch
// like any other value below 0x10000.
std::string Utf8(const std::u16string &Text) {
  std::string Out;
  for (std::size_t I = 0; I < Text.size(); ++I) {
    // Wider than the source unit, because a joined surrogate pair does not fit in 16 bits.
    char32_t C = Text[I];
    if (C >= 0xD800 && C < 0xDC00 && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 &&
        Text[I + 1] < 0xE000) {
      C = 0x10000 + ((C - 0xD800) << 10) + (Text[I + 1] - 0xDC00);
      ++I;
    }
    if (C < 0x80) {
      Out += static_cast<char>(C);
    } else if (C < 0x800) {
      // Example: 0xE9 becomes C3 A9.
      Out += static_cast<char>(0xC0 | (C >> 6));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
      // Example: 0x20AC becomes E2 82 AC.
      Out += static_cast<char>(0xE0 | (C >> 12));
      Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    } else {
      Out += static_cast<char>(0xF0 | (C >> 18));
      Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
      Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    }
  }
  return Out;
}

// Escapes quotes, backslashes and control characters, so text from the driver cannot break the
// one-line form or hide where it ends. A line feed comes out as \x0A.
std::string Quoted(const std::string &Text) {
  std::string Out = "\"";
  // Must be unsigned: where char is signed, UTF-8 bytes from 0x80 up would be negative and be
  // escaped as control characters.
  for (unsigned char C : Text) {
    if (C == '"' || C == '\\') {
      Out += '\\';
      Out += static_cast<char>(C);
    } else if (C < 0x20 || C == 0x7F) {
      Out += fmt::format("\\x{:02X}", C);
    } else {
      Out += static_cast<char>(C);
    }
  }
  return Out + "\"";
}

std::string Hex(const std::vector<UINT8> &Bytes) {
  // The format applies to each element, so the bytes 1 and 171 give "01 AB"; an empty vector gives
  // an empty string.
  return fmt::format("{:02X}", fmt::join(Bytes, " "));
}

std::string GroupSuffix(const std::optional<EFI_GUID> &Group) {
  // Carries its own leading space, so callers can append it without checking whether a group
  // exists.
  return Group ? " group " + GuidName(*Group) : std::string();
}

} // namespace

TraceLog::TraceLog() {
  // Reserves by entry count, not bytes. Past that count the vector grows as usual and moves its
  // entries, so references into Entries() should not be held across Record.
  Entries_.reserve(kReservedBytes / sizeof(TraceEntry));
}

TraceLog::~TraceLog() = default;

// The returned number is not an index: Clear empties the list but does not reset NextSeq_. The
// actor is the one current now, so an ActorScope has to be open when this runs.
std::uint64_t TraceLog::Record(TraceEvent Event) {
  const std::uint64_t Seq = NextSeq_++;
  TraceEntry &Entry = Entries_.emplace_back();
  Entry.Seq = Seq;
  Entry.By = Actor_;
  Entry.Event = std::move(Event);
  return Seq;
}

// Failed reads are included, since only the kind is tested; callers who want successful ones must
// look at Status. Numbering starts at 1, so a Since of 0 takes in the whole log.
std::vector<DeviceAccess> TraceLog::DeviceReads(std::uint64_t Since) const {
  std::vector<DeviceAccess> Out;
  for (const DeviceAccess &A : Of<DeviceAccess>(Since)) {
    if (A.Kind == AccessKind::Read) {
      Out.push_back(A);
    }
  }
  return Out;
}

std::vector<DeviceAccess> TraceLog::DeviceWrites(std::uint64_t Since) const {
  std::vector<DeviceAccess> Out;
  for (const DeviceAccess &A : Of<DeviceAccess>(Since)) {
    if (A.Kind == AccessKind::Write) {
      Out.push_back(A);
    }
  }
  return Out;
}

std::string HandleName(EFI_HANDLE Handle) {
  const auto Value = reinterpret_cast<std::uint64_t>(Handle);
  if (Value == 0) {
    return "null";
  }
  // The top 16 bits mark a token and the low 48 hold its number, so 0xA5A5000000000003 prints as
  // "handle#3". Other values print as an address.
  if ((Value & 0xFFFF000000000000ULL) == kHandleTokenBase) {
    return fmt::format("handle#{}", Value - kHandleTokenBase);
  }
  return fmt::format("handle@0x{:X}", Value);
}

std::string EventName(EFI_EVENT Event) {
  const auto Value = reinterpret_cast<std::uint64_t>(Event);
  if (Value == 0) {
    return "null";
  }
  // Handles and events have different bases, so a handle passed here by mistake shows up as
  // "event@0x..." and not as a numbered event.
  if ((Value & 0xFFFF000000000000ULL) == kEventTokenBase) {
    return fmt::format("event#{}", Value - kEventTokenBase);
  }
  return fmt::format("event@0x{:X}", Value);
}

std::string EventTypeName(UINT32 Type) {
  // These values are matched whole before the bits are split, because both named constants contain
  // the EVT_NOTIFY_SIGNAL bit. Split up, EVT_SIGNAL_EXIT_BOOT_SERVICES would print as
  // "EVT_NOTIFY_SIGNAL|0x1".
  switch (Type) {
  case 0:
    return "0";
  case EVT_SIGNAL_EXIT_BOOT_SERVICES:
    return "EVT_SIGNAL_EXIT_BOOT_SERVICES";
  case EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE:
    return "EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE";
  default:
    break;
  }
  static constexpr std::pair<UINT32, const char *> kBits[] = {
      {EVT_TIMER, "EVT_TIMER"},
      {EVT_RUNTIME, "EVT_RUNTIME"},
      {EVT_NOTIFY_WAIT, "EVT_NOTIFY_WAIT"},
      {EVT_NOTIFY_SIGNAL, "EVT_NOTIFY_SIGNAL"},
  };
  std::string Out;
  // Collects the bits that have no name, so nothing in Type is dropped. EVT_TIMER and
  // EVT_NOTIFY_SIGNAL with an extra 4 give "EVT_TIMER|EVT_NOTIFY_SIGNAL|0x4".
  UINT32 Rest = Type;
  for (const auto &[Bit, Name] : kBits) {
    if ((Type & Bit) != 0) {
      Out += Out.empty() ? "" : "|";
      Out += Name;
      Rest &= ~Bit;
    }
  }
  if (Rest != 0) {
    Out += fmt::format("{}0x{:X}", Out.empty() ? "" : "|", Rest);
  }
  return Out;
}

std::string KindName(const TraceEvent &Event) {
  return std::visit(
      Overloaded{
          [](const DeviceAccess &A) -> std::string {
            return A.Kind == AccessKind::Read ? "ReadByte" : "WriteByte";
          },
          [](const ErrorLogCall &) -> std::string { return "LogError"; },
          [](const SettingRead &) -> std::string { return "GetSetting"; },
          [](const SettingWrite &) -> std::string { return "SetSetting"; },
          [](const SmbiosAdd &) -> std::string { return "SmbiosAdd"; },
          [](const SmbiosCall &C) -> std::string { return "Smbios" + C.Operation; },
          [](const ProtocolLocated &P) -> std::string {
            return P.Handle == nullptr ? "LocateProtocol" : "HandleProtocol";
          },
          [](const ProtocolInstalled &) -> std::string { return "InstallProtocolInterface"; },
          [](const ConfigurationTableInstalled &) -> std::string {
            return "InstallConfigurationTable";
          },
          [](const EventCreated &E) -> std::string {
            return E.Ex ? "CreateEventEx" : "CreateEvent";
          },
          [](const EventSignalled &) -> std::string { return "SignalEvent"; },
          [](const EventNotified &) -> std::string { return "Notify"; },
          [](const EventNotifyReturned &) -> std::string { return "NotifyReturned"; },
          [](const EventClosed &) -> std::string { return "CloseEvent"; },
          [](const TplChanged &T) -> std::string { return T.Raise ? "RaiseTPL" : "RestoreTPL"; },
          [](const PoolAllocated &) -> std::string { return "AllocatePool"; },
          [](const PoolFreed &) -> std::string { return "FreePool"; },
          [](const UnexpectedCall &) -> std::string { return "UnexpectedCall"; },
          [](const Fault &) -> std::string { return "Fault"; },
          [](const ImageStarted &) -> std::string { return "StartImage"; },
          [](const ImageReturned &) -> std::string { return "ImageReturned"; },
          [](const StatusCodeReport &) -> std::string { return "ReportStatusCode"; },
      },
      Event);
}

std::string Describe(const TraceEvent &Event) {
  const std::string Kind = KindName(Event);
  return std::visit(
      Overloaded{
          [&](const DeviceAccess &A) {
            return fmt::format("{} {}[0x{:02X}] {} 0x{:02X} {}", Kind, AreaName(A.Area), A.Offset,
                               A.Kind == AccessKind::Read ? "->" : "<-", A.Value,
                               StatusName(A.Status));
          },
          [&](const ErrorLogCall &C) {
            return fmt::format("{} 0x{:08X} 0x{:08X} {} 0x{:X} {} {} {} {}", Kind, C.CodeType,
                               C.CodeValue, C.LogArg3, C.LogArg4, C.Reserved,
                               C.LogTagPointer ? Quoted(C.LogTag) : "null",
                               C.MessagePointer ? Quoted(Utf8(C.Message)) : "null", C.LogExtra) +
                   (EFI_ERROR(C.Status) ? " " + StatusName(C.Status) : std::string());
          },
          [&](const SettingRead &S) { return fmt::format("{} 0x{:X} -> {}", Kind, S.Id, S.Value); },
          [&](const SettingWrite &S) {
            return fmt::format("{} 0x{:X} <- {} {}", Kind, S.Id, S.Value, StatusName(S.Status));
          },
          [&](const SmbiosAdd &A) {
            std::string Shape = A.Bytes.size() >= 2
                                    ? fmt::format(" type {} length {}", A.Bytes[0], A.Bytes[1])
                                    : std::string();
            return fmt::format("{}{} handle 0x{:04X} -> 0x{:04X} {} [{}]", Kind, Shape,
                               A.RequestedHandle, A.AssignedHandle, StatusName(A.Status),
                               Hex(A.Bytes));
          },
          [&](const SmbiosCall &C) {
            return fmt::format("{} handle 0x{:04X} {}", Kind, C.Handle, StatusName(C.Status));
          },
          [&](const ProtocolLocated &P) {
            std::string On = P.Handle ? " on " + HandleName(P.Handle) : std::string();
            return fmt::format("{} {}{} {}", Kind, GuidName(P.Protocol), On, StatusName(P.Status));
          },
          [&](const ProtocolInstalled &P) {
            return fmt::format("{} {} on {}{} {}", Kind, GuidName(P.Protocol), HandleName(P.Handle),
                               P.NewHandle ? " (new)" : "", StatusName(P.Status));
          },
          [&](const ConfigurationTableInstalled &C) {
            return fmt::format("{} {}{} {}", Kind, GuidName(C.Guid), C.Table ? "" : " (remove)",
                               StatusName(C.Status));
          },
          [&](const EventCreated &E) {
            return fmt::format("{} {} {}{}{} -> {} {}", Kind, EventTypeName(E.Type), TplName(E.Tpl),
                               E.HasNotifyFunction ? " notify" : "", GroupSuffix(E.Group),
                               EventName(E.Event), StatusName(E.Status));
          },
          [&](const EventSignalled &E) {
            return fmt::format("{} {}{} {}", Kind, EventName(E.Event), GroupSuffix(E.Group),
                               StatusName(E.Status));
          },
          [&](const EventNotified &E) {
            return fmt::format("{} {} at {}{}", Kind, EventName(E.Event), TplName(E.Tpl),
                               E.Deferred ? " (deferred)" : "");
          },
          [&](const EventNotifyReturned &E) {
            return fmt::format("{} {}", Kind, EventName(E.Event));
          },
          [&](const EventClosed &E) {
            return fmt::format("{} {} {}", Kind, EventName(E.Event), StatusName(E.Status));
          },
          [&](const TplChanged &T) {
            return fmt::format("{} {} -> {}", Kind, TplName(T.From), TplName(T.To));
          },
          [&](const PoolAllocated &P) {
            return fmt::format("{} type {} size {} -> pool#{} {}", Kind,
                               static_cast<unsigned>(P.PoolType), P.Size, P.Number,
                               StatusName(P.Status));
          },
          [&](const PoolFreed &P) {
            return fmt::format("{} {} {}", Kind,
                               P.Number ? fmt::format("pool#{}", P.Number)
                                        : fmt::format("unknown pointer {}", fmt::ptr(P.Buffer)),
                               StatusName(P.Status));
          },
          [&](const UnexpectedCall &U) {
            return fmt::format("{} {}.{} (position {})", Kind, U.Table, U.Name, U.Position);
          },
          [&](const Fault &F) { return fmt::format("{}: {}", Kind, F.What); },
          [&](const ImageStarted &I) {
            return fmt::format("{} {} {}", Kind, I.Name, HandleName(I.ImageHandle));
          },
          [&](const ImageReturned &I) {
            return fmt::format("{} {} {}", Kind, I.Name, StatusName(I.Status));
          },
          [&](const StatusCodeReport &R) {
            return fmt::format("{} type 0x{:X} value 0x{:08X}{}{}", Kind, R.Type, R.Value,
                               R.CallerId ? " from " + GuidToString(*R.CallerId) : "",
                               R.Text ? " " + Quoted(*R.Text) : "");
          },
      },
      Event);
}

std::string Describe(const TraceEntry &Entry) {
  // "driver" is padded to the eight letters of "firmware", which keeps the payloads lined up as
  // long as the sequence numbers are equally wide.
  return fmt::format("#{} {:<8} {}", Entry.Seq, Entry.By == Actor::Driver ? "driver" : "firmware",
                     Describe(Entry.Event));
}

} // namespace hostfw
