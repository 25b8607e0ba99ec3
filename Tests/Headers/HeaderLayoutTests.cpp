// SPDX-License-Identifier: BSD-2-Clause-Patent
// The published headers as C++ sees them, against the same figures computed
// by the C11 compiler.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "AssetAreaLayout.h"
#include "HeaderLayout.h"
#include "Protocol/AssetArea.h"
#include "Protocol/AssetDevice.h"
#include "Protocol/PlatformSettings.h"
#include "Protocol/PostErrorLog.h"
#include "Protocol/Smbios.h"
#include "Uefi/PiHob.h"
#include "Uefi/UefiTables.h"

namespace {

// Computes sizes, offsets and constants from the headers in C++, then looks up each figure of the
// C array by name and compares the values. The name is the only link between the two lists, so a
// figure added to one needs the same spelling in the other. A difference would mean that C and C++
// code disagree about a structure they share.
TEST(PublishedHeaders, CAndCxxSeeTheSameLayout) {
  const std::map<std::string, UINT64> Cxx = {
      {"sizeof EFI_GUID", sizeof(EFI_GUID)},
      {"sizeof EFI_TABLE_HEADER", sizeof(EFI_TABLE_HEADER)},
      {"sizeof EFI_SYSTEM_TABLE", sizeof(EFI_SYSTEM_TABLE)},
      {"EFI_SYSTEM_TABLE.BootServices", offsetof(EFI_SYSTEM_TABLE, BootServices)},
      {"EFI_SYSTEM_TABLE.ConfigurationTable", offsetof(EFI_SYSTEM_TABLE, ConfigurationTable)},
      {"sizeof EFI_BOOT_SERVICES", sizeof(EFI_BOOT_SERVICES)},
      {"EFI_BOOT_SERVICES.LocateProtocol", offsetof(EFI_BOOT_SERVICES, LocateProtocol)},
      {"EFI_BOOT_SERVICES.CreateEventEx", offsetof(EFI_BOOT_SERVICES, CreateEventEx)},
      {"sizeof EFI_CONFIGURATION_TABLE", sizeof(EFI_CONFIGURATION_TABLE)},
      {"sizeof EFI_HOB_GUID_TYPE", sizeof(EFI_HOB_GUID_TYPE)},
      {"sizeof ASSET_AREA_PROTOCOL", sizeof(ASSET_AREA_PROTOCOL)},
      {"ASSET_DEVICE_PROTOCOL.WriteByte", offsetof(ASSET_DEVICE_PROTOCOL, WriteByte)},
      {"POST_ERROR_LOG_PROTOCOL.LogError", offsetof(POST_ERROR_LOG_PROTOCOL, LogError)},
      {"PLATFORM_SETTINGS_PROTOCOL.GetSetting", offsetof(PLATFORM_SETTINGS_PROTOCOL, GetSetting)},
      {"PLATFORM_SETTINGS_PROTOCOL.SetSetting", offsetof(PLATFORM_SETTINGS_PROTOCOL, SetSetting)},
      {"EFI_SMBIOS_PROTOCOL.MajorVersion", offsetof(EFI_SMBIOS_PROTOCOL, MajorVersion)},
      {"sizeof EFI_MEMORY_TYPE", sizeof(EFI_MEMORY_TYPE)},
      {"sizeof CHAR16", sizeof(CHAR16)},
      {"EFI_NOT_FOUND", EFI_NOT_FOUND},
      {"CON_TAG_SMBIOS_OEM", CON_TAG_SMBIOS_OEM},
  };
  UINTN Count = 0;
  const LAYOUT_FIGURE *C = LayoutFiguresInC(&Count);
  // The loop walks only the C list, so without this check a figure known only to C++ would go
  // uncompared.
  ASSERT_EQ(Count, Cxx.size());
  for (UINTN I = 0; I < Count; ++I) {
    auto It = Cxx.find(C[I].Name);
    // Has to stop the test, because the next line dereferences It. A wrong value doesn't stop it,
    // so one run shows every figure that differs.
    ASSERT_NE(It, Cxx.end()) << C[I].Name;
    EXPECT_EQ(C[I].Value, It->second) << C[I].Name;
  }
}

} // namespace
