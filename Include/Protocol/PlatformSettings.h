// SPDX-License-Identifier: BSD-2-Clause-Patent
/* PLATFORM_SETTINGS_PROTOCOL: numbered platform settings, consumed by the
 * asset area driver. Only positions 6 and 20 are used; the others belong to
 * the platform and are opaque here. */
#ifndef ASSET_AREA_PROTOCOL_PLATFORM_SETTINGS_H_
#define ASSET_AREA_PROTOCOL_PLATFORM_SETTINGS_H_

#include "Uefi/UefiBaseTypes.h"

EFI_EXTERN_C_BEGIN

#define PLATFORM_SETTINGS_PROTOCOL_GUID                                                            \
  {                                                                                                \
    0x11b34006, 0xd85b, 0x4d0a, {                                                                  \
      0xa2, 0x90, 0xd5, 0xa5, 0x71, 0x31, 0x0e, 0xf7                                               \
    }                                                                                              \
  }

/* Setting ids used by the asset area driver. */
#define SETTING_SKIP_IDENTITY_CHECKS 0x16DU /* read: nonzero skips the identity checks */
#define SETTING_SERIAL_VALID 0x227U         /* written: 1 when the serial record is valid */

/* Returns the 8-bit value of setting Id; nonzero counts as true. */
typedef UINT8(EFIAPI *PLATFORM_SETTINGS_GET_SETTING)(UINT32 Id);
/* Stores Value in setting Id. The result carries no meaning for the caller. */
typedef EFI_STATUS(EFIAPI *PLATFORM_SETTINGS_SET_SETTING)(UINT32 Id, UINT8 Value);

typedef VOID(EFIAPI *PLATFORM_SETTINGS_OPAQUE)(VOID);

typedef struct PLATFORM_SETTINGS_PROTOCOL {
  PLATFORM_SETTINGS_OPAQUE Reserved0[6];    /* positions 0-5 */
  PLATFORM_SETTINGS_GET_SETTING GetSetting; /* position 6 */
  PLATFORM_SETTINGS_OPAQUE Reserved7[13];   /* positions 7-19 */
  PLATFORM_SETTINGS_SET_SETTING SetSetting; /* position 20 */
} PLATFORM_SETTINGS_PROTOCOL;

EFI_STATIC_ASSERT(offsetof(PLATFORM_SETTINGS_PROTOCOL, GetSetting) == 6 * 8,
                  "GetSetting at position 6");
EFI_STATIC_ASSERT(offsetof(PLATFORM_SETTINGS_PROTOCOL, SetSetting) == 20 * 8,
                  "SetSetting at position 20");

extern EFI_GUID gPlatformSettingsProtocolGuid;

EFI_EXTERN_C_END

#endif /* ASSET_AREA_PROTOCOL_PLATFORM_SETTINGS_H_ */
