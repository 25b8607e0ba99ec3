// SPDX-License-Identifier: BSD-2-Clause-Patent
/* Stands for a firmware build's own UEFI base header: the standard UEFI
 * type names, spelled differently from Include/Uefi/UefiBaseTypes.h
 * (another struct tag for EFI_GUID, VOID as a macro, status codes as casts,
 * other integer types), so any definition of ours that slipped in next to it
 * is a redefinition and fails the build. */
#ifndef TESTS_HEADERS_PLATFORM_BASE_TYPES_H_
#define TESTS_HEADERS_PLATFORM_BASE_TYPES_H_

#if defined(_WIN64)
#define EFIAPI
#else
#define EFIAPI __attribute__((ms_abi))
#endif

#define VOID void
typedef unsigned char UINT8;
typedef unsigned short UINT16;
typedef unsigned int UINT32;
typedef unsigned long long UINT64;
typedef long long INT64;
typedef UINT64 UINTN;
typedef UINT8 BOOLEAN;
typedef char CHAR8;
typedef unsigned short CHAR16;

typedef struct {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} GUID;
typedef GUID EFI_GUID;

typedef UINTN RETURN_STATUS;
typedef RETURN_STATUS EFI_STATUS;
#define PLATFORM_ERROR_BIT ((UINTN)1 << 63)
#define EFI_SUCCESS ((EFI_STATUS)0)
#define EFI_UNSUPPORTED ((EFI_STATUS)(PLATFORM_ERROR_BIT | 3))
#define EFI_DEVICE_ERROR ((EFI_STATUS)(PLATFORM_ERROR_BIT | 7))
#define EFI_VOLUME_CORRUPTED ((EFI_STATUS)(PLATFORM_ERROR_BIT | 10))
#define EFI_NOT_FOUND ((EFI_STATUS)(PLATFORM_ERROR_BIT | 14))

#endif
