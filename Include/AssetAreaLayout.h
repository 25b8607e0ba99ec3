// SPDX-License-Identifier: BSD-2-Clause-Patent
/* Byte layout of the EAIA, the non-volatile asset store: three areas of 256
 * bytes, each with a 16-byte header guarded by two checksums. The
 * Serialization Information Area (SER) holds fixed-size slots; the User Area
 * (USR) and the Configuration Information Area (CON) hold tag-length records.
 * These values are part of the stored format: never change them. */
#ifndef ASSET_AREA_LAYOUT_H_
#define ASSET_AREA_LAYOUT_H_

#include "Uefi/UefiBaseTypes.h"

/* Device selectors passed to ASSET_DEVICE_PROTOCOL. */
#define AREA_SER 0x54U
#define AREA_USR 0x55U
#define AREA_CON 0x56U

/* Bytes 0-3 of each area, and the same as a little-endian 32-bit value. */
#define AREA_SER_SIGNATURE "SER#"
#define AREA_USR_SIGNATURE "USR#"
#define AREA_CON_SIGNATURE "CON#"
#define AREA_SER_SIGNATURE_VALUE 0x23524553U
#define AREA_USR_SIGNATURE_VALUE 0x23525355U
#define AREA_CON_SIGNATURE_VALUE 0x234E4F43U

#define AREA_IMAGE_SIZE 256U
#define AREA_HEADER_SIZE 16U

/* Header field offsets. */
#define AREA_OFFSET_SIGNATURE 0U
#define AREA_OFFSET_SLOT_SIZE 4U       /* SER: bytes per slot, tag included */
#define AREA_OFFSET_LENGTH 4U          /* USR, CON: used bytes, header included */
#define AREA_OFFSET_SLOT_COUNT 5U      /* SER */
#define AREA_OFFSET_LAYOUT_VERSION 6U  /* SER */
#define AREA_OFFSET_HEADER_CHECKSUM 7U /* bytes 0-7 sum to 0 modulo 256 */
#define AREA_OFFSET_AREA_CHECKSUM 8U   /* the 256-byte image sums to 0 modulo 256 */
#define AREA_HEADER_CHECKSUM_SPAN 8U   /* bytes 0-7 */

/* The SER layout version that carries the 0xC0 machine type and serial record. */
#define SER_LAYOUT_VERSION_CURRENT 2U

/* A USR or CON record: tag, length (this 2-byte header included), data. */
#define TLV_RECORD_HEADER_SIZE 2U

/* SER slot tags. */
#define SER_TAG_MTM_SERIAL 0x20U    /* machine type and serial, layouts other than 2 */
#define SER_TAG_MTM_SERIAL_V2 0xC0U /* machine type and serial, layout 2 */
#define SER_TAG_WIPE 0xCCU          /* zeroed on request until ReadyToBoot */

/* CON record tags. */
#define CON_TAG_UUID 0x90U         /* CON_UUID_DATA_SIZE bytes */
#define CON_TAG_VALUE 0xAAU        /* little-endian value of 1, 2 or 4 bytes */
#define CON_TAG_PRODUCT_NAME 0xABU /* any length */
#define CON_TAG_SMBIOS_OEM 0xF0U   /* CON_SMBIOS_OEM_DATA_SIZE bytes, as SMBIOS type 134 */

/* Data bytes of the CON records of a fixed size. */
#define CON_UUID_DATA_SIZE 16U      /* the machine UUID, its first three fields little-endian */
#define CON_SMBIOS_OEM_DATA_SIZE 9U /* the type 134 structure's bytes after its 4-byte header */

/* An empty CON area (Length 16) is taken as a 34-byte area holding one UUID record. */
#define CON_EMPTY_AREA_LENGTH 34U
#define CON_UUID_RECORD_LENGTH (TLV_RECORD_HEADER_SIZE + CON_UUID_DATA_SIZE) /* 0x12 */

/* Machine type and serial record data: 0xB1, 'S', then 18 characters. */
#define MTM_SERIAL_PREFIX0 0xB1U
#define MTM_SERIAL_PREFIX1 0x53U
#define MTM_SERIAL_CHARACTERS 18U

#endif /* ASSET_AREA_LAYOUT_H_ */
