// SPDX-License-Identifier: BSD-2-Clause-Patent
// AssetAreaFfsGen insert on small flash images of our own making: a DXE
// volume at the top level, and one inside an LZMA-compressed volume-image
// file of another volume, followed by a volume that must stay as it was.
// The real OVMF image is the Linux boot suite's (Tests/LinuxBoot).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FirmwareLayout.h"
#include "FlashImage.h"
#include "LzmaSection.h"
#include "RunCommand.h"
#include "Uefi/PiFirmwareVolume.h"

namespace {

namespace fs = std::filesystem;
using fwlayout::Bytes;

EFI_GUID Guid(const char *Text) {
  return *fwlayout::ParseGuid(Text);
}

const EFI_GUID kPresent = Guid("3D5C4A3B-2A19-4F08-9E1A-0C1D2E3F4051");
const EFI_GUID kAdded = Guid("4E6D5B4C-3B2A-4019-8F2B-1D2E3F405162");
const EFI_GUID kOuterFile = Guid("5F7E6C5D-4C3B-412A-902C-2E3F40516273");
const EFI_GUID kRawFile = Guid("6A8F7D6E-5D4C-423B-A13D-3F4051627384");

Bytes Driver(const EFI_GUID &Name, std::size_t ImageBytes = 200,
             std::uint8_t Type = EFI_FV_FILETYPE_DRIVER) {
  Bytes Image(ImageBytes);
  for (std::size_t Index = 0; Index < Image.size(); ++Index) {
    Image[Index] = static_cast<std::uint8_t>(Index * 7 + Name.Data4[7]);
  }
  return fwlayout::FirmwareFile(Name, Type, {fwlayout::Section(EFI_SECTION_PE32, Image)});
}

// A 16 KiB DXE volume holding one driver.
Bytes DxeVolume() {
  return fwlayout::FirmwareVolume({Driver(kPresent)}, {.BlockSize = 0x4000});
}

// A volume with one raw file, as the reset vector's volume is.
Bytes OtherVolume() {
  Bytes Data(100, 0x5A);
  return fwlayout::FirmwareVolume(
      {fwlayout::FirmwareFile(kRawFile, 0x01, {fwlayout::Section(0x19, Data)})});
}

// The DXE volume in a volume-image section, LZMA-compressed in a
// GUID-defined section of a volume-image file, then another volume.
Bytes CompressedImage() {
  const Bytes Inner = fwlayout::Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, DxeVolume());
  Bytes Guided;
  fwlayout::AppendGuid(Guided, LZMA_CUSTOM_DECOMPRESS_GUID);
  Guided.insert(Guided.end(), {24, 0, 1, 0}); // DataOffset 24, processing required
  const Bytes Packed = fwlayout::LzmaCompress(Inner);
  Guided.insert(Guided.end(), Packed.begin(), Packed.end());
  Bytes Image = fwlayout::FirmwareVolume(
      {fwlayout::FirmwareFile(kOuterFile, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE,
                              {fwlayout::Section(EFI_SECTION_GUID_DEFINED, Guided)},
                              {.DataChecksum = false})},
      {.BlockSize = 0x4000});
  const Bytes Other = OtherVolume();
  Image.insert(Image.end(), Other.begin(), Other.end());
  return Image;
}

const fwlayout::ImageFile *Find(const std::vector<fwlayout::ImageFile> &Files, const EFI_GUID &Name,
                                std::uint8_t State = 0x07) {
  for (const fwlayout::ImageFile &File : Files) {
    if (std::equal(reinterpret_cast<const std::uint8_t *>(&File.Name),
                   reinterpret_cast<const std::uint8_t *>(&File.Name) + sizeof(EFI_GUID),
                   reinterpret_cast<const std::uint8_t *>(&Name)) &&
        File.State == State) {
      return &File;
    }
  }
  return nullptr;
}

TEST(FlashImage, InsertsIntoTheFreeSpaceOfATopLevelDxeVolume) {
  const Bytes Image = DxeVolume();
  const Bytes Added = Driver(kAdded);
  fwlayout::InsertReport Report;
  const Bytes Out = fwlayout::InsertFiles(Image, {Added}, {}, &Report);
  ASSERT_EQ(Out.size(), Image.size());
  const auto Files = fwlayout::ListFiles(Out);
  ASSERT_EQ(Files.size(), 2U);
  const fwlayout::ImageFile *File = Find(Files, kAdded);
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(File->Contents, Added);
  EXPECT_EQ(File->Offset % 8, 0U);
  EXPECT_FALSE(Report.Compressed);
  EXPECT_EQ(Report.FreeBefore - Report.FreeAfter, (Added.size() + 7) / 8 * 8);
  // Before the new file and after it, the bytes are the old volume's.
  EXPECT_TRUE(std::equal(Image.begin(), Image.begin() + static_cast<std::ptrdiff_t>(File->Offset),
                         Out.begin()));
  const std::size_t End = File->Offset + Added.size();
  EXPECT_TRUE(std::equal(Image.begin() + static_cast<std::ptrdiff_t>(End), Image.end(),
                         Out.begin() + static_cast<std::ptrdiff_t>(End)));
}

