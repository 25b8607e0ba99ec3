// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "RecordLookup.h"

#include "DriverSupport.h"

constinit const ASSET_AREA_PROTOCOL mAssetAreaProtocol = {GetSerRecord, GetUsrRecord, GetConRecord,
                                                          GetConValue};

EFI_STATUS FindSerSlot(UINT8 Tag, UINTN *SlotOffset) {
  if (!SerSlotsFitArea(mSerImage)) {
    return EFI_VOLUME_CORRUPTED;
  }
  const UINTN SlotSize = mSerImage[AREA_OFFSET_SLOT_SIZE];
  // Every slot start below 256 counts, not only SlotCount slots; the slot at
  // 16 is compared before SlotSize is looked at.
  for (UINTN Offset = AREA_HEADER_SIZE; Offset < AREA_IMAGE_SIZE; Offset += SlotSize) {
    if (mSerImage[Offset] == Tag) {
      *SlotOffset = Offset;
      return EFI_SUCCESS;
    }
    if (SlotSize == 0) {
      break;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS FindTlvRecord(const AREA_IMAGE &Image, UINT8 Tag, const UINT8 **Data, UINTN *Size) {
  const UINTN Length = Image[AREA_OFFSET_LENGTH];
  // Offset stays below Length (at most 255) after the first record, so the
  // length byte at Offset + 1 is always inside the image.
  UINTN Offset = AREA_HEADER_SIZE;
  for (;;) {
    const UINTN RecordLength = Image[Offset + 1];
    if (Image[Offset] == Tag) {
      if (RecordLength < TLV_RECORD_HEADER_SIZE || Offset + RecordLength > AREA_IMAGE_SIZE) {
        return EFI_VOLUME_CORRUPTED;
      }
      *Data = &Image[Offset + TLV_RECORD_HEADER_SIZE];
      *Size = RecordLength - TLV_RECORD_HEADER_SIZE;
      return EFI_SUCCESS;
    }
    if (RecordLength == 0) {
      return EFI_NOT_FOUND;
    }
    Offset += RecordLength;
    if (Offset >= Length) {
      return EFI_NOT_FOUND;
    }
  }
}

EFI_STATUS EFIAPI GetSerRecord(ASSET_AREA_PROTOCOL *This, UINT8 Tag, const UINT8 **Data,
                               UINTN *Size) {
  (VOID) This;
  // Other components call these: a null output is refused before any lookup,
  // never written through.
  if (Data == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Offset = 0;
  EFI_STATUS Status = FindSerSlot(Tag, &Offset);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Data = &mSerImage[Offset + 1];
  // A slot cut off at offset 255 is handed out with the size it has in the image.
  *Size = SerSlotEnd(mSerImage, Offset) - Offset;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetUsrRecord(ASSET_AREA_PROTOCOL *This, UINT8 Tag, const UINT8 **Data,
                               UINTN *Size) {
  (VOID) This;
  if (Data == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return FindTlvRecord(mUsrImage, Tag, Data, Size);
}

EFI_STATUS EFIAPI GetConRecord(ASSET_AREA_PROTOCOL *This, UINT8 Tag, const UINT8 **Data,
                               UINTN *Size) {
  (VOID) This;
  if (Data == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return FindTlvRecord(mConImage, Tag, Data, Size);
}

EFI_STATUS EFIAPI GetConValue(ASSET_AREA_PROTOCOL *This, UINT32 *Value) {
  if (Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 *Data = nullptr;
  UINTN Size = 0;
  UINT32 Result = 0;
  if (!EFI_ERROR(GetConRecord(This, CON_TAG_VALUE, &Data, &Size))) {
    if (Size == 1) {
      Result = Data[0];
    } else if (Size == 2) {
      Result = ReadUint16(Data);
    } else if (Size == 4) {
      Result = ReadUint32(Data);
    }
  }
  *Value = Result;
  return EFI_SUCCESS;
}
