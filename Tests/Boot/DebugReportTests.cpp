// SPDX-License-Identifier: BSD-2-Clause-Patent
// The DEBUG flavour (ASSET_AREA_DEBUG_REPORTS) on its two images, the host
// build and the PE32+ image: each decision comes as one EFI debug status
// code from the driver's file GUID, and the boot is otherwise the RELEASE
// boot. The RELEASE images never look for the status code protocol and hold
// none of the reporting code.
#include "BootFixture.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace boot_test {
namespace {

class DebugReports : public BootTest {
protected:
  std::vector<std::string> Lines() const { return Platform->StatusCodes().DriverDebugLines(); }
  // The lines from a trace mark on.
  std::vector<std::string> LinesSince(std::uint64_t Mark) const {
    std::vector<std::string> Out;
    for (const hostfw::StatusCodeReport &R : Trace().Of<hostfw::StatusCodeReport>(Mark)) {
      if (R.Text) {
        Out.push_back(*R.Text);
      }
    }
    return Out;
  }
  // Each expected line appears, in this order (other lines may come between).
  static void ExpectInOrder(const std::vector<std::string> &Lines,
                            const std::vector<std::string> &Expected) {
    auto It = Lines.begin();
    for (const std::string &Line : Expected) {
      It = std::find(It, Lines.end(), Line);
      ASSERT_NE(It, Lines.end()) << "missing, or out of order: " << Line << "\nall lines:\n"
                                 << testing::PrintToString(Lines);
      ++It;
    }
  }
};
INSTANTIATE_TEST_SUITE_P(DebugImages, DebugReports,
                         testing::ValuesIn(eaia_test::kDebugDriverBuilds), boot_test::BuildName);

TEST_P(DebugReports, EachReportIsADebugCodeOfTheDriver) {
  ASSERT_EQ(Boot(Eaia{}), EFI_SUCCESS);
  const auto Reports = Platform->StatusCodes().Reports();
  ASSERT_FALSE(Reports.empty());
  for (const hostfw::StatusCodeReport &R : Reports) {
    EXPECT_EQ(R.Type, EFI_DEBUG_CODE);
    EXPECT_EQ(R.Value, EFI_SOFTWARE_DXE_BS_DRIVER | EFI_DC_UNSPECIFIED);
    ASSERT_TRUE(R.CallerId.has_value());
    EXPECT_TRUE(hostfw::SameGuid(*R.CallerId, hostfw::kAssetAreaDxeFileGuid));
    ASSERT_TRUE(R.DataType.has_value());
    EXPECT_TRUE(hostfw::SameGuid(*R.DataType, hostfw::kStatusCodeDataTypeDebugGuid));
    ASSERT_TRUE(R.Text.has_value()) << "debug data without a text that ends inside it";
    EXPECT_TRUE(R.Text->starts_with("AssetAreaDxe: ")) << *R.Text;
  }
  ExpectInOrder(Lines(), {
                             "AssetAreaDxe: SER load: EFI_SUCCESS",
                             "AssetAreaDxe: USR load: EFI_SUCCESS",
                             "AssetAreaDxe: HOB import: no HOB list, CON from the device",
                             "AssetAreaDxe: CON load: EFI_SUCCESS",
                             "AssetAreaDxe: SMBIOS type 134: EFI_SUCCESS",
                             "AssetAreaDxe: identity: machine type and serial valid, setting "
                             "0x227 = 1",
                             "AssetAreaDxe: ASSET_AREA_PROTOCOL install: EFI_SUCCESS",
                             "AssetAreaDxe: wipe-group event created at TPL_NOTIFY: EFI_SUCCESS",
                             "AssetAreaDxe: ReadyToBoot event created at TPL_CALLBACK: "
                             "EFI_SUCCESS",
                         });
  // Nothing else of the boot changes: no report, the record published.
  EXPECT_TRUE(this->Reports().empty());
  EXPECT_EQ(Platform->Smbios().StructuresOfType(134).size(), 1u);
}

// Each failed load says why, then what it became.
TEST_P(DebugReports, EachLoadFailureSaysWhy) {
  struct Case {
    const char *Name;
    void (*Break)(Eaia &, hostfw::Platform &);
    std::vector<std::string> Expected;
  };
  const Case Cases[] = {
      {"SerHeaderChecksum",
       [](Eaia &E, hostfw::Platform &) { ++E.Ser[7]; },
       {"AssetAreaDxe: SER: header bytes 0-7 sum to 0x01, not 0 (header checksum)",
        "AssetAreaDxe: SER load: EFI_VOLUME_CORRUPTED",
        "AssetAreaDxe: report 0188: Invalid RFID Serialization Information Area."}},
      {"SerSignature",
       [](Eaia &E, hostfw::Platform &) { E.Ser[0] = 'X'; },
       {"AssetAreaDxe: SER: signature 0x23524558 is not 0x23524553",
        "AssetAreaDxe: SER load: EFI_NOT_FOUND",
        "AssetAreaDxe: report 0188: Invalid RFID Serialization Information Area."}},
      {"SerAreaChecksum",
       [](Eaia &E, hostfw::Platform &) { E.Ser[100] += 0x10; },
       {"AssetAreaDxe: SER: its 256 bytes sum to 0x10, not 0 (area checksum)",
        "AssetAreaDxe: SER load: EFI_VOLUME_CORRUPTED"}},
      {"UsrReadFails",
       [](Eaia &, hostfw::Platform &P) { P.Device().Faults().FailReadAt(AREA_USR, 3); },
       {"AssetAreaDxe: USR: the read of offset 3 failed",
        "AssetAreaDxe: USR load: EFI_DEVICE_ERROR",
        "AssetAreaDxe: report 0187: EAIA data access error."}},
      {"UsrAreaChecksum",
       [](Eaia &E, hostfw::Platform &) { ++E.Usr[20]; },
       {"AssetAreaDxe: USR: its 256 bytes sum to 0x01, not 0 (area checksum)",
        "AssetAreaDxe: USR load: EFI_VOLUME_CORRUPTED (not reported: USR has no POST error)"}},
      {"ConShorterThanHeader",
       [](Eaia &E, hostfw::Platform &) {
         E.Con[AREA_OFFSET_LENGTH] = 8;
         FixChecksums(E.Con);
       },
       {"AssetAreaDxe: CON: Length 8 is shorter than the 16-byte header",
        "AssetAreaDxe: CON load: EFI_VOLUME_CORRUPTED",
        "AssetAreaDxe: report 0189: Invalid RFID Configuration Information Area."}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    NewPlatform();
    Eaia E;
    C.Break(E, *Platform);
    ASSERT_EQ(Boot(E), EFI_SUCCESS);
    ExpectInOrder(Lines(), C.Expected);
  }
}

TEST_P(DebugReports, HobImportAndSmbiosOutcomes) {
  {
    SCOPED_TRACE("CON image HOB");
    hostfw::HobList List;
    List.AddGuidHob(hostfw::kConImageHobGuid, Eaia{}.Con);
    List.AddEnd();
    Platform->InstallHobList(List);
    ASSERT_EQ(Boot(Eaia{}), EFI_SUCCESS);
    ExpectInOrder(Lines(), {"AssetAreaDxe: HOB import: CON image HOB of 256 bytes taken as the "
                            "CON image",
                            "AssetAreaDxe: SMBIOS type 134: EFI_SUCCESS"});
    for (const std::string &Line : Lines()) {
      EXPECT_FALSE(Line.starts_with("AssetAreaDxe: CON load")) << "CON read despite the HOB";
    }
  }
  {
    SCOPED_TRACE("HOB list without the CON image HOB");
    NewPlatform();
    hostfw::HobList List;
    List.AddEnd();
    Platform->InstallHobList(List);
    ASSERT_EQ(Boot(Eaia{}), EFI_SUCCESS);
    ExpectInOrder(Lines(), {"AssetAreaDxe: HOB import: no CON image HOB, CON from the device",
                            "AssetAreaDxe: CON load: EFI_SUCCESS"});
  }
  {
    SCOPED_TRACE("payload of 10 bytes");
    NewPlatform();
    Eaia E;
    E.Con = TlvArea(AREA_CON_SIGNATURE, {{CON_TAG_UUID, kUuid},
                                         {CON_TAG_PRODUCT_NAME, Text("Example")},
                                         {CON_TAG_SMBIOS_OEM, Bytes(10, 0x42)}});
    ASSERT_EQ(Boot(E), EFI_SUCCESS);
    ExpectInOrder(Lines(), {"AssetAreaDxe: SMBIOS: the 0xF0 record has 10 data bytes, not 9, "
                            "nothing published",
                            "AssetAreaDxe: SMBIOS type 134: EFI_VOLUME_CORRUPTED"});
  }
  {
    SCOPED_TRACE("no SMBIOS protocol");
    NewPlatform();
    Platform->SetServicePresent(hostfw::Service::Smbios, false);
    ASSERT_EQ(Boot(Eaia{}), EFI_SUCCESS);
    ExpectInOrder(Lines(), {"AssetAreaDxe: SMBIOS: no SMBIOS protocol (EFI_NOT_FOUND), nothing "
                            "published",
                            "AssetAreaDxe: SMBIOS type 134: EFI_NOT_FOUND"});
  }
}

TEST_P(DebugReports, WipeAndReadyToBoot) {
  Eaia E;
  E.Ser = SerArea(
      24, 10, 2,
      {{SER_TAG_MTM_SERIAL_V2, MtmSerial("4X7Q2ZK9000123ABCD")}, {SER_TAG_WIPE, Bytes(23, 0x5A)}});
  ASSERT_EQ(Boot(E), EFI_SUCCESS);
  auto Mark = Trace().Mark();
  Platform->SignalGroup(hostfw::kSerWipeEventGroupGuid);
  const UINT8 Checksum = Platform->Device().Area(AREA_SER)[AREA_OFFSET_AREA_CHECKSUM];
  EXPECT_EQ(LinesSince(Mark),
            (std::vector<std::string>{
                fmt::format("AssetAreaDxe: wipe: slot at 40 erased (24 bytes), area checksum "
                            "0x{:02X} written",
                            Checksum),
                "AssetAreaDxe: wipe signal: EFI_SUCCESS"}));
  Mark = Trace().Mark();
  Platform->SignalGroup(hostfw::kSerWipeEventGroupGuid);
  EXPECT_EQ(LinesSince(Mark), (std::vector<std::string>{"AssetAreaDxe: wipe signal: no 0xCC "
                                                        "slot in SER, nothing to erase"}));
  Mark = Trace().Mark();
  Platform->SignalGroup(hostfw::kReadyToBootEventGroupGuid);
  EXPECT_EQ(LinesSince(Mark),
            (std::vector<std::string>{"AssetAreaDxe: ReadyToBoot: ReadyToBoot event closed: "
                                      "EFI_SUCCESS",
                                      "AssetAreaDxe: ReadyToBoot: wipe-group event closed: "
                                      "EFI_SUCCESS, no signal reaches the driver from now on"}));
}

// Without the status code protocol the reports are dropped and the boot is
// the same: the same device accesses, reports and record.
TEST_P(DebugReports, WithoutTheProtocolTheBootIsSilentAndTheSame) {
  Platform->SetServicePresent(hostfw::Service::StatusCode, false);
  Eaia E;
  ++E.Ser[7];
  ASSERT_EQ(Boot(E), EFI_SUCCESS);
  EXPECT_TRUE(Trace().Of<hostfw::StatusCodeReport>().empty());
  EXPECT_EQ(Reports(), (std::vector<std::string>{"0188", "2200"}));
  EXPECT_EQ(Platform->Smbios().StructuresOfType(134).size(), 1u);
}

// The RELEASE images: no status code protocol looked for, no report.
class ReleaseImage : public BootTest {};
BOOT_TEST_SUITE(ReleaseImage);

TEST_P(ReleaseImage, NeverLooksForTheStatusCodeProtocol) {
  Eaia E;
  ++E.Ser[7];
  ASSERT_EQ(Boot(E), EFI_SUCCESS);
  Platform->SignalGroup(hostfw::kSerWipeEventGroupGuid);
  Platform->SignalGroup(hostfw::kReadyToBootEventGroupGuid);
  EXPECT_TRUE(Trace().Of<hostfw::StatusCodeReport>().empty());
  for (const hostfw::ProtocolLocated &L : Trace().Of<hostfw::ProtocolLocated>()) {
    EXPECT_FALSE(hostfw::SameGuid(L.Protocol, hostfw::kStatusCodeRuntimeProtocolGuid));
  }
}

std::vector<UINT8> FileBytes(const char *Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

bool Holds(const std::vector<UINT8> &File, const void *Bytes, std::size_t Size) {
  const auto *B = static_cast<const UINT8 *>(Bytes);
  return std::search(File.begin(), File.end(), B, B + Size) != File.end();
}

// The bytes of the RELEASE images hold nothing of the reports: no message
// text, no status code GUID; the DEBUG images hold both (so the search can
// find them).
TEST(ReleaseImageBytes, HoldNoReportText) {
  static constexpr char kText[] = "(header checksum)";
  const EFI_GUID Guid = hostfw::kStatusCodeRuntimeProtocolGuid;
  for (const char *Path : {ASSET_AREA_DXE_SO, ASSET_AREA_DXE_EFI}) {
    SCOPED_TRACE(Path);
    const auto File = FileBytes(Path);
    ASSERT_GT(File.size(), 4096u);
    EXPECT_FALSE(Holds(File, kText, sizeof(kText) - 1));
    EXPECT_FALSE(Holds(File, &Guid, sizeof(Guid)));
  }
  for (const char *Path : {ASSET_AREA_DXE_DEBUG_SO, ASSET_AREA_DXE_DEBUG_EFI}) {
    SCOPED_TRACE(Path);
    const auto File = FileBytes(Path);
    EXPECT_TRUE(Holds(File, kText, sizeof(kText) - 1));
    EXPECT_TRUE(Holds(File, &Guid, sizeof(Guid)));
  }
}

} // namespace
} // namespace boot_test
