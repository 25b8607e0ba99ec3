// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware image scripts/build-firmware.sh writes (Debian's OVMF with
// the QEMU platform port and the driver inserted into its DXE volume), next
// to the stock image it came from, both parsed by UEFIExtract: the parser
// finds nothing wrong it does not find in the stock image, both files sit in
// the DXE volume with valid checksums and are the shipped .ffs byte for
// byte, and every other byte the parser shows is the stock image's.
// Then the tool on Debian's other images: a replacement leaves the image as
// the first insertion made it, the combined code-and-variables image takes
// the drivers, and a cut image or the IA32 one is refused. Last, when
// build-firmware.sh inserts anew and when it copies an image its tree made
// already.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "RunCommand.h"
#include "UefiExtractDump.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using eaia_test::DumpNode;

// Compares a stock and a built firmware image through the trees UEFIExtract unpacks from them. The
// suite set-up parses both once into one shared state, and the tests only read it. They go from
// the parser's messages and checksums, through the two inserted files and the files around them,
// to the raw bytes of the volume and the flash image. Tree nodes are handed around as pointers
// into the shared dumps, so those must stay unchanged while the tests run.
constexpr const char *kDxeVolume = "7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1";
constexpr const char *kCompressedFile = "9E21FD93-9C72-4C15-8C4B-E77F1DB2D792";
constexpr std::size_t kStateOffset = 23; // EFI_FFS_FILE_HEADER.State

struct Parsed {
  std::string Output; // what the parser printed, the image's name taken out
  DumpNode Dump;
  Bytes Image;
};

// Filled once by SetUpTestSuite. Ready stays false if either image fails to parse, and Error then
// says why.
struct State {
  bool Ready = false;
  std::string Error;
  fs::path Work;
  Parsed Stock, Built;
};

// The state is created on first use, and the static suite functions and the test bodies reach the
// same object.
State &Shared() {
  static State S;
  return S;
}

// Unpacks one image inside Work and fills Out. On failure it returns false with Error set, and Out
// then holds only the printed output.
bool Parse(const fs::path &Image, const fs::path &Work, const std::string &Name, Parsed &Out,
           std::string &Error) {
  // copy_file throws if the target exists, so Work has to be fresh and the two names different.
  fs::copy_file(Image, Work / Name);
  const eaia_test::CommandResult Run =
      eaia_test::RunCommand("cd '" + Work.string() + "' && UEFIExtract '" + Name + "' all");
  Out.Output = Run.Output;
  // The images are copied under different names, so the name is neutralised to let the two outputs
  // be compared as text.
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
  // Node itself is tested before its children, so a match on the starting node is returned too.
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

// The pointers lead into the tree under Node, which must outlive the list.
std::vector<const DumpNode *> Files(const DumpNode &Node) {
  std::vector<const DumpNode *> All;
  eaia_test::CollectFiles(Node, All);
  return All;
}

bool Valid(const std::string &Checksum) {
  // The comma and space matter: \"invalid\" also ends in \"valid\", but not in \", valid\". An
  // empty text counts as not valid.
  return Checksum.ends_with(", valid");
}

class BuiltFirmwareImage : public testing::Test {
protected:
  static void SetUpTestSuite() {
    State &S = Shared();
    // The process id keeps test processes that run at the same time out of each other's
    // directories.
    S.Work = fs::path(LINUX_BOOT_WORK_DIR) / ("image-" + std::to_string(getpid()));
    fs::remove_all(S.Work);
    fs::create_directories(S.Work);
    // A failure on the stock image stops here, so its message is not overwritten by a second
    // parse.
    S.Ready = Parse(STOCK_IMAGE, S.Work, "stock.fd", S.Stock, S.Error) &&
              Parse(FIRMWARE_IMAGE, S.Work, "built.fd", S.Built, S.Error);
  }
  static void TearDownTestSuite() { fs::remove_all(Shared().Work); }
  // A fatal failure in SetUp keeps the test body from running on half-filled dumps.
  void SetUp() override { ASSERT_TRUE(Shared().Ready) << Shared().Error; }
};

TEST_F(BuiltFirmwareImage, ParserFindsNoProblemBeyondTheStockImages) {
  EXPECT_EQ(Shared().Built.Output, Shared().Stock.Output);
  // The stock image's own bad checksums are the baseline, keyed by file GUID and kind of checksum.
  // A bad data checksum in the stock image therefore does not excuse a bad header checksum in the
  // same file.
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
  // The state byte comparison below relies on this polarity.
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
    // Dump directories nest as the image does, so the parent directory shows that the file lies
    // directly in this volume and not deeper.
    EXPECT_EQ(File.Dir.parent_path(), Volume->Dir) << "in the DXE volume";
    EXPECT_EQ(File.Get("Subtype"), "DXE driver");
    EXPECT_TRUE(Valid(File.Get("Header checksum"))) << File.Get("Header checksum");
    EXPECT_TRUE(Valid(File.Get("Data checksum"))) << File.Get("Data checksum");
    // The .ffs holds the state as erase polarity 0 stores it; the volume
    // stores it inverted.
    Bytes Shipped = eaia_test::ReadFileBytes(Ffs);
    // Guards the index below against an empty or cut-off .ffs file.
    ASSERT_GT(Shipped.size(), kStateOffset);
    // Inverts the one byte, for example 0x07 to 0xF8; the rest of the file must match unchanged.
    Shipped[kStateOffset] = static_cast<std::uint8_t>(~Shipped[kStateOffset]);
    EXPECT_TRUE(File.Whole() == Shipped) << "the file is the shipped " << Ffs;
  }
}

