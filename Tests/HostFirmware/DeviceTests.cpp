// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated EAIA: fault plan matching, what failed accesses leave
// behind, parameter checks and the access trace.
#include <gtest/gtest.h>
#include <numeric>

#include "HostFirmware/HostFirmware.h"

namespace {

using namespace hostfw;

// Checks the simulated device with a table of fault plans run by one parameterized test, and with
// single tests for a null output, trace contents, a power cut and image loading. A table row pairs
// a plan with a list of accesses and the status expected of each. The list is replayed in order on
// a fresh device, because several plans count accesses. Afterwards the trace must hold the same
// accesses, one for one.
struct Access {
  AccessKind Kind;
  UINT32 Area;
  UINTN Offset;
  EFI_STATUS Expected;
};

struct PlanCase {
  const char *Name;
  FaultPlan Plan;
  std::vector<Access> Accesses;
};

constexpr auto R = AccessKind::Read;
constexpr auto W = AccessKind::Write;
constexpr EFI_STATUS OK = EFI_SUCCESS;
constexpr EFI_STATUS DEV = EFI_DEVICE_ERROR;

// Order inside a row matters, since the counting plans keep a running total over all areas. With
// FailNthRead(3) the reads of SER and USR are numbers 1 and 2, the write between them is not
// counted, the first read of CON 7 is number 3 and fails, and its repeat is number 4 and succeeds.
// In the last row the two rejected reads use up numbers 1 and 2, so the planned fault on read 2
// never shows as a device error and the third read succeeds.
std::vector<PlanCase> PlanCases() {
  return {
      {"NoFaults", FaultPlan{}, {{R, AREA_SER, 0, OK}, {W, AREA_CON, 255, OK}}},
      {"NthReadCountsAcrossAreas",
       FaultPlan{}.FailNthRead(3),
       {{R, AREA_SER, 0, OK},
        {W, AREA_SER, 0, OK}, // writes do not count as reads
        {R, AREA_USR, 0, OK},
        {R, AREA_CON, 7, DEV},
        {R, AREA_CON, 7, OK}}},
      {"EveryReadFromTheNthOn",
       FaultPlan{}.FailReadsFrom(2),
       {{R, AREA_SER, 0, OK},
        {W, AREA_SER, 0, OK},
        {R, AREA_SER, 1, DEV},
        {R, AREA_USR, 0, DEV},
        {W, AREA_USR, 0, OK},
        {R, AREA_CON, 9, DEV}}},
      {"NthWrite",
       FaultPlan{}.FailNthWrite(2),
       {{W, AREA_CON, 4, OK}, {R, AREA_CON, 4, OK}, {W, AREA_CON, 7, DEV}, {W, AREA_CON, 8, OK}}},
      {"EveryAccessOfOneByte",
       FaultPlan{}.FailAt(AREA_SER, 16),
       {{R, AREA_SER, 15, OK},
        {R, AREA_SER, 16, DEV},
        {R, AREA_USR, 16, OK},
        {W, AREA_SER, 16, DEV},
        {R, AREA_SER, 16, DEV}}},
      {"ReadOnlyOfOneByte",
       FaultPlan{}.FailReadAt(AREA_CON, 8),
       {{R, AREA_CON, 8, DEV}, {W, AREA_CON, 8, OK}}},
      {"WriteOnlyOfOneByte",
       FaultPlan{}.FailWriteAt(AREA_CON, 8),
       {{R, AREA_CON, 8, OK}, {W, AREA_CON, 8, DEV}, {W, AREA_CON, 9, OK}}},
      {"EveryWrite",
       FaultPlan{}.FailEveryWrite(),
       {{R, AREA_SER, 0, OK}, {W, AREA_SER, 0, DEV}, {W, AREA_USR, 200, DEV}}},
      {"EveryRead",
       FaultPlan{}.FailEveryRead(),
       {{R, AREA_SER, 0, DEV}, {R, AREA_CON, 255, DEV}, {W, AREA_CON, 0, OK}}},
      {"OneArea",
       FaultPlan{}.FailArea(AREA_USR),
       {{R, AREA_SER, 0, OK}, {R, AREA_USR, 0, DEV}, {W, AREA_USR, 1, DEV}, {R, AREA_CON, 0, OK}}},
      {"InvalidAccessesCountButFailAsParameters",
       FaultPlan{}.FailNthRead(2),
       {{R, 0x57, 0, EFI_INVALID_PARAMETER},
        {R, AREA_SER, 256, EFI_INVALID_PARAMETER},
        {R, AREA_SER, 0, OK},
        {W, AREA_SER - 1, 0, EFI_INVALID_PARAMETER},
        {W, AREA_CON, 1000, EFI_INVALID_PARAMETER}}},
  };
}

class DevicePlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(DevicePlan, FailsExactlyThePlannedAccesses) {
  const PlanCase &C = GetParam();
  TraceLog Trace;
  AssetDevice Device(Trace);
  // The fills start one apart, so offset 7 holds 7 in SER, 8 in USR and 9 in CON, and an access
  // that reached the wrong area shows in its value. The bytes wrap at 256: the last one is 0 in
  // USR and 1 in CON.
  std::vector<UINT8> Ser(256), Usr(256), Con(256);
  std::iota(Ser.begin(), Ser.end(), 0);
  std::iota(Usr.begin(), Usr.end(), 1);
  std::iota(Con.begin(), Con.end(), 2);
  Device.SetArea(AREA_SER, Ser);
  Device.SetArea(AREA_USR, Usr);
  Device.SetArea(AREA_CON, Con);
  Device.SetFaults(C.Plan);
  ASSERT_NE(Device.Protocol(), nullptr);

