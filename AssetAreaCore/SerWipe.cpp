#include "SerWipe.h"

#include "AreaFormat.h"
#include "AreaLoader.h"
#include "BootContext.h"
#include "OutsideServices.h"
#include "RecordLookup.h"

EFI_STATUS WipeSerRecord() {
  EFI_STATUS Status = LocateService(gAssetDeviceProtocolGuid, &mAssetDevice);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (!IsSerLayoutConsistent(mSerImage) || !IsSerImageLoaded()) {
    return EFI_VOLUME_CORRUPTED;
  }
  UINTN Start = 0;
  if (EFI_ERROR(FindSerSlot(SER_TAG_WIPE, &Start))) {
    return EFI_SUCCESS;
  }
  const UINTN End = SerSlotEnd(mSerImage, Start);
  for (UINTN Offset = Start; Offset < End; ++Offset) {
    mSerImage[Offset] = 0;
  }
  for (UINTN Offset = Start; Offset < End; ++Offset) {
    if (EFI_ERROR(mAssetDevice->WriteByte(mAssetDevice, AREA_SER, Offset, 0))) {
      return EFI_DEVICE_ERROR;
    }
  }
  // The header bytes 0-7 are untouched, so only the area checksum changes.
  mSerImage[AREA_OFFSET_AREA_CHECKSUM] = static_cast<UINT8>(mSerImage[AREA_OFFSET_AREA_CHECKSUM] -
                                                            SumBytes(mSerImage, AREA_IMAGE_SIZE));
  if (EFI_ERROR(mAssetDevice->WriteByte(mAssetDevice, AREA_SER, AREA_OFFSET_AREA_CHECKSUM,
                                        mSerImage[AREA_OFFSET_AREA_CHECKSUM]))) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}
