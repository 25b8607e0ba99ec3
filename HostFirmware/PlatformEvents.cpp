// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform's events and task priority levels: creation, signalling,
// closing, and notifications dispatched by TPL as boot services do.
#include "HostFirmware/Platform.h"

#include <algorithm>
#include <fmt/format.h>

#include "HostFirmware/Internal/PlatformRecords.h"

namespace hostfw {

// ---- Events and TPL

Platform::EventRecord *Platform::FindEvent(EFI_EVENT Event) const {
  // A token is kEventTokenBase plus the record's index plus one, so base + 1 is Events_[0]. With
  // three events, base + 1 to base + 3 resolve, while base itself and base + 4 give null. Closed
  // events still resolve, so callers check Closed themselves.
  const auto Value = reinterpret_cast<std::uint64_t>(Event);
  if (Value <= kEventTokenBase || Value - kEventTokenBase > Events_.size()) {
    return nullptr;
  }
  return Events_[Value - kEventTokenBase - 1].get();
}

// Checks the arguments first and applies an injected failure only to a call that would otherwise
// succeed. Every outcome is traced. On failure *Event is left as it was and the traced handle
// stays null.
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
  // Wait and signal notification exclude each other; zero means the event has no notification at
  // all.
  const UINT32 NotifyKind = Type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL);
  std::optional<EFI_STATUS> Injected;
  if (Trace_.CurrentActor() == Actor::Driver) {
    // The count rises for each driver call, even one refused below for its arguments. With a
    // failure set for call 2, an invalid first call still uses up number 1, and the next valid
    // call fails.
    const auto Failure = EventCreationFailures_.find(++DriverEventCreations_);
    if (Failure != EventCreationFailures_.end()) {
      Injected = Failure->second;
    }
  }
  if (Event == nullptr || (Type & ~kKnownBits) != 0 ||
      NotifyKind == (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) {
    Entry.Status = EFI_INVALID_PARAMETER;
  } else if (NotifyKind != 0 && (NotifyFunction == nullptr || NotifyTpl <= TPL_APPLICATION ||
                                 NotifyTpl >= TPL_HIGH_LEVEL)) {
    Entry.Status = EFI_INVALID_PARAMETER;
  } else if (EventGroup != nullptr &&
             (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES || Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE)) {
    Entry.Status = EFI_INVALID_PARAMETER; // these types name their group themselves
  } else if (Injected) {
    Entry.Status = *Injected;
  } else {
    auto Record = std::make_unique<EventRecord>();
    // Computed before the push_back below, so that size + 1 matches the index FindEvent will
    // subtract back to.
    Record->Info.Handle = reinterpret_cast<EFI_EVENT>(kEventTokenBase + Events_.size() + 1);
    Record->Info.Type = Type;
    Record->Info.Tpl = NotifyTpl;
    // A function passed without a notify bit is dropped here, though the trace entry still notes
    // that one was given.
    Record->Info.NotifyFunction = NotifyKind != 0 ? NotifyFunction : nullptr;
    Record->Info.Context = NotifyContext;
    Record->Info.Group = Entry.Group;
    Record->Info.CreatedBy = Trace_.CurrentActor();
    // The owner becomes RunningImage_ again while the notification runs; events the firmware makes
    // have none.
    Record->Owner = Trace_.CurrentActor() == Actor::Driver ? RunningImage_ : nullptr;
    Entry.Event = Record->Info.Handle;
    *Event = Record->Info.Handle;
    Events_.push_back(std::move(Record));
  }
  Trace_.Record(Entry);
  return Entry.Status;
}

// Only queues; the caller runs DispatchNotifications afterwards. Queue_ holds plain pointers,
// which stay valid when Events_ grows because each record has its own allocation.
void Platform::QueueNotification(EventRecord &Record) {
  if ((Record.Info.Type & EVT_NOTIFY_SIGNAL) == 0 || Record.Info.Pending) {
    return; // nothing to run, or already queued: a signal does not queue twice
  }
  Record.Info.Pending = true;
  // Notes whether the TPL at signal time held the notification back, for the trace entry written
  // when it finally runs.
  Record.QueuedBlocked = Record.Info.Tpl <= Tpl_;
  Queue_.push_back(&Record);
}