TEST_F(BuiltFirmwareImage, EveryOtherFileIsTheStockImages) {
  std::vector<std::pair<std::string, Bytes>> Stock, Built;
  for (const DumpNode *File : Files(Shared().Stock.Dump)) {
    // The compressed file contains the DXE volume, so its bytes are bound to change. The last test
    // covers it instead.
    if (File->Get("File GUID") != kCompressedFile) {
      Stock.emplace_back(File->Get("File GUID") + " " + File->Dir.filename().string(),
                         File->Whole());
    }
  }
  for (const DumpNode *File : Files(Shared().Built.Dump)) {
    const std::string Guid = File->Get("File GUID");
    if (Guid != kCompressedFile && Guid != PORT_FILE_GUID && Guid != DRIVER_FILE_GUID) {
      // The directory name is part of the label, so the comparison also notices a file whose place
      // in the dump has changed.
      Built.emplace_back(Guid + " " + File->Dir.filename().string(), File->Whole());
    }
  }
  ASSERT_EQ(Built.size(), Stock.size());
  // Keeps the test from passing on a parse that found few files or none.
  ASSERT_GT(Stock.size(), 100U) << "OVMF's PEI, DXE and SEC files";
  for (std::size_t Index = 0; Index < Stock.size(); ++Index) {
    EXPECT_EQ(Built[Index].first, Stock[Index].first);
    // A plain comparison inside EXPECT_TRUE keeps whole file contents out of the failure message.
    EXPECT_TRUE(Built[Index].second == Stock[Index].second) << Stock[Index].first;
  }
}

