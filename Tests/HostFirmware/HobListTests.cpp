// SPDX-License-Identifier: BSD-2-Clause-Patent
// HOB list building: well-formed GUID HOBs chain by HobLength, malformed
// HOBs come out byte for byte as asked, and the platform publishes the list.
#include <cstring>
#include <gtest/gtest.h>

#include "HostFirmware/HostFirmware.h"

namespace {

using namespace hostfw;

constexpr EFI_GUID kOther = {0x0a0b0c0d, 0x1111, 0x2222, {3, 3, 4, 4, 5, 5, 6, 6}};

UINT16 U16At(std::span<const UINT8> Bytes, std::size_t Offset) {
  UINT16 V;
  std::memcpy(&V, Bytes.data() + Offset, 2);
  return V;
}

std::vector<UINT8> Pattern(std::size_t Size, UINT8 First) {
  std::vector<UINT8> Out(Size);
  for (std::size_t I = 0; I < Size; ++I) {
    Out[I] = static_cast<UINT8>(First + I);
  }
  return Out;
}

TEST(HobList, GuidHobsArePaddedToEightAndChainByTheirLength) {
  HobList List;
  const auto Nine = Pattern(9, 0x10);
  const auto Full = Pattern(256, 0);
  List.AddGuidHob(kOther, Nine).AddGuidHob(kConImageHobGuid, Full).AddGuidHob(kOther, {}).AddEnd();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(List.Data()) % 8, 0U);
  const auto Bytes = List.Bytes();
  ASSERT_EQ(Bytes.size(), 40U + 280U + 24U + 8U);

  // First HOB: 24-byte header, 9 data bytes, 7 zero bytes of padding.
  EXPECT_EQ(U16At(Bytes, 0), EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(U16At(Bytes, 2), 40);
  EXPECT_EQ(std::memcmp(Bytes.data() + 8, &kOther, 16), 0);
  EXPECT_EQ(std::memcmp(Bytes.data() + 24, Nine.data(), 9), 0);
  for (std::size_t I = 33; I < 40; ++I) {
    EXPECT_EQ(Bytes[I], 0) << I;
  }

  // Walk the list as a consumer does: by HobLength up to the end HOB.
  std::vector<std::pair<UINT16, UINT16>> Seen;
  for (std::size_t At = 0; At + 8 <= Bytes.size();) {
    const UINT16 Type = U16At(Bytes, At);
    const UINT16 Length = U16At(Bytes, At + 2);
    Seen.emplace_back(Type, Length);
    if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST || Length == 0) {
      break;
    }
    At += Length;
  }
  using Hob = std::pair<UINT16, UINT16>;
  EXPECT_EQ(Seen, (std::vector<Hob>{{4, 40}, {4, 280}, {4, 24}, {0xFFFF, 8}}));
  EXPECT_EQ(std::memcmp(Bytes.data() + 40 + 8, &kConImageHobGuid, 16), 0);
  EXPECT_EQ(std::memcmp(Bytes.data() + 40 + 24, Full.data(), 256), 0);
}

// The list eaia and the boot fuzzer hand over: PHIT, another GUID HOB, the
// CON image padded to 8, the end; its data size is the padded one.
TEST(HobList, WithConImageIsAnEarlierPhasesList) {
  const auto Con = Pattern(37, 0x40);
  const HobList List = HobList::WithConImage(Con);
  const auto Bytes = List.Bytes();
  std::vector<UINT16> Types;
  std::size_t At = 0;
  bool ConFound = false;
  for (; At + 8 <= Bytes.size() && U16At(Bytes, At + 2) != 0; At += U16At(Bytes, At + 2)) {
    Types.push_back(U16At(Bytes, At));
    EXPECT_EQ(U16At(Bytes, At + 2) % 8, 0U) << "HOB at " << At;
    if (Types.back() == EFI_HOB_TYPE_GUID_EXTENSION &&
        std::memcmp(Bytes.data() + At + 8, &kConImageHobGuid, 16) == 0) {
      EXPECT_EQ(U16At(Bytes, At + 2), 24U + HobList::ConImageHobDataSize(Con.size()));
      EXPECT_EQ(std::memcmp(Bytes.data() + At + 24, Con.data(), Con.size()), 0);
      EXPECT_EQ(Bytes[At + 24 + 37], 0);
      ConFound = true;
    }
  }
  EXPECT_TRUE(ConFound);
  EXPECT_EQ(At, Bytes.size());
  EXPECT_EQ(Types,
            (std::vector<UINT16>{EFI_HOB_TYPE_HANDOFF, EFI_HOB_TYPE_GUID_EXTENSION,
                                 EFI_HOB_TYPE_GUID_EXTENSION, EFI_HOB_TYPE_END_OF_HOB_LIST}));
  EXPECT_EQ(HobList::ConImageHobDataSize(37), 40U);
  EXPECT_EQ(HobList::ConImageHobDataSize(0), 0U);
  EXPECT_EQ(HobList::ConImageHobDataSize(256), 256U);
}

