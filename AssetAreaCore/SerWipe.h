// Erasing the SER_TAG_WIPE slot on the device.
#pragma once

#include "Uefi/UefiBaseTypes.h"

// Zeroes the first 0xCC slot in mSerImage and on the device, then repairs the
// area checksum there. EFI_SUCCESS (also when there is no such slot);
// the LocateProtocol status when the device is gone; EFI_VOLUME_CORRUPTED
// for an inconsistent slot layout or a SER area that did not load whole and
// valid (its checksum could not be repaired from the image), nothing written;
// EFI_DEVICE_ERROR when a write fails.
EFI_STATUS WipeSerRecord();
