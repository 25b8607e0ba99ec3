// SPDX-License-Identifier: BSD-2-Clause-Patent
// Lookups over crafted images: the slot walk, the record walk and the
// bounds every handed-out pointer and size must respect.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <utility>

#include "RecordLookup.h"

namespace {

// One byte to plant in a crafted image. Offset counts from the image's first byte and must stay
// below AREA_IMAGE_SIZE, because Craft writes through it unchecked.
struct Byte {
  UINTN Offset;
  UINT8 Value;
};

// Clears the whole image before planting the listed bytes, so nothing from an earlier case
// survives in these global images. No checksum or signature is worked out: a case holds just the
// bytes its lookup needs. If an offset is listed twice, the later value wins.
void Craft(AREA_IMAGE &Image, std::initializer_list<Byte> Bytes) {
  std::memset(Image, 0, sizeof(AREA_IMAGE));
  for (const Byte &B : Bytes) {
    Image[B.Offset] = B.Value;
  }
}

struct LookupCase {
  // Becomes part of the gtest test name, so it must be unique within its table and use only
  // letters, digits and underscores.
  const char *Name;
  // Copying a case copies only the view of this list, not the bytes. The bytes live as long as the
  // namespace-scope table that holds them; a case taken from a local table would dangle.
  std::initializer_list<Byte> Image;
  UINT8 Tag;
  EFI_STATUS Status;
  UINTN DataOffset; // expected Data - image, when found
  // Counted differently per area. For SER it includes the tag byte: a 24-byte slot at 16 gives
  // Data at 17 and Size 24, with 23 bytes behind Data. For USR and CON it leaves out the tag and
  // length bytes: length byte 0x12 (18) at 17 gives Data at 18 and Size 16.
  UINTN Size;
};

// SER: byte 4 SlotSize, byte 5 SlotCount.
const LookupCase kSerCases[] = {
    {"SlotSize21TagAt16", {{4, 21}, {5, 10}, {16, 0xC0}}, 0xC0, EFI_SUCCESS, 17, 21},
    {"SecondSlot", {{4, 24}, {5, 10}, {16, 0x20}, {40, 0xCC}}, 0xCC, EFI_SUCCESS, 41, 24},
    {"FirstMatchCounts", {{4, 24}, {5, 3}, {40, 0xCC}, {64, 0xCC}}, 0xCC, EFI_SUCCESS, 41, 24},
    // The walk does not stop at SlotCount slots.
    {"BeyondSlotCount", {{4, 24}, {5, 1}, {232, 0xC0}}, 0xC0, EFI_SUCCESS, 233, 24},
    {"SlotSize0Match", {{4, 0}, {5, 5}, {16, 0xC0}}, 0xC0, EFI_SUCCESS, 17, 0},
    {"SlotSize0NoMatch", {{4, 0}, {5, 5}, {16, 0x20}}, 0xC0, EFI_NOT_FOUND, 0, 0},
    {"SlotsDoNotFit", {{4, 24}, {5, 11}, {16, 0xC0}}, 0xC0, EFI_VOLUME_CORRUPTED, 0, 0},
    {"SlotsFitExactly", {{4, 24}, {5, 10}, {232, 0xC0}}, 0xC0, EFI_SUCCESS, 233, 24},
    {"Missing", {{4, 24}, {5, 10}, {16, 0x20}}, 0xC0, EFI_NOT_FOUND, 0, 0},
    // SlotSize 7: starts 16, 23, ..., 254; the last slot holds 254 and 255 only.
    {"CutOffSlot", {{4, 7}, {5, 2}, {254, 0xCC}}, 0xCC, EFI_SUCCESS, 255, 2},
    // SlotSize 239: the second slot starts at 255 and is its tag alone.
    {"SlotAt255", {{4, 239}, {5, 1}, {255, 0xCC}}, 0xCC, EFI_SUCCESS, 256, 1},
    // SlotSize 240: the slot at 16 ends exactly at 255; none starts after it.
    {"OneBigSlot", {{4, 240}, {5, 1}, {16, 0xC0}}, 0xC0, EFI_SUCCESS, 17, 240},
};

// USR/CON: byte 4 Length; records from 16.
const LookupCase kTlvCases[] = {
    {"UuidRecord", {{4, 34}, {16, 0x90}, {17, 0x12}}, 0x90, EFI_SUCCESS, 18, 16},
    {"NextOffsetNotBelowLength",
     {{4, 34}, {16, 0x90}, {17, 0x12}, {34, 0xAB}, {35, 4}},
     0xAB,
     EFI_NOT_FOUND,
     0,
     0},
    {"SecondRecord",
     {{4, 40}, {16, 0x90}, {17, 0x12}, {34, 0xAB}, {35, 4}},
     0xAB,
     EFI_SUCCESS,
     36,
     2},
    {"ZeroLengthEndsList",
     {{4, 60}, {16, 0x90}, {17, 0x12}, {34, 0x11}, {35, 0}, {36, 0xAB}, {37, 3}},
     0xAB,
     EFI_NOT_FOUND,
     0,
     0},
    // The record at 16 is compared whatever Length says.
    {"FirstRecordIgnoresLength", {{4, 0}, {16, 0xAB}, {17, 5}}, 0xAB, EFI_SUCCESS, 18, 3},
    // Runs past Length but stays inside the image: handed out as it is.
    {"PastLengthInsideImage", {{4, 20}, {16, 0xAB}, {17, 40}}, 0xAB, EFI_SUCCESS, 18, 38},
    {"EmptyRecordData", {{4, 20}, {16, 0xAB}, {17, 2}}, 0xAB, EFI_SUCCESS, 18, 0},
    // No usable data length.
    {"LengthByte0", {{4, 20}, {16, 0xAB}, {17, 0}}, 0xAB, EFI_VOLUME_CORRUPTED, 0, 0},
    {"LengthByte1", {{4, 20}, {16, 0xAB}, {17, 1}}, 0xAB, EFI_VOLUME_CORRUPTED, 0, 0},
    {"EmptyImageTag0", {}, 0x00, EFI_VOLUME_CORRUPTED, 0, 0},
    {"DataPastImage",
     {{4, 255}, {16, 0x11}, {17, 234}, {250, 0xAB}, {251, 7}},
     0xAB,
     EFI_VOLUME_CORRUPTED,
     0,
     0},
    {"DataEndsAtImageEnd",
     {{4, 255}, {16, 0x11}, {17, 234}, {250, 0xAB}, {251, 6}},
     0xAB,
     EFI_SUCCESS,
     252,
     4},
    {"LastRecordAt254",
     {{4, 255}, {16, 0x11}, {17, 238}, {254, 0xAB}, {255, 2}},
     0xAB,
     EFI_SUCCESS,
     256,
     0},
};

class SerLookup : public testing::TestWithParam<LookupCase> {};
// The int selects the area under test: 0 is USR, 1 is CON.
class TlvLookup : public testing::TestWithParam<std::pair<LookupCase, int>> {};

// Only its address matters. It lies outside every image, so a lookup that sets Data on failure is
// noticed.
const UINT8 kSentinel = 0;
const UINT8 *const kUntouched = &kSentinel;

TEST_P(SerLookup, FindsSlotInsideImage) {
  const LookupCase &C = GetParam();
  Craft(mSerImage, C.Image);
  const UINT8 *Data = kUntouched;
  // Larger than any size an image can give, so a failed lookup that writes Size, even to 0, shows
  // up.
  UINTN Size = 0xDEAD;
  EXPECT_EQ(GetSerRecord(DriverAssetArea(), C.Tag, &Data, &Size), C.Status);
  if (C.Status == EFI_SUCCESS) {
    EXPECT_EQ(Data, mSerImage + C.DataOffset);
    EXPECT_EQ(Size, C.Size);
    // Data holds Size - 1 bytes, all inside the image.
    if (Size > 0) {
      // The tag byte is in Size but not behind Data, hence the - 1. SlotAt255 is the extreme: Data
      // is one past the image's end, and 256 + 1 - 1 = 256 still passes because no byte may be
      // read there.
      EXPECT_LE(C.DataOffset + Size - 1, AREA_IMAGE_SIZE);
    }
  } else {
    EXPECT_EQ(Data, kUntouched);
    EXPECT_EQ(Size, 0xDEADu);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SerLookup, testing::ValuesIn(kSerCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// Pairs each case with both areas, since USR and CON must follow the same record rules.
std::vector<std::pair<LookupCase, int>> TlvCasesOverBothAreas() {
  std::vector<std::pair<LookupCase, int>> All;
  for (const LookupCase &C : kTlvCases) {
    All.emplace_back(C, 0);
    All.emplace_back(C, 1);
  }
  return All;
}

TEST_P(TlvLookup, FindsRecordInsideImage) {
  const auto &[C, Area] = GetParam();
  AREA_IMAGE &Image = Area == 0 ? mUsrImage : mConImage;
  AREA_IMAGE &Other = Area == 0 ? mConImage : mUsrImage;
  Craft(Image, C.Image);
  // With the other image all zero, a call that walked the wrong area would find no 0xAB or 0x90
  // record.
  Craft(Other, {});
  const UINT8 *Data = kUntouched;
  UINTN Size = 0xDEAD;
  const EFI_STATUS Status = Area == 0 ? GetUsrRecord(DriverAssetArea(), C.Tag, &Data, &Size)
                                      : GetConRecord(DriverAssetArea(), C.Tag, &Data, &Size);
  EXPECT_EQ(Status, C.Status);
  if (C.Status == EFI_SUCCESS) {
    EXPECT_EQ(Data, Image + C.DataOffset);
    EXPECT_EQ(Size, C.Size);
    // No - 1 here, because this Size counts data bytes only: DataEndsAtImageEnd gives 252 + 4 =
    // 256, the largest sum allowed.
    EXPECT_LE(C.DataOffset + Size, AREA_IMAGE_SIZE);
  } else {
    EXPECT_EQ(Data, kUntouched);
    EXPECT_EQ(Size, 0xDEADu);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TlvLookup, testing::ValuesIn(TlvCasesOverBothAreas()),
                         [](const auto &Info) {
                           // Each case name occurs once per area, and gtest needs unique names, so
                           // the area is appended.
                           return std::string(Info.param.first.Name) +
                                  (Info.param.second == 0 ? "_Usr" : "_Con");
                         });

// Both images are filled before either lookup, with records that differ only in their single data
// byte (length 3 is tag, length and one byte).
TEST(TlvLookup, UsrAndConAreSeparateImages) {
  Craft(mUsrImage, {{4, 20}, {16, 0xAB}, {17, 3}, {18, 'U'}});
  Craft(mConImage, {{4, 20}, {16, 0xAB}, {17, 3}, {18, 'C'}});
  const UINT8 *Data = nullptr;
  UINTN Size = 0;
  // ASSERT rather than EXPECT: after a failed lookup Data may still be null, and the next line
  // reads through it.
  ASSERT_EQ(GetUsrRecord(DriverAssetArea(), 0xAB, &Data, &Size), EFI_SUCCESS);
  EXPECT_EQ(Data[0], 'U');
  ASSERT_EQ(GetConRecord(DriverAssetArea(), 0xAB, &Data, &Size), EFI_SUCCESS);
  EXPECT_EQ(Data[0], 'C');
}

struct ValueCase {
  const char *Name;
  std::initializer_list<Byte> Image;
  // Little-endian reading of the 0xAA record's data: bytes 0x34, 0x12 give 0x1234. A missing
  // record, an unusable length or a size other than 1, 2 or 4 gives 0.
  UINT32 Value;
};

const ValueCase kValueCases[] = {
    {"Missing", {{4, 34}, {16, 0x90}, {17, 0x12}}, 0},
    {"OneByte", {{4, 19}, {16, 0xAA}, {17, 3}, {18, 0x7F}}, 0x7F},
    {"TwoBytes", {{4, 20}, {16, 0xAA}, {17, 4}, {18, 0x34}, {19, 0x12}}, 0x1234},
    {"ThreeBytes", {{4, 21}, {16, 0xAA}, {17, 5}, {18, 1}, {19, 2}, {20, 3}}, 0},
    {"FourBytes",
     {{4, 22}, {16, 0xAA}, {17, 6}, {18, 0x78}, {19, 0x56}, {20, 0x34}, {21, 0x12}},
     0x12345678},
    {"FiveBytes",
     {{4, 23}, {16, 0xAA}, {17, 7}, {18, 0x78}, {19, 0x56}, {20, 0x34}, {21, 0x12}, {22, 0x01}},
     0},
    {"Corrupt", {{4, 22}, {16, 0xAA}, {17, 1}}, 0},
};

TEST(GetConValue, DecodesOneTwoOrFourBytesElseZero) {
  for (const ValueCase &C : kValueCases) {
    SCOPED_TRACE(C.Name);
    Craft(mConImage, C.Image);
    // Preset to a value no case expects, so the zero cases prove that 0 is really stored. The
    // status cannot tell them apart, as it is EFI_SUCCESS throughout.
    UINT32 Value = 0xFFFFFFFF;
    EXPECT_EQ(GetConValue(DriverAssetArea(), &Value), EFI_SUCCESS);
    EXPECT_EQ(Value, C.Value);
  }
}

// GetUsrRecord and GetConRecord take the same arguments, so swapping them in the table could
// compile unnoticed; comparing the addresses catches it.
TEST(PublishedProtocol, OperationsAtTheirPositions) {
  EXPECT_EQ(mAssetAreaProtocol.GetSerRecord, &GetSerRecord);
  EXPECT_EQ(mAssetAreaProtocol.GetUsrRecord, &GetUsrRecord);
  EXPECT_EQ(mAssetAreaProtocol.GetConRecord, &GetConRecord);
  EXPECT_EQ(mAssetAreaProtocol.GetConValue, &GetConValue);
}

} // namespace
