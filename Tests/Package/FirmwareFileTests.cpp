// SPDX-License-Identifier: BSD-2-Clause-Patent
// Every firmware file the build writes (add_firmware_file), put into a
// firmware volume by our builder and parsed by UEFIExtract (Debian package
// uefitool-cli), a parser nobody here wrote: each file is found by its name
// GUID as a DXE driver with its sections in order, the PE32 section is the
// very .efi, the dependency expression the very .depex, and the parser
// reports no checksum or format problem.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "FirmwareLayout.h"
#include "RunCommand.h"
#include "Uefi/PiFirmwareVolume.h"
#include "UefiExtractDump.h"

namespace {

namespace fs = std::filesystem;
using fwlayout::Bytes;

struct FirmwareFileEntry {
  std::string Target, Guid, Ffs, Image, Depex, Ui, Version, Inf; // Inf empty when none
};

std::vector<FirmwareFileEntry> ReadManifest() {
  std::ifstream In(FIRMWARE_FILE_MANIFEST);
  std::vector<FirmwareFileEntry> Entries;
  std::string Line;
  while (std::getline(In, Line)) {
    std::vector<std::string> Fields;
    std::stringstream Stream(Line);
    std::string Field;
    while (std::getline(Stream, Field, '\t')) {
      Fields.push_back(Field);
    }
    Fields.resize(8);
    Entries.push_back(
        {Fields[0], Fields[1], Fields[2], Fields[3], Fields[4], Fields[5], Fields[6], Fields[7]});
  }
  return Entries;
}

using eaia_test::CollectFiles;
using eaia_test::DumpNode;
using eaia_test::ReadDump;

Bytes ReadBytes(const fs::path &Path) {
  return eaia_test::ReadFileBytes(Path);
}

// A second file beside the build's: same image, no data checksum
// (FFS_ATTRIB_CHECKSUM clear, file checksum 0xAA).
constexpr const char *kFixedChecksumGuid = "A7E1C2D4-5B36-4F08-9E1A-2C3D4E5F6071";

class FirmwareFilesInAVolume : public testing::Test {
protected:
  struct State {
    bool Ready = false;
    std::string Error, Output;
    fs::path Work;
    std::vector<FirmwareFileEntry> Entries;
    DumpNode Dump;
  };
  static State &Shared() {
    static State S;
    return S;
  }

  static void SetUpTestSuite() {
    try {
      Prepare(Shared());
    } catch (const std::exception &Error) {
      Shared().Error = Error.what();
    }
  }

  // Builds the volume, runs the parser and reads its dump.
  static void Prepare(State &S) {
    S.Entries = ReadManifest();
    if (S.Entries.empty()) {
      S.Error = std::string("no firmware files listed in ") + FIRMWARE_FILE_MANIFEST;
      return;
    }
    std::vector<Bytes> Files;
    for (const FirmwareFileEntry &Entry : S.Entries) {
      Files.push_back(ReadBytes(Entry.Ffs));
    }
    Files.push_back(
        fwlayout::FirmwareFile(*fwlayout::ParseGuid(kFixedChecksumGuid), EFI_FV_FILETYPE_DRIVER,
                               {fwlayout::Section(EFI_SECTION_PE32, ReadBytes(S.Entries[0].Image)),
                                fwlayout::UserInterfaceSection("FixedChecksum")},
                               {.DataChecksum = false}));

    // CTest runs each test in a process of its own, several at a time.
    const fs::path Work = fs::path(FIRMWARE_FILE_WORK_DIR) / std::to_string(getpid());
    S.Work = Work;
    fs::remove_all(Work);
    fs::create_directories(Work);
    const Bytes Volume = fwlayout::FirmwareVolume(Files);
    std::ofstream(Work / "files.fv", std::ios::binary)
        .write(reinterpret_cast<const char *>(Volume.data()),
               static_cast<std::streamsize>(Volume.size()));
    const eaia_test::CommandResult Run =
        eaia_test::RunCommand("cd '" + Work.string() + "' && UEFIExtract files.fv all");
    S.Output = Run.Output;
    if (Run.ExitCode != 0 || !fs::is_directory(Work / "files.fv.dump")) {
      S.Error = "UEFIExtract failed (install the Debian package uefitool-cli): " + S.Output;
      return;
    }
    S.Dump = ReadDump(Work / "files.fv.dump");
    S.Ready = true;
  }

