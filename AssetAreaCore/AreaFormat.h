// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's in-memory copies of the three EAIA areas and the rules of
// their byte format (header checksums, SER slot layout).
#pragma once

#include "AssetAreaLayout.h"
#include "Uefi/UefiBaseTypes.h"

using AREA_IMAGE = UINT8[AREA_IMAGE_SIZE];

// Zero at start; image byte n is area offset n. Owned by the driver for its
// whole life: lookups hand out pointers into them.
extern AREA_IMAGE mSerImage;
extern AREA_IMAGE mUsrImage;
extern AREA_IMAGE mConImage;

// Sum of Count bytes modulo 256.
UINT8 SumBytes(const UINT8 *Bytes, UINTN Count);

// SlotCount * SlotSize + 16 <= 256, computed without overflow.
inline bool SerSlotsFitArea(const AREA_IMAGE &Image) {
  const UINT32 Used =
      static_cast<UINT32>(Image[AREA_OFFSET_SLOT_COUNT]) * Image[AREA_OFFSET_SLOT_SIZE] +
      AREA_HEADER_SIZE;
  return Used <= AREA_IMAGE_SIZE;
}

// The layout the SER loader and the wipe accept: slots fit and SlotSize is not 0.
inline bool IsSerLayoutConsistent(const AREA_IMAGE &Image) {
  return Image[AREA_OFFSET_SLOT_SIZE] != 0 && SerSlotsFitArea(Image);
}

// One past the last byte of the slot starting at Start: slots never reach past offset 255.
inline UINTN SerSlotEnd(const AREA_IMAGE &Image, UINTN Start) {
  const UINTN End = Start + Image[AREA_OFFSET_SLOT_SIZE];
  return End < AREA_IMAGE_SIZE ? End : AREA_IMAGE_SIZE;
}

// Bytes of the image from Data to its end; 0 when Data is not inside Image.
inline UINTN BytesLeftInImage(const AREA_IMAGE &Image, const UINT8 *Data) {
  if (Data < Image || Data > Image + AREA_IMAGE_SIZE) {
    return 0;
  }
  return static_cast<UINTN>(Image + AREA_IMAGE_SIZE - Data);
}
