// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware-layout tool (FirmwareLayout.h, FlashImage.h):
//   AssetAreaFfsGen depex --output X.depex SERVICE...
//   AssetAreaFfsGen depex --output X.depex --before GUID
//   AssetAreaFfsGen file --name GUID --type driver --pe32 X.efi [--depex X.depex]
//                        [--ui NAME] [--version TEXT] [--build-number N]
//                        [--no-data-checksum] -o X.ffs
//   AssetAreaFfsGen volume [--block-size N] -o X.fv A.ffs B.ffs ...
//   AssetAreaFfsGen insert IMAGE.fd A.ffs B.ffs ... [--replace] -o OUT.fd
// The build runs it for every image's dependency expression and .ffs, the
// tests for their volumes, scripts/build-firmware.sh to put the drivers
// into a flash image.
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "FirmwareLayout.h"
#include "Guid/KnownGuids.h"
#include "Uefi/PiFirmwareVolume.h"
#ifdef ASSET_AREA_FFS_INSERT
#include "FlashImage.h"
#endif

namespace {

using fwlayout::Bytes;

fwlayout::Bytes ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    throw fwlayout::LayoutError(Path + ": cannot read");
  }
  // Through the stream's buffer in blocks: a flash image is megabytes, which a
  // character iterator read for seconds in the sanitizer build.
  std::ostringstream Text;
  Text << In.rdbuf();
  const std::string_view Read = Text.view();
  return {Read.begin(), Read.end()};
}

// Written under a temporary name and renamed, so a failed run leaves no
// half-written output for the build to take as up to date, and no
// temporary file either.
void WriteFile(const std::string &Path, const Bytes &Data) {
  if (std::filesystem::is_directory(Path)) {
    throw fwlayout::LayoutError(Path + ": is a directory (-o names the file to write)");
  }
  // cmake --install and cp do not make an output's directory either; say
  // which one is missing instead of a bare "cannot write".
  const std::filesystem::path Directory = std::filesystem::path(Path).parent_path();
  if (!Directory.empty() && !std::filesystem::is_directory(Directory)) {
    throw fwlayout::LayoutError(Path + ": cannot write: no directory " + Directory.string() +
                                " (make it first)");
  }
  const std::string Temporary = Path + ".partial";
  bool Written = false;
  {
    std::ofstream Out(Temporary, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char *>(Data.data()),
              static_cast<std::streamsize>(Data.size()));
    Written = static_cast<bool>(Out.flush());
  }
  std::error_code Error;
  if (Written) {
    std::filesystem::rename(Temporary, Path, Error);
  }
  if (!Written || Error) {
    std::error_code Ignored;
    std::filesystem::remove(Temporary, Ignored);
    throw fwlayout::LayoutError(Path + ": cannot write" +
                                (Error ? ": " + Error.message() : std::string()));
  }
}

// The firmware file types this tool writes, by the names the .inf and
// platform flash descriptions use.
const std::map<std::string, std::uint8_t> kFileTypes = {
    {"driver", EFI_FV_FILETYPE_DRIVER},
};

constexpr const char *kUsage =
    "usage: AssetAreaFfsGen depex --output X.depex SERVICE...\n"
    "         (SERVICE: device, errorlog, settings, smbios or a GUID in registry form)\n"
    "       AssetAreaFfsGen depex --output X.depex --before GUID\n"
    "       AssetAreaFfsGen file --name GUID --type driver --pe32 X.efi [--depex X.depex]\n"
    "                            [--ui NAME] [--version TEXT] [--build-number N]\n"
    "                            [--no-data-checksum] -o X.ffs\n"
    "       AssetAreaFfsGen volume [--block-size N] -o X.fv A.ffs...\n"
    "       AssetAreaFfsGen insert IMAGE.fd A.ffs... [--replace] -o OUT.fd\n";

constexpr const char *kHelp =
    "\n"
    "depex   writes the DXE dependency expression that holds once every SERVICE is installed;\n"
    "        with --before, the one that starts the driver right before the driver in the\n"
    "        firmware file named GUID, once that driver's own expression holds.\n"
    "file    writes a firmware file (.ffs) of a driver: its dependency expression, PE32 image,\n"
    "        name and version sections.\n"
    "volume  writes a firmware volume (.fv) holding the given firmware files.\n"
    "insert  writes a copy of the flash image IMAGE.fd with the firmware files in the free\n"
    "        space of its first volume of DXE drivers, also one inside an LZMA-compressed\n"
    "        volume image (recompressed with liblzma's fast preset 0, or its strongest, 9,\n"
    "        where the fast stream does not fit; the sizes and checksums around it fixed).\n"
    "        A volume holding the UEFI variables (an image of code and variables in one\n"
    "        file) is copied as it is. --replace takes a file of the same name out of the\n"
    "        image first. It refuses, with one line naming the file at fault and no output\n"
    "        file, an image that is cut short or that it cannot parse, a file that is not a\n"
    "        DXE driver, a driver of another machine type than the volume's drivers, a name\n"
    "        already in the image (without --replace) and too little free space.\n"
    "\n"
    "Exit status: 0 when the output was written, 1 when it was refused (nothing written),\n"
    "2 for a usage error.\n";

int Usage(const std::string &Problem) {
  std::cerr << "AssetAreaFfsGen: " << Problem << "\n" << kUsage;
  return 2;
}

// The services a dependency expression names by their short names in the
// list of known GUIDs.
const char *const kDepexServices[] = {"device", "errorlog", "settings", "smbios"};