TEST(HobList, MalformedHobsComeOutExactlyAsAsked) {
  HobList List;
  const UINT8 Short[] = {0xD5, 0x02, 0xC3, 0x76, 0xA9, 0x37, 0x74, 0x40}; // half a GUID
  List.AddRaw(EFI_HOB_TYPE_GUID_EXTENSION, 16, Short)
      .AddRaw(0x0003, 0)
      .AddRaw(0x0002, 5)
      .AddGuidHobUnpadded(kOther, Pattern(3, 1));
  const auto Bytes = List.Bytes();
  ASSERT_EQ(Bytes.size(), 16U + 8U + 8U + 27U);
  EXPECT_EQ(U16At(Bytes, 0), 4);
  EXPECT_EQ(U16At(Bytes, 2), 16);
  EXPECT_EQ(std::memcmp(Bytes.data() + 8, Short, 8), 0);
  EXPECT_EQ(U16At(Bytes, 16), 3);
  EXPECT_EQ(U16At(Bytes, 18), 0);
  EXPECT_EQ(U16At(Bytes, 24), 2);
  EXPECT_EQ(U16At(Bytes, 26), 5);
  EXPECT_EQ(U16At(Bytes, 34), 27); // unpadded: 24 + 3
  EXPECT_EQ(Bytes[32 + 26], 3);
  // No end HOB was asked for, so there is none.
  for (std::size_t At = 0; At + 2 <= Bytes.size(); ++At) {
    EXPECT_FALSE(U16At(Bytes, At) == EFI_HOB_TYPE_END_OF_HOB_LIST && At % 8 == 0);
  }
}

TEST(HobList, ThePlatformPublishesACopyUnderTheHobListGuid) {
  Platform P;
  EXPECT_EQ(P.HobListAddress(), nullptr);
  HobList List;
  List.AddGuidHob(kConImageHobGuid, Pattern(16, 0x40)).AddEnd();
  P.InstallHobList(List);
  List.AddEnd(); // later changes to the builder do not reach the platform

  const void *Address = P.HobListAddress();
  ASSERT_NE(Address, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(Address) % 8, 0U);
  EXPECT_NE(Address, List.Data());
  EXPECT_EQ(std::memcmp(Address, List.Data(), 48), 0);
  EFI_SYSTEM_TABLE *St = P.SystemTable();
  ASSERT_EQ(St->NumberOfTableEntries, 1U);
  EXPECT_TRUE(SameGuid(St->ConfigurationTable[0].VendorGuid, kHobListGuid));
  EXPECT_EQ(St->ConfigurationTable[0].VendorTable, Address);

  HobList Other;
  Other.AddEnd();
  P.InstallHobList(Other);
  ASSERT_EQ(St->NumberOfTableEntries, 1U);
  EXPECT_EQ(U16At({static_cast<const UINT8 *>(P.HobListAddress()), 8}, 0),
            EFI_HOB_TYPE_END_OF_HOB_LIST);
  P.RemoveHobList();
  EXPECT_EQ(St->NumberOfTableEntries, 0U);
  EXPECT_EQ(P.HobListAddress(), nullptr);
}

} // namespace
