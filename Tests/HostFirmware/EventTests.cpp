// SPDX-License-Identifier: BSD-2-Clause-Patent
// Event groups, TPL deferral and closing, as firmware does them: the driver's
// wipe and ReadyToBoot notifications depend on exactly these rules.
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "HostFirmware/HostFirmware.h"

namespace {

using namespace hostfw;

// Checks the event services of the simulated firmware: creating, signalling, deferring by TPL,
// closing and tracing. Most tests make their events through Create, which ties the shared callback
// OnNotify to a Listener. When the platform runs a notification, OnNotify adds the listener's name
// and the current TPL to Notified and then runs the listener's action, if it has one. A test
// signals events or moves the TPL and compares Order() with the expected sequence.
constexpr EFI_GUID kGroupA = {0x1b5c3a10, 0x1111, 0x4a4a, {1, 2, 3, 4, 5, 6, 7, 8}};
// Differs from kGroupA in the second field alone, so a comparison that skipped that field would
// mix the two groups up.
constexpr EFI_GUID kGroupB = {0x1b5c3a10, 0x2222, 0x4a4a, {1, 2, 3, 4, 5, 6, 7, 8}};

// One run of OnNotify, with the TPL in force at that moment rather than the one the event was
// created with, so tests can compare the two.
struct Notification {
  std::string Name;
  EFI_TPL Tpl;
};

class EventTest : public ::testing::Test {
protected:
  // Passed to the platform as the event's Context. OnNotify is static and finds its test through
  // the Test pointer.
  struct Listener {
    EventTest *Test;
    std::string Name;
    std::function<void()> Action;
  };

  // Records first and acts second, so whatever the action sets off is listed after the
  // notification that caused it.
  static VOID EFIAPI OnNotify(EFI_EVENT, VOID *Context) {
    auto *L = static_cast<Listener *>(Context);
    L->Test->Notified.push_back({L->Name, Platform::Active()->CurrentTpl()});
    if (L->Action) {
      L->Action();
    }
  }

  // Creates an EVT_NOTIFY_SIGNAL event the way the driver does (through the table).
  EFI_EVENT Create(const std::string &Name, EFI_TPL Tpl, const EFI_GUID *Group,
                   std::function<void()> Action = {}) {
    // The platform keeps the address of this element as Context, so it must not move when later
    // events are added. A deque keeps references valid across push_back; a vector would not.
    Listeners.push_back({this, Name, std::move(Action)});
    EFI_EVENT Event = nullptr;
    // A failed creation is reported but does not end the test, since the ASSERT macros cannot be
    // used in a function that returns a value.
    EXPECT_EQ(P.BootServices()->CreateEventEx(EVT_NOTIFY_SIGNAL, Tpl, &OnNotify, &Listeners.back(),
                                              Group, &Event),
              EFI_SUCCESS);
    return Event;
  }

  // Leaves the TPLs out, so a test can compare the run order with a plain list of names.
  std::vector<std::string> Order() const {
    std::vector<std::string> Out;
    for (const Notification &N : Notified) {
      Out.push_back(N.Name);
    }
    return Out;
  }

