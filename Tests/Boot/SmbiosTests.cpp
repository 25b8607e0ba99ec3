// SPDX-License-Identifier: BSD-2-Clause-Patent
// The SMBIOS type 134 structure published from the CON 0xF0 record.
#include "BootFixture.h"
#include "RunCommand.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <sstream>

namespace boot_test {
namespace {

// Boots the driver with different CON contents and looks at the resulting SMBIOS table from three
// sides: the stored bytes, the traced Add call and pool use, and the text dmidecode prints. A
// table of failure cases then shows that the boot still succeeds and the lookups are still
// published when no structure is. The last test supplies the CON area through a HOB instead of the
// device.
class SmbiosRecord : public BootTest {};
BOOT_TEST_SUITE(SmbiosRecord);

// Puts a valid UUID and product name beside the payload: without them the identity checks would
// report 2201 and 2202, and the tests that expect no reports would fail.
Area ConWithPayload(const Bytes &Payload) {
  return TlvArea(AREA_CON_SIGNATURE, {{CON_TAG_UUID, kUuid},
                                      {CON_TAG_PRODUCT_NAME, Text("Example")},
                                      {CON_TAG_SMBIOS_OEM, Payload}});
}

TEST_P(SmbiosRecord, NineBytePayloadBecomesOneType134Structure) {
  ASSERT_EQ(Boot(Eaia{}), EFI_SUCCESS);
  const auto Structures = Platform->Smbios().Structures();
  ASSERT_EQ(Structures.size(), 1u);
  // Type 0x86 is 134, and length 0x0D is 13: the 4-byte header plus 9 payload bytes. The two
  // closing zeros stand for an empty string set and are not counted in the length, so the whole is
  // 15 bytes. The handle is taken from the result because its value is not fixed.
  const Bytes Expected = Concat({{0x86, 0x0D},
                                 {Structures[0].Bytes[2], Structures[0].Bytes[3]},
                                 kSmbiosPayload,
                                 {0x00, 0x00}});
  EXPECT_EQ(Structures[0].Bytes, Expected);
  EXPECT_NE(Structures[0].Handle, SMBIOS_HANDLE_PI_RESERVED); // assigned by the protocol
  const auto Adds = Trace().Of<hostfw::SmbiosAdd>();
  ASSERT_EQ(Adds.size(), 1u);
  EXPECT_EQ(Adds[0].RequestedHandle, SMBIOS_HANDLE_PI_RESERVED);
  EXPECT_EQ(Adds[0].ProducerHandle, nullptr);
  // As the driver handed it over: the header's handle is 0xFFFE too.
  EXPECT_EQ(Adds[0].Bytes, Concat({{0x86, 0x0D, 0xFE, 0xFF}, kSmbiosPayload, {0x00, 0x00}}));
  // One 15-byte boot-services pool buffer, freed after Add took its copy.
  const auto Allocated = Trace().Of<hostfw::PoolAllocated>();
  ASSERT_EQ(Allocated.size(), 1u);
  EXPECT_EQ(Allocated[0].Size, 15u);
  EXPECT_EQ(Allocated[0].PoolType, EfiBootServicesData);
  EXPECT_EQ(Trace().Of<hostfw::PoolFreed>().size(), 1u);
}

TEST_P(SmbiosRecord, DmidecodeShowsThePublishedStructure) {
  if (std::system("command -v dmidecode >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "dmidecode is not installed (Debian package dmidecode)";
  }
  ASSERT_EQ(Boot(Eaia{}), EFI_SUCCESS);
  // The build name keeps the host and PE instances of this test from sharing, and removing, one
  // directory when they run at the same time.
  const auto Dir =
      std::filesystem::temp_directory_path() /
      ("asset-area-dmi-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
       GetParam().Name);
  std::filesystem::create_directories(Dir);
  const auto Dump = Dir / "table.bin";
  Platform->Smbios().WriteDmiDump(Dump);
  const std::string Output =
      eaia_test::RunCommand("dmidecode --from-dump " + Dump.string() + " -t 134").Output;
  std::filesystem::remove_all(Dir);
  EXPECT_NE(Output.find("DMI type 134, 13 bytes"), std::string::npos) << Output;
  EXPECT_NE(Output.find("OEM-specific Type"), std::string::npos) << Output;
  const UINT16 Handle = Platform->Smbios().Structures().at(0).Handle;
  // The handle is stored low byte first, so 0x0012 would show as 12 00.
  const std::string Hex =
      fmt::format("86 0D {:02X} {:02X} 01 02 03 04 05 06 07 08 09", Handle & 0xFF, Handle >> 8);
  EXPECT_NE(Output.find(Hex), std::string::npos) << Output;
}

struct PublishCase {
  const char *Name;
  std::optional<Bytes> Payload; // no 0xF0 record when absent
  void (*Setup)(hostfw::Platform &);
  // Counts attempts, so a failed allocation is included.
  size_t Allocations;
  bool Published;
};

const PublishCase kPublishCases[] = {
    {"NoRecord", std::nullopt, [](hostfw::Platform &) {}, 0, false},
    // The payload's size is checked before the pool is asked.
    {"TenBytePayload", Bytes(10, 0x42), [](hostfw::Platform &) {}, 0, false},
    {"EightBytePayload", Bytes(8, 0x42), [](hostfw::Platform &) {}, 0, false},
    {"SmbiosAbsent", kSmbiosPayload,
     [](hostfw::Platform &P) { P.SetServicePresent(hostfw::Service::Smbios, false); }, 0, false},
    {"PoolExhausted", kSmbiosPayload, [](hostfw::Platform &P) { P.FailAllAllocations(); }, 1,
     false},
    {"AddFails", kSmbiosPayload,
     [](hostfw::Platform &P) { P.Smbios().FailAdd(EFI_OUT_OF_RESOURCES); }, 1, false},
};

TEST_P(SmbiosRecord, FailuresPublishNothingAndStartUpGoesOn) {
  for (const PublishCase &C : kPublishCases) {
    SCOPED_TRACE(C.Name);
    NewPlatform();
    hostfw::Platform &P = *Platform;
    P.SetServicePresent(hostfw::Service::Smbios, true);
    P.FailAllAllocations(false);
    P.Smbios().FailAdd(std::nullopt);
    // Must come before Boot, which runs the whole start-up in one call.
    C.Setup(P);
    Eaia E;
    E.Con = C.Payload ? ConWithPayload(*C.Payload)
                      : TlvArea(AREA_CON_SIGNATURE,
                                {{CON_TAG_UUID, kUuid}, {CON_TAG_PRODUCT_NAME, Text("Example")}});
    const auto Mark = Trace().Mark();
    const size_t Before = P.Smbios().Structures().size();
    ASSERT_EQ(Boot(E), EFI_SUCCESS);
    EXPECT_EQ(P.Smbios().Structures().size() - Before, C.Published ? 1u : 0u);
    EXPECT_EQ(Trace().Of<hostfw::PoolAllocated>(Mark).size(), C.Allocations);
    EXPECT_TRUE(P.OutstandingAllocations().empty());
    // A payload that is not published leaves no code in the error log.
    EXPECT_TRUE(Reports(Mark).empty());
    EXPECT_NE(AssetArea(), nullptr);
  }
}

TEST_P(SmbiosRecord, PayloadFromHobImageIsPublishedToo) {
  hostfw::HobList List;
  const Eaia E;
  List.AddGuidHob(hostfw::kConImageHobGuid, E.Con);
  List.AddEnd();
  Platform->InstallHobList(List);
  Eaia Device;
  // With the device's CON area blank, the payload can only have come from the HOB.
  Device.Con = Area{};
  ASSERT_EQ(Boot(Device), EFI_SUCCESS);
  const auto Structures = Platform->Smbios().StructuresOfType(134);
  ASSERT_EQ(Structures.size(), 1u);
  // Bytes 4 to 12: past the header, before the two closing zeros.
  EXPECT_EQ(Bytes(Structures[0].Bytes.begin() + 4, Structures[0].Bytes.begin() + 13),
            kSmbiosPayload);
}

} // namespace
} // namespace boot_test
