// Writes firmware files and firmware volumes (FirmwareLayout.h):
//   AssetAreaFfsGen file --name GUID --type driver --pe32 X.efi [--depex X.depex]
//                        [--ui NAME] [--version TEXT] [--build-number N]
//                        [--no-data-checksum] -o X.ffs
//   AssetAreaFfsGen volume [--block-size N] -o X.fv A.ffs B.ffs ...
// The build runs it for every driver's .ffs; the tests for their volumes.
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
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

int Usage(const std::string &Problem) {
  std::cerr
      << "AssetAreaFfsGen: " << Problem << "\n"
      << "usage: AssetAreaFfsGen file --name GUID --type driver --pe32 X.efi [--depex X.depex]\n"
         "                            [--ui NAME] [--version TEXT] [--build-number N]\n"
         "                            [--no-data-checksum] -o X.ffs\n"
         "       AssetAreaFfsGen volume [--block-size N] -o X.fv A.ffs...\n";
  return 2;
}

std::optional<std::uint64_t> ParseNumber(const std::string &Text) {
  std::uint64_t Value = 0;
  const int Base = Text.starts_with("0x") ? 16 : 10;
  const char *First = Text.data() + (Base == 16 ? 2 : 0);
  const auto [End, Error] = std::from_chars(First, Text.data() + Text.size(), Value, Base);
  if (First == Text.data() + Text.size() || Error != std::errc() ||
      End != Text.data() + Text.size()) {
    return std::nullopt;
  }
  return Value;
}

} // namespace

// A build step with a fixed calling convention, so it parses its arguments
// itself: a driver-only build needs no command-line library.
int main(int argc, char **argv) {
  const std::vector<std::string> Args(argv + 1, argv + argc);
  if (Args.empty() || (Args[0] != "file" && Args[0] != "volume")) {
    return Usage("the first argument is file or volume");
  }
  const bool MakeFile = Args[0] == "file";
  std::map<std::string, std::string> Options;
  std::vector<std::string> Files;
  bool NoDataChecksum = false;
  for (std::size_t Index = 1; Index < Args.size(); ++Index) {
    const std::string &Arg = Args[Index];
    if (MakeFile && Arg == "--no-data-checksum") {
      NoDataChecksum = true;
    } else if (Arg == "-o" || Arg == "--output" ||
               (MakeFile
                    ? (Arg == "--name" || Arg == "--type" || Arg == "--pe32" || Arg == "--depex" ||
                       Arg == "--ui" || Arg == "--version" || Arg == "--build-number")
                    : Arg == "--block-size")) {
      if (Index + 1 == Args.size()) {
        return Usage(Arg + " needs a value");
      }
      Options[Arg == "-o" ? "--output" : Arg] = Args[++Index];
    } else if (!MakeFile && !Arg.starts_with("-")) {
      Files.push_back(Arg);
    } else {
      return Usage("unknown option " + Arg);
    }
  }
  const auto Option = [&Options](const char *Name) {
    const auto Found = Options.find(Name);
    return Found == Options.end() ? std::string() : Found->second;
  };
  if (Option("--output").empty()) {
    return Usage("an output file (-o) is required");
  }
  const std::string Output = Option("--output");

  try {
    if (MakeFile) {
      const std::string Name = Option("--name"), Pe32 = Option("--pe32");
      const std::string Depex = Option("--depex"), Ui = Option("--ui");
      const std::string Version = Option("--version"), Type = Option("--type");
      const auto Guid = fwlayout::ParseGuid(Name);
      if (!Guid) {
        return Usage("--name: \"" + Name + "\" is not a GUID in registry form");
      }
      if (!Type.empty() && !kFileTypes.contains(Type)) {
        return Usage("--type: \"" + Type + "\" is not one of: driver");
      }
      if (Pe32.empty()) {
        return Usage("--pe32 is required");
      }
      const auto BuildNumber =
          ParseNumber(Option("--build-number").empty() ? "0" : Option("--build-number"));
      if (!BuildNumber || *BuildNumber > UINT16_MAX) {
        return Usage("--build-number: a number from 0 to 65535");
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
        Sections.push_back(
            fwlayout::VersionSection(static_cast<std::uint16_t>(*BuildNumber), Version));
      }
      WriteFile(Output, fwlayout::FirmwareFile(*Guid, kFileTypes.at(Type.empty() ? "driver" : Type),
                                               Sections, {.DataChecksum = !NoDataChecksum}));
    } else {
      const auto BlockSize =
          ParseNumber(Option("--block-size").empty() ? "0x1000" : Option("--block-size"));
      if (!BlockSize || *BlockSize > UINT32_MAX) {
        return Usage("--block-size: a power of two");
      }
      if (Files.empty()) {
        return Usage("at least one firmware file is required");
      }
      std::vector<Bytes> Contents;
      for (const std::string &Path : Files) {
        Contents.push_back(ReadFile(Path));
        try {
          fwlayout::CheckFirmwareFile(Contents.back());
        } catch (const fwlayout::LayoutError &Error) {
          throw fwlayout::LayoutError(Path + ": not a valid firmware file: " + Error.what());
        }
      }
      WriteFile(Output, fwlayout::FirmwareVolume(
                            Contents, {.BlockSize = static_cast<std::uint32_t>(*BlockSize)}));
    }
  } catch (const std::exception &Error) {
    std::cerr << "AssetAreaFfsGen: " << Error.what() << "\n";
    return 1;
  }
  return 0;
}
