// SPDX-License-Identifier: BSD-2-Clause-Patent
/* What the C component read through ASSET_AREA_PROTOCOL. */
#ifndef ASSET_AREA_TESTS_C_CONSUMER_H_
#define ASSET_AREA_TESTS_C_CONSUMER_H_

#include "Uefi/UefiTables.h"

/* Carries the outcome of one pass over the protocol from C code to a C++ caller, hence the C
   linkage around it. */
EFI_EXTERN_C_BEGIN

typedef struct C_CONSUMER_RESULT {
  EFI_STATUS SerStatus;
  /* Includes the slot's tag byte. */
  UINTN SerSlotSize;
  UINT8 Serial[20];
  EFI_STATUS UuidStatus;
  UINT8 Uuid[16];
  EFI_STATUS UsrStatus;
  UINTN UsrSize;
  EFI_STATUS MissingStatus;
  UINT32 Value;
} C_CONSUMER_RESULT;

EFI_STATUS CConsumerReadRecords(EFI_SYSTEM_TABLE *SystemTable, C_CONSUMER_RESULT *Result);

EFI_EXTERN_C_END

#endif
