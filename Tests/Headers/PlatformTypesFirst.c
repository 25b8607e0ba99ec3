// SPDX-License-Identifier: BSD-2-Clause-Patent
/* A consumer inside a firmware build: the platform's base header first, then
 * every published header. They must take the platform's types and add none
 * of their own; the test compiles this as C11 and as C++. */
#include "PlatformBaseTypes.h"

#include "AssetAreaLayout.h"
#include "Guid/ConImageHob.h"
#include "Guid/EventGroups.h"
#include "Protocol/AssetArea.h"
#include "Protocol/AssetDevice.h"
#include "Protocol/PlatformSettings.h"
#include "Protocol/PostErrorLog.h"
#include "Uefi/UefiBaseTypes.h"

#if !ASSET_AREA_PLATFORM_UEFI_TYPES
#error "the published headers did not see the platform's base types"
#endif

/* The platform's own types are the ones the protocols are built from. */
static EFI_STATUS EFIAPI LookUp(ASSET_AREA_PROTOCOL *This, UINT8 Tag, const UINT8 **Data,
                                UINTN *Size) {
  (void)This;
  (void)Tag;
  (void)Data;
  (void)Size;
  return EFI_NOT_FOUND;
}

EFI_STATUS FindSmbiosPayload(const UINT8 **Data, UINTN *Size);
EFI_STATUS FindSmbiosPayload(const UINT8 **Data, UINTN *Size) {
  const GUID ProtocolGuid = ASSET_AREA_PROTOCOL_GUID;
  ASSET_AREA_PROTOCOL Protocol = {LookUp, LookUp, LookUp, 0};
  (void)ProtocolGuid;
  return Protocol.GetConRecord(&Protocol, CON_TAG_SMBIOS_OEM, Data, Size);
}
