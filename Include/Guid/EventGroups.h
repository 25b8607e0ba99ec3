// SPDX-License-Identifier: BSD-2-Clause-Patent
/* Event groups the asset area driver joins. A component requests the wipe of
 * the SER 0xCC slot by signalling an event it created in the wipe group
 * (CreateEventEx, then SignalEvent); the request is honoured until
 * ReadyToBoot (UEFI specification, section 7.1, EFI_EVENT_GROUP_READY_TO_BOOT). */
#ifndef ASSET_AREA_GUID_EVENT_GROUPS_H_
#define ASSET_AREA_GUID_EVENT_GROUPS_H_

#include "Uefi/UefiBaseTypes.h"

EFI_EXTERN_C_BEGIN

#define SER_WIPE_EVENT_GROUP_GUID                                                                  \
  {                                                                                                \
    0x7a300b1f, 0x8f4a, 0x451d, {                                                                  \
      0x98, 0x78, 0x59, 0x83, 0xec, 0x25, 0x5e, 0x83                                               \
    }                                                                                              \
  }

extern EFI_GUID gSerWipeEventGroupGuid;

EFI_EXTERN_C_END

#endif /* ASSET_AREA_GUID_EVENT_GROUPS_H_ */
