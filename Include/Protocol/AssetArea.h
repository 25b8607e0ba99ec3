// SPDX-License-Identifier: BSD-2-Clause-Patent
/* ASSET_AREA_PROTOCOL: record lookups in the three EAIA areas, published by
 * the asset area driver for other firmware components (C or C++).
 *
 * Every lookup works on the driver's in-memory copy of an area (256 bytes)
 * and never touches the device. Data pointers point into that copy, stay
 * valid for the life of the driver and must not be written through. On any
 * failure *Data and *Size are left untouched. A NULL Data, Size or Value is
 * EFI_INVALID_PARAMETER, with nothing looked up or written (the driver's
 * own rule: the lookups do not trust their callers' pointers).
 *
 * The USR and CON copies never change after the driver's entry. An empty
 * CON area is initialised during the entry, the copy at once and the device
 * in the order 17, 8, 4, 7, 16 (the UUID record's tag last: a boot after a
 * power cut in between initialises again). The SER copy changes under a
 * holder when the wipe event group is signalled (until ReadyToBoot), and
 * what GetSerRecord then sees depends on how the SER area loaded:
 *  - read whole (valid, or with a bad area checksum): the first 0xCC slot
 *    is erased, its data bytes in ascending order and its tag last, each
 *    byte reading as zero once the device holds zero there; once the tag
 *    is zero, GetSerRecord(0xCC) finds the next 0xCC slot or EFI_NOT_FOUND.
 *    When the write of a slot byte fails, that byte and the bytes not yet
 *    written keep their old values, as they do on the device: a holder
 *    sees the slot partly erased, its tag still 0xCC, and the next signal
 *    finds it again and erases what is left (so does a signal of a later
 *    boot after a power cut during the wipe).
 *  - not read whole (a device error during the load, or a bad signature,
 *    header checksum or slot layout): the copy keeps the bytes read before
 *    the load stopped and zero after them; a 0xCC slot among them stays
 *    visible, and no signal changes the copy or the device. */
#ifndef ASSET_AREA_PROTOCOL_ASSET_AREA_H_
#define ASSET_AREA_PROTOCOL_ASSET_AREA_H_

#include "AssetAreaLayout.h"
#include "Uefi/UefiBaseTypes.h"

EFI_EXTERN_C_BEGIN

#define ASSET_AREA_PROTOCOL_GUID                                                                   \
  {                                                                                                \
    0x82b3bc5b, 0x1f92, 0x499a, {                                                                  \
      0x89, 0x5f, 0x9e, 0xc9, 0x2c, 0x9d, 0xd8, 0x08                                               \
    }                                                                                              \
  }

typedef struct ASSET_AREA_PROTOCOL ASSET_AREA_PROTOCOL;

/* Finds the first SER slot whose tag byte is Tag, walking every slot start
 * 16, 16+SlotSize, ... below 256. *Data receives the byte after the tag;
 * *Size the slot size, tag byte included (one more than the data bytes).
 * A slot cut off by the end of the area is handed out with the size it has
 * inside the area (256 - slot start), so Data[0 .. *Size-2] never leaves it.
 * *Size 0 (a SlotSize of 0) or 1 means no data bytes at all: check it before
 * computing *Size - 1, which would otherwise wrap to a huge count.
 *   EFI_SUCCESS
 *   EFI_INVALID_PARAMETER Data or Size is NULL
 *   EFI_VOLUME_CORRUPTED  SlotCount * SlotSize + 16 > 256
 *   EFI_NOT_FOUND         no slot carries Tag (with SlotSize 0 only slot 16 is seen) */
typedef EFI_STATUS(EFIAPI *ASSET_AREA_GET_SER_RECORD)(ASSET_AREA_PROTOCOL *This, UINT8 Tag,
                                                      const UINT8 **Data, UINTN *Size);

/* Finds the first USR or CON record whose tag is Tag, walking records from
 * offset 16 until a zero length or the area's Length. *Data receives the
 * record data (after the 2-byte record header); *Size the number of data
 * bytes. A record that runs past Length but stays inside the area is handed
 * out with its own length.
 *   EFI_SUCCESS
 *   EFI_INVALID_PARAMETER Data or Size is NULL
 *   EFI_NOT_FOUND         no record carries Tag
 *   EFI_VOLUME_CORRUPTED  the matching record has no usable length: its
 *                         length byte is 0 or 1, or its data would reach
 *                         past offset 255 */
typedef EFI_STATUS(EFIAPI *ASSET_AREA_GET_RECORD)(ASSET_AREA_PROTOCOL *This, UINT8 Tag,
                                                  const UINT8 **Data, UINTN *Size);

/* *Value receives the little-endian value of the CON_TAG_VALUE record (1, 2
 * or 4 data bytes); 0 when the record is missing or has another size.
 *   EFI_SUCCESS           whenever Value is not NULL
 *   EFI_INVALID_PARAMETER Value is NULL */
typedef EFI_STATUS(EFIAPI *ASSET_AREA_GET_CON_VALUE)(ASSET_AREA_PROTOCOL *This, UINT32 *Value);

struct ASSET_AREA_PROTOCOL {
  ASSET_AREA_GET_SER_RECORD GetSerRecord; /* position 0 */
  ASSET_AREA_GET_RECORD GetUsrRecord;     /* position 1 */
  ASSET_AREA_GET_RECORD GetConRecord;     /* position 2 */
  ASSET_AREA_GET_CON_VALUE GetConValue;   /* position 3 */
};

EFI_STATIC_ASSERT(offsetof(ASSET_AREA_PROTOCOL, GetConValue) == 24, "GetConValue at position 3");
EFI_STATIC_ASSERT(sizeof(ASSET_AREA_PROTOCOL) == 32, "ASSET_AREA_PROTOCOL has four operations");

extern EFI_GUID gAssetAreaProtocolGuid;

EFI_EXTERN_C_END

#endif /* ASSET_AREA_PROTOCOL_ASSET_AREA_H_ */
