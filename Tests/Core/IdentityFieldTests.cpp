// SPDX-License-Identifier: BSD-2-Clause-Patent
#include <gtest/gtest.h>

#include <vector>

#include "AreaFormat.h"
#include "IdentityChecks.h"

namespace {

TEST(IsBlankField, OnlyRepeatedZeroOrFfOfTwoOrMoreBytes) {
  struct Case {
    std::vector<UINT8> Field;
    bool Blank;
  };
  std::vector<UINT8> FifteenZerosAndOne(16, 0x00);
  FifteenZerosAndOne[15] = 0x01;
  const Case Cases[] = {
      {std::vector<UINT8>(16, 0x00), true},
      {std::vector<UINT8>(16, 0xFF), true},
      {std::vector<UINT8>(16, 0x11), false},
      {FifteenZerosAndOne, false},
      {{0x00}, false},
      {{0xFF}, false},
      {{}, false},
      {{0x00, 0x00}, true},
      {{0x00, 0xFF}, false},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(IsBlankField(C.Field.data(), C.Field.size()), C.Blank)
        << "size " << C.Field.size() << " first " << (C.Field.empty() ? -1 : C.Field[0]);
  }
}

TEST(AreaFormat, HeaderSumIsModulo256) {
  UINT8 Header[8] = {0x80, 0x80, 0, 0, 0, 0, 0, 0}; // sums to 0x100
  EXPECT_EQ(SumBytes(Header, 8), 0);
  Header[7] = 1; // 0x101
  EXPECT_NE(SumBytes(Header, 8), 0);
}

TEST(AreaFormat, SerLayoutConsistency) {
  struct Case {
    UINT8 SlotSize, SlotCount;
    bool Fits, Consistent;
  };
  const Case Cases[] = {
      {24, 10, true, true},     {24, 11, false, false}, {0, 200, true, false},
      {255, 255, false, false}, {1, 240, true, true},   {1, 241, false, false},
  };
  AREA_IMAGE Image = {};
  for (const Case &C : Cases) {
    Image[AREA_OFFSET_SLOT_SIZE] = C.SlotSize;
    Image[AREA_OFFSET_SLOT_COUNT] = C.SlotCount;
    EXPECT_EQ(SerSlotsFitArea(Image), C.Fits) << int(C.SlotSize) << "x" << int(C.SlotCount);
    EXPECT_EQ(IsSerLayoutConsistent(Image), C.Consistent)
        << int(C.SlotSize) << "x" << int(C.SlotCount);
  }
}

// The bound the identity checks use: only bytes from Data to the image's end
// count, and a pointer outside the image has none.
TEST(AreaFormat, BytesLeftInImageCountsOnlyBytesInsideTheImage) {
  // The image inside a larger buffer, so that the pointers just outside it are real.
  alignas(AREA_IMAGE) UINT8 Buffer[AREA_IMAGE_SIZE + 2] = {};
  const AREA_IMAGE &Image = *reinterpret_cast<const AREA_IMAGE *>(Buffer + 1);
  struct Case {
    std::ptrdiff_t Offset; // of Data from the image's first byte
    UINTN Left;
  };
  const Case Cases[] = {{0, 256}, {1, 255}, {237, 19}, {255, 1}, {256, 0}, {-1, 0}, {257, 0}};
  for (const Case &C : Cases) {
    EXPECT_EQ(BytesLeftInImage(Image, Buffer + 1 + C.Offset), C.Left) << C.Offset;
  }
}

} // namespace
