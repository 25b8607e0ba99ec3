// SPDX-License-Identifier: BSD-2-Clause-Patent
/* EFI_LOADED_IMAGE_PROTOCOL (UEFI specification 2.x, section 9.1):
 * installed by the firmware on every image handle that LoadImage returns.
 * Compiles as C11 and as C++. */
#ifndef ASSET_AREA_UEFI_LOADED_IMAGE_H_
#define ASSET_AREA_UEFI_LOADED_IMAGE_H_

#include "Uefi/UefiTables.h"

/* Describes the record the firmware keeps about a loaded image: who loaded it, from which device,
   with what options, and where it sits in memory. The firmware owns this layout, so field order
   and widths must not change; the asserts below stop the build if a checked offset moves. */
EFI_EXTERN_C_BEGIN

#define EFI_LOADED_IMAGE_PROTOCOL_GUID                                                             \
  {                                                                                                \
    0x5b1b31a1, 0x9562, 0x11d2, {                                                                  \
      0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b                                               \
    }                                                                                              \
  }

#define EFI_LOADED_IMAGE_PROTOCOL_REVISION 0x1000U

typedef EFI_STATUS(EFIAPI *EFI_IMAGE_UNLOAD)(EFI_HANDLE ImageHandle);

typedef struct EFI_LOADED_IMAGE_PROTOCOL {
  /* Four bytes of padding follow, because the next handle needs 8-byte alignment. */
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  VOID *FilePath; /* EFI_DEVICE_PATH_PROTOCOL, opaque here */
  VOID *Reserved;
  /* Counts bytes, not characters, in LoadOptions. */
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  VOID *ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType; /* EfiBootServicesCode for a boot-service driver */
  EFI_MEMORY_TYPE ImageDataType;
  /* NULL unless the image supports unloading; the image itself stores its handler here. */
  EFI_IMAGE_UNLOAD Unload;
} EFI_LOADED_IMAGE_PROTOCOL;

EFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ParentHandle) == 8, "ParentHandle at 8");
/* Five 8-byte fields follow offset 8, giving 8 + 5 * 8 = 48. */
EFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 48,
                  "LoadOptionsSize at 48");
EFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 64, "ImageBase at 64");
EFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 72, "ImageSize at 72");
EFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageCodeType) == 80, "ImageCodeType at 80");
/* Two 4-byte enums fill 80 to 87, so the pointer needs no padding. */
EFI_STATIC_ASSERT(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 88, "Unload at 88");
EFI_STATIC_ASSERT(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 96, "EFI_LOADED_IMAGE_PROTOCOL is 96 bytes");

EFI_EXTERN_C_END

#endif /* ASSET_AREA_UEFI_LOADED_IMAGE_H_ */
