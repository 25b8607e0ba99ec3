// SPDX-License-Identifier: BSD-2-Clause-Patent
// The model on the edge cases of the area rules, each with its expectation
// written out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EaiaBuilder.h"
#include "Model/Boot.h"

namespace {

using namespace eaia_model;
using eaia_test::Bytes;
using eaia_test::FixChecksums;
using eaia_test::MtmSerial;
using eaia_test::Record;
using eaia_test::SerArea;
using eaia_test::Text;
using eaia_test::TlvArea;

std::vector<std::size_t> Offsets(const std::vector<DeviceAccess> &Accesses, AccessKind Kind) {
  std::vector<std::size_t> Out;
  for (const DeviceAccess &A : Accesses) {
    if (A.kind == Kind) {
      Out.push_back(A.offset);
    }
  }
  return Out;
}

TEST(ModelFormat, HeaderSumAndSlotLayoutLimits) {
  AreaBytes Ser = SerArea(24, 10, 2, {});
  EXPECT_TRUE(SerLayoutConsistent(Ser)) << "16 + 10 * 24 = 256";
  Ser[AREA_OFFSET_SLOT_COUNT] = 11;
  EXPECT_FALSE(SerLayoutConsistent(Ser));
  Ser[AREA_OFFSET_SLOT_SIZE] = 0;
  EXPECT_TRUE(SerSlotsFit(Ser));
  EXPECT_FALSE(SerLayoutConsistent(Ser)) << "SlotSize 0";

  // Bytes 0-7 summing to 0x100 pass the header test, 0x101 does not.
  AreaBytes Usr{};
  std::copy_n("USR#", 4, Usr.begin());
  Usr[AREA_OFFSET_LENGTH] = 16;
  Usr[AREA_OFFSET_HEADER_CHECKSUM] = static_cast<Byte>(0x100 - SumBytes(std::span(Usr).first(7)));
  Usr[AREA_OFFSET_AREA_CHECKSUM] = static_cast<Byte>(0x100 - SumBytes(Usr));
  EXPECT_EQ(LoadArea(Area::Usr, Usr).status, LoadStatus::Success);
  ++Usr[AREA_OFFSET_HEADER_CHECKSUM];
  EXPECT_EQ(LoadArea(Area::Usr, Usr).status, LoadStatus::VolumeCorrupted);
}

TEST(ModelLookup, SlotsAndRecords) {
  AreaBytes Ser = SerArea(21, 2, 2, {{SER_TAG_MTM_SERIAL_V2, MtmSerial("4X7Q2ZK9000123ABCD")}});
  Lookup L = FindSerSlot(Ser, SER_TAG_MTM_SERIAL_V2);
  EXPECT_TRUE(L.Found());
  EXPECT_EQ(L.data_offset, 17U);
  EXPECT_EQ(L.size, 21U);

  // SlotSize 7: the slot starting at 254 covers 254 and 255 only.
  Ser = SerArea(7, 2, 2, {});
  Ser[254] = SER_TAG_WIPE;
  L = FindSerSlot(Ser, SER_TAG_WIPE);
  EXPECT_EQ(L.tag_offset, 254U);
  EXPECT_EQ(L.size, 2U);
  EXPECT_EQ(WalkSerSlots(Ser).size(), 35U) << "starts 16, 23, ..., 254";

  // SlotSize 0: only the slot at 16 is compared, handed out with size 0.
  Ser = SerArea(0, 0, 2, {});
  Ser[16] = 0x42;
  EXPECT_EQ(FindSerSlot(Ser, 0x42).size, 0U);
  EXPECT_EQ(FindSerSlot(Ser, 0x43).status, LookupStatus::NotFound);
  Ser[AREA_OFFSET_SLOT_SIZE] = 24;
  Ser[AREA_OFFSET_SLOT_COUNT] = 11;
  EXPECT_EQ(FindSerSlot(Ser, 0x42).status, LookupStatus::VolumeCorrupted);

  // CON Length 34 with one UUID record: the next offset, 34, is not below Length.
  AreaBytes Con = TlvArea(AREA_CON_SIGNATURE, {{CON_TAG_UUID, eaia_test::kUuid}});
  L = FindTlvRecord(Con, CON_TAG_UUID);
  EXPECT_EQ(L.data_offset, 18U);
  EXPECT_EQ(L.size, 16U);
  EXPECT_EQ(FindTlvRecord(Con, CON_TAG_PRODUCT_NAME).status, LookupStatus::NotFound);

  // A second record of length 0 ends the list after the first.
  AreaBytes Usr = TlvArea(AREA_USR_SIGNATURE, {{0x11, Text("ab")}, {0x12, {}}, {0x13, Text("c")}});
  Usr[16 + 4 + 1] = 0;
  EXPECT_EQ(FindTlvRecord(Usr, 0x13).status, LookupStatus::NotFound);
  EXPECT_EQ(WalkTlvRecords(Usr).end, WalkEnd::ZeroLength);

  // GetConValue: 2 bytes little-endian, 3 bytes give 0.
  EXPECT_EQ(ConValue(TlvArea(AREA_CON_SIGNATURE, {{CON_TAG_VALUE, {0x34, 0x12}}})), 0x1234U);
  EXPECT_EQ(ConValue(TlvArea(AREA_CON_SIGNATURE, {{CON_TAG_VALUE, {1, 2, 3}}})), 0U);
}

TEST(ModelLoad, ReadsWritesAndStatuses) {
  // A SER area whose fourth signature byte is wrong: 16 reads, EFI_NOT_FOUND.
  AreaBytes Ser = SerArea(24, 10, 2, {});
  Ser[3] = '$';
  LoadOutcome Load = LoadArea(Area::Ser, Ser);
  EXPECT_EQ(Load.status, LoadStatus::NotFound);
  EXPECT_EQ(Load.Reads(), 16U);

  // An empty CON area: 34 bytes read, five writes, Length 34 on the device.
  AreaBytes Con = TlvArea(AREA_CON_SIGNATURE, {});
  Load = LoadArea(Area::Con, Con);
  EXPECT_EQ(Load.status, LoadStatus::Success);
  EXPECT_EQ(Load.Reads(), 34U);
  EXPECT_EQ(Load.WrittenOffsets(), (std::vector<std::size_t>{17, 8, 4, 7, 16}));
  EXPECT_EQ(Load.Writes().at(2).value, 34U);
  EXPECT_EQ(Load.image[16], CON_TAG_UUID);
  EXPECT_EQ(Load.image[17], CON_UUID_RECORD_LENGTH);

  // The same with 0xFF at 16: nothing written, the sum taken with Length 34 fails.
  Con[16] = 0xFF;
  FixChecksums(Con);
  Load = LoadArea(Area::Con, Con);
  EXPECT_EQ(Load.status, LoadStatus::VolumeCorrupted);
  EXPECT_TRUE(Load.WrittenOffsets().empty());

  // Length 40 and no record: initialised with L = 40, Length written back as 40.
  Con = TlvArea(AREA_CON_SIGNATURE, {});
  Con[AREA_OFFSET_LENGTH] = 40;
  FixChecksums(Con);
  Load = LoadArea(Area::Con, Con);
  EXPECT_EQ(Load.status, LoadStatus::Success);
  EXPECT_EQ(Load.Writes().at(2).value, 40U);

  // A read failing in the body stops the load there with a device error.
  Load = LoadArea(Area::Ser, SerArea(24, 10, 2, {}), AccessFault{AccessKind::Read, 77});
  EXPECT_EQ(Load.status, LoadStatus::DeviceError);
  EXPECT_EQ(Load.Reads(), 78U);
  EXPECT_TRUE(Load.accesses.back().failed);
  EXPECT_FALSE(Load.read_whole);

  // CON image HOBs: 256 data bytes copied whole, none copies nothing.
  EXPECT_EQ(ConHobDataSize(280), 256U);
  EXPECT_GT(ConHobDataSize(20), 256U);
  EXPECT_EQ(ImportedConImage(std::vector<Byte>(256, 0x77))[255], 0x77U);
  EXPECT_EQ(ImportedConImage(std::vector<Byte>(257, 0x77))[0], 0U);
}

TEST(ModelBoot, IdentityChecksAndWipe) {
  const eaia_test::Eaia Healthy;
  Machine M;
  M.ser = Healthy.Ser;
  M.usr = Healthy.Usr;
  M.con = Healthy.Con;
  BootPrediction Boot = PredictBoot(M);
  EXPECT_TRUE(Boot.reports.empty());
  EXPECT_TRUE(Boot.serial_valid);
  EXPECT_TRUE(Boot.smbios.published);

  struct Case {
    const char *Name;
    AreaBytes Ser, Con;
    std::vector<std::string> Reports;
  };
  const AreaBytes LowerCase =
      SerArea(24, 10, 2, {{SER_TAG_MTM_SERIAL_V2, MtmSerial("4X7Q2ZK9000123ABCd")}});
  const AreaBytes Layout1 =
      SerArea(24, 10, 1, {{SER_TAG_MTM_SERIAL_V2, MtmSerial("4X7Q2ZK9000123ABCD")}});
  const AreaBytes MarkerV2InLayout1 =
      SerArea(24, 10, 1, {{SER_TAG_MTM_SERIAL_V2, eaia_test::ManufacturingMarker()}});
  const AreaBytes Marker20 =
      SerArea(24, 10, 1, {{SER_TAG_MTM_SERIAL, eaia_test::ManufacturingMarker()}});
  const auto ConWith = [](const Bytes &Uuid, const Bytes &Name) {
    return TlvArea(AREA_CON_SIGNATURE, {{CON_TAG_UUID, Uuid}, {CON_TAG_PRODUCT_NAME, Name}});
  };
  const Case Cases[] = {
      {"lower-case serial", LowerCase, Healthy.Con, {"2200"}},
      {"layout 1", Layout1, Healthy.Con, {"2200"}},
      {"marker under 0xC0 in layout 1 is not looked at", MarkerV2InLayout1, Healthy.Con, {"2200"}},
      {"marker under 0x20 in layout 1", Marker20, Healthy.Con, {}},
      {"UUID of sixteen 0x00", Healthy.Ser, ConWith(Bytes(16, 0x00), Text("N")), {"2201"}},
      {"UUID of sixteen 0xFF", Healthy.Ser, ConWith(Bytes(16, 0xFF), Text("N")), {"2201"}},
      {"UUID of sixteen 0x11", Healthy.Ser, ConWith(Bytes(16, 0x11), Text("N")), {}},
      {"product name of one 0x00", Healthy.Ser, ConWith(eaia_test::kUuid, {0x00}), {}},
      {"no UUID, no product name",
       Healthy.Ser,
       TlvArea(AREA_CON_SIGNATURE, {{0x42, {1}}}),
       {"2201", "2202"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    M.ser = C.Ser;
    M.con = C.Con;
    EXPECT_EQ(PredictBoot(M).ReportCodes(), C.Reports);
  }

  // The skip setting: no report, not announced valid, SER offset 6 still read once.
  M.ser = Layout1;
  M.skip_checks = true;
  Boot = PredictBoot(M);
  EXPECT_TRUE(Boot.reports.empty());
  EXPECT_FALSE(Boot.serial_valid);
  EXPECT_EQ(Offsets(Boot.EntryAccesses(), AccessKind::Read).size(),
            AREA_IMAGE_SIZE + eaia_test::UsedLength(M.usr) + eaia_test::UsedLength(M.con) + 1);
  M.skip_checks = false;

  // A 0xCC slot at 40 of SlotSize 24: offsets 41-63 zeroed, the tag at 40, then offset 8:
  // 25 writes.
  M.ser = SerArea(24, 10, 2,
                  {{SER_TAG_MTM_SERIAL_V2, MtmSerial("4X7Q2ZK9000123ABCD")},
                   {SER_TAG_WIPE, Text("ERASE-ME")},
                   {SER_TAG_WIPE, Text("AND-ME")}});
  Boot = PredictBoot(M);
  ASSERT_EQ(Boot.wipe.writes.size(), 25U);
  EXPECT_EQ(Boot.wipe.writes.front().offset, 41U);
  EXPECT_EQ(Boot.wipe.writes[23].offset, 40U);
  EXPECT_EQ(Boot.wipe.writes.back().offset, AREA_OFFSET_AREA_CHECKSUM);
  EXPECT_EQ(SumBytes(Boot.ser_image_after_wipe), 0U);
  // The second slot goes on the next signal, then nothing more.
  SerWipe Wipe(Boot.ser);
  EXPECT_EQ(Wipe.OnSignal().writes.front().offset, 41U);
  EXPECT_EQ(Wipe.OnSignal().writes.front().offset, 65U);
  EXPECT_TRUE(Wipe.OnSignal().writes.empty());
}

} // namespace