// Runs what the current TPL lets through, one notification per pass. The queue is searched afresh
// each time, because a notification may signal or close events and so change it. It can also be
// re-entered from inside a notification, through BsSignalEvent or BsRestoreTpl.
void Platform::DispatchNotifications() {
  for (;;) {
    // The highest queued level above the current TPL, first signalled first.
    auto Best = Queue_.end();
    for (auto It = Queue_.begin(); It != Queue_.end(); ++It) {
      // The strict comparison keeps the earliest among equals. At TPL_APPLICATION with levels 8,
      // 16, 16 queued, the second entry runs first, then the third, then the first.
      if ((*It)->Info.Tpl > Tpl_ && (Best == Queue_.end() || (*It)->Info.Tpl > (*Best)->Info.Tpl)) {
        Best = It;
      }
    }
    if (Best == Queue_.end()) {
      return;
    }
    EventRecord &Record = **Best;
    Queue_.erase(Best);
    // Cleared before the call, so the function can signal its own event again and have it queued
    // anew.
    Record.Info.Pending = false;

    TraceLog::ActorScope Scope(Trace_, Actor::Firmware);
    const EFI_TPL Saved = Tpl_;
    Tpl_ = Record.Info.Tpl;
    Trace_.Record(EventNotified{Record.Info.Handle, Record.Info.Tpl, Record.QueuedBlocked});
    ++Record.Info.NotifyCount;
    // BsCreateEvent and BsInstallProtocolInterface attribute the driver's work to RunningImage_,
    // so it has to name the event's owner during the call and the interrupted image afterwards.
    const DriverImage *Caller = RunningImage_;
    RunningImage_ = Record.Owner;
    Record.Info.NotifyFunction(Record.Info.Handle, const_cast<void *>(Record.Info.Context));
    RunningImage_ = Caller;
    Trace_.Record(EventNotifyReturned{Record.Info.Handle});
    // The function may raise the TPL but has to restore it before returning. Record is still
    // readable here even if the function closed its own event, as closing keeps the record.
    if (Tpl_ != Record.Info.Tpl) {
      Trace_.Record(
          Fault{fmt::format("{} returned at {}, not at its own {}", EventName(Record.Info.Handle),
                            TplName(Tpl_), TplName(Record.Info.Tpl))});
    }
    // Back to the interrupted level whatever the function left behind, so the next pass compares
    // against the caller's TPL.
    Tpl_ = Saved;
  }
}

// Notifications above the current TPL run before this returns; others stay queued until
// BsRestoreTpl lowers the level. A TPL_CALLBACK event signalled at TPL_NOTIFY therefore waits.
EFI_STATUS Platform::BsSignalEvent(EFI_EVENT Event) {
  EventRecord *Record = FindEvent(Event);
  if (Record == nullptr || Record->Info.Closed) {
    Trace_.Record(Fault{fmt::format("SignalEvent of {}, which is {}", EventName(Event),
                                    Record ? "closed" : "not an event")});
    Trace_.Record(EventSignalled{Event, std::nullopt, EFI_INVALID_PARAMETER});
    return EFI_INVALID_PARAMETER;
  }
  // Recorded before dispatching, so the trace shows the signal ahead of the notifications it
  // causes.
  Trace_.Record(EventSignalled{Event, Record->Info.Group, EFI_SUCCESS});
  if (Record->Info.Group) {
    // Every open member of the group, in creation order; all are queued
    // before any notification runs.
    const EFI_GUID Group = *Record->Info.Group;
    // No notification runs inside this loop, so none can create an event and grow Events_ under
    // the iteration.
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

// Marks the record closed but keeps it in Events_: tokens are derived from positions, and a
// running notification may be closing its own event.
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
  // A notification still waiting is dropped; DispatchNotifications would otherwise run it for a
  // closed event.
  std::erase(Queue_, Record);
  Trace_.Record(EventClosed{Event, EFI_SUCCESS});
  return EFI_SUCCESS;
}

// Raising to the current level is allowed. A refused request leaves the TPL alone and is still
// traced, with equal old and new levels. Nothing is dispatched, as a higher level unblocks
// nothing.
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
  // The lower level may let queued notifications through: going from TPL_NOTIFY to TPL_APPLICATION
  // runs a waiting TPL_CALLBACK one before this returns.
  DispatchNotifications();
}

// Signals a whole group through a temporary member of type 0. Having no notification, that event
// is not queued itself; it only carries the group into BsSignalEvent. Acting as firmware keeps it
// out of the driver's creation count.
void Platform::SignalGroup(const EFI_GUID &Group) {
  TraceLog::ActorScope Scope(Trace_, Actor::Firmware);
  EFI_EVENT Event = nullptr;
  if (EFI_ERROR(BsCreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &Group, true, &Event))) {
    return;
  }
  BsSignalEvent(Event);
  BsCloseEvent(Event);
}

// This and the three wrappers below enter the same boot service code with the firmware as the
// traced actor.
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

// Snapshots in creation order, closed events included; later changes do not show in them.
std::vector<EventInfo> Platform::Events() const {
  std::vector<EventInfo> Out;
  for (const auto &Record : Events_) {
    Out.push_back(Record->Info);
  }
  return Out;
}

// A closed event is still found, with Closed set; only an unknown token gives nullopt.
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

} // namespace hostfw
