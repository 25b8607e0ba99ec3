// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "SerWipe.h"

#include "AreaFormat.h"
#include "AreaLoader.h"
#include "BootContext.h"
#include "DebugReport.h"
#include "OutsideServices.h"
#include "RecordLookup.h"

EFI_STATUS WipeSerRecord() {
  EFI_STATUS Status = LocateService(gAssetDeviceProtocolGuid, &mAssetDevice);
  if (EFI_ERROR(Status)) {
    DEBUG_REPORT("wipe: no asset device service: ", DEBUG_STATUS(Status), ", nothing written");
    return Status;
  }
  const SER_IMAGE_STATE State = SerImageState();
  if (!IsSerLayoutConsistent(mSerImage) || State == SER_IMAGE_STATE::NotReadWhole) {
    DEBUG_REPORT("wipe: SER was not read whole at start-up, nothing written");
    return EFI_VOLUME_CORRUPTED;
  }
  UINTN Start = 0;
  if (EFI_ERROR(FindSerSlot(SER_TAG_WIPE, &Start))) {
    DEBUG_REPORT("wipe: no 0xCC slot, nothing written");
    return EFI_SUCCESS;
  }
  const UINTN End = SerSlotEnd(mSerImage, Start);
  // The data bytes first, the tag last: until the tag is zero the slot stays
  // findable, so after a power cut or a failed write the next signal (this
  // boot or a later one) erases whatever is left of it.
  UINT8 ErasedSum = 0;
  for (UINTN Step = 1; Step <= End - Start; ++Step) {
    const UINTN Offset = Step < End - Start ? Start + Step : Start;
    if (EFI_ERROR(mAssetDevice->WriteByte(mAssetDevice, AREA_SER, Offset, 0))) {
      // This byte and the ones not yet written keep their values, in the
      // image as on the device; the checksum is not touched.
      DEBUG_REPORT("wipe: the write of SER offset ", DEBUG_DEC(Offset),
                   " failed, the slot is erased in part");
      return EFI_DEVICE_ERROR;
    }
    ErasedSum = static_cast<UINT8>(ErasedSum + mSerImage[Offset]);
    mSerImage[Offset] = 0;
  }
  // The header bytes 0-7 are untouched, so only the area checksum changes.
  // For a validated area both rules give the same value; after an earlier
  // failed wipe of this boot the first one also repairs what it left.
  const UINT8 Old = mSerImage[AREA_OFFSET_AREA_CHECKSUM];
  const UINT8 Checksum = State == SER_IMAGE_STATE::Validated
                             ? static_cast<UINT8>(Old - SumBytes(mSerImage, AREA_IMAGE_SIZE))
                             : static_cast<UINT8>(Old + ErasedSum);
  if (EFI_ERROR(
          mAssetDevice->WriteByte(mAssetDevice, AREA_SER, AREA_OFFSET_AREA_CHECKSUM, Checksum))) {
    DEBUG_REPORT("wipe: slot at ", DEBUG_DEC(Start),
                 " erased, the write of the area checksum failed");
    return EFI_DEVICE_ERROR;
  }
  DEBUG_REPORT("wipe: slot at ", DEBUG_DEC(Start), " erased (", DEBUG_DEC(End - Start),
               " bytes), area checksum ", DEBUG_HEX(Checksum, 2), " written");
  mSerImage[AREA_OFFSET_AREA_CHECKSUM] = Checksum;
  return EFI_SUCCESS;
}
