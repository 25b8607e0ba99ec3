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
  std::vector<std::pair<UINTN, UINT8>> SlotZeroed(UINTN Start) const {
    std::vector<std::pair<UINTN, UINT8>> W;
    for (UINTN O = Start; O < Start + 24; ++O) {
      W.emplace_back(O, 0);
    }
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

TEST_P(Wipe, TwoSlotsTakeTwoSignals) {
  ASSERT_EQ(Boot(WithWipeSlots(2)), EFI_SUCCESS);
  auto Mark = Trace().Mark();
  SignalWipe();
  const auto First = Writes(AREA_SER, Mark);
  ASSERT_EQ(First.size(), 25u);
  EXPECT_EQ(std::vector(First.begin(), First.end() - 1), SlotZeroed(40));
  Mark = Trace().Mark();
  SignalWipe();
  const auto Second = Writes(AREA_SER, Mark);
  ASSERT_EQ(Second.size(), 25u);
  EXPECT_EQ(std::vector(Second.begin(), Second.end() - 1), SlotZeroed(64));
  EXPECT_TRUE(SerValidates());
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

TEST_P(Wipe, FirmwareOlderThanUefi2KeepsTheWipeArmed) {
  Platform->SetSystemTableRevision(EFI_1_10_SYSTEM_TABLE_REVISION);
  ASSERT_EQ(Boot(WithWipeSlots(1)), EFI_SUCCESS);
  const auto Created = Trace().Of<hostfw::EventCreated>();
  ASSERT_EQ(Created.size(), 1u);
  EXPECT_TRUE(hostfw::SameGuid(*Created[0].Group, hostfw::kSerWipeEventGroupGuid));
  SignalReadyToBoot();
  const auto Mark = Trace().Mark();
  SignalWipe();
  EXPECT_EQ(Writes(AREA_SER, Mark).size(), 25u);
}

TEST_P(Wipe, WriteFailuresStopTheWipe) {
  struct Case {
    UINTN FailingOffset;
    size_t Attempts; // writes tried, the failing one included
  };
  for (const Case C : {Case{40, 1}, Case{50, 11}, Case{63, 24}, Case{8, 25}}) {
    SCOPED_TRACE(C.FailingOffset);
    NewPlatform();
    Platform->Device().SetFaults({});
    const Eaia E = WithWipeSlots(1);
    ASSERT_EQ(Boot(E), EFI_SUCCESS);
    Platform->Device().Faults().FailWriteAt(AREA_SER, C.FailingOffset);
    const auto Mark = Trace().Mark();
    SignalWipe();
    const auto W = Writes(AREA_SER, Mark);
    EXPECT_EQ(W.size(), C.Attempts);
    // The checksum is written last, and only after the whole slot.
    for (size_t I = 0; I + 1 < W.size(); ++I) {
      EXPECT_NE(W[I].first, static_cast<UINTN>(AREA_OFFSET_AREA_CHECKSUM));
    }
    // The image already holds the zeroed slot: the next signal finds no 0xCC slot.
    const auto Again = Trace().Mark();
    SignalWipe();
    EXPECT_TRUE(Trace().DeviceWrites(Again).empty());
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

TEST_P(Wipe, NothingIsWrittenForASerAreaThatDidNotLoadWhole) {
  struct Case {
    const char *Name;
    void (*Break)(Eaia &, hostfw::FaultPlan &);
  };
  const Case Cases[] = {
      // Read up to the 0xCC slot, then the device failed: the image's checksum
      // would not match the device.
      {"ReadFailedAfterWipeSlot",
       [](Eaia &, hostfw::FaultPlan &F) { F.FailReadAt(AREA_SER, 200); }},
      {"AreaChecksumBad", [](Eaia &E, hostfw::FaultPlan &) { E.Ser[150] ^= 0x10; }},
      {"SlotsDoNotFit",
       [](Eaia &E, hostfw::FaultPlan &) {
         E.Ser[AREA_OFFSET_SLOT_COUNT] = 11;
         FixChecksums(E.Ser);
       }},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    NewPlatform();
    Eaia E = WithWipeSlots(1);
    hostfw::FaultPlan F;
    C.Break(E, F);
    Platform->Device().SetFaults(F);
    ASSERT_EQ(Boot(E), EFI_SUCCESS);
    const auto Mark = Trace().Mark();
    SignalWipe();
    EXPECT_TRUE(Trace().DeviceWrites(Mark).empty());
  }
}

} // namespace
} // namespace boot_test
