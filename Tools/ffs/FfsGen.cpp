// Writes firmware files and firmware volumes (FirmwareLayout.h):
//   AssetAreaFfsGen file --name GUID --type driver --pe32 X.efi [--depex X.depex]
//                        [--ui NAME] [--version TEXT] [--build-number N]
//                        [--no-data-checksum] -o X.ffs
//   AssetAreaFfsGen volume [--block-size N] -o X.fv A.ffs B.ffs ...
// The build runs it for every driver's .ffs; the tests for their volumes.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "FirmwareLayout.h"
#include "Uefi/PiFirmwareVolume.h"

namespace {

using fwlayout::Bytes;

fwlayout::Bytes ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    throw fwlayout::LayoutError(Path + ": cannot read");
  }
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// Written under a temporary name and renamed, so a failed run leaves no
// half-written output for the build to take as up to date.
void WriteFile(const std::string &Path, const Bytes &Data) {
  const std::string Temporary = Path + ".partial";
  {
    std::ofstream Out(Temporary, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char *>(Data.data()),
              static_cast<std::streamsize>(Data.size()));
    if (!Out.flush()) {
      std::filesystem::remove(Temporary);
      throw fwlayout::LayoutError(Path + ": cannot write");
    }
  }
  std::filesystem::rename(Temporary, Path);
}

// The firmware file types this tool writes, by the names the .inf and
// platform flash descriptions use.
const std::map<std::string, std::uint8_t> kFileTypes = {
    {"driver", EFI_FV_FILETYPE_DRIVER},
};

} // namespace

int main(int argc, char **argv) {
  CLI::App App{"Writes PI firmware files (.ffs) and firmware volumes"};
  App.require_subcommand(1);

  CLI::App *File = App.add_subcommand("file", "A firmware file: depex, PE32, UI, version sections");
  std::string Output, Name, Type = "driver", Pe32, Depex, Ui, Version;
  std::uint16_t BuildNumber = 0;
  bool NoDataChecksum = false;
  File->add_option("-o,--output", Output, "The .ffs file to write")->required();
  File->add_option("--name", Name, "The file's name GUID, registry form")->required();
  File->add_option("--type", Type, "File type")->check(CLI::IsMember({"driver"}));
  File->add_option("--pe32", Pe32, "The PE32+ image")->required()->check(CLI::ExistingFile);
  File->add_option("--depex", Depex, "The DXE dependency expression")->check(CLI::ExistingFile);
  File->add_option("--ui", Ui, "User-interface name");
  File->add_option("--version", Version, "Version string");
  File->add_option("--build-number", BuildNumber, "Build number of the version section");
  File->add_flag("--no-data-checksum", NoDataChecksum,
                 "Fixed file checksum 0xAA instead of a checksum over the data");

  CLI::App *Volume = App.add_subcommand("volume", "An FFS2 firmware volume holding .ffs files");
  std::string VolumeOutput;
  std::vector<std::string> Files;
  std::uint32_t BlockSize = 0x1000;
  Volume->add_option("-o,--output", VolumeOutput, "The volume to write")->required();
  Volume->add_option("--block-size", BlockSize, "Block size (a power of two)");
  Volume->add_option("files", Files, "Firmware files, in order")
      ->required()
      ->check(CLI::ExistingFile);
  CLI11_PARSE(App, argc, argv);

  try {
    if (File->parsed()) {
      const auto Guid = fwlayout::ParseGuid(Name);
      if (!Guid) {
        throw fwlayout::LayoutError("--name: \"" + Name + "\" is not a GUID in registry form");
      }
      // The dispatcher reads the dependency expression first; the version
      // and name sections are for people and tools.
      std::vector<Bytes> Sections;
      if (!Depex.empty()) {
        Sections.push_back(fwlayout::Section(EFI_SECTION_DXE_DEPEX, ReadFile(Depex)));
      }
      Sections.push_back(fwlayout::Section(EFI_SECTION_PE32, ReadFile(Pe32)));
      if (!Ui.empty()) {
        Sections.push_back(fwlayout::UserInterfaceSection(Ui));
      }
      if (!Version.empty()) {
        Sections.push_back(fwlayout::VersionSection(BuildNumber, Version));
      }
      WriteFile(Output, fwlayout::FirmwareFile(*Guid, kFileTypes.at(Type), Sections,
                                               {.DataChecksum = !NoDataChecksum}));
    } else {
      std::vector<Bytes> Contents;
      for (const std::string &Path : Files) {
        Contents.push_back(ReadFile(Path));
        try {
          fwlayout::CheckFirmwareFile(Contents.back());
        } catch (const fwlayout::LayoutError &Error) {
          throw fwlayout::LayoutError(Path + ": not a valid firmware file: " + Error.what());
        }
      }
      WriteFile(VolumeOutput, fwlayout::FirmwareVolume(Contents, {.BlockSize = BlockSize}));
    }
  } catch (const std::exception &Error) {
    std::cerr << "AssetAreaFfsGen: " << Error.what() << "\n";
    return 1;
  }
  return 0;
}
