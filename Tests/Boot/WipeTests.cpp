// SPDX-License-Identifier: BSD-2-Clause-Patent
// The wipe of the SER 0xCC slot on a signal of the wipe group, until ReadyToBoot.
#include "BootFixture.h"

namespace boot_test {
namespace {

class Wipe : public BootTest {
protected:
  // SlotSize 24: the serial slot at 16, a 0xCC slot at 40 (and optionally one at 64).
  static Eaia WithWipeSlots(int Count) {
    Eaia E;
    std::vector<Record> Slots = {{SER_TAG_MTM_SERIAL_V2, MtmSerial("4X7Q2ZK9000123ABCD")}};
    for (int I = 0; I < Count; ++I) {
      Slots.push_back({SER_TAG_WIPE, Bytes(23, static_cast<UINT8>(0xA0 + I))});
    }
    E.Ser = SerArea(24, 10, 2, Slots);
    return E;
  }
  void SignalWipe() { Platform->SignalGroup(hostfw::kSerWipeEventGroupGuid); }
  void SignalReadyToBoot() { Platform->SignalGroup(hostfw::kReadyToBootEventGroupGuid); }
  bool SerValidates() {
    const Area &Ser = Platform->Device().Area(AREA_SER);
    return Sum(Ser.data(), 8) == 0 && Sum(Ser.data(), Ser.size()) == 0;
  }
  // The data bytes ascending, the tag last.
  std::vector<std::pair<UINTN, UINT8>> SlotZeroed(UINTN Start) const {
    std::vector<std::pair<UINTN, UINT8>> W;
    for (UINTN O = Start + 1; O < Start + 24; ++O) {
      W.emplace_back(O, 0);
    }
    W.emplace_back(Start, 0);
    return W;
  }
};
BOOT_TEST_SUITE(Wipe);

TEST_P(Wipe, SignalZeroesTheSlotAndRepairsTheChecksum) {
  ASSERT_EQ(Boot(WithWipeSlots(1)), EFI_SUCCESS);
  const auto Mark = Trace().Mark();
  SignalWipe();
  const auto W = Writes(AREA_SER, Mark);
  ASSERT_EQ(W.size(), 25u);
  auto Expected = SlotZeroed(40);
  Expected.emplace_back(8, Platform->Device().Area(AREA_SER)[8]);
  EXPECT_EQ(W, Expected);
  EXPECT_TRUE(SerValidates());
  EXPECT_TRUE(Trace().DeviceReads(Mark).empty());
  // The notification ran at TPL_NOTIFY; the lookup no longer finds the slot.
  const auto Notified = Trace().Of<hostfw::EventNotified>(Mark);
  ASSERT_EQ(Notified.size(), 1u);
  EXPECT_EQ(Notified[0].Tpl, TPL_NOTIFY);
  const UINT8 *Data = nullptr;
  UINTN Size = 0;
  EXPECT_EQ(AssetArea()->GetSerRecord(AssetArea(), SER_TAG_WIPE, &Data, &Size), EFI_NOT_FOUND);
  // A second signal finds nothing to wipe.
  const auto Again = Trace().Mark();
  SignalWipe();
  EXPECT_TRUE(Trace().DeviceWrites(Again).empty());
  EXPECT_TRUE(Reports().empty());
}

// A valid area sums to 0 after each wipe; one read whole but invalid keeps
// the byte sum it had, on the second wipe as on the first.
TEST_P(Wipe, TwoSlotsTakeTwoSignals) {
  for (const bool Valid : {true, false}) {
    SCOPED_TRACE(Valid ? "valid" : "area checksum bad");
    NewPlatform();
    Eaia E = WithWipeSlots(2);
    if (!Valid) {
      E.Ser[150] ^= 0x10;
    }
    ASSERT_EQ(Boot(E), EFI_SUCCESS);
    const Area &Device = Platform->Device().Area(AREA_SER);
    const UINT8 SumBefore = Sum(Device.data(), Device.size());
    auto Mark = Trace().Mark();
    SignalWipe();
    const auto First = Writes(AREA_SER, Mark);
    ASSERT_EQ(First.size(), 25u);
    EXPECT_EQ(std::vector(First.begin(), First.end() - 1), SlotZeroed(40));
    EXPECT_EQ(Sum(Device.data(), Device.size()), SumBefore);
    Mark = Trace().Mark();
    SignalWipe();
    const auto Second = Writes(AREA_SER, Mark);
    ASSERT_EQ(Second.size(), 25u);
    EXPECT_EQ(std::vector(Second.begin(), Second.end() - 1), SlotZeroed(64));
    EXPECT_EQ(Sum(Device.data(), Device.size()), SumBefore);
    EXPECT_EQ(SerValidates(), Valid);
  }
}

// A slot cut off by the end of the area is wiped up to offset 255 and no
// further; the slot may hold its tag only.
TEST_P(Wipe, SlotCutOffByTheAreaEnd) {
  struct Case {
    const char *Name;
    UINT8 SlotSize;
    UINT8 SlotCount;
    UINTN Start; // the 0xCC slot's offset
  };
  const Case Cases[] = {
      {"SlotSize7At254", 7, 2, 254},
      // 16 + 239 = 255: the last slot is the byte at 255 alone.
      {"SlotSize239At255", 239, 1, 255},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    NewPlatform();
    Eaia E;
    E.Ser = SerAreaAt(C.SlotSize, C.SlotCount, 2,
                      {{(C.Start - AREA_HEADER_SIZE) / C.SlotSize,
                        {SER_TAG_WIPE, Bytes(AREA_IMAGE_SIZE - C.Start - 1, 0x5A)}}});
    ASSERT_EQ(Boot(E), EFI_SUCCESS);
    EXPECT_EQ(ReadOffsets(AREA_SER), Join(Range(0, 256), {6, 6}));
    EXPECT_EQ(Reports(), (std::vector<std::string>{"2200"})); // no room for a serial record
    const UINT8 *Data = nullptr;
    UINTN Size = 0;
    ASSERT_EQ(AssetArea()->GetSerRecord(AssetArea(), SER_TAG_WIPE, &Data, &Size), EFI_SUCCESS);
    EXPECT_EQ(Size, AREA_IMAGE_SIZE - C.Start);
    const auto Mark = Trace().Mark();
    SignalWipe();
    const auto W = Writes(AREA_SER, Mark);
    ASSERT_EQ(W.size(), AREA_IMAGE_SIZE - C.Start + 1);
    for (size_t I = 0; I + 1 < W.size(); ++I) {
      EXPECT_GE(W[I].first, C.Start);
      EXPECT_LT(W[I].first, AREA_IMAGE_SIZE);
      EXPECT_EQ(W[I].second, 0);
    }
    EXPECT_EQ(W.back().first, static_cast<UINTN>(AREA_OFFSET_AREA_CHECKSUM));
    EXPECT_TRUE(SerValidates());
    EXPECT_EQ(AssetArea()->GetSerRecord(AssetArea(), SER_TAG_WIPE, &Data, &Size), EFI_NOT_FOUND);
  }
}

TEST_P(Wipe, ReadyToBootClosesBothEventsAndEndsTheWipe) {
  ASSERT_EQ(Boot(WithWipeSlots(1)), EFI_SUCCESS);
  EXPECT_EQ(Platform->OpenEventCount(hostfw::kSerWipeEventGroupGuid), 1u);
  EXPECT_EQ(Platform->OpenEventCount(hostfw::kReadyToBootEventGroupGuid), 1u);
  const auto Mark = Trace().Mark();
  SignalReadyToBoot();
  const auto Notified = Trace().Of<hostfw::EventNotified>(Mark);
  ASSERT_EQ(Notified.size(), 1u);
  EXPECT_EQ(Notified[0].Tpl, TPL_CALLBACK);
  EXPECT_EQ(Trace().Of<hostfw::EventClosed>(Mark).size(),
            3u); // the signaller's and the driver's two
  EXPECT_EQ(Platform->OpenEventCount(hostfw::kSerWipeEventGroupGuid), 0u);
  EXPECT_EQ(Platform->OpenEventCount(hostfw::kReadyToBootEventGroupGuid), 0u);
  const auto After = Trace().Mark();
  SignalWipe();
  SignalReadyToBoot();
  EXPECT_TRUE(Trace().DeviceWrites(After).empty());
  EXPECT_TRUE(Trace().Of<hostfw::EventNotified>(After).empty());
}

// ReadyToBoot is a UEFI 2.0 event group: on older firmware the driver does
// not join it and the wipe stays armed for the whole boot.
TEST_P(Wipe, ReadyToBootEndsTheWipeFromUefi2On) {
  struct Case {
    const char *Name;
    UINT32 Revision;
    bool Teardown;
  };
  const Case Cases[] = {
      {"Uefi1_10", EFI_1_10_SYSTEM_TABLE_REVISION, false},
      // The highest revision below 2.0 (major 1, minor 0xFFFF).
      {"JustBelowUefi2_00", EFI_2_00_SYSTEM_TABLE_REVISION - 1, false},
      {"Uefi2_00", EFI_2_00_SYSTEM_TABLE_REVISION, true},
      {"Uefi2_70", EFI_2_70_SYSTEM_TABLE_REVISION, true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    NewPlatform();
    Platform->SetSystemTableRevision(C.Revision);
    ASSERT_EQ(Boot(WithWipeSlots(1)), EFI_SUCCESS);
    const auto Created = Trace().Of<hostfw::EventCreated>();
    ASSERT_EQ(Created.size(), C.Teardown ? 2u : 1u);
    EXPECT_TRUE(hostfw::SameGuid(*Created[0].Group, hostfw::kSerWipeEventGroupGuid));
    if (C.Teardown) {
      EXPECT_TRUE(hostfw::SameGuid(*Created[1].Group, hostfw::kReadyToBootEventGroupGuid));
    }
    SignalReadyToBoot();
    EXPECT_EQ(Platform->OpenEventCount(hostfw::kSerWipeEventGroupGuid), C.Teardown ? 0u : 1u);
    const auto Mark = Trace().Mark();
    SignalWipe();
    EXPECT_EQ(Writes(AREA_SER, Mark).size(), C.Teardown ? 0u : 25u);
  }
}

// Firmware from before UEFI 2.0 hands over a boot services table that ends
// before CreateEventEx, whatever revision its system table claims: the
// driver joins neither group and never calls through the slot past the end
// (the platform records such a call as unexpected; TearDown fails on it).
TEST_P(Wipe, ABootServicesTableWithoutCreateEventExArmsNoEvent) {
  for (const UINT32 Revision : {EFI_1_10_SYSTEM_TABLE_REVISION, EFI_2_70_SYSTEM_TABLE_REVISION}) {
    SCOPED_TRACE(testing::Message() << "system table revision 0x" << std::hex << Revision);
    NewPlatform();
    Platform->SetSystemTableRevision(Revision);
    Platform->ShortenBootServicesTable();
    ASSERT_EQ(Boot(WithWipeSlots(1)), EFI_SUCCESS);
    EXPECT_TRUE(Trace().Of<hostfw::EventCreated>().empty());
    EXPECT_TRUE(Trace().UnexpectedCalls().empty());
    EXPECT_NE(AssetArea(), nullptr);
    const auto Mark = Trace().Mark();
    SignalWipe();
    EXPECT_TRUE(Writes(AREA_SER, Mark).empty());
  }
}

TEST_P(Wipe, RaisedTplDefersTheWipeUntilRestored) {
  ASSERT_EQ(Boot(WithWipeSlots(1)), EFI_SUCCESS);
  const auto Mark = Trace().Mark();
  const EFI_TPL Old = Platform->RaiseTpl(TPL_NOTIFY);
  SignalWipe();
  EXPECT_TRUE(Trace().DeviceWrites(Mark).empty());
  Platform->RestoreTpl(Old);
  EXPECT_EQ(Writes(AREA_SER, Mark).size(), 25u);
  const auto Notified = Trace().Of<hostfw::EventNotified>(Mark);
  ASSERT_EQ(Notified.size(), 1u);
  EXPECT_TRUE(Notified[0].Deferred);

  // At TPL_CALLBACK the wipe (TPL_NOTIFY) still runs at once.
  NewPlatform();
  Platform->Device().SetArea(AREA_SER, WithWipeSlots(1).Ser);
  ASSERT_EQ(Boot(), EFI_SUCCESS);
  const auto Second = Trace().Mark();
  const EFI_TPL Before = Platform->RaiseTpl(TPL_CALLBACK);
  SignalWipe();
  EXPECT_EQ(Writes(AREA_SER, Second).size(), 25u);
  Platform->RestoreTpl(Before);
}

// What a signal writes depends on how the SER area loaded: read whole (valid
// or not), the slot is erased and offset 8 written so that the area's byte
// sum stays what it was (0 for a valid area: a corrupt area never starts to
// look valid); not read whole, nothing is written and the lookups keep
// seeing the slot.
TEST_P(Wipe, WhatASignalWritesFollowsHowTheSerAreaLoaded) {
  struct Case {
    const char *Name;
    void (*Break)(Eaia &, hostfw::FaultPlan &);
    bool Written;
  };
  const Case Cases[] = {
      {"Validated", [](Eaia &, hostfw::FaultPlan &) {}, true},
      {"AreaChecksumBadOutsideTheSlot", [](Eaia &E, hostfw::FaultPlan &) { E.Ser[150] ^= 0x10; },
       true},
      // Erasing the damaged byte would make the area sum to 0 with the
      // checksum a valid area gets: the area must stay invalid.
      {"AreaChecksumBadInsideTheSlot", [](Eaia &E, hostfw::FaultPlan &) { E.Ser[45] ^= 0x10; },
       true},
      // Read up to the 0xCC slot (or into it), then the device failed.
      {"ReadFailedAfterTheSlot", [](Eaia &, hostfw::FaultPlan &F) { F.FailReadAt(AREA_SER, 200); },
       false},
      {"ReadFailedInsideTheSlot", [](Eaia &, hostfw::FaultPlan &F) { F.FailReadAt(AREA_SER, 50); },
       false},
      // Only the header was read: the image holds no slot at all.
      {"HeaderChecksumBad",
       [](Eaia &E, hostfw::FaultPlan &) {
         E.Ser[AREA_OFFSET_HEADER_CHECKSUM] ^= 1;
         E.Ser[AREA_OFFSET_AREA_CHECKSUM] ^= 1;
       },
       false},
      {"SlotsDoNotFit",
       [](Eaia &E, hostfw::FaultPlan &) {
         E.Ser[AREA_OFFSET_SLOT_COUNT] = 11;
         FixChecksums(E.Ser);
       },
       false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    NewPlatform();
    Eaia E = WithWipeSlots(1);
    hostfw::FaultPlan F;
    C.Break(E, F);
    Platform->Device().SetFaults(F);
    ASSERT_EQ(Boot(E), EFI_SUCCESS);
    const Area Before = Platform->Device().Area(AREA_SER);
    const UINT8 *Held = nullptr;
    UINTN Size = 0;
    const EFI_STATUS Found = AssetArea()->GetSerRecord(AssetArea(), SER_TAG_WIPE, &Held, &Size);
    const auto Mark = Trace().Mark();
    SignalWipe();
    const Area &After = Platform->Device().Area(AREA_SER);
    if (!C.Written) {
      EXPECT_TRUE(Trace().DeviceWrites(Mark).empty());
      // The lookups see the image as it loaded, a 0xCC slot read before
      // the failure included, on every later signal too.
      const UINT8 *Data = nullptr;
      EXPECT_EQ(AssetArea()->GetSerRecord(AssetArea(), SER_TAG_WIPE, &Data, &Size), Found);
      SignalWipe();
      EXPECT_TRUE(Trace().DeviceWrites(Mark).empty());
      continue;
    }
    ASSERT_EQ(Found, EFI_SUCCESS);
    const auto W = Writes(AREA_SER, Mark);
    ASSERT_EQ(W.size(), 25u);
    auto Expected = SlotZeroed(40);
    Expected.emplace_back(8, After[8]);
    EXPECT_EQ(W, Expected);
    EXPECT_EQ(Sum(After.data(), After.size()), Sum(Before.data(), Before.size()));
    // A holder of the slot's data pointer sees the erased bytes.
    EXPECT_EQ(Bytes(Held, Held + 23), Bytes(23, 0));
    EXPECT_EQ(AssetArea()->GetSerRecord(AssetArea(), SER_TAG_WIPE, &Held, &Size), EFI_NOT_FOUND);
  }
}

// After a failed write the driver's copy holds what the device holds: the
// failed byte and those not yet written keep their values. The tag is
// written last, so until the checksum write the slot is still found (and
// erased by the next signal).
TEST_P(Wipe, AFailedWriteLeavesTheImageAsTheDeviceHoldsIt) {
  struct Case {
    UINTN FailingOffset;
    size_t Attempts; // writes tried, the failing one included
  };
  for (const Case C : {Case{41, 1}, Case{50, 10}, Case{63, 23}, Case{40, 24}, Case{8, 25}}) {
    SCOPED_TRACE(C.FailingOffset);
    NewPlatform();
    ASSERT_EQ(Boot(WithWipeSlots(1)), EFI_SUCCESS);
    const UINT8 *Held = nullptr;
    UINTN Size = 0;
    ASSERT_EQ(AssetArea()->GetSerRecord(AssetArea(), SER_TAG_WIPE, &Held, &Size), EFI_SUCCESS);
    Platform->Device().Faults().FailWriteAt(AREA_SER, C.FailingOffset);
    const auto Mark = Trace().Mark();
    SignalWipe();
    const auto W = Writes(AREA_SER, Mark);
    EXPECT_EQ(W.size(), C.Attempts);
    // The checksum is written last, and only after the whole slot.
    for (size_t I = 0; I + 1 < W.size(); ++I) {
      EXPECT_NE(W[I].first, static_cast<UINTN>(AREA_OFFSET_AREA_CHECKSUM));
    }
    const Area &Device = Platform->Device().Area(AREA_SER);
    EXPECT_EQ(Bytes(Held - 1, Held + 23), Bytes(Device.begin() + 40, Device.begin() + 64));
    const UINT8 *Data = nullptr;
    EXPECT_EQ(AssetArea()->GetSerRecord(AssetArea(), SER_TAG_WIPE, &Data, &Size),
              C.FailingOffset == AREA_OFFSET_AREA_CHECKSUM ? EFI_NOT_FOUND : EFI_SUCCESS);
  }
}

// Two 0xCC slots, a write of the first wipe fails once, then one more
// signal: that wipe computes its checksum from what the device holds, so a
// valid area sums to 0 again and an invalid one keeps the sum it had.
TEST_P(Wipe, TheNextSignalAfterAFailedWriteComputesFromTheDevice) {
  for (const bool Valid : {true, false}) {
    // The 1st and 11th writes are inside the slot, the 24th the tag, the 25th the checksum.
    for (const std::uint64_t Failing : {1u, 11u, 24u, 25u}) {
      SCOPED_TRACE(std::string(Valid ? "valid" : "area checksum bad") + ", write " +
                   std::to_string(Failing) + " fails");
      NewPlatform();
      Eaia E = WithWipeSlots(2);
      if (!Valid) {
        E.Ser[150] ^= 0x10;
      }
      ASSERT_EQ(Boot(E), EFI_SUCCESS);
      Platform->Device().Faults().FailNthWrite(Platform->Device().WriteCount() + Failing);
      SignalWipe();
      const Area &Device = Platform->Device().Area(AREA_SER);
      const UINT8 SumBefore = Sum(Device.data(), Device.size());
      const auto Mark = Trace().Mark();
      SignalWipe();
      // The first slot again when its tag survived, else the second.
      const auto W = Writes(AREA_SER, Mark);
      ASSERT_EQ(W.size(), 25u);
      EXPECT_EQ(W[23].first, Failing == 25 ? 64u : 40u);
      // Either way nothing of the first slot is left on the device.
      EXPECT_EQ(Bytes(Device.begin() + 40, Device.begin() + 64), Bytes(24, 0));
      EXPECT_EQ(Sum(Device.data(), Device.size()), Valid ? 0 : SumBefore);
      EXPECT_EQ(SerValidates(), Valid);
    }
  }
}

// A second copy of the driver in the same boot (a second `load`) refuses to
// start before it touches anything: no second record, no second report, and
// one signal still wipes the slot once.
TEST_P(Wipe, ASecondCopyRefusesToStartAndTheSlotIsWipedOnce) {
  Eaia E = WithWipeSlots(1);
  E.Con[20] ^= 0xFF; // a bad CON area: the first copy reports 0189
  ASSERT_EQ(Boot(E), EFI_SUCCESS);
  ASSERT_FALSE(Reports().empty());

  const auto Mark = Trace().Mark();
  SecondImage = LoadDriver(GetParam());
  EXPECT_EQ(Platform->StartImage(*SecondImage), EFI_ALREADY_STARTED);
  std::vector<std::string> Calls;
  for (const hostfw::TraceEntry &Entry : Trace().Entries()) {
    if (Entry.Seq < Mark || Entry.By != hostfw::Actor::Driver) {
      continue;
    }
    if (const auto *L = Entry.As<hostfw::ProtocolLocated>()) {
      Calls.push_back("locate " + hostfw::GuidName(L->Protocol));
    } else {
      Calls.push_back("other");
    }
  }
  EXPECT_EQ(Calls, (std::vector<std::string>{"locate gAssetAreaProtocolGuid"}));

  const auto Wiped = Trace().Mark();
  SignalWipe();
  EXPECT_EQ(Writes(AREA_SER, Wiped).size(), 25u);
  EXPECT_TRUE(SerValidates());
}

} // namespace
} // namespace boot_test
