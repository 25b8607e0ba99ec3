// SPDX-License-Identifier: BSD-2-Clause-Patent
/* Every published header compiled as C11, strictly. The layout figures the
 * C compiler computes are handed to the C++ test, which compares them with
 * its own: both languages must see the same ABI. */
#include "AssetAreaLayout.h"
#include "AssetAreaServiceContract.h"
#include "Guid/ConImageHob.h"
#include "Guid/EventGroups.h"
#include "Guid/HobList.h"
#include "Protocol/AssetArea.h"
#include "Protocol/AssetDevice.h"
#include "Protocol/PlatformSettings.h"
#include "Protocol/PostErrorLog.h"
#include "Protocol/PostErrorLogHistory.h"
#include "Protocol/Smbios.h"
#include "Uefi/PiHob.h"
#include "Uefi/UefiBaseTypes.h"
#include "Uefi/UefiTables.h"

#include "HeaderLayout.h"

/* Makes one initialiser of a LAYOUT_FIGURE. The cast brings sizes, offsets, status codes and tags
   to the one type the C++ side compares. Value has to be a constant expression, since the array
   has static storage. */
#define FIGURE(Name, Value)                                                                        \
  { Name, (UINT64)(Value) }

/* The order is free, as the C++ test looks figures up by name. The size of EFI_MEMORY_TYPE is
   worth a row because the integer type behind an enum is the compiler's choice and might differ
   between the languages. */
static const LAYOUT_FIGURE Figures[] = {
    FIGURE("sizeof EFI_GUID", sizeof(EFI_GUID)),
    FIGURE("sizeof EFI_TABLE_HEADER", sizeof(EFI_TABLE_HEADER)),
    FIGURE("sizeof EFI_SYSTEM_TABLE", sizeof(EFI_SYSTEM_TABLE)),
    FIGURE("EFI_SYSTEM_TABLE.BootServices", offsetof(EFI_SYSTEM_TABLE, BootServices)),
    FIGURE("EFI_SYSTEM_TABLE.ConfigurationTable", offsetof(EFI_SYSTEM_TABLE, ConfigurationTable)),
    FIGURE("sizeof EFI_BOOT_SERVICES", sizeof(EFI_BOOT_SERVICES)),
    FIGURE("EFI_BOOT_SERVICES.LocateProtocol", offsetof(EFI_BOOT_SERVICES, LocateProtocol)),
    FIGURE("EFI_BOOT_SERVICES.CreateEventEx", offsetof(EFI_BOOT_SERVICES, CreateEventEx)),
    FIGURE("sizeof EFI_CONFIGURATION_TABLE", sizeof(EFI_CONFIGURATION_TABLE)),
    FIGURE("sizeof EFI_HOB_GUID_TYPE", sizeof(EFI_HOB_GUID_TYPE)),
    FIGURE("sizeof ASSET_AREA_PROTOCOL", sizeof(ASSET_AREA_PROTOCOL)),
    FIGURE("ASSET_DEVICE_PROTOCOL.WriteByte", offsetof(ASSET_DEVICE_PROTOCOL, WriteByte)),
    FIGURE("POST_ERROR_LOG_PROTOCOL.LogError", offsetof(POST_ERROR_LOG_PROTOCOL, LogError)),
    FIGURE("PLATFORM_SETTINGS_PROTOCOL.GetSetting",
           offsetof(PLATFORM_SETTINGS_PROTOCOL, GetSetting)),
    FIGURE("PLATFORM_SETTINGS_PROTOCOL.SetSetting",
           offsetof(PLATFORM_SETTINGS_PROTOCOL, SetSetting)),
    FIGURE("EFI_SMBIOS_PROTOCOL.MajorVersion", offsetof(EFI_SMBIOS_PROTOCOL, MajorVersion)),
    FIGURE("sizeof EFI_MEMORY_TYPE", sizeof(EFI_MEMORY_TYPE)),
    FIGURE("sizeof CHAR16", sizeof(CHAR16)),
    FIGURE("EFI_NOT_FOUND", EFI_NOT_FOUND),
    FIGURE("CON_TAG_SMBIOS_OEM", CON_TAG_SMBIOS_OEM),
};

/* The count follows from the array's own size, so a new row needs no change here. Count is written
   without a test and must not be null. */
const LAYOUT_FIGURE *LayoutFiguresInC(UINTN *Count) {
  *Count = sizeof(Figures) / sizeof(Figures[0]);
  /* The array has static storage: the pointer stays valid for the whole run, and the caller must
     not free it. */
  return Figures;
}
