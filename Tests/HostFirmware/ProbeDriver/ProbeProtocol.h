// SPDX-License-Identifier: BSD-2-Clause-Patent
/* The probe driver's published interface: lets a loader test look inside a
 * loaded probe image after its entry has run. */
#ifndef HOST_FIRMWARE_PROBE_PROTOCOL_H_
#define HOST_FIRMWARE_PROBE_PROTOCOL_H_

#include "Uefi/UefiBaseTypes.h"

EFI_EXTERN_C_BEGIN

#define PROBE_PROTOCOL_GUID                                                                        \
  {                                                                                                \
    0x261f5f58, 0xbf44, 0x42de, {                                                                  \
      0xa1, 0xaf, 0x90, 0xb6, 0x3d, 0x44, 0x00, 0xf1                                               \
    }                                                                                              \
  }

/* Signalling this group makes the probe write its notify count to USR offset 2. */
#define PROBE_EVENT_GROUP_GUID                                                                     \
  {                                                                                                \
    0x126204c6, 0x4e43, 0x4b44, {                                                                  \
      0xa1, 0x0a, 0x26, 0x27, 0x98, 0x49, 0x0c, 0x2e                                               \
    }                                                                                              \
  }

/* USR offsets the probe writes through the asset device. */
#define PROBE_OFFSET_ENTRY_COUNT 0U  /* entries run in this image, counted in module data */
#define PROBE_OFFSET_RELOCATED 1U    /* a byte read through a pointer table: 0x33 */
#define PROBE_OFFSET_NOTIFY_COUNT 2U /* notifications run in this image */
#define PROBE_RELOCATED_VALUE 0x33U
#define PROBE_POOL_SIZE 40U

typedef struct PROBE_PROTOCOL {
  UINT32(EFIAPI *GetEntryCount)(VOID);
  UINT32(EFIAPI *GetNotifyCount)(VOID);
  const CHAR8 *Name; /* "probe": a pointer the loader has to relocate */
} PROBE_PROTOCOL;

EFI_EXTERN_C_END

#endif /* HOST_FIRMWARE_PROBE_PROTOCOL_H_ */
