// SPDX-License-Identifier: BSD-2-Clause-Patent
// The identity checks, as whole boots: reports, the serial-valid setting and
// the device reads of the layout version.
#include "BootFixture.h"

#include "ManufacturingMarker.h"

namespace boot_test {
namespace {

class Identity : public BootTest {};
BOOT_TEST_SUITE(Identity);

Area SerWith(uint8_t Version, const std::vector<Record> &Slots) {
  return SerArea(24, 10, Version, Slots);
}

struct IdentityCase {
  const char *Name;
  Eaia Machine;
  std::vector<std::string> Reports;
  bool SerialValid;
};

Eaia With(void (*Change)(Eaia &)) {
  Eaia E;
  Change(E);
  return E;
}

Area ConWith(std::vector<Record> Records) {
  return TlvArea(AREA_CON_SIGNATURE, Records);
}

std::vector<IdentityCase> IdentityCases() {
  std::vector<IdentityCase> Cases = {
      {"Valid", Eaia{}, {}, true},
      {"LowerCaseCharacter",
       With([](Eaia &E) {
         E.Ser = SerWith(2, {{SER_TAG_MTM_SERIAL_V2, MtmSerial("4X7Q2ZK9000123ABcD")}});
       }),
       {"2200"},
       false},
      // The first and the last of the 18 characters are checked too.
      {"FirstCharacterLowerCase",
       With([](Eaia &E) {
         E.Ser = SerWith(2, {{SER_TAG_MTM_SERIAL_V2, MtmSerial("aX7Q2ZK9000123ABCD")}});
       }),
       {"2200"},
       false},
      {"LastCharacterLowerCase",
       With([](Eaia &E) {
         E.Ser = SerWith(2, {{SER_TAG_MTM_SERIAL_V2, MtmSerial("4X7Q2ZK9000123ABCd")}});
       }),
       {"2200"},
       false},
      {"PunctuationCharacter",
       With([](Eaia &E) {
         E.Ser = SerWith(2, {{SER_TAG_MTM_SERIAL_V2, MtmSerial("4X7Q2ZK9000123AB-D")}});
       }),
       {"2200"},
       false},
      {"WrongPrefix",
       With([](Eaia &E) {
         Bytes Data = MtmSerial("4X7Q2ZK9000123ABCD");
         Data[1] = 's';
         E.Ser = SerWith(2, {{SER_TAG_MTM_SERIAL_V2, Data}});
       }),
       {"2200"},
       false},
      // Under layout 1 the serial record never validates.
      {"LayoutVersion1",
       With([](Eaia &E) {
         E.Ser = SerWith(1, {{SER_TAG_MTM_SERIAL_V2, MtmSerial("4X7Q2ZK9000123ABCD")},
                             {SER_TAG_MTM_SERIAL, MtmSerial("4X7Q2ZK9000123ABCD")}});
       }),
       {"2200"},
       false},
      {"NoSerialSlot", With([](Eaia &E) { E.Ser = SerWith(2, {}); }), {"2200"}, false},
      // The check reads 20 data bytes; the slot at 254 has one.
      {"SerialSlotCutOffByAreaEnd",
       With([](Eaia &E) {
         E.Ser = SerArea(7, 2, 2, {});
         E.Ser[254] = SER_TAG_MTM_SERIAL_V2;
         E.Ser[255] = MTM_SERIAL_PREFIX0;
         FixChecksums(E.Ser);
       }),
       {"2200"},
       false},
      // The serial record's last character at offset 255: read, and valid.
      {"SerialEndsAtAreaEnd",
       With([](Eaia &E) {
         E.Ser =
             SerAreaAt(73, 3, 2, {{3, {SER_TAG_MTM_SERIAL_V2, MtmSerial("4X7Q2ZK9000123ABCD")}}});
       }),
       {},
       true},
      // SlotSize 22 puts a slot at 236: the record's twentieth byte would be
      // offset 256, past the image, and is never read.
      {"SerialOneBytePastAreaEnd",
       With([](Eaia &E) {
         const Bytes Serial = MtmSerial("4X7Q2ZK9000123ABCD");
         E.Ser = SerAreaAt(
             22, 10, 2, {{10, {SER_TAG_MTM_SERIAL_V2, Bytes(Serial.begin(), Serial.end() - 1)}}});
       }),
       {"2200"},
       false},
      // Twenty data bytes read even though the slot holds fewer: the rest come from the next slot.
      {"SerialReadAcrossSlots",
       With([](Eaia &E) {
         const Bytes Serial = MtmSerial("4X7Q2ZK9000123ABCD");
         E.Ser = SerArea(11, 2, 2,
                         {{SER_TAG_MTM_SERIAL_V2, Bytes(Serial.begin(), Serial.begin() + 10)},
                          {Serial[10], Bytes(Serial.begin() + 11, Serial.end())}});
       }),
       {},
       true},
      {"UuidAllZero",
       With([](Eaia &E) {
         E.Con = ConWith({{CON_TAG_UUID, Bytes(16, 0x00)}, {CON_TAG_PRODUCT_NAME, Text("P")}});
       }),
       {"2201"},
       true},
      {"UuidAllFf",
       With([](Eaia &E) {
         E.Con = ConWith({{CON_TAG_UUID, Bytes(16, 0xFF)}, {CON_TAG_PRODUCT_NAME, Text("P")}});
       }),
       {"2201"},
       true},
      {"UuidAll11",
       With([](Eaia &E) {
         E.Con = ConWith({{CON_TAG_UUID, Bytes(16, 0x11)}, {CON_TAG_PRODUCT_NAME, Text("P")}});
       }),
       {},
       true},
      {"UuidFifteenZerosAndOne",
       With([](Eaia &E) {
         Bytes Uuid(16, 0x00);
         Uuid[15] = 0x01;
         E.Con = ConWith({{CON_TAG_UUID, Uuid}, {CON_TAG_PRODUCT_NAME, Text("P")}});
       }),
       {},
       true},
      {"ProductNameOneZeroByte",
       With([](Eaia &E) {
         E.Con = ConWith({{CON_TAG_UUID, kUuid}, {CON_TAG_PRODUCT_NAME, {0x00}}});
       }),
       {},
       true},
      {"ProductNameBlank",
       With([](Eaia &E) {
         E.Con = ConWith({{CON_TAG_UUID, kUuid}, {CON_TAG_PRODUCT_NAME, Bytes(8, 0xFF)}});
       }),
       {"2202"},
       true},
      {"NoUuidNoProductName",
       With([](Eaia &E) {
         E.Con = ConWith({{CON_TAG_VALUE, {1}}});
       }),
       {"2201", "2202"},
       true},
      {"EverythingWrong",
       With([](Eaia &E) {
         E.Ser = SerWith(1, {});
         E.Con = ConWith({});
         E.Con[16] = 0x33; // no record to initialise, and the area sum no longer holds
       }),
       {"0189", "2200", "2201", "2202"},
       false},
      // The marker: no checks at all, not even of an initialised blank UUID.
      {"MarkerInV2Slot",
       With([](Eaia &E) {
         E.Ser =
             SerWith(2, {{SER_TAG_MTM_SERIAL_V2, ManufacturingMarker(MANUFACTURING_MARKER_TEXT)}});
         E.Con = ConWith({});
       }),
       {},
       false},
      {"MarkerInV1SerialSlot",
       With([](Eaia &E) {
         E.Ser = SerWith(1, {{SER_TAG_MTM_SERIAL, ManufacturingMarker(MANUFACTURING_MARKER_TEXT)}});
       }),
       {},
       false},
      // Under layout 1 the marker is looked for in the 0x20 slot only.
      {"MarkerInV2SlotUnderLayout1",
       With([](Eaia &E) {
         E.Ser =
             SerWith(1, {{SER_TAG_MTM_SERIAL_V2, ManufacturingMarker(MANUFACTURING_MARKER_TEXT)}});
       }),
       {"2200"},
       false},
      {"MarkerOneByteOff",
       With([](Eaia &E) {
         Bytes Almost = ManufacturingMarker(MANUFACTURING_MARKER_TEXT);
         Almost[14] ^= 1;
         E.Ser = SerWith(1, {{SER_TAG_MTM_SERIAL, Almost}});
       }),
       {"2200"},
       false},
      {"MarkerFirstByteOff",
       With([](Eaia &E) {
         Bytes Almost = ManufacturingMarker(MANUFACTURING_MARKER_TEXT);
         Almost[0] ^= 1;
         E.Ser = SerWith(1, {{SER_TAG_MTM_SERIAL, Almost}});
       }),
       {"2200"},
       false},
      // SlotSize 223: the 0x20 slot at 239 holds exactly the marker's 16 bytes, up to offset 255.
      {"MarkerEndsAtAreaEnd",
       With([](Eaia &E) {
         E.Ser =
             SerAreaAt(223, 1, 1,
                       {{1, {SER_TAG_MTM_SERIAL, ManufacturingMarker(MANUFACTURING_MARKER_TEXT)}}});
       }),
       {},
       false},
      // SlotSize 224: the slot at 240 has room for 15 of the marker's bytes, and
      // its last byte would lie past the image (only a memory checker sees
      // that read).
      {"MarkerOneByteShortOfAreaEnd",
       With([](Eaia &E) {
         const Bytes Marker = ManufacturingMarker(MANUFACTURING_MARKER_TEXT);
         E.Ser = SerAreaAt(224, 1, 1,
                           {{1, {SER_TAG_MTM_SERIAL, Bytes(Marker.begin(), Marker.end() - 1)}}});
       }),
       {"2200"},
       false},
      // The marker needs 16 data bytes; the cut-off slot at 254 has one.
      {"MarkerSlotCutOffByAreaEnd",
       With([](Eaia &E) {
         E.Ser = SerArea(7, 2, 1, {});
         E.Ser[254] = SER_TAG_MTM_SERIAL;
         E.Ser[255] = MTM_SERIAL_PREFIX0;
         FixChecksums(E.Ser);
       }),
       {"2200"},
       false},
  };
  return Cases;
}

TEST_P(Identity, ReportsAndSerialValidSetting) {
  for (const IdentityCase &C : IdentityCases()) {
    SCOPED_TRACE(C.Name);
    NewPlatform();
    const auto Mark = Trace().Mark();
    ASSERT_EQ(Boot(C.Machine), EFI_SUCCESS);
    EXPECT_EQ(Reports(Mark), C.Reports);
    std::vector<UINT8> Written;
    for (const auto &W : Trace().SettingWrites(Mark)) {
      if (W.Id == SETTING_SERIAL_VALID) {
        Written.push_back(W.Value);
      }
    }
    EXPECT_EQ(Written, C.SerialValid ? (std::vector<UINT8>{0, 1}) : (std::vector<UINT8>{0}));
  }
}

TEST_P(Identity, SkipSettingSkipsEverythingButStillReadsTheLayoutVersionOnce) {
  Platform->Settings().Set(SETTING_SKIP_IDENTITY_CHECKS, 1);
  Eaia E;
  E.Ser = SerWith(1, {});
  E.Con = ConWith({});
  E.Con[16] = 0x33;
  ASSERT_EQ(Boot(E), EFI_SUCCESS);
  EXPECT_EQ(Reports(), (std::vector<std::string>{"0189"}));
  EXPECT_EQ(SettingValues(SETTING_SERIAL_VALID), (std::vector<UINT8>{0}));
  EXPECT_EQ(ReadOffsets(AREA_SER), Join(Range(0, 256), {6}));
  const auto Reads = Trace().Of<hostfw::SettingRead>();
  ASSERT_EQ(Reads.size(), 1u);
  EXPECT_EQ(Reads[0].Id, SETTING_SKIP_IDENTITY_CHECKS);
}

TEST_P(Identity, FailedLayoutVersionReadCountsAsInvalidSerial) {
  // Both reads of byte 6 after the three loads fail; the loader's own read succeeds.
  const Eaia E;
  const std::uint64_t Loaded = 256 + E.Usr[AREA_OFFSET_LENGTH] + E.Con[AREA_OFFSET_LENGTH];
  Platform->Device().Faults().FailNthRead(Loaded + 1).FailNthRead(Loaded + 2);
  ASSERT_EQ(Boot(E), EFI_SUCCESS);
  const auto Reads = ReadOffsets(AREA_SER);
  ASSERT_EQ(Reads.size(), 258u);
  EXPECT_EQ(Reads[256], 6u);
  EXPECT_EQ(Reports(), (std::vector<std::string>{"2200"}));
  EXPECT_EQ(SettingValues(SETTING_SERIAL_VALID), (std::vector<UINT8>{0}));
}

} // namespace
} // namespace boot_test