TEST(FlashImage, InsertsThroughAnLzmaSectionAndFixesTheFileAroundIt) {
  const Bytes Image = CompressedImage();
  const Bytes Added = Driver(kAdded, 3000);
  fwlayout::InsertReport Report;
  const Bytes Out = fwlayout::InsertFiles(Image, {Added}, {}, &Report);
  ASSERT_EQ(Out.size(), Image.size());
  EXPECT_TRUE(Report.Compressed);
  const auto Before = fwlayout::ListFiles(Image), After = fwlayout::ListFiles(Out);
  ASSERT_EQ(After.size(), Before.size() + 1);
  const fwlayout::ImageFile *File = Find(After, kAdded);
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(File->Depth, 1U) << "in the volume inside the compressed file";
  EXPECT_EQ(File->Contents, Added);
  EXPECT_EQ(Find(After, kPresent)->Contents, Find(Before, kPresent)->Contents);
  EXPECT_EQ(Find(After, kRawFile)->Contents, Find(Before, kRawFile)->Contents);
  // The recompressed file has a new size, and its checksums fit it.
  const fwlayout::ImageFile *Outer = Find(After, kOuterFile);
  ASSERT_NE(Outer, nullptr);
  EXPECT_NE(Outer->Contents.size(), Find(Before, kOuterFile)->Contents.size());
  EXPECT_NO_THROW(fwlayout::CheckFirmwareFile(Outer->Contents));
  // The volume after the first keeps every byte.
  const std::size_t Second = Image.size() - OtherVolume().size();
  EXPECT_TRUE(std::equal(Image.begin() + static_cast<std::ptrdiff_t>(Second), Image.end(),
                         Out.begin() + static_cast<std::ptrdiff_t>(Second)));
}

TEST(FlashImage, ReplaceMarksThePresentFileDeletedAndAddsTheNewOne) {
  const Bytes New = Driver(kPresent, 300);
  const Bytes Out = fwlayout::InsertFiles(CompressedImage(), {New}, {.Replace = true});
  const auto Files = fwlayout::ListFiles(Out);
  EXPECT_NE(Find(Files, kPresent, 0x07 | EFI_FILE_DELETED), nullptr) << "the old one, deleted";
  ASSERT_NE(Find(Files, kPresent), nullptr);
  EXPECT_EQ(Find(Files, kPresent)->Contents, New);
}

// A driver whose data asks for alignment by its FFS_ATTRIB_DATA_ALIGNMENT
// code (1: 16 bytes, 5: 4 KiB), its header checksum fixed.
Bytes AlignedDriver(const EFI_GUID &Name, std::uint8_t Code) {
  Bytes File = Driver(Name, 200);
  File[19] = static_cast<std::uint8_t>(File[19] | Code << 3); // Attributes
  File[16] = 0;                                               // HeaderChecksum
  std::uint8_t Sum = 0;
  for (std::size_t Index = 0; Index < 24; ++Index) {
    Sum = static_cast<std::uint8_t>(Sum + (Index == 17 || Index == 23 ? 0 : File[Index]));
  }
  File[16] = static_cast<std::uint8_t>(0x100 - Sum);
  return File;
}

// The DXE volume with EFI_FVB2_ALIGNMENT saying 2^Bits, its header checksum fixed.
Bytes AlignedDxeVolume(std::uint32_t Bits) {
  Bytes Volume = DxeVolume();
  Volume[44 + 2] =
      static_cast<std::uint8_t>((Volume[44 + 2] & 0xE0) | Bits); // Attributes bits 16-20
  Volume[50] = Volume[51] = 0;
  std::uint16_t Sum = 0;
  for (std::size_t At = 0; At < 72; At += 2) {
    Sum = static_cast<std::uint16_t>(Sum + (Volume[At] | Volume[At + 1] << 8));
  }
  const std::uint16_t Checksum = static_cast<std::uint16_t>(0x10000 - Sum);
  Volume[50] = static_cast<std::uint8_t>(Checksum);
  Volume[51] = static_cast<std::uint8_t>(Checksum >> 8);
  return Volume;
}

