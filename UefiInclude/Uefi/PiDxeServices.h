// SPDX-License-Identifier: BSD-2-Clause-Patent
/* The DXE services table of the PI specification, volume 2 ("Driver
 * Execution Environment Core Interface"), section 9.2, found in the system
 * table's configuration table. Only the dispatcher services are typed; the
 * memory and I/O space services are opaque slots. Compiles as C11 and as C++. */
#ifndef ASSET_AREA_PI_DXE_SERVICES_H_
#define ASSET_AREA_PI_DXE_SERVICES_H_

#include "Uefi/UefiTables.h"

EFI_EXTERN_C_BEGIN

#define DXE_SERVICES_TABLE_GUID                                                                    \
  {                                                                                                \
    0x05ad34ba, 0x6f02, 0x4214, {                                                                  \
      0x95, 0x2e, 0x4d, 0xa0, 0x39, 0x8e, 0x2b, 0xb9                                               \
    }                                                                                              \
  }

/* Loads and starts every driver whose dependency expression now holds.
 * EFI_SUCCESS when one or more were dispatched, EFI_NOT_FOUND when none,
 * EFI_ALREADY_STARTED when called from within the dispatcher. */
typedef EFI_STATUS(EFIAPI *EFI_DISPATCH)(VOID);
/* Makes the firmware volume at FirmwareVolumeHeader (Size bytes) known to
 * the dispatcher; its drivers are dispatched by the next Dispatch.
 * EFI_SUCCESS, EFI_OUT_OF_RESOURCES, EFI_VOLUME_CORRUPTED. */
typedef EFI_STATUS(EFIAPI *EFI_PROCESS_FIRMWARE_VOLUME)(const VOID *FirmwareVolumeHeader,
                                                        UINTN Size,
                                                        EFI_HANDLE *FirmwareVolumeHandle);

typedef struct EFI_DXE_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_OPAQUE_SERVICE AddMemorySpace;
  EFI_OPAQUE_SERVICE AllocateMemorySpace;
  EFI_OPAQUE_SERVICE FreeMemorySpace;
  EFI_OPAQUE_SERVICE RemoveMemorySpace;
  EFI_OPAQUE_SERVICE GetMemorySpaceDescriptor;
  EFI_OPAQUE_SERVICE SetMemorySpaceAttributes;
  EFI_OPAQUE_SERVICE GetMemorySpaceMap;
  EFI_OPAQUE_SERVICE AddIoSpace;
  EFI_OPAQUE_SERVICE AllocateIoSpace;
  EFI_OPAQUE_SERVICE FreeIoSpace;
  EFI_OPAQUE_SERVICE RemoveIoSpace;
  EFI_OPAQUE_SERVICE GetIoSpaceDescriptor;
  EFI_OPAQUE_SERVICE GetIoSpaceMap;
  EFI_DISPATCH Dispatch;
  EFI_OPAQUE_SERVICE Schedule;
  EFI_OPAQUE_SERVICE Trust;
  EFI_PROCESS_FIRMWARE_VOLUME ProcessFirmwareVolume;
  EFI_OPAQUE_SERVICE SetMemorySpaceCapabilities;
} EFI_DXE_SERVICES;

EFI_STATIC_ASSERT(offsetof(EFI_DXE_SERVICES, Dispatch) == 0x80, "Dispatch at 0x80");
EFI_STATIC_ASSERT(offsetof(EFI_DXE_SERVICES, ProcessFirmwareVolume) == 0x98,
                  "ProcessFirmwareVolume at 0x98");
EFI_STATIC_ASSERT(sizeof(EFI_DXE_SERVICES) == 0xA8, "EFI_DXE_SERVICES is 0xA8 bytes");

EFI_EXTERN_C_END

#endif /* ASSET_AREA_PI_DXE_SERVICES_H_ */
