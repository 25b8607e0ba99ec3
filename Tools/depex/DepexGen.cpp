// Writes the dependency expression of the asset area driver: a DXE
// dependency expression (PI specification volume 2, "Dependency
// Expression Grammar") that makes a DXE dispatcher start the driver only
// once the services its start-up needs are installed. The expression is
// PUSH <guid> for each service, AND between them, then END.
//
// usage: AssetAreaDepexGen --output FILE SERVICE...   (SERVICE: device, errorlog, settings,
//        smbios, or any GUID in registry form, as the QEMU platform port needs for the
//        variable services)
// A build step with a fixed calling convention, so it parses its arguments
// itself: a driver-only build needs no command-line library.
#include "FirmwareLayout.h"
#include "Guid/KnownGuids.h"

#include <cstdint>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

// PI specification, volume 2, dependency expression opcodes.
constexpr uint8_t kOpPush = 0x02;
constexpr uint8_t kOpAnd = 0x03;
constexpr uint8_t kOpEnd = 0x08;

// The services a dependency expression may name, by their short names in the
// list of known GUIDs.
const char *const kServiceNames[] = {"device", "errorlog", "settings", "smbios"};

struct NamedGuid {
  EFI_GUID Guid;
  const char *Name;
};
#define DEPEX_NAMED_GUID(Symbol, HostConstant, Initializer, ShortName)                             \
  {ASSET_AREA_GUID_VALUE Initializer, ShortName},
constexpr NamedGuid kKnownGuids[] = {ASSET_AREA_KNOWN_GUIDS(DEPEX_NAMED_GUID)};
#undef DEPEX_NAMED_GUID

const EFI_GUID *FindService(const std::string &Name) {
  for (const char *Service : kServiceNames) {
    if (Name != Service) {
      continue;
    }
    for (const NamedGuid &Known : kKnownGuids) {
      if (Name == Known.Name) {
        return &Known.Guid;
      }
    }
  }
  return nullptr;
}

} // namespace

int Usage(const char *Problem) {
  std::cerr << "AssetAreaDepexGen: " << Problem << "\n"
            << "usage: AssetAreaDepexGen --output FILE SERVICE... "
               "(SERVICE: device, errorlog, settings, smbios or a GUID in registry form)\n";
  return 2;
}

int main(int argc, char **argv) {
  std::string Output;
  std::vector<EFI_GUID> Required;
  for (int Index = 1; Index < argc; ++Index) {
    const std::string Argument = argv[Index];
    if (Argument == "-o" || Argument == "--output") {
      if (Index + 1 == argc) {
        return Usage("--output needs a file");
      }
      Output = argv[++Index];
    } else if (const EFI_GUID *Guid = FindService(Argument)) {
      Required.push_back(*Guid);
    } else if (const std::optional<EFI_GUID> Parsed = fwlayout::ParseGuid(Argument)) {
      Required.push_back(*Parsed);
    } else {
      return Usage(("unknown service or option: " + Argument).c_str());
    }
  }
  if (Output.empty() || Required.empty()) {
    return Usage("an output file and at least one service are required");
  }

  std::vector<uint8_t> Expression;
  for (size_t Index = 0; Index < Required.size(); ++Index) {
    Expression.push_back(kOpPush);
    fwlayout::AppendGuid(Expression, Required[Index]);
    if (Index != 0) {
      Expression.push_back(kOpAnd);
    }
  }
  Expression.push_back(kOpEnd);

  std::ofstream File(Output, std::ios::binary | std::ios::trunc);
  File.write(reinterpret_cast<const char *>(Expression.data()),
             static_cast<std::streamsize>(Expression.size()));
  if (!File) {
    std::cerr << "cannot write " << Output << "\n";
    return 1;
  }
  return 0;
}
