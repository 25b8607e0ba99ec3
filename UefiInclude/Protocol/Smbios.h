// SPDX-License-Identifier: BSD-2-Clause-Patent
/* EFI_SMBIOS_PROTOCOL (PI specification, volume 5 "Standards", section 6)
 * and the structure header of the DMTF SMBIOS specification, section 6.1.2. */
#ifndef ASSET_AREA_PROTOCOL_SMBIOS_H_
#define ASSET_AREA_PROTOCOL_SMBIOS_H_

#include "Uefi/UefiBaseTypes.h"

EFI_EXTERN_C_BEGIN

#define EFI_SMBIOS_PROTOCOL_GUID                                                                   \
  {                                                                                                \
    0x03583ff6, 0xcb36, 0x4940, {                                                                  \
      0x94, 0x7e, 0xb9, 0xb3, 0x9f, 0x4a, 0xfa, 0xf7                                               \
    }                                                                                              \
  }

typedef UINT16 EFI_SMBIOS_HANDLE;
typedef UINT8 EFI_SMBIOS_TYPE;

/* Add assigns a handle when given this one. */
#define SMBIOS_HANDLE_PI_RESERVED ((EFI_SMBIOS_HANDLE)0xFFFE)
#define SMBIOS_TYPE_OEM_ASSET_AREA ((EFI_SMBIOS_TYPE)134)
#define SMBIOS_TYPE_END_OF_TABLE ((EFI_SMBIOS_TYPE)127)

/* The formatted part of every SMBIOS structure starts with this header. */
typedef struct EFI_SMBIOS_TABLE_HEADER {
  EFI_SMBIOS_TYPE Type;
  UINT8 Length; /* formatted part, header included; strings follow */
  EFI_SMBIOS_HANDLE Handle;
} EFI_SMBIOS_TABLE_HEADER;

EFI_STATIC_ASSERT(sizeof(EFI_SMBIOS_TABLE_HEADER) == 4, "SMBIOS header is 4 bytes");
EFI_STATIC_ASSERT(offsetof(EFI_SMBIOS_TABLE_HEADER, Handle) == 2, "SMBIOS Handle at 2");

typedef struct EFI_SMBIOS_PROTOCOL EFI_SMBIOS_PROTOCOL;

/* Copies Record (formatted part and string set) into the table. *SmbiosHandle of
 * SMBIOS_HANDLE_PI_RESERVED asks for a new handle, returned in *SmbiosHandle.
 * EFI_SUCCESS, EFI_ALREADY_STARTED (handle in use), EFI_OUT_OF_RESOURCES,
 * EFI_INVALID_PARAMETER. */
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_ADD)(const EFI_SMBIOS_PROTOCOL *This,
                                           EFI_HANDLE ProducerHandle,
                                           EFI_SMBIOS_HANDLE *SmbiosHandle,
                                           EFI_SMBIOS_TABLE_HEADER *Record);
/* EFI_SUCCESS, EFI_NOT_FOUND, EFI_UNSUPPORTED. */
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_UPDATE_STRING)(const EFI_SMBIOS_PROTOCOL *This,
                                                     EFI_SMBIOS_HANDLE *SmbiosHandle,
                                                     UINTN *StringNumber, CHAR8 *String);
/* EFI_SUCCESS, EFI_INVALID_PARAMETER. */
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_REMOVE)(const EFI_SMBIOS_PROTOCOL *This,
                                              EFI_SMBIOS_HANDLE SmbiosHandle);
/* Iterates the table: start with SMBIOS_HANDLE_PI_RESERVED; Type NULL means any type.
 * EFI_SUCCESS, EFI_NOT_FOUND at the end. */
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_GET_NEXT)(const EFI_SMBIOS_PROTOCOL *This,
                                                EFI_SMBIOS_HANDLE *SmbiosHandle,
                                                EFI_SMBIOS_TYPE *Type,
                                                EFI_SMBIOS_TABLE_HEADER **Record,
                                                EFI_HANDLE *ProducerHandle);

struct EFI_SMBIOS_PROTOCOL {
  EFI_SMBIOS_ADD Add;
  EFI_SMBIOS_UPDATE_STRING UpdateString;
  EFI_SMBIOS_REMOVE Remove;
  EFI_SMBIOS_GET_NEXT GetNext;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
};

EFI_STATIC_ASSERT(offsetof(EFI_SMBIOS_PROTOCOL, GetNext) == 24, "GetNext at 24");
EFI_STATIC_ASSERT(offsetof(EFI_SMBIOS_PROTOCOL, MajorVersion) == 32, "MajorVersion at 32");

extern EFI_GUID gEfiSmbiosProtocolGuid;

EFI_EXTERN_C_END

#endif /* ASSET_AREA_PROTOCOL_SMBIOS_H_ */
