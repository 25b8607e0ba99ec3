// SPDX-License-Identifier: BSD-2-Clause-Patent
/* POST_ERROR_LOG_PROTOCOL: the platform's POST error log, consumed by the
 * asset area driver to report load and identity failures. */
#ifndef ASSET_AREA_PROTOCOL_POST_ERROR_LOG_H_
#define ASSET_AREA_PROTOCOL_POST_ERROR_LOG_H_

#include "Uefi/UefiBaseTypes.h"

EFI_EXTERN_C_BEGIN

#define POST_ERROR_LOG_PROTOCOL_GUID                                                               \
  {                                                                                                \
    0xaf4cf576, 0x30a9, 0x4412, {                                                                  \
      0x9b, 0x66, 0xae, 0x7e, 0x8d, 0xb1, 0xa7, 0x5a                                               \
    }                                                                                              \
  }

/* Records one POST error. CodeType and CodeValue are PI status code type and value;
 * Reserved is always 0; LogTag is a NUL-terminated 8-bit string and Message a
 * NUL-terminated UTF-16 string. The result carries no meaning for the caller. */
typedef EFI_STATUS(EFIAPI *POST_ERROR_LOG_LOG_ERROR)(UINT32 CodeType, UINT32 CodeValue,
                                                     UINT32 LogArg3, UINT32 LogArg4,
                                                     UINT64 Reserved, const CHAR8 *LogTag,
                                                     const CHAR16 *Message, UINT64 LogExtra);

typedef struct POST_ERROR_LOG_PROTOCOL {
  EFI_STATUS(EFIAPI *Unused0)(VOID); /* position 0: not used by the driver */
  POST_ERROR_LOG_LOG_ERROR LogError; /* position 1 */
} POST_ERROR_LOG_PROTOCOL;

EFI_STATIC_ASSERT(offsetof(POST_ERROR_LOG_PROTOCOL, LogError) == 8, "LogError at position 1");

extern EFI_GUID gPostErrorLogProtocolGuid;

EFI_EXTERN_C_END

#endif /* ASSET_AREA_PROTOCOL_POST_ERROR_LOG_H_ */
