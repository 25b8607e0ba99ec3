// SPDX-License-Identifier: BSD-2-Clause-Patent
// Erasing the SER_TAG_WIPE slot on the device.
#pragma once

#include "Uefi/UefiBaseTypes.h"

// Zeroes the first 0xCC slot on the device, byte by byte (its data bytes in
// ascending order, the tag last), then writes the area checksum. mSerImage
// follows the device: a byte becomes 0 in the image only once its write
// succeeded, so after a failed write the image still shows what the device
// holds, the slot is still found, and a later signal computes from that.
//
// The checksum written depends on how the SER area loaded (SerImageState):
// validated, it makes the area sum to 0; read whole but invalid, it keeps the
// area's byte sum what it was before the wipe, so a corrupt area is never
// made to look valid. An area not read whole gets no write at all.
//
// EFI_SUCCESS (also when there is no such slot); the LocateProtocol status
// when the device is gone; EFI_VOLUME_CORRUPTED for an inconsistent slot
// layout or a SER area not read whole, nothing written; EFI_DEVICE_ERROR
// when a write fails.
EFI_STATUS WipeSerRecord();