// Where two byte strings of one length differ: [First, Last], or nothing.
std::pair<std::size_t, std::size_t> Differences(const Bytes &A, const Bytes &B) {
  // B is indexed up to A's size, so the callers must check the lengths first. Last ends up one
  // past the final difference: 1 2 3 4 against 1 9 3 8 gives 1 and 4. Equal inputs give First
  // equal to Last.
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
  // The children are paired by index below, so their number has to agree first.
  ASSERT_EQ(BuiltSection->Children.size(), StockSection->Children.size());
  for (std::size_t Index = 0; Index < StockSection->Children.size(); ++Index) {
    const DumpNode &StockChild = StockSection->Children[Index];
    const DumpNode &BuiltChild = BuiltSection->Children[Index];
    // The child that holds the DXE volume is expected to differ and is compared byte by byte
    // further down.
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
  // The whole span must have been erased in the stock volume, including bytes inside it that
  // happen to be equal in both images.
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
  // The end comes from the built file's size, since recompressing changed contents can change the
  // length.
  const std::size_t FileEnd = FileStart + BuiltFile->Whole().size();
  // The volume's size serves as its end offset because it is the first volume and starts at offset
  // 0.
  const std::size_t OuterEnd = Outer->Whole().size();
  EXPECT_TRUE(std::equal(StockImage.begin(),
                         StockImage.begin() + static_cast<std::ptrdiff_t>(FileStart),
                         BuiltImage.begin()))
      << "the outer volume's header";
  EXPECT_TRUE(std::equal(StockImage.begin() + static_cast<std::ptrdiff_t>(OuterEnd),
                         StockImage.end(),
                         BuiltImage.begin() + static_cast<std::ptrdiff_t>(OuterEnd)))
      << "the volumes after the first";
  // Files in a volume are aligned to 8 bytes, so the check starts at the next multiple of 8: an
  // end at 4099 rounds up to 4104. The padding bytes in between are not examined.
  EXPECT_TRUE(std::all_of(BuiltImage.begin() + static_cast<std::ptrdiff_t>((FileEnd + 7) / 8 * 8),
                          BuiltImage.begin() + static_cast<std::ptrdiff_t>(OuterEnd),
                          [](std::uint8_t B) { return B == 0xFF; }))
      << "free space behind the recompressed file";
}

std::string Quote(const std::string &Text) {
  return "'" + Text + "'";
}

// AssetAreaFfsGen insert IMAGE PORT DRIVER [Extra] -o OUT.
eaia_test::CommandResult Insert(const std::string &Image, const fs::path &Out,
                                const std::string &Extra = "") {
  return eaia_test::RunCommand(Quote(FFS_GEN) + " insert " + Quote(Image) + " " + Quote(PORT_FFS) +
                               " " + Quote(DRIVER_FFS) + Extra + " -o " + Quote(Out.string()));
}

// --replace of both files in the built image: the image is byte for byte
// the one the first insertion made (no space lost), so UEFIExtract finds in
// it what it finds in the built image, exactly the stock image's problems
// (ParserFindsNoProblemBeyondTheStockImages). Only an image that differs
// is parsed, to show what the parser says of it (a file of a duplicate
// name, say).
TEST_F(BuiltFirmwareImage, ReplacingTheFilesGivesTheSameImage) {
  const fs::path Out = Shared().Work / "replaced-out.fd";
  const eaia_test::CommandResult Run = Insert(FIRMWARE_IMAGE, Out, " --replace");
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  const bool Same = eaia_test::ReadFileBytes(Out) == Shared().Built.Image;
  EXPECT_TRUE(Same) << "the replaced image is the built one";
  if (!Same) {
    Parsed Replaced;
    std::string Error;
    ASSERT_TRUE(Parse(Out, Shared().Work, "replaced.fd", Replaced, Error)) << Error;
    EXPECT_EQ(Replaced.Output, Shared().Stock.Output);
  }
}

// OVMF.fd, the variable store and the code in one file: the drivers go into
// the code's DXE volume, the store stays as it was, and UEFIExtract finds
// nothing it does not find in the stock file.
TEST_F(BuiltFirmwareImage, TheCombinedImageTakesTheDrivers) {
  const fs::path Out = Shared().Work / "combined-out.fd";
  const eaia_test::CommandResult Run = Insert(COMBINED_IMAGE, Out);
  ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
  Parsed Stock, Built;
  std::string Error;
  ASSERT_TRUE(Parse(COMBINED_IMAGE, Shared().Work, "combined-stock.fd", Stock, Error)) << Error;
  ASSERT_TRUE(Parse(Out, Shared().Work, "combined.fd", Built, Error)) << Error;
  EXPECT_EQ(Built.Output, Stock.Output);
  const DumpNode *Store =
      FindNode(Stock.Dump, "FileSystem GUID", "FFF12B8D-7696-4C8B-A985-2747075B4F50");
  ASSERT_NE(Store, nullptr) << "the variable store's volume";
  const std::size_t StoreSize = Store->Whole().size();
  ASSERT_GT(StoreSize, 0U);
  EXPECT_TRUE(std::equal(Stock.Image.begin(),
                         Stock.Image.begin() + static_cast<std::ptrdiff_t>(StoreSize),
                         Built.Image.begin()))
      << "the variable store is the stock one";
  const DumpNode *Volume = FindNode(Built.Dump, "Volume GUID", kDxeVolume);
  ASSERT_NE(Volume, nullptr);
  for (const char *Guid : {PORT_FILE_GUID, DRIVER_FILE_GUID}) {
    const DumpNode *File = FindNode(Built.Dump, "File GUID", Guid);
    ASSERT_NE(File, nullptr) << Guid;
    EXPECT_EQ(File->Dir.parent_path(), Volume->Dir) << Guid;
  }
}

// What the tool refuses of Debian's images, the file at fault first on its
// one line, no output file: the image cut short (inside its last volume,
// the reset vector's), and the IA32 firmware for X64 drivers.
TEST_F(BuiltFirmwareImage, RefusesACutImageAndAnotherMachinesImage) {
  const Bytes &Stock = Shared().Stock.Image;
  const fs::path Cut = Shared().Work / "cut.fd";
  std::ofstream(Cut, std::ios::binary)
      .write(reinterpret_cast<const char *>(Stock.data()),
             static_cast<std::streamsize>(Stock.size() - 0x1000));
  const struct {
    std::string Image, AtFault, Message;
  } Cases[] = {
      {Cut.string(), Cut.string(), "the image is cut short"},
      {IA32_IMAGE, PORT_FFS,
       "holds an X64 (0x8664) image, but the drivers of volume " + std::string(kDxeVolume) +
           " are IA32 (0x14C)"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Image);
    const fs::path Out = Shared().Work / "refused.fd";
    const eaia_test::CommandResult Run = Insert(Case.Image, Out);
    EXPECT_EQ(Run.ExitCode, 1) << Run.Output;
    EXPECT_EQ(Run.Output.rfind("AssetAreaFfsGen: " + Case.AtFault + ": ", 0), 0U) << Run.Output;
    EXPECT_NE(Run.Output.find(Case.Message), std::string::npos) << Run.Output;
    EXPECT_FALSE(fs::exists(Out));
  }
}

// build-firmware.sh copies an image the tree already made only from the
// very same inputs: the tool, the stock image and each .ffs byte for byte,
// and the made image still as it was written. The tree here is one of
// copies; its tool is a stand-in that records each
// insert it is asked for and writes its inputs one after another, so each
// case shows at once whether the script inserted.
TEST(BuildFirmwareScript, CopiesAnImageOnlyFromTheSameInputs) {
  const fs::path Work =
      fs::path(LINUX_BOOT_WORK_DIR) / ("build-firmware-" + std::to_string(getpid()));
  const fs::path Tree = Work / "tree", Calls = Work / "inserts";
  fs::remove_all(Work);
  for (const char *Dir : {"Tools/ffs", "Platforms/Qemu", "AssetAreaDxe"}) {
    fs::create_directories(Tree / Dir);
  }
  const fs::path Tool = Tree / "Tools/ffs/AssetAreaFfsGen";
  std::ofstream(Tool) << "#!/bin/sh\n"
                         "echo \"$*\" >>'"
                      << Calls.string()
                      << "'\n"
                         "shift\n"
                         "out=''\n"
                         "for a; do [ \"$prev\" = -o ] && out=\"$a\"; prev=\"$a\"; done\n"
                         "for a; do [ \"$a\" = -o ] && break; cat \"$a\"; done >\"$out\"\n"
                         "echo \"$out: inserted by the stand-in\"\n";
  fs::permissions(Tool, fs::perms::owner_all, fs::perm_options::add);
  const fs::path Port = Tree / "Platforms/Qemu/AssetAreaQemuPlatform.ffs";
  const fs::path Driver = Tree / "AssetAreaDxe/AssetAreaDxe.ffs";
  fs::copy_file(PORT_FFS, Port);
  fs::copy_file(DRIVER_FFS, Driver);
  const fs::path Stock = Work / "OVMF_CODE_4M.fd";
  fs::copy_file(STOCK_IMAGE, Stock);

  const auto Flip = [](const fs::path &File) {
    std::fstream F(File, std::ios::binary | std::ios::in | std::ios::out);
    char Byte = 0;
    F.seekg(100);
    F.get(Byte);
    F.seekp(100);
    F.put(static_cast<char>(Byte ^ 0x01));
  };
  const auto Inserts = [&] {
    std::ifstream In(Calls);
    return static_cast<int>(
        std::count(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>(), '\n'));
  };
  struct Case {
    const char *What;
    std::function<void()> Change; // before the run
    const char *Output;           // -o TREE/firmware-OUTPUT, or "" for TREE/firmware
    bool Inserted;
  };
  const Case Cases[] = {
      {"the first image of the tree", [] {}, "", true},
      {"the same command again: up to date", [] {}, "", false},
      {"the same inputs, another directory: copied", [] {}, "other", false},
      {"another driver", [&] { Flip(Driver); }, "driver", true},
      {"the same again: copied from the image made just before", [] {}, "driver-again", false},
      {"another port", [&] { Flip(Port); }, "port", true},
      {"another stock image", [&] { Flip(Stock); }, "stock", true},
      {"another tool", [&] { std::ofstream(Tool, std::ios::app) << "# changed\n"; }, "tool", true},
      {"the image made from these inputs changed after it was written",
       [&] { Flip(Tree / "firmware-tool/OVMF_CODE_4M.fd"); }, "", true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    C.Change();
    const int Before = Inserts();
    const std::string Dir = std::string(C.Output).empty()
                                ? (Tree / "firmware").string()
                                : (Tree / ("firmware-" + std::string(C.Output))).string();
    const eaia_test::CommandResult Run = eaia_test::RunCommand(
        Quote(BUILD_FIRMWARE_SCRIPT) + " --no-build --build " + Quote(Tree.string()) + " --stock " +
        Quote(Stock.string()) + " -o " + Quote(Dir) + " 2>&1");
    ASSERT_EQ(Run.ExitCode, 0) << Run.Output;
    EXPECT_EQ(Inserts() - Before, C.Inserted ? 1 : 0) << Run.Output;
    // Whichever way, the image is what the inputs make now.
    Bytes Expected;
    for (const fs::path &Input : {Stock, Port, Driver}) {
      const Bytes Part = eaia_test::ReadFileBytes(Input);
      Expected.insert(Expected.end(), Part.begin(), Part.end());
    }
    EXPECT_TRUE(eaia_test::ReadFileBytes(fs::path(Dir) / "OVMF_CODE_4M.fd") == Expected);
    EXPECT_NE(Run.Output.find(Dir + "/OVMF_CODE_4M.fd: inserted by the stand-in"),
              std::string::npos)
        << Run.Output;
  }
  fs::remove_all(Work);
}

} // namespace
