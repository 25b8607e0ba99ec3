// SPDX-License-Identifier: BSD-2-Clause-Patent
// AssetAreaFfsGen insert on small flash images of our own making: a DXE
// volume at the top level, and one inside an LZMA-compressed volume-image
// file of another volume, followed by a volume that must stay as it was.
// The real OVMF images are the Linux boot suite's (Tests/LinuxBoot).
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

// The header checksum of a file at At after a change to its header.
void FixFileChecksum(Bytes &Image, std::size_t At) {
  Image[At + 16] = 0;
  std::uint8_t Sum = 0;
  for (std::size_t Index = 0; Index < 24; ++Index) {
    Sum = static_cast<std::uint8_t>(Sum + (Index == 17 || Index == 23 ? 0 : Image[At + Index]));
  }
  Image[At + 16] = static_cast<std::uint8_t>(0x100 - Sum);
}

// The header checksum of a volume at At (its header of 72 bytes).
void FixVolumeChecksum(Bytes &Image, std::size_t At = 0) {
  Image[At + 50] = Image[At + 51] = 0;
  std::uint16_t Sum = 0;
  for (std::size_t Index = 0; Index < 72; Index += 2) {
    Sum = static_cast<std::uint16_t>(Sum + (Image[At + Index] | Image[At + Index + 1] << 8));
  }
  const std::uint16_t Checksum = static_cast<std::uint16_t>(0x10000 - Sum);
  Image[At + 50] = static_cast<std::uint8_t>(Checksum);
  Image[At + 51] = static_cast<std::uint8_t>(Checksum >> 8);
}