  Platform P;
  // Elements are added but not removed during a test: open events hold pointers into this
  // container.
  std::deque<Listener> Listeners;
  std::vector<Notification> Notified;
};

using NameList = std::vector<std::string>;

// Signalling one member, a2, runs the whole group, including a1. An event created without a group
// reaches itself alone, and neither signal touches the other group.
TEST_F(EventTest, SignalReachesEveryMemberOfTheGroupAndNothingElse) {
  Create("a1", TPL_CALLBACK, &kGroupA);
  EFI_EVENT A2 = Create("a2", TPL_CALLBACK, &kGroupA);
  Create("b", TPL_CALLBACK, &kGroupB);
  EFI_EVENT Lone = Create("lone", TPL_CALLBACK, nullptr);

  EXPECT_EQ(P.BootServices()->SignalEvent(A2), EFI_SUCCESS);
  EXPECT_EQ(Order(), (NameList{"a1", "a2"})); // same TPL: creation order

  Notified.clear();
  EXPECT_EQ(P.BootServices()->SignalEvent(Lone), EFI_SUCCESS);
  EXPECT_EQ(Order(), (NameList{"lone"}));

  Notified.clear();
  P.SignalGroup(kGroupB);
  EXPECT_EQ(Order(), (NameList{"b"}));
  // The helper event of SignalGroup is gone again.
  EXPECT_EQ(P.OpenEventCount(kGroupB), 1U);
}

// The TPL_CALLBACK event is created first and still runs second, so the level outranks creation
// order, which decides only between equal levels. Each notification runs at its own level, and
// afterwards the platform is back at TPL_APPLICATION.
TEST_F(EventTest, GroupMembersRunHighestTplFirst) {
  Create("callback", TPL_CALLBACK, &kGroupA);
  Create("notify", TPL_NOTIFY, &kGroupA);
  P.SignalGroup(kGroupA);
  ASSERT_EQ(Order(), (NameList{"notify", "callback"}));
  EXPECT_EQ(Notified[0].Tpl, TPL_NOTIFY);
  EXPECT_EQ(Notified[1].Tpl, TPL_CALLBACK);
  EXPECT_EQ(P.CurrentTpl(), TPL_APPLICATION);
}

// Immediate is true exactly where EventTpl is above Current. Equal levels defer, as the row with
// TPL_CALLBACK twice shows.
struct DeferralCase {
  EFI_TPL Current;
  EFI_TPL EventTpl;
  bool Immediate;
};

class EventDeferralTest : public EventTest, public ::testing::WithParamInterface<DeferralCase> {};

// Whether it ran at once or waited, the notification must have run exactly once, at its own TPL,
// when the old level is back. With Current at TPL_NOTIFY and EventTpl at TPL_CALLBACK the first
// check sees no run and Pending set; RestoreTpl then brings the single run, traced as deferred.
TEST_P(EventDeferralTest, NotificationRunsAtOnceOnlyBelowItsTpl) {
  const DeferralCase C = GetParam();
  EFI_EVENT Event = Create("e", C.EventTpl, &kGroupA);
  const EFI_TPL Old = P.RaiseTpl(C.Current);
  P.BootServices()->SignalEvent(Event);
  EXPECT_EQ(Notified.size(), C.Immediate ? 1U : 0U);
  EXPECT_EQ(P.Event(Event)->Pending, !C.Immediate);
  P.RestoreTpl(Old);
  ASSERT_EQ(Notified.size(), 1U);
  EXPECT_EQ(Notified[0].Tpl, C.EventTpl);
  const auto Runs = P.Trace().Of<EventNotified>();
  ASSERT_EQ(Runs.size(), 1U);
  EXPECT_EQ(Runs[0].Deferred, !C.Immediate);
  EXPECT_EQ(P.CurrentTpl(), TPL_APPLICATION);
}

INSTANTIATE_TEST_SUITE_P(Levels, EventDeferralTest,
                         ::testing::Values(DeferralCase{TPL_APPLICATION, TPL_CALLBACK, true},
                                           DeferralCase{TPL_APPLICATION, TPL_NOTIFY, true},
                                           DeferralCase{TPL_CALLBACK, TPL_NOTIFY, true},
                                           DeferralCase{TPL_CALLBACK, TPL_CALLBACK, false},
                                           DeferralCase{TPL_NOTIFY, TPL_CALLBACK, false},
                                           DeferralCase{TPL_NOTIFY, TPL_NOTIFY, false},
                                           DeferralCase{TPL_HIGH_LEVEL, TPL_NOTIFY, false}),
                         [](const auto &Info) {
                           // No pair of levels occurs twice in the list, which keeps these names
                           // unique as GoogleTest requires.
                           return TplName(Info.param.Current) + "_" + TplName(Info.param.EventTpl);
                         });

TEST_F(EventTest, RestoreDispatchesOnlyWhatIsAboveTheNewLevel) {
  Create("callback", TPL_CALLBACK, &kGroupA);
  Create("notify", TPL_NOTIFY, &kGroupA);
  P.RaiseTpl(TPL_HIGH_LEVEL);
  P.SignalGroup(kGroupA);
  EXPECT_TRUE(Notified.empty());
  // TPL_NOTIFY is above the new level and runs now. The callback event sits at the new level, not
  // below it, so it waits until TPL_APPLICATION is restored.
  P.RestoreTpl(TPL_CALLBACK);
  EXPECT_EQ(Order(), (NameList{"notify"}));
  P.RestoreTpl(TPL_APPLICATION);
  EXPECT_EQ(Order(), (NameList{"notify", "callback"}));
}

// A queued event is pending or not; signals are not counted. Two signals at TPL_NOTIFY therefore
// give one run on restore. At TPL_APPLICATION the third signal runs at once and adds the second
// entry.
TEST_F(EventTest, SignalsWhileQueuedRunTheNotificationOnce) {
  EFI_EVENT Event = Create("e", TPL_CALLBACK, nullptr);
  P.RaiseTpl(TPL_NOTIFY);
  P.BootServices()->SignalEvent(Event);
  P.BootServices()->SignalEvent(Event);
  P.RestoreTpl(TPL_APPLICATION);
  EXPECT_EQ(Order(), (NameList{"e"}));
  // Once run, a new signal queues it again.
  P.BootServices()->SignalEvent(Event);
  EXPECT_EQ(Order(), (NameList{"e", "e"}));
}

// Closing takes the event out of the queue: Pending goes from true to false and the restore runs
// the other member only. P.Event still answers for the closed handle, which the last check relies
// on.
TEST_F(EventTest, ClosedWhileQueuedIsNeverNotified) {
  Create("kept", TPL_CALLBACK, &kGroupA);
  EFI_EVENT Closed = Create("closed", TPL_CALLBACK, &kGroupA);
  P.RaiseTpl(TPL_NOTIFY);
  P.SignalGroup(kGroupA);
  EXPECT_TRUE(P.Event(Closed)->Pending);
  EXPECT_EQ(P.BootServices()->CloseEvent(Closed), EFI_SUCCESS);
  P.RestoreTpl(TPL_APPLICATION);
  EXPECT_EQ(Order(), (NameList{"kept"}));
  EXPECT_FALSE(P.Event(Closed)->Pending);
}

TEST_F(EventTest, ClosedFromInsideAnotherNotificationIsNeverNotified) {
  // Captured by reference and filled after the closer exists, because the closer has to be created
  // first to run first. It must be set before the first signal.
  EFI_EVENT Victim = nullptr;
  // Same TPL: the closer runs first because it was created first.
  Create("closer", TPL_CALLBACK, &kGroupA, [&] {
    // Group A is signalled twice, so this action runs twice. Without the test for Closed, the
    // second run would close the victim again, which fails and records a fault, while the test
    // expects none.
    if (P.Event(Victim) && !P.Event(Victim)->Closed) {
      EXPECT_EQ(P.BootServices()->CloseEvent(Victim), EFI_SUCCESS);
    }
  });
  Victim = Create("victim", TPL_CALLBACK, &kGroupA);
  // Higher TPL: the closer preempts a victim queued at a lower level.
  EFI_EVENT LowVictim = nullptr;
  Create("high closer", TPL_NOTIFY, &kGroupB,
         [&] { EXPECT_EQ(P.BootServices()->CloseEvent(LowVictim), EFI_SUCCESS); });
  LowVictim = Create("low victim", TPL_CALLBACK, &kGroupB);

  // The first signal queues closer and victim, and the closer removes the victim before its turn.
  // The second runs the high closer ahead of the low victim and removes that one. The third finds
  // only the closer left in group A. Group B is signalled just once because its closer has no
  // guard against closing twice.
  P.SignalGroup(kGroupA);
  P.SignalGroup(kGroupB);
  P.SignalGroup(kGroupA);
  EXPECT_EQ(Order(), (NameList{"closer", "high closer", "closer"}));
  EXPECT_EQ(P.Event(Victim)->NotifyCount, 0U);
  EXPECT_EQ(P.Event(LowVictim)->NotifyCount, 0U);
  EXPECT_TRUE(P.Trace().Faults().empty());
}

// An event may be closed while its own notification is running: the call succeeds, the run
// completes, and the second signal finds no open member in the group.
TEST_F(EventTest, NotificationClosingItselfRunsOnceAndLaterSignalsReachNothing) {
  EFI_EVENT Self = nullptr;
  Self = Create("once", TPL_CALLBACK, &kGroupA,
                [&] { EXPECT_EQ(P.BootServices()->CloseEvent(Self), EFI_SUCCESS); });
  P.SignalGroup(kGroupA);
  P.SignalGroup(kGroupA);
  EXPECT_EQ(Order(), (NameList{"once"}));
  EXPECT_EQ(P.OpenEventCount(kGroupA), 0U);
  EXPECT_TRUE(P.Trace().Faults().empty());
}

TEST_F(EventTest, NotificationRunsAtItsOwnTplAndNestedHigherSignalsPreempt) {
  EFI_EVENT Inner = Create("inner notify", TPL_NOTIFY, nullptr);
  EFI_EVENT Later = Create("later callback", TPL_CALLBACK, nullptr);
  // Inner is above TPL_CALLBACK, so it runs before its SignalEvent call returns. Later has the
  // same level as the running notification and stays queued until this one has returned, which
  // puts "outer done" ahead of "later callback".
  Create("outer callback", TPL_CALLBACK, &kGroupA, [&] {
    EXPECT_EQ(Platform::Active()->CurrentTpl(), TPL_CALLBACK);
    P.BootServices()->SignalEvent(Inner); // above the current level: runs inside
    P.BootServices()->SignalEvent(Later); // at the current level: waits
    Notified.push_back({"outer done", Platform::Active()->CurrentTpl()});
  });
  P.SignalGroup(kGroupA);
  EXPECT_EQ(Order(), (NameList{"outer callback", "inner notify", "outer done", "later callback"}));
  EXPECT_EQ(P.CurrentTpl(), TPL_APPLICATION);
}

TEST_F(EventTest, ClosingAnUnknownOrClosedEventFailsAndIsRecorded) {
  EFI_EVENT Event = Create("e", TPL_CALLBACK, nullptr);
  EXPECT_EQ(P.BootServices()->CloseEvent(Event), EFI_SUCCESS);
  EXPECT_EQ(P.BootServices()->CloseEvent(Event), EFI_INVALID_PARAMETER);
  EXPECT_EQ(P.BootServices()->CloseEvent(nullptr), EFI_INVALID_PARAMETER);
  // A valid address that no creation call handed out, so the platform has to recognise its own
  // handles and not just reject null.
  int NotAnEvent = 0;
  EXPECT_EQ(P.BootServices()->CloseEvent(&NotAnEvent), EFI_INVALID_PARAMETER);
  EXPECT_EQ(P.BootServices()->SignalEvent(Event), EFI_INVALID_PARAMETER);
  // One fault for each refused call: closing twice, closing null, closing a foreign pointer and
  // signalling a closed event. The first close succeeded and adds none.
  EXPECT_EQ(P.Trace().Faults().size(), 4U);
  EXPECT_TRUE(Notified.empty());
}

// The three With flags choose between a real pointer and null for the notify function, the group
// and the output handle.
struct CreateCase {
  const char *Name;
  UINT32 Type;
  EFI_TPL Tpl;
  bool WithFunction;
  bool WithGroup;
  bool WithOut;
  EFI_STATUS Expected;
};

class EventCreateTest : public EventTest, public ::testing::WithParamInterface<CreateCase> {};

// A refused creation must leave the handle null and still be traced once, with the type and group
// as asked for. That holds for the row without an output pointer too.
TEST_P(EventCreateTest, ValidatesLikeFirmware) {
  const CreateCase C = GetParam();
  EFI_EVENT Event = nullptr;
  const EFI_STATUS Status = P.BootServices()->CreateEventEx(
      C.Type, C.Tpl, C.WithFunction ? &OnNotify : nullptr, nullptr,
      C.WithGroup ? &kGroupA : nullptr, C.WithOut ? &Event : nullptr);
  EXPECT_EQ(Status, C.Expected) << StatusName(Status);
  EXPECT_EQ(Event != nullptr, C.Expected == EFI_SUCCESS);
  const auto Created = P.Trace().Of<EventCreated>();
  ASSERT_EQ(Created.size(), 1U);
  EXPECT_EQ(Created[0].Status, C.Expected);
  EXPECT_EQ(Created[0].Type, C.Type);
  EXPECT_EQ(Created[0].Group.has_value(), C.WithGroup);
}

// Type 0 needs no function, whereas EVT_NOTIFY_SIGNAL without one is refused. A notify level has
// to lie between TPL_APPLICATION and TPL_HIGH_LEVEL, and both ends are refused. Signal and wait
// cannot be combined, and the exit-boot-services type cannot join a group here.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventCreateTest,
    ::testing::Values(
        CreateCase{"NotifySignal", EVT_NOTIFY_SIGNAL, TPL_NOTIFY, true, true, true, EFI_SUCCESS},
        CreateCase{"PlainGroupMember", 0, TPL_CALLBACK, false, true, true, EFI_SUCCESS},
        CreateCase{"NoFunction", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, false, true, true,
                   EFI_INVALID_PARAMETER},
        CreateCase{"TplApplication", EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true, false, true,
                   EFI_INVALID_PARAMETER},
        CreateCase{"TplHighLevel", EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, true, false, true,
                   EFI_INVALID_PARAMETER},
        CreateCase{"WaitAndSignal", EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, true, false,
                   true, EFI_INVALID_PARAMETER},
        CreateCase{"NoOutput", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, false, false,
                   EFI_INVALID_PARAMETER},
        CreateCase{"ExitBootServicesInAGroup", EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, true,
                   true, true, EFI_INVALID_PARAMETER},
        CreateCase{"UnknownTypeBits", 0x00000004U, TPL_CALLBACK, true, false, true,
                   EFI_INVALID_PARAMETER}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// Only creations through the boot services table count towards the planned failure: "first" is 1,
// Second is 2 and fails, "third" is 3. The helper event of SignalGroup is traced without being
// counted, so the failed creation is the third trace entry, at index 2.
TEST_F(EventTest, TheDriversNthEventCreationCanFail) {
  P.FailEventCreation(2, EFI_OUT_OF_RESOURCES);
  const EFI_GUID Group = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_NE(Create("first", TPL_CALLBACK, &Group), nullptr);
  P.SignalGroup(Group); // another component's event does not count
  EFI_EVENT Second = nullptr;
  EXPECT_EQ(
      P.BootServices()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &OnNotify, nullptr, &Second),
      EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Second, nullptr);
  EXPECT_NE(Create("third", TPL_CALLBACK, &Group), nullptr);
  EXPECT_EQ(P.DriverEventCreations(), 3U);
  EXPECT_EQ(P.OpenEventCount(), 2U);
  EXPECT_EQ(P.Trace().Of<EventCreated>().at(2).Status, EFI_OUT_OF_RESOURCES);
}

TEST_F(EventTest, TraceShowsSignalNotifyAndCloseInOrderWithActors) {
  EFI_EVENT Event = Create("e", TPL_NOTIFY, &kSerWipeEventGroupGuid);
  // Taken after the creation of the event, which keeps that entry out of the list. What follows
  // comes from SignalGroup: its helper event is created and signalled, the notification runs and
  // returns, and the helper is closed.
  const std::uint64_t Mark = P.Trace().Mark();
  P.SignalGroup(kSerWipeEventGroupGuid);
  std::vector<std::string> Kinds;
  std::vector<Actor> Actors;
  for (const TraceEntry &E : P.Trace().Entries()) {
    if (E.Seq >= Mark) {
      Kinds.push_back(KindName(E.Event));
      Actors.push_back(E.By);
    }
  }
  EXPECT_EQ(Kinds, (std::vector<std::string>{"CreateEventEx", "SignalEvent", "Notify",
                                             "NotifyReturned", "CloseEvent"}));
  // The run itself counts as firmware too, since the firmware set it off; the creation of "e"
  // through the table counts as the driver's.
  EXPECT_EQ(Actors, std::vector<Actor>(5, Actor::Firmware));
  const auto Created = P.Trace().EntriesOf<EventCreated>();
  ASSERT_EQ(Created.size(), 2U);
  EXPECT_EQ(Created[0].By, Actor::Driver);
  EXPECT_EQ(Created[0].As<EventCreated>()->Event, Event);
  EXPECT_NE(Describe(Created[0]).find("gSerWipeEventGroupGuid"), std::string::npos);
}

// Both wrong calls leave the level at TPL_NOTIFY. RaiseTPL still returns the current level, and
// each call adds one fault.
TEST_F(EventTest, LoweringWithRaiseOrRaisingWithRestoreIsAFault) {
  P.RaiseTpl(TPL_NOTIFY);
  EXPECT_EQ(P.BootServices()->RaiseTPL(TPL_CALLBACK), TPL_NOTIFY);
  EXPECT_EQ(P.CurrentTpl(), TPL_NOTIFY);
  P.BootServices()->RestoreTPL(TPL_HIGH_LEVEL);
  EXPECT_EQ(P.CurrentTpl(), TPL_NOTIFY);
  EXPECT_EQ(P.Trace().Faults().size(), 2U);
}

} // namespace
