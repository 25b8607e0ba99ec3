// SPDX-License-Identifier: BSD-2-Clause-Patent
/* The ReadyToBoot event group (UEFI specification 2.x, section 7.1,
 * CreateEventEx): signalled just before the boot manager starts a boot option.
 * Uefi/UefiTables.h includes it. */
#ifndef ASSET_AREA_GUID_READY_TO_BOOT_H_
#define ASSET_AREA_GUID_READY_TO_BOOT_H_

#include "Uefi/UefiBaseTypes.h"

EFI_EXTERN_C_BEGIN

#define EFI_EVENT_GROUP_READY_TO_BOOT                                                              \
  {                                                                                                \
    0x7ce88fb3, 0x4bd7, 0x4679, {                                                                  \
      0x87, 0xa8, 0xa8, 0xd8, 0xde, 0xe5, 0x0d, 0x2b                                               \
    }                                                                                              \
  }

extern EFI_GUID gEfiEventReadyToBootGuid;

EFI_EXTERN_C_END

#endif /* ASSET_AREA_GUID_READY_TO_BOOT_H_ */
