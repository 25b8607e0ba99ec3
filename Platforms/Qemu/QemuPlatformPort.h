/* QEMU_PLATFORM_PORT_PROTOCOL: what the QEMU platform port knows about this
 * boot, for the AssetAreaInfo Shell application: the POST error reports the
 * driver made, the state of the asset device and the firmware's own value of
 * a setting the port stands in for. A board port needs nothing like it; it is
 * how a technician sees, from the Shell, what the port saw.
 * Compiles as C11 and as C++. */
#ifndef ASSET_AREA_QEMU_PLATFORM_PORT_H_
#define ASSET_AREA_QEMU_PLATFORM_PORT_H_

#include "Uefi/UefiBaseTypes.h"

EFI_EXTERN_C_BEGIN

#define QEMU_PLATFORM_PORT_PROTOCOL_GUID                                                           \
  {                                                                                                \
    0x8731f875, 0x3cf4, 0x41f0, {                                                                  \
      0x8d, 0xd1, 0x8d, 0x1a, 0x2a, 0x96, 0x5a, 0x37                                               \
    }                                                                                              \
  }

/* Vendor GUID of the port's non-volatile variables (the EAIA and the two settings). */
#define QEMU_PLATFORM_VARIABLE_GUID                                                                \
  {                                                                                                \
    0x7a263406, 0x55d0, 0x4f31, {                                                                  \
      0x89, 0x50, 0xf1, 0x7a, 0x11, 0x30, 0xc9, 0xf3                                               \
    }                                                                                              \
  }

#define QEMU_PLATFORM_PORT_REVISION 1U

/* Where the asset device of this boot came from. */
typedef enum QEMU_PLATFORM_DEVICE_STATE {
  QemuDeviceAbsent = 0,   /* no usable image from QEMU: no asset device published */
  QemuDeviceNew = 1,      /* first boot of this machine: the variable was made from QEMU's image */
  QemuDeviceKept = 2,     /* the variable of earlier boots, made from the same image */
  QemuDeviceReplaced = 3, /* QEMU handed in another image: the variable was made anew */
  QemuDeviceStoreFailed = 4 /* the variable could not be written: no asset device published */
} QEMU_PLATFORM_DEVICE_STATE;

typedef struct QEMU_PLATFORM_STATE {
  UINT32 DeviceState; /* QEMU_PLATFORM_DEVICE_STATE */
  UINT32 ReportCount; /* reports of this boot, including those not kept */
  UINT32 ReportsKept; /* how many of them GetReport hands out */
  UINT32 Reserved;
  UINT64 DeviceWrites; /* WriteByte calls answered with success, this boot */
  /* The port's own table at the settings GUID (null when it took nothing over): a
   * consumer that located the GUID and got this pointer calls the port, not the firmware. */
  const VOID *SettingsService;
} QEMU_PLATFORM_STATE;

#define QEMU_PLATFORM_REPORT_TAG_CHARS 16U
#define QEMU_PLATFORM_REPORT_MESSAGE_CHARS 96U

/* One LogError call, as the caller passed it. Strings are copies, cut short to fit and
 * always NUL-terminated. */
typedef struct QEMU_PLATFORM_REPORT {
  UINT32 CodeType;
  UINT32 CodeValue;
  UINT32 LogArg3;
  UINT32 LogArg4;
  UINT64 Reserved;
  UINT64 LogExtra;
  CHAR8 LogTag[QEMU_PLATFORM_REPORT_TAG_CHARS];
  CHAR16 Message[QEMU_PLATFORM_REPORT_MESSAGE_CHARS];
} QEMU_PLATFORM_REPORT;

typedef struct QEMU_PLATFORM_PORT_PROTOCOL QEMU_PLATFORM_PORT_PROTOCOL;

/* EFI_SUCCESS. */
typedef EFI_STATUS(EFIAPI *QEMU_PLATFORM_GET_STATE)(QEMU_PLATFORM_PORT_PROTOCOL *This,
                                                    QEMU_PLATFORM_STATE *State);
/* Report Index of this boot, in the order they were made.
 *   EFI_SUCCESS
 *   EFI_NOT_FOUND          Index is not below ReportsKept */
typedef EFI_STATUS(EFIAPI *QEMU_PLATFORM_GET_REPORT)(QEMU_PLATFORM_PORT_PROTOCOL *This, UINTN Index,
                                                     QEMU_PLATFORM_REPORT *Report);
/* The firmware's own value of setting Id, read through the firmware's service
 * (the one the port took the settings GUID over from), never the port's.
 *   EFI_SUCCESS
 *   EFI_NOT_FOUND          the firmware has no service of its own at that GUID */
typedef EFI_STATUS(EFIAPI *QEMU_PLATFORM_GET_FIRMWARE_SETTING)(QEMU_PLATFORM_PORT_PROTOCOL *This,
                                                               UINT32 Id, UINT8 *Value);

struct QEMU_PLATFORM_PORT_PROTOCOL {
  UINT64 Revision; /* QEMU_PLATFORM_PORT_REVISION */
  QEMU_PLATFORM_GET_STATE GetState;
  QEMU_PLATFORM_GET_REPORT GetReport;
  QEMU_PLATFORM_GET_FIRMWARE_SETTING GetFirmwareSetting;
};

EFI_STATIC_ASSERT(sizeof(QEMU_PLATFORM_STATE) == 32, "QEMU_PLATFORM_STATE is 32 bytes");
EFI_STATIC_ASSERT(sizeof(QEMU_PLATFORM_REPORT) == 32 + 16 + 2 * 96, "QEMU_PLATFORM_REPORT size");
EFI_STATIC_ASSERT(offsetof(QEMU_PLATFORM_PORT_PROTOCOL, GetFirmwareSetting) == 24,
                  "GetFirmwareSetting at 24");

extern const EFI_GUID gQemuPlatformPortProtocolGuid;
extern const EFI_GUID gQemuPlatformVariableGuid;

EFI_EXTERN_C_END

#endif /* ASSET_AREA_QEMU_PLATFORM_PORT_H_ */
