// SPDX-License-Identifier: BSD-2-Clause-Patent
/* One layout figure (a size, an offset or a constant) as a compiler sees it. */
#ifndef ASSET_AREA_TESTS_HEADER_LAYOUT_H_
#define ASSET_AREA_TESTS_HEADER_LAYOUT_H_

#include "Uefi/UefiBaseTypes.h"

EFI_EXTERN_C_BEGIN

typedef struct LAYOUT_FIGURE {
  const char *Name;
  UINT64 Value;
} LAYOUT_FIGURE;

const LAYOUT_FIGURE *LayoutFiguresInC(UINTN *Count);

EFI_EXTERN_C_END

#endif