// A driver whose PE32 section starts like a PE image of Machine: "MZ", the
// offset of "PE\0\0" at 0x3C, then the machine type.
Bytes PeDriver(const EFI_GUID &Name, std::uint16_t Machine) {
  Bytes Image(0x100, 0);
  Image[0] = 'M';
  Image[1] = 'Z';
  Image[0x3C] = 0x80;
  Image[0x80] = 'P';
  Image[0x81] = 'E';
  Image[0x84] = static_cast<std::uint8_t>(Machine);
  Image[0x85] = static_cast<std::uint8_t>(Machine >> 8);
  return fwlayout::FirmwareFile(Name, EFI_FV_FILETYPE_DRIVER,
                                {fwlayout::Section(EFI_SECTION_PE32, Image)});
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
// GUID-defined section of a volume-image file, then another volume. Bytes
// of Trailer follow the stream inside its section (the decoder stops at the
// size the header gives; this tool writes none).
Bytes CompressedImage(const Bytes &Trailer = {}, const Bytes &Dxe = DxeVolume(),
                      std::uint32_t BlockSize = 0x4000) {
  const Bytes Inner = fwlayout::Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, Dxe);
  Bytes Guided;
  fwlayout::AppendGuid(Guided, LZMA_CUSTOM_DECOMPRESS_GUID);
  Guided.insert(Guided.end(), {24, 0, 1, 0}); // DataOffset 24, processing required
  const Bytes Packed = fwlayout::LzmaCompress(Inner);
  Guided.insert(Guided.end(), Packed.begin(), Packed.end());
  Guided.insert(Guided.end(), Trailer.begin(), Trailer.end());
  Bytes Image = fwlayout::FirmwareVolume(
      {fwlayout::FirmwareFile(kOuterFile, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE,
                              {fwlayout::Section(EFI_SECTION_GUID_DEFINED, Guided)},
                              {.DataChecksum = false})},
      {.BlockSize = BlockSize});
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

// The stream of the outer file's LZMA section (CompressedImage's layout: the
// file header, the section header, the GUID, data offset and attributes).
Bytes OuterStream(const Bytes &Image) {
  const auto Files = fwlayout::ListFiles(Image);
  const fwlayout::ImageFile *Outer = Find(Files, kOuterFile);
  if (Outer == nullptr) {
    ADD_FAILURE() << "no outer file";
    return {};
  }
  const Bytes &File = Outer->Contents;
  const std::size_t SectionSize = File[24] | File[25] << 8 | File[26] << 16;
  return Bytes(File.begin() + 48, File.begin() + 24 + static_cast<std::ptrdiff_t>(SectionSize));
}

// A DXE volume whose driver holds words of a small vocabulary in a
// pseudo-random order, on which liblzma's fast encoder gives a clearly
// larger stream than its strong one.
Bytes WordyDxeVolume() {
  Bytes Text;
  std::uint32_t Seed = 12345;
  while (Text.size() < 32768) {
    Seed = Seed * 1103515245U + 12345U;
    const std::uint32_t Word = (Seed >> 16) % 64;
    for (std::uint32_t Repeat = 0; Repeat <= Word % 4; ++Repeat) {
      Text.push_back('w');
      for (const char Digit : std::to_string(Word)) {
        Text.push_back(static_cast<std::uint8_t>(Digit));
      }
    }
    Text.push_back(' ');
  }
  return fwlayout::FirmwareVolume(
      {fwlayout::FirmwareFile(kPresent, EFI_FV_FILETYPE_DRIVER,
                              {fwlayout::Section(EFI_SECTION_PE32, Text)})},
      {.BlockSize = 0x10000});
}

// An insert compresses the volume fast where that stream fits its file's
// place, and strongly (liblzma's preset 9) where only that one fits, so every
// image that fits the strong stream still takes the files. Both streams hold
// the same volume.
TEST(FlashImage, RecompressesStronglyWhereTheFastStreamDoesNotFit) {
  const Bytes Added = Driver(kAdded, 3000);
  // Room to spare behind the compressed file: the fast stream.
  const Bytes Roomy = CompressedImage({}, WordyDxeVolume(), 0x10000);
  const Bytes Fast = OuterStream(fwlayout::InsertFiles(Roomy, {Added}));
  ASSERT_FALSE(Fast.empty());
  const Bytes Plain = fwlayout::LzmaDecompress(Fast);
  const Bytes Strong = fwlayout::LzmaCompress(Plain, Fast, fwlayout::LzmaEffort::Strong);
  ASSERT_GT(Fast.size(), Strong.size() + 16) << "the fixture needs streams of different sizes";

  // A volume that ends right behind its one file (8-byte blocks), the file
  // padded by a trailer in its section to what the strong stream needs:
  // the fast stream does not fit, the strong one does.
  const std::size_t Grows = Strong.size() - OuterStream(Roomy).size();
  const Bytes Tight = CompressedImage(Bytes(Grows, 0x5A), WordyDxeVolume(), 8);
  fwlayout::InsertReport Report;
  const Bytes Out = fwlayout::InsertFiles(Tight, {Added}, {}, &Report);
  ASSERT_EQ(Out.size(), Tight.size());
  EXPECT_TRUE(Report.Compressed);
  EXPECT_EQ(OuterStream(Out), Strong);
  EXPECT_EQ(fwlayout::LzmaDecompress(OuterStream(Out)), Plain);
  const auto Files = fwlayout::ListFiles(Out);
  ASSERT_NE(Find(Files, kAdded), nullptr);
  EXPECT_EQ(Find(Files, kAdded)->Contents, Added);

  // Less room than even the strong stream needs: refused.
  const Bytes TooTight =
      CompressedImage(Bytes(Grows > 8 ? Grows - 8 : 0, 0x5A), WordyDxeVolume(), 8);
  EXPECT_THROW(fwlayout::InsertFiles(TooTight, {Added}), fwlayout::LayoutError);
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

std::vector<std::string> Names(const std::vector<fwlayout::ImageFile> &Files) {
  std::vector<std::string> Out;
  for (const fwlayout::ImageFile &File : Files) {
    Out.push_back(File.Type == EFI_FV_FILETYPE_FFS_PAD ? "pad" : fwlayout::GuidText(File.Name));
  }
  return Out;
}

// --replace leaves no trace of the old file: its name once in the image,
// nothing marked deleted, and the image as if the new file had gone into
// the volume without the old one.
TEST(FlashImage, ReplaceTakesThePresentFileOut) {
  const Bytes New = Driver(kPresent, 300);
  const Bytes Out = fwlayout::InsertFiles(CompressedImage(), {New}, {.Replace = true});
  const auto Files = fwlayout::ListFiles(Out);
  for (const fwlayout::ImageFile &File : Files) {
    EXPECT_EQ(File.State, 0x07) << fwlayout::GuidText(File.Name);
  }
  EXPECT_EQ(Names(Files), Names(fwlayout::ListFiles(CompressedImage())));
  ASSERT_NE(Find(Files, kPresent), nullptr);
  EXPECT_EQ(Find(Files, kPresent)->Contents, New);
  // Replacing it once more gives the same image: no space is lost.
  EXPECT_EQ(fwlayout::InsertFiles(Out, {New}, {.Replace = true}), Out);
}

// --replace of a file by the very same bytes leaves the volume as it was,
// so its LZMA stream is kept as it stands (not compressed once more, which
// would drop the trailer this tool never writes): the image byte for byte.
// A file that differs is compressed anew.
TEST(FlashImage, ReplacingAFileByTheSameBytesKeepsTheCompressedStream) {
  const Bytes Image = CompressedImage({0x5A, 0x5A, 0x5A, 0x5A});
  fwlayout::InsertReport Report;
  EXPECT_EQ(fwlayout::InsertFiles(Image, {Driver(kPresent)}, {.Replace = true}, &Report), Image);
  EXPECT_TRUE(Report.Compressed);
  const Bytes Changed = fwlayout::InsertFiles(Image, {Driver(kPresent, 300)}, {.Replace = true});
  ASSERT_EQ(Changed.size(), Image.size());
  // Find points into the list: each list lives as long as its pointers.
  const auto ChangedFiles = fwlayout::ListFiles(Changed);
  const auto ImageFiles = fwlayout::ListFiles(Image);
  const fwlayout::ImageFile *Outer = Find(ChangedFiles, kOuterFile);
  ASSERT_NE(Outer, nullptr);
  ASSERT_NE(Find(ImageFiles, kOuterFile), nullptr);
  EXPECT_NE(Outer->Contents, Find(ImageFiles, kOuterFile)->Contents);
  ASSERT_NE(Find(ChangedFiles, kPresent), nullptr);
  EXPECT_EQ(Find(ChangedFiles, kPresent)->Contents, Driver(kPresent, 300));
}

// The files behind the old one move up to close the gap; one that asks for
// alignment gets a new pad file in front, the old pad file goes.
TEST(FlashImage, ReplaceMovesTheFilesBehindAndKeepsTheirAlignment) {
  const Bytes Aligned = AlignedDriver(kAdded, 1); // 16-byte aligned data
  const Bytes Image = fwlayout::InsertFiles(AlignedDxeVolume(4), {Aligned});
  ASSERT_EQ(
      Names(fwlayout::ListFiles(Image)),
      (std::vector<std::string>{fwlayout::GuidText(kPresent), "pad", fwlayout::GuidText(kAdded)}));
  const Bytes New = Driver(kPresent, 260);
  const Bytes Out = fwlayout::InsertFiles(Image, {New}, {.Replace = true});
  const auto Files = fwlayout::ListFiles(Out);
  std::vector<std::string> Order;
  for (const fwlayout::ImageFile &File : Files) {
    if (File.Type != EFI_FV_FILETYPE_FFS_PAD) {
      Order.push_back(fwlayout::GuidText(File.Name));
    }
    EXPECT_NO_THROW(fwlayout::CheckFirmwareFile(File.Contents)) << File.Offset;
    EXPECT_EQ(File.State, 0x07);
  }
  EXPECT_EQ(Order,
            (std::vector<std::string>{fwlayout::GuidText(kAdded), fwlayout::GuidText(kPresent)}));
  const fwlayout::ImageFile *Moved = Find(Files, kAdded);
  ASSERT_NE(Moved, nullptr);
  EXPECT_EQ(Moved->Contents, Aligned);
  EXPECT_EQ((Moved->Offset + 24) % 16, 0U) << Moved->Offset;
  EXPECT_LT(Moved->Offset, Find(fwlayout::ListFiles(Image), kAdded)->Offset) << "moved up";
  EXPECT_EQ(Find(Files, kPresent)->Contents, New);
  // Behind the last file, the volume is erased.
  const fwlayout::ImageFile &Last = Files.back();
  EXPECT_TRUE(
      std::all_of(Out.begin() + static_cast<std::ptrdiff_t>(Last.Offset + Last.Contents.size()),
                  Out.end(), [](std::uint8_t B) { return B == 0xFF; }));
}

// A file that must not move (FFS_ATTRIB_FIXED) behind the old one: the old
// one's place becomes a pad file of its size, nothing else moves.
TEST(FlashImage, ReplaceBeforeAFixedFileLeavesAPadFileInItsPlace) {
  Bytes Fixed = Driver(kRawFile, 120);
  Fixed[19] = static_cast<std::uint8_t>(Fixed[19] | FFS_ATTRIB_FIXED);
  FixFileChecksum(Fixed, 0);
  const Bytes Image = fwlayout::FirmwareVolume({Driver(kPresent), Fixed}, {.BlockSize = 0x4000});
  const auto Before = fwlayout::ListFiles(Image);
  const Bytes New = Driver(kPresent, 300);
  const auto Files = fwlayout::ListFiles(fwlayout::InsertFiles(Image, {New}, {.Replace = true}));
  ASSERT_EQ(Names(Files), (std::vector<std::string>{"pad", fwlayout::GuidText(kRawFile),
                                                    fwlayout::GuidText(kPresent)}));
  EXPECT_EQ(Files[0].Offset, Before[0].Offset);
  EXPECT_EQ(Files[0].Contents.size(), Before[0].Contents.size());
  EXPECT_NO_THROW(fwlayout::CheckFirmwareFile(Files[0].Contents));
  EXPECT_EQ(Files[1].Offset, Before[1].Offset);
  EXPECT_EQ(Files[1].Contents, Before[1].Contents);
  EXPECT_EQ(Files[2].Contents, New);
}

// The image of code and variables in one file: the variable store's volume
// (not FFS files) is copied as it is, the files go into the code's volume.
TEST(FlashImage, ACombinedImageKeepsItsVariableStore) {
  Bytes Store = fwlayout::FirmwareVolume({Driver(kRawFile)});
  const Bytes StoreGuid = [] {
    Bytes Text;
    fwlayout::AppendGuid(Text, Guid("FFF12B8D-7696-4C8B-A985-2747075B4F50"));
    return Text;
  }();
  std::copy(StoreGuid.begin(), StoreGuid.end(), Store.begin() + 16);
  std::fill(Store.begin() + 72, Store.end(), 0x5A); // variables, not files
  FixVolumeChecksum(Store);
  Bytes Image = Store;
  const Bytes Code = CompressedImage();
  Image.insert(Image.end(), Code.begin(), Code.end());
  const Bytes Added = Driver(kAdded);
  const Bytes Out = fwlayout::InsertFiles(Image, {Added});
  EXPECT_TRUE(std::equal(Store.begin(), Store.end(), Out.begin())) << "the store is untouched";
  const auto Files = fwlayout::ListFiles(Out);
  ASSERT_NE(Find(Files, kAdded), nullptr);
  EXPECT_EQ(Find(Files, kAdded)->Contents, Added);
  EXPECT_EQ(Find(Files, kRawFile)->Contents, Find(fwlayout::ListFiles(Code), kRawFile)->Contents);
}

// Any cut of an image: inside its last volume (also inside that volume's
// header, where no volume is seen any more), right after the first, or
// inside the first. None leaves an image that boots.
TEST(FlashImage, RefusesAnImageCutShort) {
  const Bytes Image = CompressedImage();
  const std::size_t Second = Image.size() - OtherVolume().size();
  for (const std::size_t Cut : {Image.size() - 1, Image.size() - 0x100, Second + 0x48,
                                Second + 0x30, Second + 8, Second - 8, Second / 2}) {
    SCOPED_TRACE(Cut);
    const Bytes Short(Image.begin(), Image.begin() + static_cast<std::ptrdiff_t>(Cut));
    try {
      fwlayout::InsertFiles(Short, {Driver(kAdded)});
      ADD_FAILURE() << "inserted";
    } catch (const fwlayout::LayoutError &Error) {
      EXPECT_NE(std::string(Error.what()).find("the image is cut short"), std::string::npos)
          << Error.what();
    }
  }
}

// The machine type of the new driver's PE32 image against the volume's
// drivers: another machine's firmware would pass over the driver.
struct MachineCase {
  const char *Name;
  std::uint16_t Volume, Added;
  const char *Refusal; // nullptr: inserted
};

void PrintTo(const MachineCase &Case, std::ostream *Out) {
  *Out << Case.Name;
}

class FlashImageMachineType : public testing::TestWithParam<MachineCase> {};

TEST_P(FlashImageMachineType, IsTheVolumesDrivers) {
  const MachineCase &Case = GetParam();
  const Bytes Image =
      fwlayout::FirmwareVolume({PeDriver(kPresent, Case.Volume)}, {.BlockSize = 0x4000});
  const Bytes Added = PeDriver(kAdded, Case.Added);
  try {
    const Bytes Out = fwlayout::InsertFiles(Image, {Driver(kOuterFile), Added});
    EXPECT_EQ(Case.Refusal, nullptr) << "inserted";
    EXPECT_NE(Find(fwlayout::ListFiles(Out), kAdded), nullptr);
  } catch (const fwlayout::FileError &Error) {
    ASSERT_NE(Case.Refusal, nullptr) << Error.what();
    EXPECT_EQ(Error.Index, 1U) << "the file at fault";
    EXPECT_NE(std::string(Error.what()).find(Case.Refusal), std::string::npos) << Error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashImageMachineType,
    testing::Values(
        MachineCase{"X64IntoIa32", 0x014C, 0x8664,
                    "holds an X64 (0x8664) image, but the drivers of volume (unnamed) are IA32 "
                    "(0x14C): that firmware would not start it"},
        MachineCase{"Ia32IntoX64", 0x8664, 0x014C, "holds an IA32 (0x14C) image"},
        MachineCase{"X64IntoX64", 0x8664, 0x8664, nullptr},
        MachineCase{"ByteCodeIntoX64", 0x8664, 0x0EBC, nullptr},
        MachineCase{"X64BesideByteCodeOnly", 0x0EBC, 0x8664, nullptr}),
    [](const testing::TestParamInfo<MachineCase> &Info) { return std::string(Info.param.Name); });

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

void WriteBytes(const fs::path &Path, const Bytes &Data) {
  std::ofstream(Path, std::ios::binary)
      .write(reinterpret_cast<const char *>(Data.data()),
             static_cast<std::streamsize>(Data.size()));
}

// The command line: a refusal is one line on standard error that starts
// with the file at fault, exit status 1, and no output file, temporary or
// whole.
struct CommandCase {
  const char *Name;
  const char *Image, *File, *Output; // names in the work directory
  const char *AtFault;               // which of them the line names
  const char *Message;
};

void PrintTo(const CommandCase &Case, std::ostream *Out) {
  *Out << Case.Name;
}

class FlashImageCommand : public testing::TestWithParam<CommandCase> {};

TEST_P(FlashImageCommand, RefusesNamingTheFileAtFault) {
  const CommandCase &Case = GetParam();
  const fs::path Work = fs::path(FLASH_IMAGE_WORK_DIR) / Case.Name;
  fs::remove_all(Work);
  fs::create_directories(Work / "existing-dir");
  WriteBytes(Work / "image.fd", CompressedImage());
  WriteBytes(Work / "broken.fd", Bytes(0x1000, 0xFF));
  WriteBytes(Work / "added.ffs", Driver(kAdded));
  WriteBytes(Work / "present.ffs", Driver(kPresent));
  Bytes Pe(0x400, 0);
  Pe[0] = 'M';
  Pe[1] = 'Z';
  WriteBytes(Work / "driver.efi", Pe);
  const auto Path = [&Work](const char *Name) { return (Work / Name).string(); };
  const eaia_test::CommandResult Run =
      eaia_test::RunCommand(std::string("'") + FFS_GEN + "' insert '" + Path(Case.Image) + "' '" +
                            Path(Case.File) + "' -o '" + Path(Case.Output) + "'");
  EXPECT_EQ(Run.ExitCode, 1) << Run.Output;
  std::string Message = Case.Message; // <work> stands for the case's directory
  if (const std::size_t At = Message.find("<work>"); At != std::string::npos) {
    Message.replace(At, 6, Work.string());
  }
  EXPECT_EQ(Run.Output.rfind("AssetAreaFfsGen: " + Path(Case.AtFault) + ": " + Message, 0), 0U)
      << Run.Output;
  EXPECT_EQ(std::count(Run.Output.begin(), Run.Output.end(), '\n'), 1) << Run.Output;
  std::vector<std::string> Left;
  for (const fs::directory_entry &Entry : fs::recursive_directory_iterator(Work)) {
    Left.push_back(Entry.path().lexically_relative(Work).string());
  }
  std::sort(Left.begin(), Left.end());
  EXPECT_EQ(Left, (std::vector<std::string>{"added.ffs", "broken.fd", "driver.efi", "existing-dir",
                                            "image.fd", "present.ffs"}))
      << "nothing written";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashImageCommand,
    testing::Values(
        CommandCase{"BrokenImage", "broken.fd", "added.ffs", "out.fd", "broken.fd",
                    "no firmware volume in the image\n"},
        CommandCase{"PeImageForTheFirmwareFile", "image.fd", "driver.efi", "out.fd", "driver.efi",
                    "not a firmware file: its size field says 0 bytes, the file has 1024 (it is a "
                    "PE image: AssetAreaFfsGen file --pe32 makes a firmware file of it)\n"},
        CommandCase{"NameAlreadyInTheImage", "image.fd", "present.ffs", "out.fd", "present.ffs",
                    "file 3D5C4A3B-2A19-4F08-9E1A-0C1D2E3F4051 is already in volume (unnamed) "
                    "(--replace replaces it)\n"},
        CommandCase{"OutputIsADirectory", "image.fd", "added.ffs", "existing-dir", "existing-dir",
                    "is a directory (-o names the file to write)\n"},
        CommandCase{"OutputInAMissingDirectory", "image.fd", "added.ffs", "missing/out.fd",
                    "missing/out.fd",
                    "cannot write: no directory <work>/missing (make it first)\n"}),
    [](const testing::TestParamInfo<CommandCase> &Info) { return std::string(Info.param.Name); });

} // namespace
