// Writes the dependency expression of the asset area driver: a DXE
// dependency expression (PI specification volume 2, "Dependency
// Expression Grammar") that makes a DXE dispatcher start the driver only
// once the services its start-up needs are installed. The expression is
// PUSH <guid> for each service, AND between them, then END.
#include "Protocol/AssetDevice.h"
#include "Protocol/PlatformSettings.h"
#include "Protocol/PostErrorLog.h"
#include "Protocol/Smbios.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

// PI specification, volume 2, dependency expression opcodes.
constexpr uint8_t kOpPush = 0x02;
constexpr uint8_t kOpAnd = 0x03;
constexpr uint8_t kOpEnd = 0x08;

constexpr EFI_GUID kAssetDevice = ASSET_DEVICE_PROTOCOL_GUID;
constexpr EFI_GUID kPostErrorLog = POST_ERROR_LOG_PROTOCOL_GUID;
constexpr EFI_GUID kPlatformSettings = PLATFORM_SETTINGS_PROTOCOL_GUID;
constexpr EFI_GUID kSmbios = EFI_SMBIOS_PROTOCOL_GUID;

const std::map<std::string, EFI_GUID> kServices = {
    {"device", kAssetDevice},
    {"errorlog", kPostErrorLog},
    {"settings", kPlatformSettings},
    {"smbios", kSmbios},
};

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

int main(int argc, char **argv) {
  CLI::App App{"Writes the DXE dependency expression of AssetAreaDxe"};
  std::string Output;
  std::vector<std::string> Required;
  App.add_option("-o,--output", Output, "Dependency expression file to write")->required();
  App.add_option("services", Required, "Services the driver waits for, in order")
      ->required()
      ->check(CLI::IsMember({"device", "errorlog", "settings", "smbios"}));
  CLI11_PARSE(App, argc, argv);

  std::vector<uint8_t> Expression;
  for (size_t Index = 0; Index < Required.size(); ++Index) {
    Expression.push_back(kOpPush);
    AppendGuid(Expression, kServices.at(Required[Index]));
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
