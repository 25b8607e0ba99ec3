// SPDX-License-Identifier: BSD-2-Clause-Patent
/* Base types of the UEFI environment for x86-64, from the
 * UEFI specification 2.x (section 2.3.1 "Data Types", appendix D "Status Codes"):
 * the few that the published headers of the asset area driver need.
 * Compiles as C11 and as C++.
 *
 * Inside a firmware build that brings its own UEFI base types, include that
 * build's base header first. Every UEFI environment defines the names of the
 * UEFI specification (UINT8 ... UINT64, UINTN, CHAR8, CHAR16, VOID, EFI_GUID,
 * EFI_STATUS, EFIAPI, EFI_SUCCESS and the other status codes); when EFIAPI
 * and EFI_SUCCESS are already defined, this header takes every type and
 * status value from there and defines only its own helper macros
 * (EFI_EXTERN_C_BEGIN, EFI_EXTERN_C_END, EFI_STATIC_ASSERT), so the two sets
 * never clash. To choose explicitly, define ASSET_AREA_PLATFORM_UEFI_TYPES
 * before the first include: 1 takes the platform's types (and fails the build
 * when they have not been included), 0 defines this header's own.
 *
 * GUID objects: each published header declares its GUIDs as
 * `extern EFI_GUID gName;`, without const, because an EDK2 module's
 * generated AutoGen.h declares every GUID the module lists that way before
 * the module's sources include any package header, and the two declarations
 * must agree. Treat them as constants all the same. */
#ifndef ASSET_AREA_UEFI_BASE_TYPES_H_
#define ASSET_AREA_UEFI_BASE_TYPES_H_

#include <stddef.h>
#include <stdint.h>

#ifndef ASSET_AREA_PLATFORM_UEFI_TYPES
#if defined(EFIAPI) && defined(EFI_SUCCESS)
#define ASSET_AREA_PLATFORM_UEFI_TYPES 1
#else
#define ASSET_AREA_PLATFORM_UEFI_TYPES 0
#endif
#endif

#ifndef EFI_EXTERN_C_BEGIN
#ifdef __cplusplus
#define EFI_EXTERN_C_BEGIN extern "C" {
#define EFI_EXTERN_C_END }
#else
#define EFI_EXTERN_C_BEGIN
#define EFI_EXTERN_C_END
#endif
#endif

#ifndef EFI_STATIC_ASSERT
#ifdef __cplusplus
#define EFI_STATIC_ASSERT(Cond, Msg) static_assert(Cond, Msg)
#else
#define EFI_STATIC_ASSERT(Cond, Msg) _Static_assert(Cond, Msg)
#endif
#endif

#if ASSET_AREA_PLATFORM_UEFI_TYPES

#if !defined(EFIAPI) || !defined(EFI_SUCCESS)
#error "ASSET_AREA_PLATFORM_UEFI_TYPES is 1: include the platform's UEFI base header first"
#endif

#else /* our own definitions */

/* Every function that crosses the firmware boundary uses the Microsoft x64
 * calling convention. The UEFI target defaults to it; a Linux host build
 * must ask for it. */
#if defined(_WIN64) || defined(_MSC_VER)
#define EFIAPI
#elif defined(__x86_64__)
#define EFIAPI __attribute__((ms_abi))
#else
#error "x86-64 only"
#endif

EFI_EXTERN_C_BEGIN

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef int64_t INT64;
typedef uint64_t UINTN; /* native width on x86-64 */
typedef int64_t INTN;
typedef uint8_t BOOLEAN;
typedef char CHAR8;
#ifdef __cplusplus
typedef char16_t CHAR16;
#else
typedef uint16_t CHAR16; /* the type of a C11 u"" literal element */
#endif
typedef void VOID;

typedef UINTN EFI_STATUS;
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_PHYSICAL_ADDRESS;

#define EFI_TRUE ((BOOLEAN)1)
#define EFI_FALSE ((BOOLEAN)0)

/* Status values: the top bit marks an error. */
#define EFI_ERROR_BIT 0x8000000000000000ULL
#define EFI_ERROR(Status) (((Status)&EFI_ERROR_BIT) != 0)
#define EFI_SUCCESS 0ULL
#define EFI_LOAD_ERROR (EFI_ERROR_BIT | 1ULL)
#define EFI_INVALID_PARAMETER (EFI_ERROR_BIT | 2ULL)
#define EFI_UNSUPPORTED (EFI_ERROR_BIT | 3ULL)
#define EFI_BAD_BUFFER_SIZE (EFI_ERROR_BIT | 4ULL)
#define EFI_BUFFER_TOO_SMALL (EFI_ERROR_BIT | 5ULL)
#define EFI_NOT_READY (EFI_ERROR_BIT | 6ULL)
#define EFI_DEVICE_ERROR (EFI_ERROR_BIT | 7ULL)
#define EFI_WRITE_PROTECTED (EFI_ERROR_BIT | 8ULL)
#define EFI_OUT_OF_RESOURCES (EFI_ERROR_BIT | 9ULL)
#define EFI_VOLUME_CORRUPTED (EFI_ERROR_BIT | 10ULL)
#define EFI_NOT_FOUND (EFI_ERROR_BIT | 14ULL)
#define EFI_ACCESS_DENIED (EFI_ERROR_BIT | 15ULL)
#define EFI_ALREADY_STARTED (EFI_ERROR_BIT | 20ULL)

/* 128-bit identifier, section 2.3.1 (EFI_GUID). */
typedef struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} EFI_GUID;

EFI_STATIC_ASSERT(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");
EFI_STATIC_ASSERT(offsetof(EFI_GUID, Data4) == 8, "EFI_GUID.Data4 at 8");

EFI_EXTERN_C_END

#endif /* ASSET_AREA_PLATFORM_UEFI_TYPES */

#endif /* ASSET_AREA_UEFI_BASE_TYPES_H_ */
