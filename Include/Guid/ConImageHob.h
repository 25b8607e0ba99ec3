// SPDX-License-Identifier: BSD-2-Clause-Patent
/* GUID extension HOB left by the earlier boot phase with a raw image of the
 * Configuration Information Area: its data (from byte 24 of the HOB) is the
 * CON area from offset 0, up to 256 bytes. When present, the driver takes CON
 * from it and does not read CON from the device. */
#ifndef ASSET_AREA_GUID_CON_IMAGE_HOB_H_
#define ASSET_AREA_GUID_CON_IMAGE_HOB_H_

#include "Uefi/UefiBaseTypes.h"

EFI_EXTERN_C_BEGIN

#define CON_IMAGE_HOB_GUID                                                                         \
  {                                                                                                \
    0x76c302d5, 0x37a9, 0x4074, {                                                                  \
      0x9d, 0x4c, 0xd4, 0x57, 0xf5, 0x98, 0x75, 0xc1                                               \
    }                                                                                              \
  }

extern EFI_GUID gConImageHobGuid;

EFI_EXTERN_C_END

#endif /* ASSET_AREA_GUID_CON_IMAGE_HOB_H_ */
