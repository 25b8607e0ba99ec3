// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "AreaLoader.h"

#include "AreaFormat.h"
#include "BootContext.h"
#include "DebugReport.h"
#include "DriverSupport.h"
#include "Guid/ConImageHob.h"
#include "Guid/HobList.h"
#include "OutsideServices.h"
#include "Uefi/PiHob.h"

namespace {

constinit SER_IMAGE_STATE mSerImageState = SER_IMAGE_STATE::NotReadWhole;

// Reads offsets First..End-1 in ascending order. A byte is stored only when
// its read succeeds, so after a failure the image holds what was read so far.
EFI_STATUS ReadArea(UINT32 Area, AREA_IMAGE &Image, UINTN First, UINTN End) {
  for (UINTN Offset = First; Offset < End; ++Offset) {
    UINT8 Value = 0;
    if (EFI_ERROR(mAssetDevice->ReadByte(mAssetDevice, Area, Offset, &Value))) {
      DEBUG_REPORT(DEBUG_AREA(Area), ": the read of offset ", DEBUG_DEC(Offset), " failed");
      return EFI_DEVICE_ERROR;
    }
    Image[Offset] = Value;
  }
  return EFI_SUCCESS;
}

EFI_STATUS WriteArea(UINT32 Area, UINTN Offset, UINT8 Value) {
  return EFI_ERROR(mAssetDevice->WriteByte(mAssetDevice, Area, Offset, Value)) ? EFI_DEVICE_ERROR
                                                                               : EFI_SUCCESS;
}

// The header load common to all three areas.
EFI_STATUS LoadAreaHeader(UINT32 Area, AREA_IMAGE &Image, UINT32 Signature) {
  ZeroBytes(Image, sizeof(Image));
  EFI_STATUS Status = ReadArea(Area, Image, 0, AREA_HEADER_SIZE);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINT32 Found = ReadUint32(Image);
  if (Found != Signature) {
    DEBUG_REPORT(DEBUG_AREA(Area), ": signature ", DEBUG_HEX(Found, 8), " is not ",
                 DEBUG_HEX(Signature, 8));
    return EFI_NOT_FOUND;
  }
  if (SumBytes(Image, AREA_HEADER_CHECKSUM_SPAN) != 0) {
    DEBUG_REPORT(DEBUG_AREA(Area), ": header bytes 0-7 sum to ",
                 DEBUG_HEX(SumBytes(Image, AREA_HEADER_CHECKSUM_SPAN), 2),
                 ", not 0 (header checksum)");
    return EFI_VOLUME_CORRUPTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS CheckAreaSum(const AREA_IMAGE &Image) {
  return SumBytes(Image, AREA_IMAGE_SIZE) == 0 ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;
}

// Gives an empty CON image its UUID record and writes the changed bytes back.
EFI_STATUS InitialiseEmptyConArea(UINTN Length) {
  AREA_IMAGE &Image = mConImage;
  Image[AREA_OFFSET_HEADER_CHECKSUM] = 0;
  Image[AREA_OFFSET_AREA_CHECKSUM] = 0;
  Image[AREA_HEADER_SIZE] = CON_TAG_UUID;
  Image[AREA_HEADER_SIZE + 1] = CON_UUID_RECORD_LENGTH;
  Image[AREA_OFFSET_HEADER_CHECKSUM] =
      static_cast<UINT8>(0x100 - SumBytes(Image, AREA_HEADER_CHECKSUM_SPAN));
  Image[AREA_OFFSET_AREA_CHECKSUM] = static_cast<UINT8>(0x100 - SumBytes(Image, Length));
  // The record's tag last: while byte 16 is still 0, a boot after a power
  // cut here initialises again whenever the header validates. Length and
  // the header checksum must change together; no order closes that window.
  constexpr UINTN kWrittenOffsets[] = {AREA_HEADER_SIZE + 1, AREA_OFFSET_AREA_CHECKSUM,
                                       AREA_OFFSET_LENGTH, AREA_OFFSET_HEADER_CHECKSUM,
                                       AREA_HEADER_SIZE};
  for (UINTN Offset : kWrittenOffsets) {
    EFI_STATUS Status = WriteArea(AREA_CON, Offset, Image[Offset]);
    if (EFI_ERROR(Status)) {
      DEBUG_REPORT("CON: empty area, the write of its UUID record failed at offset ",
                   DEBUG_DEC(Offset));
      return Status;
    }
  }
  DEBUG_REPORT("CON: empty area, blank UUID record written back");
  return EFI_SUCCESS;
}

VOID *FindHobList() {
  const EFI_CONFIGURATION_TABLE *Table = mSystemTable->ConfigurationTable;
  if (Table == nullptr) {
    return nullptr;
  }
  for (UINTN I = 0; I < mSystemTable->NumberOfTableEntries; ++I) {
    if (GuidEquals(Table[I].VendorGuid, gEfiHobListGuid)) {
      // A null VendorTable comes back as null: no HOB list.
      return Table[I].VendorTable;
    }
  }
  return nullptr;
}

} // namespace

EFI_STATUS LoadSerArea() {
  mSerImageState = SER_IMAGE_STATE::NotReadWhole;
  EFI_STATUS Status = LoadAreaHeader(AREA_SER, mSerImage, AREA_SER_SIGNATURE_VALUE);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!IsSerLayoutConsistent(mSerImage)) {
    DEBUG_REPORT("SER: inconsistent slot layout: SlotSize ",
                 DEBUG_DEC(mSerImage[AREA_OFFSET_SLOT_SIZE]), ", SlotCount ",
                 DEBUG_DEC(mSerImage[AREA_OFFSET_SLOT_COUNT]));
    return EFI_VOLUME_CORRUPTED;
  }
  // Slot after slot; together they cover every byte from 16 to 255 once.
  for (UINTN Start = AREA_HEADER_SIZE; Start < AREA_IMAGE_SIZE;
       Start += mSerImage[AREA_OFFSET_SLOT_SIZE]) {
    Status = ReadArea(AREA_SER, mSerImage, Start, SerSlotEnd(mSerImage, Start));
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  Status = CheckAreaSum(mSerImage);
  if (EFI_ERROR(Status)) {
    DEBUG_REPORT("SER: its 256 bytes sum to ", DEBUG_HEX(SumBytes(mSerImage, AREA_IMAGE_SIZE), 2),
                 ", not 0 (area checksum)");
  }
  mSerImageState =
      EFI_ERROR(Status) ? SER_IMAGE_STATE::ReadWholeInvalid : SER_IMAGE_STATE::Validated;
  return Status;
}

EFI_STATUS LoadUsrArea() {
  EFI_STATUS Status = LoadAreaHeader(AREA_USR, mUsrImage, AREA_USR_SIGNATURE_VALUE);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINTN Length = mUsrImage[AREA_OFFSET_LENGTH];
  if (Length > AREA_HEADER_SIZE) {
    Status = ReadArea(AREA_USR, mUsrImage, AREA_HEADER_SIZE, Length);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  Status = CheckAreaSum(mUsrImage);
  if (EFI_ERROR(Status)) {
    DEBUG_REPORT("USR: its 256 bytes sum to ", DEBUG_HEX(SumBytes(mUsrImage, AREA_IMAGE_SIZE), 2),
                 ", not 0 (area checksum)");
  }
  return Status;
}

EFI_STATUS LoadConArea() {
  EFI_STATUS Status = LoadAreaHeader(AREA_CON, mConImage, AREA_CON_SIGNATURE_VALUE);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Length = mConImage[AREA_OFFSET_LENGTH];
  if (Length < AREA_HEADER_SIZE) {
    // Shorter than its own header: the body was never read, so there is
    // nothing to initialise and nothing may be written.
    DEBUG_REPORT("CON: Length ", DEBUG_DEC(Length), " is shorter than the 16-byte header");
    return EFI_VOLUME_CORRUPTED;
  }
  if (Length == AREA_HEADER_SIZE) {
    Length = CON_EMPTY_AREA_LENGTH;
    mConImage[AREA_OFFSET_LENGTH] = static_cast<UINT8>(Length);
  }
  Status = ReadArea(AREA_CON, mConImage, AREA_HEADER_SIZE, Length);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Both bytes of the new record header must have been read from the device.
  if (mConImage[AREA_HEADER_SIZE] == 0 && Length >= AREA_HEADER_SIZE + TLV_RECORD_HEADER_SIZE) {
    Status = InitialiseEmptyConArea(Length);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  Status = CheckAreaSum(mConImage);
  if (EFI_ERROR(Status)) {
    DEBUG_REPORT("CON: its 256 bytes sum to ", DEBUG_HEX(SumBytes(mConImage, AREA_IMAGE_SIZE), 2),
                 ", not 0 (area checksum)");
  }
  return Status;
}

bool ImportConImage() {
  const UINT8 *Hob = static_cast<const UINT8 *>(FindHobList());
  if (Hob == nullptr) {
    DEBUG_REPORT("HOB import: no HOB list, CON from the device");
    return false;
  }
  for (;;) {
    const UINT16 HobType = ReadUint16(Hob + offsetof(EFI_HOB_GENERIC_HEADER, HobType));
    const UINT16 HobLength = ReadUint16(Hob + offsetof(EFI_HOB_GENERIC_HEADER, HobLength));
    if (HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      DEBUG_REPORT("HOB import: no CON image HOB, CON from the device");
      return false;
    }
    // A HobLength of 0 would keep the walk on this HOB for ever, and one of
    // 1 to 7 would step into the middle of its own header: a list with such
    // a HOB is malformed from there on, so treat it as ending there.
    if (HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      DEBUG_REPORT("HOB import: the HOB list stops at a HOB of length ", DEBUG_DEC(HobLength),
                   ", CON from the device");
      return false;
    }
    // A GUID HOB too short to hold its name has no name to compare.
    if (HobType == EFI_HOB_TYPE_GUID_EXTENSION && HobLength >= sizeof(EFI_HOB_GUID_TYPE)) {
      EFI_GUID Name;
      CopyBytes(&Name, Hob + offsetof(EFI_HOB_GUID_TYPE, Name), sizeof(Name));
      if (GuidEquals(Name, gConImageHobGuid)) {
        const UINTN DataSize = static_cast<UINT16>(HobLength - sizeof(EFI_HOB_GUID_TYPE));
        if (DataSize >= 1 && DataSize <= AREA_IMAGE_SIZE) {
          DEBUG_REPORT("HOB import: CON image HOB of ", DEBUG_DEC(DataSize),
                       " bytes taken as the CON image");
          CopyBytes(mConImage, Hob + sizeof(EFI_HOB_GUID_TYPE), DataSize);
        } else {
          DEBUG_REPORT("HOB import: CON image HOB of ", DEBUG_DEC(DataSize),
                       " bytes, none taken (1 to 256 expected)");
        }
        return true;
      }
    }
    Hob += HobLength;
  }
}

SER_IMAGE_STATE SerImageState() {
  return mSerImageState;
}
