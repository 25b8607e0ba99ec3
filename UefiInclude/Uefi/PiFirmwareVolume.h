// SPDX-License-Identifier: BSD-2-Clause-Patent
/* Firmware volumes, firmware files and their sections (PI specification,
 * volume 3 ("Shared Architectural Elements"), sections 2
 * (firmware storage code definitions) and 3: what a firmware volume holding
 * a DXE driver (PE32 image and dependency expression) is made of.
 * Compiles as C11 and as C++. */
#ifndef ASSET_AREA_PI_FIRMWARE_VOLUME_H_
#define ASSET_AREA_PI_FIRMWARE_VOLUME_H_

#include "Uefi/UefiBaseTypes.h"

EFI_EXTERN_C_BEGIN

/* The file system of a volume whose files are laid out as below (FFS2). */
#define EFI_FIRMWARE_FILE_SYSTEM2_GUID                                                             \
  {                                                                                                \
    0x8c8ce578, 0x8a3d, 0x4f1c, {                                                                  \
      0x99, 0x35, 0x89, 0x61, 0x85, 0xc3, 0x2d, 0xd3                                               \
    }                                                                                              \
  }

#define EFI_FVH_SIGNATURE 0x4856465FU /* "_FVH" */
#define EFI_FVH_REVISION 0x02U

/* EFI_FVB_ATTRIBUTES_2 bits. */
#define EFI_FVB2_READ_DISABLED_CAP 0x00000001U
#define EFI_FVB2_READ_ENABLED_CAP 0x00000002U
#define EFI_FVB2_READ_STATUS 0x00000004U
#define EFI_FVB2_MEMORY_MAPPED 0x00000400U
#define EFI_FVB2_ERASE_POLARITY 0x00000800U /* erased bytes read 0xFF */
#define EFI_FVB2_ALIGNMENT 0x001F0000U

typedef struct EFI_FV_BLOCK_MAP_ENTRY {
  UINT32 NumBlocks;
  UINT32 Length;
} EFI_FV_BLOCK_MAP_ENTRY;

/* The block map ends with an entry of zeros. */
typedef struct EFI_FIRMWARE_VOLUME_HEADER {
  UINT8 ZeroVector[16];
  EFI_GUID FileSystemGuid;
  UINT64 FvLength; /* whole volume, header included */
  UINT32 Signature;
  UINT32 Attributes;
  UINT16 HeaderLength; /* block map included */
  UINT16 Checksum;     /* the header's 16-bit words sum to 0 */
  UINT16 ExtHeaderOffset;
  UINT8 Reserved[1];
  UINT8 Revision;
  EFI_FV_BLOCK_MAP_ENTRY BlockMap[1];
} EFI_FIRMWARE_VOLUME_HEADER;

EFI_STATIC_ASSERT(offsetof(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid) == 16,
                  "FileSystemGuid at 16");
EFI_STATIC_ASSERT(offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength) == 32, "FvLength at 32");
EFI_STATIC_ASSERT(offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature) == 40, "Signature at 40");
EFI_STATIC_ASSERT(offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength) == 48, "HeaderLength at 48");
EFI_STATIC_ASSERT(offsetof(EFI_FIRMWARE_VOLUME_HEADER, Revision) == 55, "Revision at 55");
EFI_STATIC_ASSERT(offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap) == 56, "BlockMap at 56");
EFI_STATIC_ASSERT(sizeof(EFI_FIRMWARE_VOLUME_HEADER) == 64, "header with one block map entry");

/* The file system of FFS3 volumes, whose files may exceed 16 MiB. */
#define EFI_FIRMWARE_FILE_SYSTEM3_GUID                                                             \
  {                                                                                                \
    0x5473c07a, 0x3dcb, 0x4dca, {                                                                  \
      0xbd, 0x6f, 0x1e, 0x96, 0x89, 0xe7, 0x34, 0x9a                                               \
    }                                                                                              \
  }

/* EFI_FIRMWARE_VOLUME_EXT_HEADER: at ExtHeaderOffset, the volume's name. */
typedef struct EFI_FIRMWARE_VOLUME_EXT_HEADER {
  EFI_GUID FvName;
  UINT32 ExtHeaderSize;
} EFI_FIRMWARE_VOLUME_EXT_HEADER;

EFI_STATIC_ASSERT(sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) == 20,
                  "EFI_FIRMWARE_VOLUME_EXT_HEADER is 20 bytes");

