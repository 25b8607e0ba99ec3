// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware image scripts/build-firmware.sh writes (Debian's OVMF with
// the QEMU platform port and the driver inserted into its DXE volume), next
// to the stock image it came from, both parsed by UEFIExtract: the parser
// finds nothing wrong it does not find in the stock image, both files sit in
// the DXE volume with valid checksums and are the shipped .ffs byte for
// byte, and every other byte the parser shows is the stock image's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "RunCommand.h"
#include "UefiExtractDump.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using eaia_test::DumpNode;

constexpr const char *kDxeVolume = "7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1";
constexpr const char *kCompressedFile = "9E21FD93-9C72-4C15-8C4B-E77F1DB2D792";
constexpr std::size_t kStateOffset = 23; // EFI_FFS_FILE_HEADER.State

struct Parsed {
  std::string Output; // what the parser printed, the image's name taken out
  DumpNode Dump;
  Bytes Image;
};

struct State {
  bool Ready = false;
  std::string Error;
  fs::path Work;
  Parsed Stock, Built;
};

State &Shared() {
  static State S;
  return S;
}

bool Parse(const fs::path &Image, const fs::path &Work, const std::string &Name, Parsed &Out,
           std::string &Error) {
  fs::copy_file(Image, Work / Name);
  const eaia_test::CommandResult Run =
      eaia_test::RunCommand("cd '" + Work.string() + "' && UEFIExtract '" + Name + "' all");
  Out.Output = Run.Output;
  for (std::size_t At; (At = Out.Output.find(Name)) != std::string::npos;) {
    Out.Output.replace(At, Name.size(), "IMAGE");
  }
  if (Run.ExitCode != 0 || !fs::is_directory(Work / (Name + ".dump"))) {
    Error = "UEFIExtract failed on " + Image.string() +
            " (install the Debian package uefitool-cli): " + Run.Output;
    return false;
  }
  Out.Dump = eaia_test::ReadDump(Work / (Name + ".dump"));
  Out.Image = eaia_test::ReadFileBytes(Image);
  return true;
}

// The first element below Node whose Key is Value, depth first.
const DumpNode *FindNode(const DumpNode &Node, const std::string &Key, const std::string &Value) {
  if (Node.Get(Key) == Value) {
    return &Node;
  }
  for (const DumpNode &Child : Node.Children) {
    if (const DumpNode *Found = FindNode(Child, Key, Value)) {
      return Found;
    }
  }
  return nullptr;
}

std::vector<const DumpNode *> Files(const DumpNode &Node) {
  std::vector<const DumpNode *> All;
  eaia_test::CollectFiles(Node, All);
  return All;
}

bool Valid(const std::string &Checksum) {
  return Checksum.ends_with(", valid");
}

class BuiltFirmwareImage : public testing::Test {
protected:
  static void SetUpTestSuite() {
    State &S = Shared();
    S.Work = fs::path(LINUX_BOOT_WORK_DIR) / ("image-" + std::to_string(getpid()));
    fs::remove_all(S.Work);
    fs::create_directories(S.Work);
    S.Ready = Parse(STOCK_IMAGE, S.Work, "stock.fd", S.Stock, S.Error) &&
              Parse(FIRMWARE_IMAGE, S.Work, "built.fd", S.Built, S.Error);
  }
  static void TearDownTestSuite() { fs::remove_all(Shared().Work); }
  void SetUp() override { ASSERT_TRUE(Shared().Ready) << Shared().Error; }
};

TEST_F(BuiltFirmwareImage, ParserFindsNoProblemBeyondTheStockImages) {
  EXPECT_EQ(Shared().Built.Output, Shared().Stock.Output);
  std::vector<std::string> StockProblems;
  for (const DumpNode *File : Files(Shared().Stock.Dump)) {
    for (const char *Key : {"Header checksum", "Data checksum"}) {
      if (!Valid(File->Get(Key))) {
        StockProblems.push_back(File->Get("File GUID") + " " + Key);
      }
    }
  }
  for (const DumpNode *File : Files(Shared().Built.Dump)) {
    for (const char *Key : {"Header checksum", "Data checksum"}) {
      const std::string What = File->Get("File GUID") + " " + Key;
      EXPECT_TRUE(Valid(File->Get(Key)) || std::find(StockProblems.begin(), StockProblems.end(),
                                                     What) != StockProblems.end())
          << What << ": " << File->Get(Key);
    }
  }
  const DumpNode *Volume = FindNode(Shared().Built.Dump, "Volume GUID", kDxeVolume);
  ASSERT_NE(Volume, nullptr);
  EXPECT_TRUE(Valid(Volume->Get("Checksum"))) << Volume->Get("Checksum");
}

