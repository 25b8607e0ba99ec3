// SPDX-License-Identifier: BSD-2-Clause-Patent
// Record lookups in the area images, for the driver itself and, through the
// published ASSET_AREA_PROTOCOL, for other firmware components.
#pragma once

#include "AreaFormat.h"
#include "Protocol/AssetArea.h"

// Offset of the first SER slot whose tag is Tag. EFI_VOLUME_CORRUPTED when
// the slots do not fit the area; EFI_NOT_FOUND otherwise.
EFI_STATUS FindSerSlot(UINT8 Tag, UINTN *SlotOffset);

// Data and data size of the first tag-length record of Image with tag Tag.
EFI_STATUS FindTlvRecord(const AREA_IMAGE &Image, UINT8 Tag, const UINT8 **Data, UINTN *Size);

EFI_STATUS EFIAPI GetSerRecord(ASSET_AREA_PROTOCOL *This, UINT8 Tag, const UINT8 **Data,
                               UINTN *Size);
EFI_STATUS EFIAPI GetUsrRecord(ASSET_AREA_PROTOCOL *This, UINT8 Tag, const UINT8 **Data,
                               UINTN *Size);
EFI_STATUS EFIAPI GetConRecord(ASSET_AREA_PROTOCOL *This, UINT8 Tag, const UINT8 **Data,
                               UINTN *Size);
EFI_STATUS EFIAPI GetConValue(ASSET_AREA_PROTOCOL *This, UINT32 *Value);

// The instance installed under gAssetAreaProtocolGuid; it has no data.
extern const ASSET_AREA_PROTOCOL mAssetAreaProtocol;

// The driver's own instance, for its internal lookups.
inline ASSET_AREA_PROTOCOL *DriverAssetArea() {
  return const_cast<ASSET_AREA_PROTOCOL *>(&mAssetAreaProtocol);
}
