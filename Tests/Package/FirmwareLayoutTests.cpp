// SPDX-License-Identifier: BSD-2-Clause-Patent
// The layout rules of our firmware file and volume builder, byte by byte:
// alignment, sizes, both checksums and what the checker refuses.
#include <gtest/gtest.h>

#include <cstddef>
#include <numeric>

#include "FirmwareLayout.h"
#include "Uefi/PiFirmwareVolume.h"

namespace {

using fwlayout::Bytes;
using fwlayout::LayoutError;

// The first section starts right behind this header, at offset 24, which is already a multiple of
// 4, so offsets rounded within the file and within the section area agree.
constexpr std::size_t kHeader = sizeof(EFI_FFS_FILE_HEADER);
constexpr std::size_t kState = offsetof(EFI_FFS_FILE_HEADER, State);
constexpr std::size_t kFileChecksum = offsetof(EFI_FFS_FILE_HEADER, FileChecksum);

const EFI_GUID kName = *fwlayout::ParseGuid("178D4979-0F87-44EA-B765-4D7C32083C39");

// Sizes of sections and files are three bytes, lowest first: 47 is stored as 2F 00 00. There is no
// bounds check, so At + 2 must lie inside the buffer.
std::size_t Size24(const Bytes &B, std::size_t At) {
  return B[At] | B[At + 1] << 8 | B[At + 2] << 16;
}

// Adds the bytes from From up to but not including To and keeps the low 8 bits, which is the sum
// modulo 256 that both checksums are defined on.
std::uint8_t Sum(const Bytes &B, std::size_t From, std::size_t To) {
  return static_cast<std::uint8_t>(std::accumulate(B.begin() + static_cast<std::ptrdiff_t>(From),
                                                   B.begin() + static_cast<std::ptrdiff_t>(To),
                                                   0U));
}

// Sections of 1, 2 and 3 data bytes: each next one needs padding.
Bytes OddFile(bool DataChecksum) {
  // With 4 header bytes each, the sections take 5, 6 and 7 bytes. They start at 24, 32 (29 rounded
  // up) and 40 (38 rounded up), and the file ends at 47.
  return fwlayout::FirmwareFile(kName, EFI_FV_FILETYPE_DRIVER,
                                {fwlayout::Section(EFI_SECTION_DXE_DEPEX, Bytes{0x08}),
                                 fwlayout::Section(EFI_SECTION_PE32, Bytes{1, 2}),
                                 fwlayout::Section(EFI_SECTION_PE32, Bytes{3, 4, 5})},
                                {.DataChecksum = DataChecksum});
}

TEST(FirmwareLayout, GuidsInRegistryForm) {
  const EFI_GUID Guid = *fwlayout::ParseGuid("{178d4979-0f87-44ea-b765-4d7c32083c39}");
  EXPECT_EQ(Guid.Data1, 0x178D4979U);
  EXPECT_EQ(Guid.Data2, 0x0F87U);
  EXPECT_EQ(Guid.Data3, 0x44EAU);
  EXPECT_EQ(Guid.Data4[0], 0xB7U);
  EXPECT_EQ(Guid.Data4[7], 0x39U);
  EXPECT_EQ(fwlayout::GuidText(Guid), "178D4979-0F87-44EA-B765-4D7C32083C39");
  Bytes InMemory;
  // The first three fields go to memory lowest byte first, so 0x178D4979 becomes 79 49 8D 17,
  // while the eight bytes of Data4 keep the order of the text.
  fwlayout::AppendGuid(InMemory, Guid);
  EXPECT_EQ(InMemory, (Bytes{0x79, 0x49, 0x8D, 0x17, 0x87, 0x0F, 0xEA, 0x44, 0xB7, 0x65, 0x4D, 0x7C,
                             0x32, 0x08, 0x3C, 0x39}));
  // In turn: empty, one digit short, an underscore for a dash, a digit that is not hexadecimal, a
  // brace left open, and a dash one place late in a text of the right length.
  for (const char *Bad :
       {"", "178D4979-0F87-44EA-B765-4D7C32083C3", "178D4979-0F87-44EA-B765_4D7C32083C39",
        "178D4979-0F87-44EA-B765-4D7C32083C3G", "{178D4979-0F87-44EA-B765-4D7C32083C39",
        "178D49790-F87-44EA-B765-4D7C32083C39"}) {
    EXPECT_FALSE(fwlayout::ParseGuid(Bad)) << Bad;
  }
}

// The opcodes in their bytes: PUSH 0x02 <guid> per service, AND 0x03 after
// each one past the first, END 0x08; BEFORE 0x00 <file guid> END alone.
TEST(FirmwareLayout, DependencyExpressionBytes) {
  const EFI_GUID Other = *fwlayout::ParseGuid("3A54F460-4003-4AFA-A144-AC2BB1A9C37F");
  Bytes NameBytes;
  fwlayout::AppendGuid(NameBytes, kName);
  Bytes OtherBytes;
  fwlayout::AppendGuid(OtherBytes, Other);
  const auto Op = [](std::uint8_t Code, const Bytes &Guid = {}) {
    Bytes Out{Code};
    Out.insert(Out.end(), Guid.begin(), Guid.end());
    return Out;
  };
  const auto Join = [](std::initializer_list<Bytes> Parts) {
    Bytes Out;
    for (const Bytes &Part : Parts) {
      Out.insert(Out.end(), Part.begin(), Part.end());
    }
    return Out;
  };
  EXPECT_EQ(fwlayout::DependencyExpression({kName}), Join({Op(0x02, NameBytes), Op(0x08)}));
  EXPECT_EQ(fwlayout::DependencyExpression({kName, Other}),
            Join({Op(0x02, NameBytes), Op(0x02, OtherBytes), Op(0x03), Op(0x08)}));
  EXPECT_THROW(fwlayout::DependencyExpression({}), LayoutError);
  const Bytes Before = fwlayout::BeforeExpression(Other);
  EXPECT_EQ(Before, Join({Op(0x00, OtherBytes), Op(0x08)}));
  EXPECT_EQ(Before.size(), 18U);
}

TEST(FirmwareLayout, SectionsLieOnFourByteBoundariesInTheirOrder) {
  const Bytes File = OddFile(true);
  std::vector<std::pair<std::size_t, std::uint8_t>> Found; // offset, type
  std::size_t At = kHeader;
  while (At < File.size()) {
    const std::size_t Size = Size24(File, At);
    // A size of 0 would leave At where it is and the loop would not end, so a size smaller than
    // the section's own header stops the test here.
    ASSERT_GE(Size, 4U);
    Found.emplace_back(At, File[At + 3]);
    // Rounds the end of this section up to the next multiple of 4: 24 + 5 gives 32. After the last
    // section 47 becomes 48, past the file's size, which ends the loop.
    At = (At + Size + 3) & ~std::size_t{3};
  }
  EXPECT_EQ(Found,
            (std::vector<std::pair<std::size_t, std::uint8_t>>{
                {24, EFI_SECTION_DXE_DEPEX}, {32, EFI_SECTION_PE32}, {40, EFI_SECTION_PE32}}));
  EXPECT_EQ(File.size(), 47U) << "no padding after the last section";
  EXPECT_EQ(Size24(File, offsetof(EFI_FFS_FILE_HEADER, Size)), File.size());
  EXPECT_EQ(File[29], 0) << "padding is zero";
}

TEST(FirmwareLayout, NameAndVersionSectionsAreUcs2WithTheirTerminator) {
  // 4 header bytes and three 2-byte characters, the closing zero among them, make 10.
  EXPECT_EQ(fwlayout::UserInterfaceSection("Ab"),
            (Bytes{10, 0, 0, EFI_SECTION_USER_INTERFACE, 'A', 0, 'b', 0, 0, 0}));
  // The build number comes before the text, low byte first, so the size is 4 + 2 + 4 * 2 = 14.
  EXPECT_EQ(fwlayout::VersionSection(0x0102, "1.0"),
            (Bytes{14, 0, 0, EFI_SECTION_VERSION, 0x02, 0x01, '1', 0, '.', 0, '0', 0, 0, 0}));
  EXPECT_THROW(fwlayout::UserInterfaceSection("caf\xc3\xa9"), LayoutError);
}

TEST(FirmwareLayout, ChecksumsAsTheAttributesSay) {
  for (const bool DataChecksum : {true, false}) {
    SCOPED_TRACE(DataChecksum);
    Bytes File = OddFile(DataChecksum);
    // A file on its own has its state bits set as they are; the inverted form belongs to a file
    // inside a volume.
    EXPECT_EQ(File[kState],
              EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID);
    EXPECT_EQ(File[offsetof(EFI_FFS_FILE_HEADER, Attributes)],
              DataChecksum ? FFS_ATTRIB_CHECKSUM : 0U);
    // The header sums to 0 with the state and file checksum taken as 0.
    Bytes Header(File.begin(), File.begin() + kHeader);
    // Both fields are cleared in a copy, because File itself is still checked and altered below.
    Header[kState] = 0;
    Header[kFileChecksum] = 0;
    EXPECT_EQ(Sum(Header, 0, kHeader), 0);
    if (DataChecksum) {
      // The data sum runs over everything behind the header, padding between sections included,
      // and the checksum field brings it to 0.
      EXPECT_EQ(static_cast<std::uint8_t>(Sum(File, kHeader, File.size()) + File[kFileChecksum]),
                0);
    } else {
      EXPECT_EQ(File[kFileChecksum], FFS_FIXED_CHECKSUM);
    }
    EXPECT_NO_THROW(fwlayout::CheckFirmwareFile(File));
    // A changed data byte goes unnoticed only without the data checksum.
    File.back() ^= 0x10;
    // The changed byte is the last one of the last section, so size and header stay right and the
    // data checksum alone can tell.
    if (DataChecksum) {
      EXPECT_THROW(fwlayout::CheckFirmwareFile(File), LayoutError);
    } else {
      EXPECT_NO_THROW(fwlayout::CheckFirmwareFile(File));
    }
  }
}

TEST(FirmwareLayout, CheckerRefusesABrokenFile) {
  struct Case {
    const char *Name;
    void (*Break)(Bytes &);
  };
  // Each entry breaks one thing. Name and type lie under the header checksum, so one flipped bit
  // there already spoils its sum. The truncated file has 46 bytes where its header says 47.
  const Case Cases[] = {
      {"truncated", [](Bytes &F) { F.pop_back(); }},
      {"shorter than a header", [](Bytes &F) { F.resize(kHeader - 1); }},
      {"name changed", [](Bytes &F) { F[0] ^= 1; }},
      {"type changed", [](Bytes &F) { F[offsetof(EFI_FFS_FILE_HEADER, Type)] ^= 1; }},
      {"header checksum", [](Bytes &F) { F[offsetof(EFI_FFS_FILE_HEADER, HeaderChecksum)] ^= 1; }},
      {"file checksum", [](Bytes &F) { F[kFileChecksum] ^= 1; }},
      {"state inverted", [](Bytes &F) { F[kState] ^= 0xFF; }},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Bytes File = OddFile(true);
    C.Break(File);
    EXPECT_THROW(fwlayout::CheckFirmwareFile(File), LayoutError);
    // The volume builder has to refuse the same file, so a broken one cannot get into an image by
    // skipping the checker.
    EXPECT_THROW(fwlayout::FirmwareVolume({File}), LayoutError);
  }
}

TEST(FirmwareLayout, SizesThatDoNotFitTwentyFourBitsAreRefused) {
  // With the 4 header bytes the largest section is 0xFFFFFE. The next size, 0xFFFFFF, would still
  // fit 24 bits, but the PI standard uses it as the mark of an extended size.
  EXPECT_NO_THROW(fwlayout::Section(EFI_SECTION_PE32, Bytes(0xFFFFFE - 4)));
  EXPECT_THROW(fwlayout::Section(EFI_SECTION_PE32, Bytes(0xFFFFFF - 4)), LayoutError);
  const Bytes Big = fwlayout::Section(EFI_SECTION_PE32, Bytes(0xFFFFFE - 4));
  // The section is within its own limit, but the 24-byte file header takes the total to 0x1000016,
  // which needs 25 bits.
  EXPECT_THROW(fwlayout::FirmwareFile(kName, EFI_FV_FILETYPE_DRIVER, {Big}), LayoutError);
}

TEST(FirmwareLayout, VolumeHoldsTheFilesOnEightByteBoundariesTheRestErased) {
  const Bytes First = OddFile(true);
  const Bytes Second = OddFile(false);
  const Bytes Volume = fwlayout::FirmwareVolume({First, Second}, {.BlockSize = 0x200});
  ASSERT_EQ(Volume.size(), 0x200U);
  const auto *Header = reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER *>(Volume.data());
  EXPECT_EQ(Header->FvLength, Volume.size());
  EXPECT_EQ(Header->Signature, EFI_FVH_SIGNATURE);
  // 56 fixed bytes, one block map entry of 8 and the all-zero entry of 8 that ends the map.
  EXPECT_EQ(Header->HeaderLength, 72U);
  EXPECT_EQ(Header->BlockMap[0].NumBlocks, 1U);
  EXPECT_EQ(Header->BlockMap[0].Length, 0x200U);
  EXPECT_NE(Header->Attributes & EFI_FVB2_ERASE_POLARITY, 0U);
  // The header is summed as 16-bit words, low byte first, with its checksum included; the sum
  // wraps at 16 bits and must come out as 0.
  std::uint16_t Words = 0;
  for (std::size_t At = 0; At < Header->HeaderLength; At += 2) {
    Words = static_cast<std::uint16_t>(Words + (Volume[At] | Volume[At + 1] << 8));
  }
  EXPECT_EQ(Words, 0) << "header checksum";

  // Files at 72 and at 72 + 47 rounded up to 8, state bytes inverted.
  for (const auto &[At, File] :
       {std::pair{std::size_t{72}, First}, std::pair{std::size_t{120}, Second}}) {
    Bytes Stored(Volume.begin() + static_cast<std::ptrdiff_t>(At),
                 Volume.begin() + static_cast<std::ptrdiff_t>(At + File.size()));
    // Erased flash reads as ones here, so the volume stores the state inverted. Inverting it back
    // in the copy lets the whole file be compared byte for byte.
    Stored[kState] ^= 0xFF;
    EXPECT_EQ(Stored, File) << At;
  }
  EXPECT_EQ(Volume[119], 0xFF) << "the gap between files is erased";
  EXPECT_TRUE(std::all_of(Volume.begin() + 120 + 47, Volume.end(),
                          [](std::uint8_t B) { return B == 0xFF; }));
  // 0x300 bytes would easily hold the 119 bytes of header and file, so it is the block size itself
  // that is refused: it is not a power of two.
  EXPECT_THROW(fwlayout::FirmwareVolume({First}, {.BlockSize = 0x300}), LayoutError);
}

} // namespace