TEST(FlashImage, AFileThatAsksForAlignmentGetsAPadFileInFront) {
  // The present file ends at 72 + 228 = 300, so the next file starts at 304
  // and its data at 328: not on 16 bytes, 336 is.
  const Bytes Added = AlignedDriver(kAdded, 1);
  const Bytes Out = fwlayout::InsertFiles(AlignedDxeVolume(4), {Added});
  const auto Files = fwlayout::ListFiles(Out);
  ASSERT_EQ(Files.size(), 3U);
  EXPECT_EQ(Files[1].Type, EFI_FV_FILETYPE_FFS_PAD);
  EXPECT_EQ(Files[1].Offset, 304U);
  EXPECT_NO_THROW(fwlayout::CheckFirmwareFile(Files[1].Contents));
  const fwlayout::ImageFile *File = Find(Files, kAdded);
  ASSERT_NE(File, nullptr);
  EXPECT_EQ((File->Offset + 24) % 16, 0U) << File->Offset;
  EXPECT_EQ(File->Contents, Added);
}

struct Refusal {
  const char *Name;
  Bytes Image;
  std::vector<Bytes> Files;
  std::string Message;
};

void PrintTo(const Refusal &Case, std::ostream *Out) {
  *Out << Case.Name;
}

class FlashImageRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(FlashImageRefuses, WithOneLine) {
  try {
    fwlayout::InsertFiles(GetParam().Image, GetParam().Files);
    ADD_FAILURE() << "inserted";
  } catch (const fwlayout::LayoutError &Error) {
    const std::string What = Error.what();
    EXPECT_NE(What.find(GetParam().Message), std::string::npos) << What;
    EXPECT_EQ(What.find('\n'), std::string::npos) << What;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashImageRefuses,
    testing::Values(
        Refusal{
            "NoVolume", Bytes(0x2000, 0xFF), {Driver(kAdded)}, "no firmware volume in the image"},
        Refusal{"NameAlreadyPresent",
                CompressedImage(),
                {Driver(kPresent)},
                "file 3D5C4A3B-2A19-4F08-9E1A-0C1D2E3F4051 is already in volume (unnamed) "
                "(--replace replaces it)"},
        // 24 + 4 header bytes before the image; the volume's header (72
        // bytes) and the present file (232 with its padding) before the free space.
        Refusal{"NotEnoughFreeSpace",
                DxeVolume(),
                {Driver(kAdded, 0x4000)},
                "not enough free space in volume (unnamed): 16412 bytes needed, 16080 free"},
        Refusal{"NotADxeDriver",
                DxeVolume(),
                {Driver(kAdded, 100, 0x06)},
                "is not a DXE driver (type 0x6)"},
        Refusal{"MoreAlignmentThanTheVolumeGuarantees",
                AlignedDxeVolume(4),
                {AlignedDriver(kAdded, 5)},
                "needs 0x1000-byte alignment, volume (unnamed) guarantees 0x10"},
        Refusal{"NoDxeVolume",
                OtherVolume(),
                {Driver(kAdded)},
                "no volume of the image holds DXE drivers"},
        Refusal{"BrokenFileInTheVolume",
                [] {
                  Bytes Image = DxeVolume();
                  Image[0x48 + 20] = 0xFF; // the first file's size runs past the volume
                  Image[0x48 + 21] = 0xFF;
                  Image[0x48 + 22] = 0x7F;
                  return Image;
                }(),
                {Driver(kAdded)},
                "has an impossible size"}),
    [](const testing::TestParamInfo<Refusal> &Info) { return std::string(Info.param.Name); });

// The command line: a refusal is one line on standard error, exit status 1,
// and no output file.
TEST(FlashImage, CommandRefusesWithOneLineAndNoOutput) {
  const fs::path Work = fs::path(FLASH_IMAGE_WORK_DIR);
  fs::create_directories(Work);
  const fs::path In = Work / "broken.fd", Ffs = Work / "added.ffs", Out = Work / "out.fd";
  fs::remove(Out);
  const Bytes Garbage(0x1000, 0xFF), File = Driver(kAdded);
  std::ofstream(In, std::ios::binary).write(reinterpret_cast<const char *>(Garbage.data()), 0x1000);
  std::ofstream(Ffs, std::ios::binary)
      .write(reinterpret_cast<const char *>(File.data()),
             static_cast<std::streamsize>(File.size()));
  const eaia_test::CommandResult Run =
      eaia_test::RunCommand(std::string("'") + FFS_GEN + "' insert '" + In.string() + "' '" +
                            Ffs.string() + "' -o '" + Out.string() + "'");
  EXPECT_EQ(Run.ExitCode, 1);
  EXPECT_EQ(Run.Output, "AssetAreaFfsGen: " + In.string() + ": no firmware volume in the image\n");
  EXPECT_FALSE(fs::exists(Out));
}

} // namespace