  static void TearDownTestSuite() {
    if (!Shared().Work.empty()) {
      fs::remove_all(Shared().Work);
    }
  }

  void SetUp() override { ASSERT_TRUE(Shared().Ready) << Shared().Error; }

  static const DumpNode &Volume() {
    EXPECT_EQ(Shared().Dump.Children.size(), 1U) << "one volume in the image";
    return Shared().Dump.Children.at(0);
  }
  // The file nodes named Guid; a test expects exactly one.
  static std::vector<const DumpNode *> FilesNamed(const std::string &Guid) {
    std::vector<const DumpNode *> All, Named;
    CollectFiles(Shared().Dump, All);
    for (const DumpNode *File : All) {
      if (File->Get("File GUID") == Guid) {
        Named.push_back(File);
      }
    }
    return Named;
  }
};

bool Valid(const std::string &Checksum) {
  return Checksum.ends_with(", valid");
}

TEST_F(FirmwareFilesInAVolume, ParserReportsNoProblem) {
  // A volume without a volume top file is no boot image; that note is all.
  std::stringstream Lines(Shared().Output);
  std::string Line;
  while (std::getline(Lines, Line)) {
    EXPECT_TRUE(Line.empty() || Line.find("not a single Volume Top File") != std::string::npos)
        << Line;
  }
  const DumpNode &Fv = Volume();
  EXPECT_EQ(Fv.Get("Type"), "Volume");
  EXPECT_EQ(Fv.Get("Subtype"), "FFSv2");
  EXPECT_EQ(Fv.Get("Erase polarity"), "1");
  EXPECT_TRUE(Valid(Fv.Get("Checksum"))) << Fv.Get("Checksum");
  std::vector<const DumpNode *> Files;
  CollectFiles(Fv, Files);
  EXPECT_EQ(Files.size(), Shared().Entries.size() + 1);
  for (const DumpNode *File : Files) {
    SCOPED_TRACE(File->Get("File GUID"));
    EXPECT_TRUE(Valid(File->Get("Header checksum"))) << File->Get("Header checksum");
    EXPECT_TRUE(Valid(File->Get("Data checksum"))) << File->Get("Data checksum");
  }
  // Past the files only free space.
  for (const DumpNode &Child : Fv.Children) {
    EXPECT_TRUE(Child.Get("Type") == "File" || Child.Get("Type") == "Free space")
        << Child.Dir.filename();
  }
}

TEST_F(FirmwareFilesInAVolume, EachFileIsFoundByItsNameAsTheBuildWroteIt) {
  for (const FirmwareFileEntry &Entry : Shared().Entries) {
    SCOPED_TRACE(Entry.Target);
    const std::vector<const DumpNode *> Named = FilesNamed(Entry.Guid);
    ASSERT_EQ(Named.size(), 1U);
    const DumpNode &File = *Named[0];
    EXPECT_EQ(File.Get("Subtype"), "DXE driver");
    EXPECT_EQ(File.Get("Type", 1), "07h") << "EFI_FV_FILETYPE_DRIVER";
    EXPECT_EQ(File.Get("Attributes"), "40h") << "the file checksum covers the data";

    std::vector<std::string> Sections, Expected;
    for (const DumpNode &Section : File.Children) {
      Sections.push_back(Section.Get("Subtype"));
    }
    if (!Entry.Depex.empty()) {
      Expected.push_back("DXE dependency");
    }
    Expected.insert(Expected.end(), {"PE32 image", "UI", "Version"});
    ASSERT_EQ(Sections, Expected);
    std::size_t Next = 0;
    if (!Entry.Depex.empty()) {
      EXPECT_EQ(File.Children[Next++].Body(), ReadBytes(Entry.Depex));
    }
    const DumpNode &Pe32 = File.Children[Next++];
    EXPECT_EQ(Pe32.Body(), ReadBytes(Entry.Image)) << "the PE32 section is the .efi";
    EXPECT_EQ(Pe32.Get("Subsystem"), "000Bh") << "a boot-service driver";
    EXPECT_EQ(File.Children[Next++].Get("Text"), Entry.Ui);
    EXPECT_EQ(File.Children[Next++].Get("Version string"), Entry.Version);

    // The volume holds the .ffs byte for byte, but for the state byte, which
    // a volume of erase polarity 1 stores inverted.
    Bytes Ffs = ReadBytes(Entry.Ffs);
    ASSERT_GT(Ffs.size(), offsetof(EFI_FFS_FILE_HEADER, State));
    Ffs[offsetof(EFI_FFS_FILE_HEADER, State)] ^= 0xFF;
    EXPECT_EQ(File.Whole(), Ffs);
  }
}

TEST_F(FirmwareFilesInAVolume, WithoutTheChecksumAttributeTheFileChecksumIsFixed) {
  const std::vector<const DumpNode *> Named = FilesNamed(kFixedChecksumGuid);
  ASSERT_EQ(Named.size(), 1U);
  EXPECT_EQ(Named[0]->Get("Attributes"), "00h");
  EXPECT_EQ(Named[0]->Get("Data checksum"), "AAh, valid");
}

// The binary module description names the same file, version and binaries,
// and the binaries lie beside it.
TEST(BinaryModuleDescription, NamesTheFirmwareFileAndItsBinaries) {
  size_t Described = 0;
  for (const FirmwareFileEntry &Entry : ReadManifest()) {
    if (Entry.Inf.empty()) {
      continue;
    }
    ++Described;
    SCOPED_TRACE(Entry.Inf);
    std::ifstream In(Entry.Inf);
    ASSERT_TRUE(In) << "not written";
    std::map<std::string, std::string> Defines;
    std::vector<std::string> Binaries;
    std::string Line, Section;
    while (std::getline(In, Line)) {
      const size_t First = Line.find_first_not_of(" \t");
      if (First == std::string::npos || Line[First] == '#') {
        continue;
      }
      Line = Line.substr(First, Line.find_last_not_of(" \t\r") + 1 - First);
      if (Line.front() == '[') {
        Section = Line;
      } else if (Section == "[Defines]") {
        const size_t Equals = Line.find('=');
        ASSERT_NE(Equals, std::string::npos) << Line;
        Defines[Line.substr(0, Line.find_last_not_of(" ", Equals - 1) + 1)] =
            Line.substr(Line.find_first_not_of(" ", Equals + 1));
      } else if (Section == "[Binaries.X64]") {
        Binaries.push_back(Line);
      } else if (Section == "[Packages]" || Section == "[Protocols]" || Section == "[Guids]") {
        // What the module uses: PackageDeclarationTests.cpp checks them.
      } else {
        ADD_FAILURE() << "line outside the expected sections: " << Line;
      }
    }
    const Bytes Ffs = ReadBytes(Entry.Ffs);
    ASSERT_GE(Ffs.size(), sizeof(EFI_FFS_FILE_HEADER));
    EXPECT_EQ(Defines["FILE_GUID"], fwlayout::GuidText(fwlayout::CheckFirmwareFile(Ffs).Name))
        << "the name of the .ffs";
    EXPECT_EQ(Defines["FILE_GUID"], Entry.Guid);
    EXPECT_EQ(Defines["BASE_NAME"], Entry.Target);
    EXPECT_EQ(Defines["MODULE_TYPE"], "DXE_DRIVER");
    EXPECT_EQ(Defines["VERSION_STRING"], Entry.Version);
    EXPECT_TRUE(Defines["INF_VERSION"].starts_with("0x0001")) << Defines["INF_VERSION"];
    std::vector<std::string> Expected = {"PE32|" + fs::path(Entry.Image).filename().string() +
                                         "|*"};
    if (!Entry.Depex.empty()) {
      Expected.push_back("DXE_DEPEX|" + fs::path(Entry.Depex).filename().string() + "|*");
    }
    EXPECT_EQ(Binaries, Expected);
    for (const std::string &Binary : {Entry.Image, Entry.Depex}) {
      if (!Binary.empty()) {
        EXPECT_EQ(fs::path(Binary).parent_path(), fs::path(Entry.Inf).parent_path());
      }
    }
  }
  EXPECT_GE(Described, 1U) << "AssetAreaDxe.inf at least";
}

} // namespace
