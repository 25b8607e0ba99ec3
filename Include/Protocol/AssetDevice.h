// SPDX-License-Identifier: BSD-2-Clause-Patent
/* ASSET_DEVICE_PROTOCOL: byte access to the EAIA, published by the platform
 * and consumed by the asset area driver. */
#ifndef ASSET_AREA_PROTOCOL_ASSET_DEVICE_H_
#define ASSET_AREA_PROTOCOL_ASSET_DEVICE_H_

#include "Uefi/UefiBaseTypes.h"

EFI_EXTERN_C_BEGIN

#define ASSET_DEVICE_PROTOCOL_GUID                                                                 \
  {                                                                                                \
    0x82b244dc, 0x8503, 0x454b, {                                                                  \
      0xa9, 0x6a, 0xd0, 0xd2, 0xe0, 0x0b, 0xf8, 0x6a                                               \
    }                                                                                              \
  }

typedef struct ASSET_DEVICE_PROTOCOL ASSET_DEVICE_PROTOCOL;

/* Reads the byte at Offset (0-255) of Area (AREA_SER, AREA_USR or AREA_CON) into *Value.
 * On success exactly that byte is stored; an error status means nothing was read. */
typedef EFI_STATUS(EFIAPI *ASSET_DEVICE_READ_BYTE)(ASSET_DEVICE_PROTOCOL *This, UINT32 Area,
                                                   UINTN Offset, UINT8 *Value);
/* Stores Value at Offset of Area for later boots. An error status means it may not have. */
typedef EFI_STATUS(EFIAPI *ASSET_DEVICE_WRITE_BYTE)(ASSET_DEVICE_PROTOCOL *This, UINT32 Area,
                                                    UINTN Offset, UINT8 Value);

struct ASSET_DEVICE_PROTOCOL {
  ASSET_DEVICE_READ_BYTE ReadByte;   /* position 0 */
  ASSET_DEVICE_WRITE_BYTE WriteByte; /* position 1 */
};

EFI_STATIC_ASSERT(offsetof(ASSET_DEVICE_PROTOCOL, WriteByte) == 8, "WriteByte at position 1");

extern EFI_GUID gAssetDeviceProtocolGuid;

EFI_EXTERN_C_END

#endif /* ASSET_AREA_PROTOCOL_ASSET_DEVICE_H_ */
