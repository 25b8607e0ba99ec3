// A component written in C reads what the driver published.
#include "BootFixture.h"

#include "CConsumer.h"

namespace boot_test {
namespace {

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
  EXPECT_EQ(Bytes(Result.Serial, Result.Serial + 20), Serial);
  EXPECT_EQ(Result.UuidStatus, EFI_SUCCESS);
  EXPECT_EQ(Bytes(Result.Uuid, Result.Uuid + 16), kUuid);
  EXPECT_EQ(Result.UsrStatus, EFI_SUCCESS);
  EXPECT_EQ(Result.UsrSize, Text("asset-tag-0042").size());
  EXPECT_EQ(Result.MissingStatus, EFI_NOT_FOUND);
  EXPECT_EQ(Result.Value, 0x1234u);
}

} // namespace
} // namespace boot_test