/* Firmware file types (EFI_FV_FILETYPE). */
#define EFI_FV_FILETYPE_SECURITY_CORE 0x03U
#define EFI_FV_FILETYPE_PEI_CORE 0x04U
#define EFI_FV_FILETYPE_DXE_CORE 0x05U
#define EFI_FV_FILETYPE_PEIM 0x06U
#define EFI_FV_FILETYPE_DRIVER 0x07U
#define EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER 0x08U
#define EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE 0x0BU
#define EFI_FV_FILETYPE_FFS_PAD 0xF0U

/* Firmware file attributes and states. With FFS_ATTRIB_CHECKSUM the file
 * checksum makes the file's data (everything after the header) sum to 0;
 * without it the file checksum holds FFS_FIXED_CHECKSUM. In a volume with EFI_FVB2_ERASE_POLARITY
 * the state byte is stored inverted. */
#define FFS_ATTRIB_LARGE_FILE 0x01U /* FFS3: a 32-bit size follows the header */
#define FFS_ATTRIB_DATA_ALIGNMENT_2 0x02U
#define FFS_ATTRIB_FIXED 0x04U /* the file must not move within its volume */
#define FFS_ATTRIB_DATA_ALIGNMENT 0x38U
#define FFS_ATTRIB_CHECKSUM 0x40U
#define FFS_FIXED_CHECKSUM 0xAAU
#define EFI_FILE_HEADER_CONSTRUCTION 0x01U
#define EFI_FILE_HEADER_VALID 0x02U
#define EFI_FILE_DATA_VALID 0x04U
#define EFI_FILE_MARKED_FOR_UPDATE 0x08U
#define EFI_FILE_DELETED 0x10U

typedef struct EFI_FFS_FILE_HEADER {
  EFI_GUID Name;
  UINT8 HeaderChecksum; /* the header sums to 0, State and FileChecksum taken as 0 */
  UINT8 FileChecksum;
  UINT8 Type;
  UINT8 Attributes;
  UINT8 Size[3]; /* whole file, header included, little-endian */
  UINT8 State;
} EFI_FFS_FILE_HEADER;

EFI_STATIC_ASSERT(offsetof(EFI_FFS_FILE_HEADER, Type) == 18, "Type at 18");
EFI_STATIC_ASSERT(offsetof(EFI_FFS_FILE_HEADER, State) == 23, "State at 23");
EFI_STATIC_ASSERT(sizeof(EFI_FFS_FILE_HEADER) == 24, "EFI_FFS_FILE_HEADER is 24 bytes");

/* Section types (EFI_SECTION_TYPE). A section of 16 MiB or more has 0xFFFFFF
 * in Size and its 32-bit size right after the common header. */
#define EFI_SECTION_GUID_DEFINED 0x02U /* GUID, UINT16 DataOffset, UINT16 Attributes */
#define EFI_SECTION_FIRMWARE_VOLUME_IMAGE 0x17U
#define EFI_SECTION_PE32 0x10U
#define EFI_SECTION_TE 0x12U /* a terse image: "VZ", then the machine type */
#define EFI_SECTION_DXE_DEPEX 0x13U
#define EFI_SECTION_VERSION 0x14U /* UINT16 build number, then a NUL-terminated UCS-2 string */
#define EFI_SECTION_USER_INTERFACE 0x15U /* a NUL-terminated UCS-2 string */

/* Sections start on 4-byte boundaries of the file. */
typedef struct EFI_COMMON_SECTION_HEADER {
  UINT8 Size[3]; /* section, header included */
  UINT8 Type;
} EFI_COMMON_SECTION_HEADER;

EFI_STATIC_ASSERT(sizeof(EFI_COMMON_SECTION_HEADER) == 4, "EFI_COMMON_SECTION_HEADER is 4 bytes");

/* The GUID-defined section of the standard LZMA custom decompression: its
 * data is 5 property bytes, the 64-bit uncompressed size, then the stream. */
#define LZMA_CUSTOM_DECOMPRESS_GUID                                                                \
  {                                                                                                \
    0xee4e5898, 0x3914, 0x4259, {                                                                  \
      0x9d, 0x6e, 0xdc, 0x7b, 0xd7, 0x94, 0x03, 0xcf                                               \
    }                                                                                              \
  }

EFI_EXTERN_C_END

#endif /* ASSET_AREA_PI_FIRMWARE_VOLUME_H_ */