  for (std::size_t I = 0; I < C.Accesses.size(); ++I) {
    const Access &A = C.Accesses[I];
    // Guards the indexing below: area 0x57 or offset 1000 has no byte to look up, so Before is
    // just 0 and the contents check after a write is skipped.
    const bool Valid = AssetDevice::IsValidArea(A.Area) && A.Offset < 256;
    // Taken anew for each access because earlier writes in the row change the contents. Area()
    // must stay out of the trace, or the size comparison after the loop would fail.
    const UINT8 Before = Valid ? Device.Area(A.Area)[A.Offset] : 0;
    if (A.Kind == R) {
      // Marks an untouched output: a read that fails must leave the caller's byte at 0xEE.
      UINT8 Value = 0xEE;
      EXPECT_EQ(Device.Protocol()->ReadByte(Device.Protocol(), A.Area, A.Offset, &Value),
                A.Expected)
          << "access " << I;
      EXPECT_EQ(Value, A.Expected == OK ? Before : 0xEE) << "access " << I;
    } else {
      // Flipping all bits makes the new value differ from the old one whatever that was, so both a
      // lost write and a failed write that got through are noticed.
      const UINT8 NewValue = static_cast<UINT8>(Before ^ 0xFF);
      EXPECT_EQ(Device.Protocol()->WriteByte(Device.Protocol(), A.Area, A.Offset, NewValue),
                A.Expected)
          << "access " << I;
      if (Valid) {
        EXPECT_EQ(Device.Area(A.Area)[A.Offset], A.Expected == OK ? NewValue : Before)
            << "access " << I;
      }
    }
  }
  const auto Traced = Trace.Of<DeviceAccess>();
  // Failed and rejected accesses are traced too, hence equal sizes. This has to stop the test on a
  // mismatch, as the loop below indexes both lists with the same I.
  ASSERT_EQ(Traced.size(), C.Accesses.size());
  for (std::size_t I = 0; I < Traced.size(); ++I) {
    EXPECT_EQ(Traced[I].Kind, C.Accesses[I].Kind);
    EXPECT_EQ(Traced[I].Area, C.Accesses[I].Area);
    EXPECT_EQ(Traced[I].Offset, C.Accesses[I].Offset);
    EXPECT_EQ(Traced[I].Status, C.Accesses[I].Expected);
  }
  for (const TraceEntry &E : Trace.Entries()) {
    EXPECT_EQ(E.By, Actor::Driver); // calls through the protocol table
  }
}

// GoogleTest builds the test name from this string, so each row needs a name that is unique and
// has no spaces.
INSTANTIATE_TEST_SUITE_P(Plans, DevicePlan, ::testing::ValuesIn(PlanCases()),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// The refused call still leaves one read in the trace, just as rejected areas and offsets do.
TEST(Device, ReadWithoutOutputIsRejected) {
  TraceLog Trace;
  AssetDevice Device(Trace);
  EXPECT_EQ(Device.ReadByte(AREA_SER, 0, nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Trace.DeviceReads().size(), 1U);
}

// SetByte neither counts nor leaves an entry, so entry 0 is the read and entry 1 the write. The
// last two checks pin the exact text of Describe, including the arrow that points out for a read
// and in for a write.
TEST(Device, TraceRecordsValuesReadAndWritten) {
  TraceLog Trace;
  AssetDevice Device(Trace);
  Device.SetByte(AREA_CON, 4, 0x22);
  UINT8 Value = 0;
  Device.ReadByte(AREA_CON, 4, &Value);
  Device.WriteByte(AREA_CON, 4, 0x34);
  const auto Reads = Trace.DeviceReads();
  const auto Writes = Trace.DeviceWrites();
  ASSERT_EQ(Reads.size(), 1U);
  ASSERT_EQ(Writes.size(), 1U);
  EXPECT_EQ(Reads[0].Value, 0x22);
  EXPECT_EQ(Writes[0].Value, 0x34);
  EXPECT_EQ(Device.Area(AREA_CON)[4], 0x34);
  EXPECT_EQ(Device.ReadCount(), 1U);
  EXPECT_EQ(Device.WriteCount(), 1U);
  EXPECT_EQ(Describe(Trace.Entries()[0].Event), "ReadByte CON[0x04] -> 0x22 EFI_SUCCESS");
  EXPECT_EQ(Describe(Trace.Entries()[1].Event), "WriteByte CON[0x04] <- 0x34 EFI_SUCCESS");
}

// After the cut the device keeps what was written up to it and nothing
// later reaches it, neither a write nor a read.
TEST(Device, PowerCutKeepsTheWritesUpToItAndEndsEveryAccess) {
  TraceLog Trace;
  AssetDevice Device(Trace);
  Device.SetByte(AREA_SER, 9, 0x77);
  // Counts writes, not accesses: 0x11 is write 1, the read after it is not counted, and 0x22 is
  // write 2, which still succeeds before the power goes.
  Device.CutPowerAfterWrite(2);
  EXPECT_EQ(Device.WriteByte(AREA_CON, 4, 0x11), EFI_SUCCESS);
  UINT8 Value = 0;
  EXPECT_EQ(Device.ReadByte(AREA_SER, 9, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 0x77);
  EXPECT_FALSE(Device.PoweredOff());
  EXPECT_EQ(Device.WriteByte(AREA_CON, 5, 0x22), EFI_SUCCESS);
  EXPECT_TRUE(Device.PoweredOff());
  EXPECT_EQ(Device.WriteByte(AREA_CON, 6, 0x33), EFI_DEVICE_ERROR);
  // Cleared so that the 0x77 of the earlier read cannot hide whether the failed read delivered
  // something.
  Value = 0;
  EXPECT_EQ(Device.ReadByte(AREA_SER, 9, &Value), EFI_DEVICE_ERROR);
  EXPECT_EQ(Value, 0);
  EXPECT_EQ(Device.Area(AREA_CON)[4], 0x11);
  EXPECT_EQ(Device.Area(AREA_CON)[5], 0x22);
  EXPECT_EQ(Device.Area(AREA_CON)[6], 0);
}

TEST(Device, ImageFillsSerUsrConInOrder) {
  TraceLog Trace;
  AssetDevice Device(Trace);
  // 752 bytes, 16 short of three areas. Each byte holds its block number plus one, so SER gets 1,
  // USR 2 and CON 3 in its first 752 - 512 = 240 bytes.
  std::vector<UINT8> Image(768 - 16);
  for (std::size_t I = 0; I < Image.size(); ++I) {
    Image[I] = static_cast<UINT8>(I / 256 + 1);
  }
  // A leftover in the part the short image does not cover; SetImage has to clear it, not just copy
  // over the front.
  Device.SetByte(AREA_CON, 255, 0x99);
  Device.SetImage(Image);
  EXPECT_EQ(Device.Area(AREA_SER)[255], 1);
  EXPECT_EQ(Device.Area(AREA_USR)[0], 2);
  EXPECT_EQ(Device.Area(AREA_CON)[239], 3);
  EXPECT_EQ(Device.Area(AREA_CON)[240], 0); // short image: the rest is zero
  EXPECT_EQ(Device.Area(AREA_CON)[255], 0);
  EXPECT_THROW(Device.SetArea(0x57, Image), std::invalid_argument);
  EXPECT_TRUE(Trace.Entries().empty()); // set-up is not an access
}

} // namespace
