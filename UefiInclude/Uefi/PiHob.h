// SPDX-License-Identifier: BSD-2-Clause-Patent
/* Hand-off blocks of the PI specification, volume 3 ("Shared Architectural
 * Elements"), section 5 (HOB Code Definitions): the generic header and the
 * GUID extension HOB, the only two the driver looks at. */
#ifndef ASSET_AREA_PI_HOB_H_
#define ASSET_AREA_PI_HOB_H_

#include "Uefi/UefiBaseTypes.h"

EFI_EXTERN_C_BEGIN

#define EFI_HOB_TYPE_HANDOFF 0x0001
#define EFI_HOB_TYPE_MEMORY_ALLOCATION 0x0002
#define EFI_HOB_TYPE_RESOURCE_DESCRIPTOR 0x0003
#define EFI_HOB_TYPE_GUID_EXTENSION 0x0004
#define EFI_HOB_TYPE_UNUSED 0xFFFE
#define EFI_HOB_TYPE_END_OF_HOB_LIST 0xFFFF

typedef struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  UINT16 HobLength; /* whole HOB, this header included */
  UINT32 Reserved;
} EFI_HOB_GENERIC_HEADER;

EFI_STATIC_ASSERT(sizeof(EFI_HOB_GENERIC_HEADER) == 8, "EFI_HOB_GENERIC_HEADER is 8 bytes");
EFI_STATIC_ASSERT(offsetof(EFI_HOB_GENERIC_HEADER, HobLength) == 2, "HobLength at 2");

/* The GUID extension HOB; its data follows the structure. */
typedef struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
} EFI_HOB_GUID_TYPE;

EFI_STATIC_ASSERT(sizeof(EFI_HOB_GUID_TYPE) == 24, "EFI_HOB_GUID_TYPE is 24 bytes");
EFI_STATIC_ASSERT(offsetof(EFI_HOB_GUID_TYPE, Name) == 8, "GUID HOB Name at 8");

EFI_EXTERN_C_END

#endif /* ASSET_AREA_PI_HOB_H_ */
