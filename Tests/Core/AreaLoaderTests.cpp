// SPDX-License-Identifier: BSD-2-Clause-Patent
// The three device loaders, run directly over the simulated EAIA device:
// status, the exact reads and writes, and what the image holds afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "AreaFormat.h"
#include "AreaLoader.h"
#include "BootContext.h"
#include "EaiaBuilder.h"
#include "HostFirmware/HostFirmware.h"
#include "OutsideServices.h"

namespace {

using namespace eaia_test;

// Runs the SER, USR and CON loaders against a simulated device that traces every access, and
// compares status, offsets read and written, and the global images with expected values. SetUp
// points the globals the loaders use at the fixture's own platform, so it has to run before a
// load. Tests then put an area on the device, set faults where wanted, load, and look at trace and
// image. Trace and images outlive a single case, so loops that compare offsets clear the trace
// each time. The import tests fill the CON image from a HOB instead.
class AreaLoader : public testing::Test {
protected:
  void SetUp() override {
    mSystemTable = Platform.SystemTable();
    mBootServices = Platform.BootServices();
    mAssetDevice = Platform.Device().Protocol();
    mPlatformSettings = nullptr;
    for (AREA_IMAGE *Image : {&mSerImage, &mUsrImage, &mConImage}) {
      std::fill(std::begin(*Image), std::end(*Image), 0xEE); // loaders must clear it
    }
  }

  // Keeps trace order and duplicates, so equality with Range(0, N) proves that offsets 0 to N - 1
  // were each read once, ascending. A failed read is listed too: a fault at offset 9 gives ten
  // entries.
  std::vector<UINTN> Reads(UINT32 Area) const {
    std::vector<UINTN> Offsets;
    for (const auto &A : Platform.Trace().DeviceReads()) {
      if (A.Area == Area) {
        Offsets.push_back(A.Offset);
      }
    }
    return Offsets;
  }
  // Not filtered by area, so an empty result means that no area was written. Failed attempts are
  // included.
  std::vector<std::pair<UINTN, UINT8>> Writes() const {
    std::vector<std::pair<UINTN, UINT8>> Out;
    for (const auto &A : Platform.Trace().DeviceWrites()) {
      Out.emplace_back(A.Offset, A.Value);
    }
    return Out;
  }

