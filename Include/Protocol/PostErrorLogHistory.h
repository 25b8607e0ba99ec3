// SPDX-License-Identifier: BSD-2-Clause-Patent
/* POST_ERROR_LOG_HISTORY_PROTOCOL: optional. An error log implementation that
 * keeps the reports of this boot may publish it, so that a Shell application
 * (AssetAreaInfo.efi) can list them; the asset area driver does not use it.
 * A platform without it simply keeps no report history. Compiles as C11 and
 * as C++. */
#ifndef ASSET_AREA_PROTOCOL_POST_ERROR_LOG_HISTORY_H_
#define ASSET_AREA_PROTOCOL_POST_ERROR_LOG_HISTORY_H_

#include "Uefi/UefiBaseTypes.h"

EFI_EXTERN_C_BEGIN

#define POST_ERROR_LOG_HISTORY_PROTOCOL_GUID                                                       \
  {                                                                                                \
    0x286ae2e8, 0x0175, 0x4db3, {                                                                  \
      0xa2, 0x92, 0x3c, 0x43, 0x2e, 0xc1, 0x67, 0xb4                                               \
    }                                                                                              \
  }

#define POST_ERROR_LOG_HISTORY_REVISION 1U
#define POST_ERROR_REPORT_TAG_CHARS 16U
#define POST_ERROR_REPORT_MESSAGE_CHARS 96U

/* One LogError call as the caller made it. The strings are copies, cut short to
 * fit and always NUL-terminated. */
typedef struct POST_ERROR_REPORT {
  UINT32 CodeType;
  UINT32 CodeValue;
  UINT32 LogArg3;
  UINT32 LogArg4;
  UINT64 Reserved;
  UINT64 LogExtra;
  CHAR8 LogTag[POST_ERROR_REPORT_TAG_CHARS];
  CHAR16 Message[POST_ERROR_REPORT_MESSAGE_CHARS];
} POST_ERROR_REPORT;

typedef struct POST_ERROR_LOG_HISTORY_PROTOCOL POST_ERROR_LOG_HISTORY_PROTOCOL;

/* *Count: the reports of this boot; *Kept: how many of them GetReport hands out
 * (the first ones). EFI_SUCCESS, EFI_INVALID_PARAMETER for a NULL pointer. */
typedef EFI_STATUS(EFIAPI *POST_ERROR_LOG_HISTORY_GET_COUNT)(POST_ERROR_LOG_HISTORY_PROTOCOL *This,
                                                             UINT32 *Count, UINT32 *Kept);
/* Report Index of this boot, in the order they were made.
 *   EFI_SUCCESS
 *   EFI_NOT_FOUND          Index is not below *Kept of GetCount
 *   EFI_INVALID_PARAMETER  Report is NULL */
typedef EFI_STATUS(EFIAPI *POST_ERROR_LOG_HISTORY_GET_REPORT)(POST_ERROR_LOG_HISTORY_PROTOCOL *This,
                                                              UINTN Index,
                                                              POST_ERROR_REPORT *Report);

struct POST_ERROR_LOG_HISTORY_PROTOCOL {
  UINT64 Revision; /* POST_ERROR_LOG_HISTORY_REVISION */
  POST_ERROR_LOG_HISTORY_GET_COUNT GetCount;
  POST_ERROR_LOG_HISTORY_GET_REPORT GetReport;
};

EFI_STATIC_ASSERT(sizeof(POST_ERROR_REPORT) == 32 + 16 + 2 * 96, "POST_ERROR_REPORT size");
EFI_STATIC_ASSERT(offsetof(POST_ERROR_LOG_HISTORY_PROTOCOL, GetReport) == 16, "GetReport at 16");

extern EFI_GUID gPostErrorLogHistoryProtocolGuid;

EFI_EXTERN_C_END

#endif /* ASSET_AREA_PROTOCOL_POST_ERROR_LOG_HISTORY_H_ */
