// SPDX-License-Identifier: BSD-2-Clause-Patent
/* EFI_RESET_NOTIFICATION_PROTOCOL (UEFI specification 2.7 and later, with
 * ResetSystem in the runtime services chapter): functions registered here are called
 * by ResetSystem before the platform resets, at the caller's task priority
 * level. For our own firmware-side code only; never installed. */
#ifndef ASSET_AREA_PROTOCOL_RESET_NOTIFICATION_H_
#define ASSET_AREA_PROTOCOL_RESET_NOTIFICATION_H_

#include "Uefi/UefiTables.h"

EFI_EXTERN_C_BEGIN

#define EFI_RESET_NOTIFICATION_PROTOCOL_GUID                                                       \
  {                                                                                                \
    0x9da34ae0, 0xeaf9, 0x4bbf, {                                                                  \
      0x8e, 0xc3, 0xfd, 0x60, 0x22, 0x6c, 0x44, 0xbe                                               \
    }                                                                                              \
  }

typedef struct EFI_RESET_NOTIFICATION_PROTOCOL EFI_RESET_NOTIFICATION_PROTOCOL;

/* EFI_SUCCESS, EFI_INVALID_PARAMETER (NULL function), EFI_ALREADY_STARTED (registered
 * already), EFI_OUT_OF_RESOURCES. */
typedef EFI_STATUS(EFIAPI *EFI_REGISTER_RESET_NOTIFY)(EFI_RESET_NOTIFICATION_PROTOCOL *This,
                                                      EFI_RESET_SYSTEM ResetFunction);
/* EFI_SUCCESS, EFI_INVALID_PARAMETER (not registered). */
typedef EFI_STATUS(EFIAPI *EFI_UNREGISTER_RESET_NOTIFY)(EFI_RESET_NOTIFICATION_PROTOCOL *This,
                                                        EFI_RESET_SYSTEM ResetFunction);

struct EFI_RESET_NOTIFICATION_PROTOCOL {
  EFI_REGISTER_RESET_NOTIFY RegisterResetNotify;
  EFI_UNREGISTER_RESET_NOTIFY UnregisterResetNotify;
};

EFI_STATIC_ASSERT(sizeof(EFI_RESET_NOTIFICATION_PROTOCOL) == 16,
                  "EFI_RESET_NOTIFICATION_PROTOCOL is two entry points");

EFI_EXTERN_C_END

#endif /* ASSET_AREA_PROTOCOL_RESET_NOTIFICATION_H_ */
