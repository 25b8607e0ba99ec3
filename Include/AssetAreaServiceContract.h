// SPDX-License-Identifier: BSD-2-Clause-Patent
/* What the three services the asset area driver consumes must answer, written
 * once: a platform port, the host firmware, the firmware test application and
 * AssetAreaPortCheck.efi all hold a call to these rules. Freestanding; compiles
 * as C11 and as C++.
 *
 * ASSET_DEVICE_PROTOCOL (Protocol/AssetDevice.h), ReadByte and WriteByte:
 *   EFI_INVALID_PARAMETER  Area is not AREA_SER, AREA_USR or AREA_CON, Offset is 256 or
 *                          more, or ReadByte's Value is NULL. Checked before the store is
 *                          reached: nothing is read, nothing is stored, *Value is untouched.
 *   EFI_DEVICE_ERROR       the store failed. ReadByte: *Value is untouched. WriteByte: the
 *                          byte may or may not be on the store at the next boot.
 *   EFI_SUCCESS            ReadByte: *Value holds the byte. WriteByte: the byte is on the
 *                          store at the next boot. This holds at every level the driver
 *                          writes from, TPL_NOTIFY included (the wipe runs there), so a
 *                          store that cannot be written at TPL_NOTIFY must keep the byte
 *                          and store it before any reset and before the OS starts.
 *
 * POST_ERROR_LOG_PROTOCOL (Protocol/PostErrorLog.h), LogError: takes any arguments,
 * copies the strings if it keeps them (the caller may free them), and returns; the
 * driver ignores the result.
 *
 * PLATFORM_SETTINGS_PROTOCOL (Protocol/PlatformSettings.h), GetSetting and SetSetting:
 * SETTING_SKIP_IDENTITY_CHECKS and SETTING_SERIAL_VALID hold 0 or 1; a value stored
 * with SetSetting is what GetSetting answers afterwards, in this boot and the next.
 * The driver calls both at TPL_APPLICATION only. */
#ifndef ASSET_AREA_SERVICE_CONTRACT_H_
#define ASSET_AREA_SERVICE_CONTRACT_H_

#include "AssetAreaLayout.h"
#include "Uefi/UefiBaseTypes.h"

/* The three areas behind the device, in the order of an EAIA image file. */
#define ASSET_DEVICE_AREA_COUNT 3U
#define ASSET_DEVICE_EAIA_SIZE (ASSET_DEVICE_AREA_COUNT * AREA_IMAGE_SIZE)

/* Nonzero for AREA_SER, AREA_USR and AREA_CON. The macros below evaluate their
 * arguments more than once: pass plain values. */
#define ASSET_DEVICE_IS_AREA(Area) ((Area) == AREA_SER || (Area) == AREA_USR || (Area) == AREA_CON)

/* 0, 1 or 2 for AREA_SER, AREA_USR, AREA_CON; only for a selector ASSET_DEVICE_IS_AREA accepts. */
#define ASSET_DEVICE_AREA_INDEX(Area) ((UINTN)((Area)-AREA_SER))

/* EFI_SUCCESS when a ReadByte call may reach the store, else EFI_INVALID_PARAMETER. */
#define ASSET_DEVICE_READ_STATUS(Area, Offset, Value)                                              \
  (ASSET_DEVICE_IS_AREA(Area) && (Offset) < AREA_IMAGE_SIZE && (Value) != NULL                     \
       ? EFI_SUCCESS                                                                               \
       : EFI_INVALID_PARAMETER)

/* EFI_SUCCESS when a WriteByte call may reach the store, else EFI_INVALID_PARAMETER. */
#define ASSET_DEVICE_WRITE_STATUS(Area, Offset)                                                    \
  (ASSET_DEVICE_IS_AREA(Area) && (Offset) < AREA_IMAGE_SIZE ? EFI_SUCCESS : EFI_INVALID_PARAMETER)

/* Nonzero for the two values the driver's settings hold. */
#define PLATFORM_SETTING_IS_BOOLEAN(Value) ((Value) == 0 || (Value) == 1)

#endif /* ASSET_AREA_SERVICE_CONTRACT_H_ */