TEST_F(BuiltFirmwareImage, PortAndDriverAreInTheDxeVolumeAsShipped) {
  const DumpNode *Volume = FindNode(Shared().Built.Dump, "Volume GUID", kDxeVolume);
  ASSERT_NE(Volume, nullptr) << "no DXE volume " << kDxeVolume;
  EXPECT_EQ(Volume->Get("Erase polarity"), "1");
  for (const auto &[Guid, Ffs] :
       {std::pair{PORT_FILE_GUID, PORT_FFS}, {DRIVER_FILE_GUID, DRIVER_FFS}}) {
    SCOPED_TRACE(Guid);
    std::vector<const DumpNode *> Named;
    for (const DumpNode *File : Files(Shared().Built.Dump)) {
      if (File->Get("File GUID") == Guid) {
        Named.push_back(File);
      }
    }
    ASSERT_EQ(Named.size(), 1U) << "the file once in the image";
    const DumpNode &File = *Named[0];
    EXPECT_EQ(File.Dir.parent_path(), Volume->Dir) << "in the DXE volume";
    EXPECT_EQ(File.Get("Subtype"), "DXE driver");
    EXPECT_TRUE(Valid(File.Get("Header checksum"))) << File.Get("Header checksum");
    EXPECT_TRUE(Valid(File.Get("Data checksum"))) << File.Get("Data checksum");
    // The .ffs holds the state as erase polarity 0 stores it; the volume
    // stores it inverted.
    Bytes Shipped = eaia_test::ReadFileBytes(Ffs);
    ASSERT_GT(Shipped.size(), kStateOffset);
    Shipped[kStateOffset] = static_cast<std::uint8_t>(~Shipped[kStateOffset]);
    EXPECT_TRUE(File.Whole() == Shipped) << "the file is the shipped " << Ffs;
  }
}

TEST_F(BuiltFirmwareImage, EveryOtherFileIsTheStockImages) {
  std::vector<std::pair<std::string, Bytes>> Stock, Built;
  for (const DumpNode *File : Files(Shared().Stock.Dump)) {
    if (File->Get("File GUID") != kCompressedFile) {
      Stock.emplace_back(File->Get("File GUID") + " " + File->Dir.filename().string(),
                         File->Whole());
    }
  }
  for (const DumpNode *File : Files(Shared().Built.Dump)) {
    const std::string Guid = File->Get("File GUID");
    if (Guid != kCompressedFile && Guid != PORT_FILE_GUID && Guid != DRIVER_FILE_GUID) {
      Built.emplace_back(Guid + " " + File->Dir.filename().string(), File->Whole());
    }
  }
  ASSERT_EQ(Built.size(), Stock.size());
  ASSERT_GT(Stock.size(), 100U) << "OVMF's PEI, DXE and SEC files";
  for (std::size_t Index = 0; Index < Stock.size(); ++Index) {
    EXPECT_EQ(Built[Index].first, Stock[Index].first);
    EXPECT_TRUE(Built[Index].second == Stock[Index].second) << Stock[Index].first;
  }
}

// Where two byte strings of one length differ: [First, Last], or nothing.
std::pair<std::size_t, std::size_t> Differences(const Bytes &A, const Bytes &B) {
  std::size_t First = 0, Last = A.size();
  while (First < A.size() && A[First] == B[First]) {
    ++First;
  }
  while (Last > First && A[Last - 1] == B[Last - 1]) {
    --Last;
  }
  return {First, Last};
}