struct NamedGuid {
  EFI_GUID Guid;
  const char *Name;
};
// Picks the GUID and the short name out of each entry of the shared list; the symbol and the host
// constant are not used here.
#define DEPEX_NAMED_GUID(Symbol, HostConstant, Initializer, ShortName)                             \
  {ASSET_AREA_GUID_VALUE Initializer, ShortName},
constexpr NamedGuid kKnownGuids[] = {ASSET_AREA_KNOWN_GUIDS(DEPEX_NAMED_GUID)};
#undef DEPEX_NAMED_GUID

// A short name must be both in kDepexServices and in the known GUIDs, so other known GUIDs are not
// accepted by name. Anything else is tried as a GUID in registry form.
std::optional<EFI_GUID> DepexService(const std::string &Name) {
  for (const char *Service : kDepexServices) {
    for (const NamedGuid &Known : kKnownGuids) {
      if (Name == Service && Name == Known.Name) {
        return Known.Guid;
      }
    }
  }
  return fwlayout::ParseGuid(Name);
}

// Accepts decimal, or hexadecimal after "0x", with nothing before or after the digits. "0x1000"
// gives 4096; an empty text, "0x", "-1", "12k" and a value beyond 64 bits give nullopt.
std::optional<std::uint64_t> ParseNumber(const std::string &Text) {
  std::uint64_t Value = 0;
  const int Base = Text.starts_with("0x") ? 16 : 10;
  const char *First = Text.data() + (Base == 16 ? 2 : 0);
  const auto [End, Error] = std::from_chars(First, Text.data() + Text.size(), Value, Base);
  // from_chars stops quietly at the first character that is not a digit, so the end must be
  // compared as well as the error code.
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
  if (!Args.empty() && (Args[0] == "--help" || Args[0] == "-h")) {
    std::cout << kUsage << kHelp;
    return 0;
  }
  if (Args.empty() ||
      (Args[0] != "file" && Args[0] != "volume" && Args[0] != "depex" && Args[0] != "insert")) {
    return Usage("the first argument is depex, file, volume or insert");
  }
  const bool MakeFile = Args[0] == "file";
  const bool Insert = Args[0] == "insert";
  bool Replace = false;
  std::map<std::string, std::string> Options;
  std::vector<std::string> Files;
  bool NoDataChecksum = false;
  for (std::size_t Index = 1; Index < Args.size(); ++Index) {
    const std::string &Arg = Args[Index];
    if (MakeFile && Arg == "--no-data-checksum") {
      NoDataChecksum = true;
    } else if (Insert && Arg == "--replace") {
      Replace = true;
    } else if (Arg == "-o" || Arg == "--output" ||
               (MakeFile
                    ? (Arg == "--name" || Arg == "--type" || Arg == "--pe32" || Arg == "--depex" ||
                       Arg == "--ui" || Arg == "--version" || Arg == "--build-number")
                    : (Args[0] == "volume" && Arg == "--block-size") ||
                          (Args[0] == "depex" && Arg == "--before"))) {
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
    if (Args[0] == "depex" && Options.contains("--before")) {
      // BEFORE is the whole expression: no service goes with it.
      const auto File = fwlayout::ParseGuid(Option("--before"));
      if (!File) {
        return Usage("--before: \"" + Option("--before") + "\" is not a GUID in registry form");
      }
      if (!Files.empty()) {
        return Usage("--before takes no services: " + Files[0]);
      }
      WriteFile(Output, fwlayout::BeforeExpression(*File));
    } else if (Args[0] == "depex") {
      std::vector<EFI_GUID> Required;
      for (const std::string &Name : Files) {
        const auto Guid = DepexService(Name);
        if (!Guid) {
          return Usage("unknown service: " + Name);
        }
        Required.push_back(*Guid);
      }
      if (Required.empty()) {
        return Usage("at least one service is required");
      }
      WriteFile(Output, fwlayout::DependencyExpression(Required));
    } else if (Insert) {
      if (Files.size() < 2) {
        return Usage("insert needs an image and at least one firmware file");
      }
#ifdef ASSET_AREA_FFS_INSERT
      if (std::filesystem::is_directory(Output)) {
        throw fwlayout::LayoutError(Output + ": is a directory (-o names the file to write)");
      }
      const Bytes Image = ReadFile(Files[0]);
      std::vector<Bytes> Contents;
      for (std::size_t Index = 1; Index < Files.size(); ++Index) {
        Contents.push_back(ReadFile(Files[Index]));
      }
      fwlayout::InsertReport Report;
      Bytes Result;
      // Each refusal names the file at fault: a firmware file, or the image.
      try {
        Result = fwlayout::InsertFiles(Image, Contents, {.Replace = Replace}, &Report);
      } catch (const fwlayout::FileError &Error) {
        const Bytes &File = Contents[Error.Index];
        const bool PeImage = File.size() >= 2 && File[0] == 'M' && File[1] == 'Z';
        throw fwlayout::LayoutError(
            Files[Error.Index + 1] + ": " + Error.what() +
            (PeImage
                 ? " (it is a PE image: AssetAreaFfsGen file --pe32 makes a firmware file of it)"
                 : ""));
      } catch (const fwlayout::LayoutError &Error) {
        throw fwlayout::LayoutError(Files[0] + ": " + Error.what());
      }
      WriteFile(Output, Result);
      std::cout << Output << ": " << Files.size() - 1 << " file(s) in volume " << Report.Volume
                << (Report.Compressed ? " (recompressed)" : "") << ", " << Report.FreeAfter
                << " of " << Report.FreeBefore << " bytes still free\n";
#else
      throw fwlayout::LayoutError("this AssetAreaFfsGen was built without liblzma: no insert");
#endif
    } else if (MakeFile) {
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
