// SPDX-License-Identifier: BSD-2-Clause-Patent
/* Status codes (PI specification, volume 2 "DXE Core Interface": the status
 * code protocol and the report status code handler protocol; volume 3
 * "Shared Architectural Elements": status code types, values and data).
 * The DEBUG flavour of the driver reports its decisions through
 * EFI_STATUS_CODE_PROTOCOL; the QEMU port registers a handler with
 * EFI_RSC_HANDLER_PROTOCOL to show them on the console; the host firmware
 * records them. */
#ifndef ASSET_AREA_PROTOCOL_STATUS_CODE_H_
#define ASSET_AREA_PROTOCOL_STATUS_CODE_H_

#include "Uefi/UefiBaseTypes.h"

EFI_EXTERN_C_BEGIN

typedef UINT32 EFI_STATUS_CODE_TYPE;
typedef UINT32 EFI_STATUS_CODE_VALUE;

/* The type's low byte says what kind of code it is. */
#define EFI_STATUS_CODE_TYPE_MASK 0x000000FFU
#define EFI_PROGRESS_CODE 0x00000001U
#define EFI_ERROR_CODE 0x00000002U
#define EFI_DEBUG_CODE 0x00000003U

/* Value: class in bits 31-24, subclass in 23-16, operation in 15-0. */
#define EFI_SOFTWARE 0x03000000U
#define EFI_SOFTWARE_DXE_BS_DRIVER (EFI_SOFTWARE | 0x00050000U)
#define EFI_DC_UNSPECIFIED 0x00000000U

/* The header of the optional data of a report; Size bytes of the kind Type
 * follow the HeaderSize bytes of the header. */
typedef struct EFI_STATUS_CODE_DATA {
  UINT16 HeaderSize;
  UINT16 Size;
  EFI_GUID Type;
} EFI_STATUS_CODE_DATA;

EFI_STATIC_ASSERT(sizeof(EFI_STATUS_CODE_DATA) == 20, "status code data header is 20 bytes");
EFI_STATIC_ASSERT(offsetof(EFI_STATUS_CODE_DATA, Type) == 4, "data type GUID at 4");

/* Data of the kind EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID: the debug message of
 * a debug code, as the debug route of a report status code library sends
 * it. EFI_DEBUG_INFO, then EFI_DEBUG_INFO_ARGUMENT_SLOTS 64-bit argument
 * slots, then the NUL-terminated ASCII format string. The driver's messages
 * are plain text with no conversion, so every slot is 0. */
#define EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID                                                       \
  {                                                                                                \
    0x9a4e9246, 0xd553, 0x11d5, {                                                                  \
      0x87, 0xe2, 0x00, 0x06, 0x29, 0x45, 0xc3, 0xb9                                               \
    }                                                                                              \
  }

typedef struct EFI_DEBUG_INFO {
  UINT32 ErrorLevel;
} EFI_DEBUG_INFO;

#define EFI_DEBUG_INFO_ARGUMENT_SLOTS 12U
/* The error level of an informational message. */
#define EFI_D_INFO 0x00000040U

/* EFI_STATUS_CODE_PROTOCOL, at EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID. */
#define EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID                                                      \
  {                                                                                                \
    0xd2b2b828, 0x0826, 0x48a7, {                                                                  \
      0xb3, 0xdf, 0x98, 0x3c, 0x00, 0x60, 0x24, 0xf0                                               \
    }                                                                                              \
  }

/* CallerId names the reporting module (its file GUID); Data may be NULL.
 * EFI_SUCCESS, EFI_DEVICE_ERROR. */
typedef EFI_STATUS(EFIAPI *EFI_REPORT_STATUS_CODE)(EFI_STATUS_CODE_TYPE Type,
                                                   EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                                   const EFI_GUID *CallerId,
                                                   const EFI_STATUS_CODE_DATA *Data);

typedef struct EFI_STATUS_CODE_PROTOCOL {
  EFI_REPORT_STATUS_CODE ReportStatusCode;
} EFI_STATUS_CODE_PROTOCOL;

/* EFI_RSC_HANDLER_PROTOCOL: the router behind EFI_STATUS_CODE_PROTOCOL calls
 * every registered handler with every report. */
#define EFI_RSC_HANDLER_PROTOCOL_GUID                                                              \
  {                                                                                                \
    0x86212936, 0x0e76, 0x41c8, {                                                                  \
      0xa0, 0x3a, 0x2a, 0xf2, 0xfc, 0x1c, 0x39, 0xe2                                               \
    }                                                                                              \
  }

typedef EFI_STATUS(EFIAPI *EFI_RSC_HANDLER_CALLBACK)(EFI_STATUS_CODE_TYPE Type,
                                                     EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                                     const EFI_GUID *CallerId,
                                                     const EFI_STATUS_CODE_DATA *Data);
/* Tpl: the callback runs at that level; TPL_HIGH_LEVEL calls it at once,
 * inside ReportStatusCode. EFI_SUCCESS, EFI_ALREADY_STARTED, EFI_OUT_OF_RESOURCES. */
typedef EFI_STATUS(EFIAPI *EFI_RSC_HANDLER_REGISTER)(EFI_RSC_HANDLER_CALLBACK Callback,
                                                     EFI_TPL Tpl);
/* EFI_SUCCESS, EFI_NOT_FOUND. */
typedef EFI_STATUS(EFIAPI *EFI_RSC_HANDLER_UNREGISTER)(EFI_RSC_HANDLER_CALLBACK Callback);

typedef struct EFI_RSC_HANDLER_PROTOCOL {
  EFI_RSC_HANDLER_REGISTER Register;
  EFI_RSC_HANDLER_UNREGISTER Unregister;
} EFI_RSC_HANDLER_PROTOCOL;

EFI_EXTERN_C_END

#endif /* ASSET_AREA_PROTOCOL_STATUS_CODE_H_ */
