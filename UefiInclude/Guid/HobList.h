// SPDX-License-Identifier: BSD-2-Clause-Patent
/* Configuration table entry holding the PI HOB list (PI specification,
 * volume 2, section 4.4 "HOB List"). */
#ifndef ASSET_AREA_GUID_HOB_LIST_H_
#define ASSET_AREA_GUID_HOB_LIST_H_

#include "Uefi/UefiBaseTypes.h"

EFI_EXTERN_C_BEGIN

#define EFI_HOB_LIST_GUID                                                                          \
  {                                                                                                \
    0x7739f24c, 0x93d7, 0x11d4, {                                                                  \
      0x9a, 0x3a, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d                                               \
    }                                                                                              \
  }

extern EFI_GUID gEfiHobListGuid;

EFI_EXTERN_C_END

#endif /* ASSET_AREA_GUID_HOB_LIST_H_ */
