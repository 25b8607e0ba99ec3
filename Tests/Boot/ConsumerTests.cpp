// SPDX-License-Identifier: BSD-2-Clause-Patent
// A component written in C reads what the driver published.
#include "BootFixture.h"

#include "CConsumer.h"

namespace boot_test {
namespace {

// Boots the driver, then has the C code find the protocol through the same system table and
// compares what it copied out with the machine that was booted. One test goes through the records
// of a default machine, the other boots once for each size of value record.
class CComponent : public BootTest {};
BOOT_TEST_SUITE(CComponent);

TEST_P(CComponent, ReadsRecordsThroughThePublishedProtocol) {
  const Eaia E;
  ASSERT_EQ(Boot(E), EFI_SUCCESS);
  C_CONSUMER_RESULT Result{};
  ASSERT_EQ(CConsumerReadRecords(Platform->SystemTable(), &Result), EFI_SUCCESS);
  EXPECT_EQ(Result.SerStatus, EFI_SUCCESS);
  EXPECT_EQ(Result.SerSlotSize, 24u);
  const Bytes Serial = MtmSerial("4X7Q2ZK9000123ABCD");
  // Two prefix bytes, then the 18 characters.
  EXPECT_EQ(Bytes(Result.Serial, Result.Serial + 20), Serial);
  EXPECT_EQ(Result.UuidStatus, EFI_SUCCESS);
  EXPECT_EQ(Bytes(Result.Uuid, Result.Uuid + 16), kUuid);
  EXPECT_EQ(Result.UsrStatus, EFI_SUCCESS);
  EXPECT_EQ(Result.UsrSize, Text("asset-tag-0042").size());
  EXPECT_EQ(Result.MissingStatus, EFI_NOT_FOUND);
  EXPECT_EQ(Result.Value, 0x1234u);
}

// The value record holds 1, 2 or 4 little-endian bytes; any other size reads as 0.
TEST_P(CComponent, ReadsTheValueRecordOfOneTwoOrFourBytes) {
  struct Case {
    const char *Name;
    Bytes Value;
    UINT32 Read;
  };
  const Case Cases[] = {
      {"OneByte", {0x7F}, 0x7F},
      {"TwoBytes", {0x34, 0x12}, 0x1234},
      {"ThreeBytes", {0x56, 0x34, 0x12}, 0},
      {"FourBytes", {0x78, 0x56, 0x34, 0x12}, 0x12345678},
      {"FiveBytes", {0x78, 0x56, 0x34, 0x12, 0x01}, 0},
      {"EightBytes", Bytes(8, 0x11), 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Another boot on the same platform would find the protocol of the previous case still
    // published.
    NewPlatform();
    Eaia E;
    E.Con = TlvArea(AREA_CON_SIGNATURE, {{CON_TAG_UUID, kUuid},
                                         {CON_TAG_PRODUCT_NAME, Text("Example Workstation 7")},
                                         {CON_TAG_VALUE, C.Value}});
    ASSERT_EQ(Boot(E), EFI_SUCCESS);
    C_CONSUMER_RESULT Result{};
    // Preset to a value no case expects, so a call that leaves the output alone cannot pass for
    // one that stored 0.
    Result.Value = 0xFFFFFFFF;
    ASSERT_EQ(CConsumerReadRecords(Platform->SystemTable(), &Result), EFI_SUCCESS);
    EXPECT_EQ(Result.Value, C.Read);
  }
}

// A caller that passes no place for an output gets EFI_INVALID_PARAMETER and
// nothing is written, even for a tag that is there (the lookup would
// otherwise store through the null pointer: at address 0 on firmware
// without null-page protection).
TEST_P(CComponent, NullOutputsAreRefusedWithNothingWritten) {
  Eaia E;
  E.Ser = SerArea(
      24, 10, 2,
      {{SER_TAG_MTM_SERIAL_V2, MtmSerial("4X7Q2ZK9000123ABCD")}, {SER_TAG_WIPE, Bytes(23, 0x5A)}});
  ASSERT_EQ(Boot(E), EFI_SUCCESS);
  ASSET_AREA_PROTOCOL *Lookups = AssetArea();
  ASSERT_NE(Lookups, nullptr);
  using Lookup = EFI_STATUS(EFIAPI *)(ASSET_AREA_PROTOCOL *, UINT8, const UINT8 **, UINTN *);
  struct Case {
    const char *Name;
    Lookup Get;
    UINT8 Tag; // present in the area, so only the null output stops the lookup
  };
  const Case Cases[] = {
      {"Ser", Lookups->GetSerRecord, SER_TAG_WIPE},
      {"Usr", Lookups->GetUsrRecord, 0x11},
      {"Con", Lookups->GetConRecord, CON_TAG_SMBIOS_OEM},
  };
  const UINT8 Marker = 0;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const UINT8 *Data = &Marker;
    UINTN Size = 0xDEAD;
    EXPECT_EQ(C.Get(Lookups, C.Tag, nullptr, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(C.Get(Lookups, C.Tag, &Data, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(C.Get(Lookups, C.Tag, nullptr, &Size), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Data, &Marker);
    EXPECT_EQ(Size, 0xDEADu);
    // The same call with both outputs finds the record.
    EXPECT_EQ(C.Get(Lookups, C.Tag, &Data, &Size), EFI_SUCCESS);
    EXPECT_NE(Data, &Marker);
  }
  EXPECT_EQ(Lookups->GetConValue(Lookups, nullptr), EFI_INVALID_PARAMETER);
  UINT32 Value = 0;
  EXPECT_EQ(Lookups->GetConValue(Lookups, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0x1234u);
}

} // namespace
} // namespace boot_test
