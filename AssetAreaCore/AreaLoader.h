// SPDX-License-Identifier: BSD-2-Clause-Patent
// Fills the three area images once per boot: SER and USR from the device,
// CON from the earlier phase's HOB or from the device. Nothing here reports.
#pragma once

#include "Uefi/UefiBaseTypes.h"

// EFI_SUCCESS; EFI_DEVICE_ERROR (a read failed); EFI_NOT_FOUND (signature);
// EFI_VOLUME_CORRUPTED (header sum, slot layout or area sum).
EFI_STATUS LoadSerArea();
// As LoadSerArea, without a slot layout.
EFI_STATUS LoadUsrArea();
// As LoadUsrArea; an empty area (Length 16) gets a UUID record that is
// written back to the device (a failed write is EFI_DEVICE_ERROR). A Length
// below 16 cannot hold the header: EFI_VOLUME_CORRUPTED, nothing written.
EFI_STATUS LoadConArea();
// True when the HOB list carries a CON image HOB; its data (up to 256 bytes)
// then becomes mConImage as it stands, without validation.
bool ImportConImage();

// How far LoadSerArea got, which decides what the wipe may write.
enum class SER_IMAGE_STATE : UINT8 {
  // A device error, a bad header or slot layout stopped the load: the image
  // is not the device's area and nothing may be written from it.
  NotReadWhole,
  // Every byte was read, but the area checksum does not hold.
  ReadWholeInvalid,
  // Every byte was read and the area validated.
  Validated,
};
SER_IMAGE_STATE SerImageState();