TEST_F(BuiltFirmwareImage, OnlyTheDxeVolumesFreeSpaceAndItsContainersChanged) {
  // Decompressed: the sections beside the DXE volume are the stock ones,
  // and the DXE volume differs from the stock one only where the stock one
  // is free space (erased, 0xFF).
  const DumpNode *StockSection =
      FindNode(Shared().Stock.Dump, "Section GUID", "EE4E5898-3914-4259-9D6E-DC7BD79403CF");
  const DumpNode *BuiltSection =
      FindNode(Shared().Built.Dump, "Section GUID", "EE4E5898-3914-4259-9D6E-DC7BD79403CF");
  ASSERT_TRUE(StockSection != nullptr && BuiltSection != nullptr) << "the LZMA section";
  ASSERT_EQ(BuiltSection->Children.size(), StockSection->Children.size());
  for (std::size_t Index = 0; Index < StockSection->Children.size(); ++Index) {
    const DumpNode &StockChild = StockSection->Children[Index];
    const DumpNode &BuiltChild = BuiltSection->Children[Index];
    if (FindNode(StockChild, "Volume GUID", kDxeVolume) != nullptr) {
      continue;
    }
    EXPECT_TRUE(StockChild.Whole() == BuiltChild.Whole()) << StockChild.Dir.filename();
  }
  const DumpNode *StockVolume = FindNode(Shared().Stock.Dump, "Volume GUID", kDxeVolume);
  const DumpNode *BuiltVolume = FindNode(Shared().Built.Dump, "Volume GUID", kDxeVolume);
  ASSERT_TRUE(StockVolume != nullptr && BuiltVolume != nullptr);
  const Bytes Stock = StockVolume->Whole(), Built = BuiltVolume->Whole();
  ASSERT_EQ(Built.size(), Stock.size()) << "the DXE volume keeps its size";
  const auto [First, Last] = Differences(Stock, Built);
  ASSERT_LT(First, Last) << "the files went in";
  EXPECT_TRUE(std::all_of(Stock.begin() + static_cast<std::ptrdiff_t>(First),
                          Stock.begin() + static_cast<std::ptrdiff_t>(Last),
                          [](std::uint8_t B) { return B == 0xFF; }))
      << "bytes " << First << " to " << Last << " were not free space in the stock volume";

  // In the flash image: the compressed file sits at the same place, and
  // everything before it and after the first volume is the stock image's;
  // behind the file, the volume is erased.
  const Bytes &StockImage = Shared().Stock.Image, &BuiltImage = Shared().Built.Image;
  ASSERT_EQ(BuiltImage.size(), StockImage.size());
  const DumpNode *StockFile = FindNode(Shared().Stock.Dump, "File GUID", kCompressedFile);
  const DumpNode *BuiltFile = FindNode(Shared().Built.Dump, "File GUID", kCompressedFile);
  const DumpNode *Outer =
      FindNode(Shared().Built.Dump, "Volume GUID", "48DB5E17-707C-472D-91CD-1613E7EF51B0");
  ASSERT_TRUE(StockFile != nullptr && BuiltFile != nullptr && Outer != nullptr);
  ASSERT_EQ(BuiltFile->Get("Offset"), StockFile->Get("Offset"));
  const std::size_t FileStart = std::stoul(StockFile->Get("Offset"), nullptr, 16);
  const std::size_t FileEnd = FileStart + BuiltFile->Whole().size();
  const std::size_t OuterEnd = Outer->Whole().size();
  EXPECT_TRUE(std::equal(StockImage.begin(),
                         StockImage.begin() + static_cast<std::ptrdiff_t>(FileStart),
                         BuiltImage.begin()))
      << "the outer volume's header";
  EXPECT_TRUE(std::equal(StockImage.begin() + static_cast<std::ptrdiff_t>(OuterEnd),
                         StockImage.end(),
                         BuiltImage.begin() + static_cast<std::ptrdiff_t>(OuterEnd)))
      << "the volumes after the first";
  EXPECT_TRUE(std::all_of(BuiltImage.begin() + static_cast<std::ptrdiff_t>((FileEnd + 7) / 8 * 8),
                          BuiltImage.begin() + static_cast<std::ptrdiff_t>(OuterEnd),
                          [](std::uint8_t B) { return B == 0xFF; }))
      << "free space behind the recompressed file";
}

} // namespace