  hostfw::Platform Platform;
};

struct LoaderCase {
  const char *Name;
  UINT32 AreaSelector;
  std::function<Area()> Device;
  std::function<void(hostfw::FaultPlan &)> Faults;
  EFI_STATUS Status;
  std::vector<UINTN> Reads;
  // Image bytes expected equal to the device from offset 0 up to this; zero after.
  UINTN LoadedUpTo;
};

// The header and ten slots of 24 bytes fill the area exactly: 16 + 10 * 24 = 256. An eleventh slot
// would need 280, which is why SerOneSlotTooMany is rejected.
Area SerBase() {
  return SerArea(24, 10, 2, {{0xC0, MtmSerial("ABCDEFGHIJ0123456789")}});
}

// Repairs the checksums after the change, so that the changed byte decides the case and not a
// stale sum.
Area WithByte(Area A, UINTN Offset, UINT8 Value) {
  A[Offset] = Value;
  FixChecksums(A);
  return A;
}

// A rejected header stays in the image: cases that stop after 16 reads expect those 16 bytes with
// zeros behind them. SerAreaSum and UsrAreaSum likewise keep all they read.
const std::vector<LoaderCase> &LoaderCases() {
  static const std::vector<LoaderCase> Cases = {
      {"SerHealthy", AREA_SER, SerBase, {}, EFI_SUCCESS, Range(0, 256), 256},
      {"SerFourthSignatureByte",
       AREA_SER,
       [] { return WithByte(SerBase(), 3, '$'); },
       {},
       EFI_NOT_FOUND,
       Range(0, 16),
       16},
      // Bytes 0-7 summing to 0x100 are valid, to 0x101 not.
      {"SerHeaderSum0x101",
       AREA_SER,
       [] {
         Area A = SerBase();
         A[AREA_OFFSET_HEADER_CHECKSUM] += 1;
         return A;
       },
       {},
       EFI_VOLUME_CORRUPTED,
       Range(0, 16),
       16},
      {"SerSlotsFillTheArea",
       AREA_SER,
       [] { return SerArea(24, 10, 2, {}); },
       {},
       EFI_SUCCESS,
       Range(0, 256),
       256},
      {"SerOneSlotTooMany",
       AREA_SER,
       [] { return SerArea(24, 11, 2, {}); },
       {},
       EFI_VOLUME_CORRUPTED,
       Range(0, 16),
       16},
      {"SerSlotSizeZero",
       AREA_SER,
       [] { return SerArea(0, 5, 2, {}); },
       {},
       EFI_VOLUME_CORRUPTED,
       Range(0, 16),
       16},
      // Slots of 7 bytes: the last one starts at 254; every byte is still read once, in order.
      {"SerSlotSize7",
       AREA_SER,
       [] { return SerArea(7, 34, 2, {}); },
       {},
       EFI_SUCCESS,
       Range(0, 256),
       256},
      {"SerAreaSum",
       AREA_SER,
       [] {
         Area A = SerBase();
         A[255] ^= 1;
         return A;
       },
       {},
       EFI_VOLUME_CORRUPTED,
       Range(0, 256),
       256},
      {"SerReadFailsInHeader", AREA_SER, SerBase,
       [](hostfw::FaultPlan &F) { F.FailReadAt(AREA_SER, 9); }, EFI_DEVICE_ERROR, Range(0, 10), 9},
      {"SerReadFailsInBody", AREA_SER, SerBase,
       [](hostfw::FaultPlan &F) { F.FailReadAt(AREA_SER, 77); }, EFI_DEVICE_ERROR, Range(0, 78),
       77},
      {"UsrLength16",
       AREA_USR,
       [] { return TlvArea(AREA_USR_SIGNATURE, {}); },
       {},
       EFI_SUCCESS,
       Range(0, 16),
       16},
      {"UsrRecords",
       AREA_USR,
       [] {
         return TlvArea(AREA_USR_SIGNATURE, {{0x11, Text("abc")}});
       },
       {},
       EFI_SUCCESS,
       Range(0, 21),
       21},
      // One body byte: Length 17 reads offset 16 too.
      {"UsrLength17",
       AREA_USR,
       [] {
         Area A = TlvArea(AREA_USR_SIGNATURE, {});
         A[AREA_HEADER_SIZE] = 0x5A;
         return WithByte(A, AREA_OFFSET_LENGTH, 17);
       },
       {},
       EFI_SUCCESS,
       Range(0, 17),
       17},
      {"UsrLengthBelow16",
       AREA_USR,
       [] { return WithByte(TlvArea(AREA_USR_SIGNATURE, {}), AREA_OFFSET_LENGTH, 9); },
       {},
       EFI_SUCCESS,
       Range(0, 16),
       16},
      {"UsrAreaSum",
       AREA_USR,
       [] {
         Area A = TlvArea(AREA_USR_SIGNATURE, {{0x11, Text("abc")}});
         // Offset 19 holds the second data byte (tag at 16, length at 17), so the header sum still
         // passes and only the area sum fails.
         A[19] ^= 1;
         return A;
       },
       {},
       EFI_VOLUME_CORRUPTED,
       Range(0, 21),
       21},
      {"UsrSignature",
       AREA_USR,
       [] { return TlvArea(AREA_CON_SIGNATURE, {}); },
       {},
       EFI_NOT_FOUND,
       Range(0, 16),
       16},
      {"ConRecords",
       AREA_CON,
       [] {
         return TlvArea(AREA_CON_SIGNATURE, {{0x90, kUuid}});
       },
       {},
       EFI_SUCCESS,
       Range(0, 34),
       34},
      // Not 0 at byte 16: nothing to initialise, and the new Length breaks the sum.
      {"ConEmptyWithDataAt16",
       AREA_CON,
       [] {
         Area A = TlvArea(AREA_CON_SIGNATURE, {});
         // Length 16 is raised to 34 in the image before the body is read, hence 34 reads. The
         // image then differs from the device in that byte, so LoadedUpTo 0 turns the comparison
         // off.
         A[16] = 0xFF;
         return A;
       },
       {},
       EFI_VOLUME_CORRUPTED,
       Range(0, 34),
       0},
      // Shorter than the header: invalid, the body is never read.
      {"ConLengthBelow16",
       AREA_CON,
       [] { return WithByte(TlvArea(AREA_CON_SIGNATURE, {}), AREA_OFFSET_LENGTH, 10); },
       {},
       EFI_VOLUME_CORRUPTED,
       Range(0, 16),
       16},
      // Length 17 reads only byte 16: the record header cannot be written without reading 17.
      {"ConLength17",
       AREA_CON,
       [] { return WithByte(TlvArea(AREA_CON_SIGNATURE, {}), AREA_OFFSET_LENGTH, 17); },
       {},
       EFI_SUCCESS,
       Range(0, 17),
       17},
      {"ConReadFailsInBody", AREA_CON,
       [] {
         return TlvArea(AREA_CON_SIGNATURE, {{0x90, kUuid}});
       },
       [](hostfw::FaultPlan &F) { F.FailReadAt(AREA_CON, 20); }, EFI_DEVICE_ERROR, Range(0, 21),
       20},
  };
  return Cases;
}

TEST_F(AreaLoader, Cases) {
  for (const LoaderCase &C : LoaderCases()) {
    SCOPED_TRACE(C.Name);
    Platform.Trace().Clear();
    const Area Device = C.Device();
    Platform.Device().SetArea(C.AreaSelector, Device);
    hostfw::FaultPlan Faults;
    if (C.Faults) {
      C.Faults(Faults);
    }
    // Set even when the case has no faults, so that the empty plan displaces the previous case's.
    Platform.Device().SetFaults(Faults);
    EFI_STATUS Status = EFI_SUCCESS;
    AREA_IMAGE *Image = nullptr;
    switch (C.AreaSelector) {
    case AREA_SER:
      Status = LoadSerArea();
      Image = &mSerImage;
      break;
    case AREA_USR:
      Status = LoadUsrArea();
      Image = &mUsrImage;
      break;
    default:
      Status = LoadConArea();
      Image = &mConImage;
      break;
    }
    EXPECT_EQ(Status, C.Status);
    EXPECT_EQ(Reads(C.AreaSelector), C.Reads);
    EXPECT_TRUE(Writes().empty());
    if (C.LoadedUpTo > 0) {
      for (UINTN O = 0; O < AREA_IMAGE_SIZE; ++O) {
        // Images are not refilled between cases, so the zeros also show that the previous load was
        // cleared away: SerHealthy leaves 256 bytes, and the next case expects 0 from offset 16
        // on.
        const UINT8 Expected = O < C.LoadedUpTo ? Device[O] : 0;
        ASSERT_EQ((*Image)[O], Expected) << "image byte " << O;
      }
    }
  }
}

// The state the wipe decides by is that of the last SER load, whatever an
// earlier one left.
TEST_F(AreaLoader, SerImageStateIsThatOfTheLastLoad) {
  struct Case {
    const char *Name;
    Area Ser;
    SER_IMAGE_STATE State;
  };
  Area BadSum = SerBase();
  BadSum[200] ^= 1;
  Area BadHeader = SerBase();
  BadHeader[AREA_OFFSET_HEADER_CHECKSUM] ^= 1;
  // The order matters: each bad header follows a load that had read the whole area, once valid and
  // once not, so a state left standing would be seen.
  const Case Cases[] = {{"Validated", SerBase(), SER_IMAGE_STATE::Validated},
                        {"BadHeaderAfterValidated", BadHeader, SER_IMAGE_STATE::NotReadWhole},
                        {"BadAreaSum", BadSum, SER_IMAGE_STATE::ReadWholeInvalid},
                        {"BadHeaderAfterBadAreaSum", BadHeader, SER_IMAGE_STATE::NotReadWhole}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Platform.Device().SetArea(AREA_SER, C.Ser);
    (void)LoadSerArea();
    EXPECT_EQ(SerImageState(), C.State);
  }
}

// Length 16 grows to 34, room for the header, the record's tag and length bytes and 16 data bytes.
// Lengths 18 and 40 stay as they are, since both record bytes at 16 and 17 already lie below them.
TEST_F(AreaLoader, EmptyConAreaIsInitialisedAndWrittenBack) {
  struct Case {
    UINT8 Length;
    UINT8 ExpectedLength;
  };
  for (const Case C : {Case{16, 34}, Case{40, 40}, Case{18, 18}}) {
    SCOPED_TRACE(int(C.Length));
    Platform.Trace().Clear();
    Area A = TlvArea(AREA_CON_SIGNATURE, {});
    A[AREA_OFFSET_LENGTH] = C.Length;
    FixChecksums(A);
    Platform.Device().SetArea(AREA_CON, A);
    ASSERT_EQ(LoadConArea(), EFI_SUCCESS);
    EXPECT_EQ(Reads(AREA_CON), Range(0, C.ExpectedLength));
    const Area &After = Platform.Device().Area(AREA_CON);
    // The record length 0x12 counts its own two bytes: 2 + 16 = 18. The header checksum at 7
    // follows the Length at 4 that it covers. The tag goes last, so a sequence cut short leaves
    // byte 16 at 0, as in an area still to be initialised.
    EXPECT_EQ(Writes(),
              (std::vector<std::pair<UINTN, UINT8>>{
                  {17, 0x12}, {8, After[8]}, {4, C.ExpectedLength}, {7, After[7]}, {16, 0x90}}));
    // The image and the device now agree, and the area validates again.
    EXPECT_TRUE(std::equal(After.begin(), After.end(), std::begin(mConImage)));
    // The expected writes took bytes 7 and 8 from the device itself, so these two sums are what
    // prove their values.
    EXPECT_EQ(Sum(After.data(), 8), 0);
    EXPECT_EQ(Sum(After.data(), After.size()), 0);
  }
}

TEST_F(AreaLoader, FailedInitialisationWriteEndsTheLoad) {
  struct Case {
    UINTN FailingOffset;
    size_t Attempts; // its place in the order 17, 8, 4, 7, 16
  };
  for (const auto [FailingOffset, Attempts] :
       {Case{17, 1}, Case{8, 2}, Case{4, 3}, Case{7, 4}, Case{16, 5}}) {
    SCOPED_TRACE(FailingOffset);
    Platform.Trace().Clear();
    Platform.Device().SetArea(AREA_CON, TlvArea(AREA_CON_SIGNATURE, {}));
    Platform.Device().SetFaults(hostfw::FaultPlan{}.FailWriteAt(AREA_CON, FailingOffset));
    EXPECT_EQ(LoadConArea(), EFI_DEVICE_ERROR);
    // The count and the last offset together show that the loader neither retries nor goes on: a
    // failure at 4 leaves just 17, 8, 4.
    const auto W = Writes();
    ASSERT_EQ(W.size(), Attempts);
    EXPECT_EQ(W.back().first, FailingOffset);
  }
}

// Nothing to import in three ways: no HOB list, a list pointer that is null, and a list with only
// another GUID. That last HOB has 256 bytes, an acceptable size, so its GUID alone must rule it
// out.
TEST_F(AreaLoader, ImportWithoutHobListOrConHob) {
  EXPECT_FALSE(ImportConImage());
  Platform.SetConfigurationTable(hostfw::kHobListGuid, nullptr);
  EXPECT_FALSE(ImportConImage());
  hostfw::HobList List;
  List.AddGuidHob(hostfw::kAssetDeviceProtocolGuid, std::vector<UINT8>(256, 0x11)).AddEnd();
  Platform.InstallHobList(List);
  EXPECT_FALSE(ImportConImage());
  EXPECT_EQ(mConImage[0], 0xEE); // untouched
}

TEST_F(AreaLoader, ImportCopiesTheHobDataAsItStands) {
  std::vector<UINT8> Data(200);
  for (size_t I = 0; I < Data.size(); ++I) {
    Data[I] = static_cast<UINT8>(I * 7 + 1); // byte 0 too differs from the zero image
  }
  hostfw::HobList List;
  List.AddGuidHobUnpadded(hostfw::kConImageHobGuid, Data).AddEnd();
  Platform.InstallHobList(List);
  std::fill(std::begin(mConImage), std::end(mConImage), 0);
  // Bytes 0-7 of the pattern sum to 7 * 28 + 8 = 204, not 0, and the import still succeeds: it
  // does not check the header sum.
  EXPECT_TRUE(ImportConImage());
  EXPECT_TRUE(std::equal(Data.begin(), Data.end(), std::begin(mConImage)));
  EXPECT_EQ(mConImage[200], 0);
  EXPECT_TRUE(Platform.Trace().DeviceReads().empty());
}

// Data of 1 to 256 bytes is copied from image[0] on; a HOB with no data or
// with more than an image holds leaves the image as it was.
TEST_F(AreaLoader, ImportCopiesOnlyDataOfOneTo256Bytes) {
  struct Case {
    size_t DataSize;
    size_t Copied;
  };
  for (const Case C : {Case{1, 1}, Case{256, 256}, Case{0, 0}, Case{257, 0}}) {
    SCOPED_TRACE(C.DataSize);
    std::fill(std::begin(mConImage), std::end(mConImage), 0xEE);
    hostfw::HobList List;
    List.AddGuidHobUnpadded(hostfw::kConImageHobGuid, std::vector<UINT8>(C.DataSize, 0x5A))
        .AddEnd();
    Platform.InstallHobList(List);
    // True means that the HOB was found, not that anything was copied: sizes 0 and 257 return it
    // too.
    EXPECT_TRUE(ImportConImage());
    for (size_t I = 0; I < AREA_IMAGE_SIZE; ++I) {
      ASSERT_EQ(mConImage[I], I < C.Copied ? 0x5A : 0xEE) << "image byte " << I;
    }
  }
  EXPECT_TRUE(Platform.Trace().DeviceReads().empty());
}

} // namespace
