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
#include "Guid/KnownGuids.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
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

// A GUID in registry form, XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX.
bool ParseGuid(const std::string &Text, EFI_GUID &Guid) {
  if (Text.size() != 36) {
    return false;
  }
  uint8_t Digits[16] = {};
  size_t Count = 0;
  for (size_t Index = 0; Index < Text.size(); ++Index) {
    const char C = Text[Index];
    if (Index == 8 || Index == 13 || Index == 18 || Index == 23) {
      if (C != '-') {
        return false;
      }
      continue;
    }
    const char Lower = static_cast<char>(C | 0x20);
    int Value = -1;
    if (C >= '0' && C <= '9') {
      Value = C - '0';
    } else if (Lower >= 'a' && Lower <= 'f') {
      Value = Lower - 'a' + 10;
    } else {
      return false;
    }
    Digits[Count / 2] = static_cast<uint8_t>((Digits[Count / 2] << 4) | Value);
    ++Count;
  }
  // The registry form writes the three first fields most significant byte first.
  Guid.Data1 = (static_cast<uint32_t>(Digits[0]) << 24) | (static_cast<uint32_t>(Digits[1]) << 16) |
               (static_cast<uint32_t>(Digits[2]) << 8) | Digits[3];
  Guid.Data2 = static_cast<uint16_t>((Digits[4] << 8) | Digits[5]);
  Guid.Data3 = static_cast<uint16_t>((Digits[6] << 8) | Digits[7]);
  std::memcpy(Guid.Data4, Digits + 8, 8);
  return true;
}

// An EFI_GUID as it lies in memory on the target: little-endian fields.
void AppendGuid(std::vector<uint8_t> &Out, const EFI_GUID &Guid) {
  for (int Byte = 0; Byte < 4; ++Byte) {
    Out.push_back(static_cast<uint8_t>(Guid.Data1 >> (8 * Byte)));
  }
  for (int Byte = 0; Byte < 2; ++Byte) {
    Out.push_back(static_cast<uint8_t>(Guid.Data2 >> (8 * Byte)));
  }
  for (int Byte = 0; Byte < 2; ++Byte) {
    Out.push_back(static_cast<uint8_t>(Guid.Data3 >> (8 * Byte)));
  }
  Out.insert(Out.end(), Guid.Data4, Guid.Data4 + 8);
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
    } else if (EFI_GUID Parsed{}; ParseGuid(Argument, Parsed)) {
      Required.push_back(Parsed);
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
    AppendGuid(Expression, Required[Index]);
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
