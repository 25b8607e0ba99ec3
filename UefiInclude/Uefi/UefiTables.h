// SPDX-License-Identifier: BSD-2-Clause-Patent
/* System table, boot services and runtime services, x86-64 layout, from
 * the UEFI specification 2.x (chapter 4 "EFI System Table", chapters 7, 8). Services the driver,
 * the host firmware or our firmware test application call are typed; the others are opaque slots so
 * every offset stays where the firmware puts it. For our own firmware-side code only: a firmware
 * build has its own definitions of all of this, so nothing here is installed. */
#ifndef ASSET_AREA_UEFI_TABLES_H_
#define ASSET_AREA_UEFI_TABLES_H_

#include "Guid/ReadyToBoot.h"
#include "Uefi/UefiBaseTypes.h"

EFI_EXTERN_C_BEGIN

/* Section 4.2 (EFI_TABLE_HEADER). */
typedef struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
} EFI_TABLE_HEADER;

EFI_STATIC_ASSERT(sizeof(EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER is 24 bytes");
EFI_STATIC_ASSERT(offsetof(EFI_TABLE_HEADER, Revision) == 8, "Hdr.Revision at 8");

#define EFI_SYSTEM_TABLE_SIGNATURE 0x5453595320494249ULL     /* "IBI SYST" */
#define EFI_BOOT_SERVICES_SIGNATURE 0x56524553544f4f42ULL    /* "BOOTSERV" */
#define EFI_RUNTIME_SERVICES_SIGNATURE 0x56524553544e5552ULL /* "RUNTSERV" */
#define EFI_2_00_SYSTEM_TABLE_REVISION ((2U << 16) | 0U)
#define EFI_1_10_SYSTEM_TABLE_REVISION ((1U << 16) | 10U)
#define EFI_2_70_SYSTEM_TABLE_REVISION ((2U << 16) | 70U)

/* An entry point the table holds but that none of our code calls. */
typedef VOID(EFIAPI *EFI_OPAQUE_SERVICE)(VOID);

/* Section 7.2 (AllocatePages/AllocatePool): memory types. */
typedef enum EFI_MEMORY_TYPE {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  EfiMaxMemoryType
} EFI_MEMORY_TYPE;

/* Section 7.3 (InstallProtocolInterface). */
typedef enum EFI_INTERFACE_TYPE { EFI_NATIVE_INTERFACE } EFI_INTERFACE_TYPE;

/* Section 7.1: Event, Timer and Task Priority Services. */
typedef VOID(EFIAPI *EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID *Context);

/* Task priority levels, section 7.1 (RaiseTPL). */
#define TPL_APPLICATION ((EFI_TPL)4)
#define TPL_CALLBACK ((EFI_TPL)8)
#define TPL_NOTIFY ((EFI_TPL)16)
#define TPL_HIGH_LEVEL ((EFI_TPL)31)

/* Event types, section 7.1 (CreateEvent). */
#define EVT_TIMER 0x80000000U
#define EVT_RUNTIME 0x40000000U
#define EVT_NOTIFY_WAIT 0x00000100U
#define EVT_NOTIFY_SIGNAL 0x00000200U
#define EVT_SIGNAL_EXIT_BOOT_SERVICES 0x00000201U
#define EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE 0x60000202U

/* Returns the previous TPL. */
typedef EFI_TPL(EFIAPI *EFI_RAISE_TPL)(EFI_TPL NewTpl);
typedef VOID(EFIAPI *EFI_RESTORE_TPL)(EFI_TPL OldTpl);

/* EFI_SUCCESS, EFI_INVALID_PARAMETER, EFI_OUT_OF_RESOURCES. */
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_POOL)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
/* EFI_SUCCESS, EFI_INVALID_PARAMETER (Buffer was not allocated from pool). */
typedef EFI_STATUS(EFIAPI *EFI_FREE_POOL)(VOID *Buffer);

/* EFI_SUCCESS, EFI_INVALID_PARAMETER, EFI_OUT_OF_RESOURCES. */
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT)(UINT32 Type, EFI_TPL NotifyTpl,
                                             EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                             EFI_EVENT *Event);
/* Like CreateEvent; EventGroup, when not NULL, makes the event a member of that group. */
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT_EX)(UINT32 Type, EFI_TPL NotifyTpl,
                                                EFI_EVENT_NOTIFY NotifyFunction,
                                                const VOID *NotifyContext,
                                                const EFI_GUID *EventGroup, EFI_EVENT *Event);
/* Signals the event, and every event of its group. EFI_SUCCESS. */
typedef EFI_STATUS(EFIAPI *EFI_SIGNAL_EVENT)(EFI_EVENT Event);
/* EFI_SUCCESS; EFI_INVALID_PARAMETER for an unknown or closed event. */
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_EVENT)(EFI_EVENT Event);

/* Section 7.3: Protocol Handler Services. */
/* *Handle NULL creates a new handle. EFI_SUCCESS, EFI_INVALID_PARAMETER, EFI_OUT_OF_RESOURCES. */
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE *Handle,
                                                           const EFI_GUID *Protocol,
                                                           EFI_INTERFACE_TYPE InterfaceType,
                                                           VOID *Interface);
/* EFI_SUCCESS, EFI_UNSUPPORTED, EFI_INVALID_PARAMETER. */
typedef EFI_STATUS(EFIAPI *EFI_HANDLE_PROTOCOL)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                VOID **Interface);
/* First interface of Protocol in the handle database. EFI_SUCCESS, EFI_NOT_FOUND,
 * EFI_INVALID_PARAMETER. */
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_PROTOCOL)(const EFI_GUID *Protocol, VOID *Registration,
                                                VOID **Interface);
/* Replaces OldInterface by NewInterface on Handle; consumers that opened the old one are
 * disconnected and reconnected. EFI_SUCCESS, EFI_NOT_FOUND, EFI_ACCESS_DENIED,
 * EFI_INVALID_PARAMETER. */
typedef EFI_STATUS(EFIAPI *EFI_REINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle,
                                                             const EFI_GUID *Protocol,
                                                             VOID *OldInterface,
                                                             VOID *NewInterface);
/* EFI_SUCCESS, EFI_NOT_FOUND, EFI_ACCESS_DENIED, EFI_INVALID_PARAMETER. */
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle,
                                                             const EFI_GUID *Protocol,
                                                             VOID *Interface);
/* LocateHandle search types. */
typedef enum EFI_LOCATE_SEARCH_TYPE {
  AllHandles,
  ByRegisterNotify,
  ByProtocol
} EFI_LOCATE_SEARCH_TYPE;
/* Handles that carry Protocol (ByProtocol). EFI_SUCCESS, EFI_NOT_FOUND,
 * EFI_BUFFER_TOO_SMALL (*BufferSize receives the size needed), EFI_INVALID_PARAMETER. */
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE)(EFI_LOCATE_SEARCH_TYPE SearchType,
                                              const EFI_GUID *Protocol, VOID *SearchKey,
                                              UINTN *BufferSize, EFI_HANDLE *Buffer);
/* Adds, replaces or (Table NULL) removes a configuration table entry. */
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_CONFIGURATION_TABLE)(const EFI_GUID *Guid, VOID *Table);

/* Section 7.4: Image Services. DevicePath is opaque to us. */
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_LOAD)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                           VOID *DevicePath, VOID *SourceBuffer, UINTN SourceSize,
                                           EFI_HANDLE *ImageHandle);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_START)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize,
                                            CHAR16 **ExitData);
typedef EFI_STATUS(EFIAPI *EFI_STALL)(UINTN Microseconds);
typedef EFI_STATUS(EFIAPI *EFI_SET_WATCHDOG_TIMER)(UINTN Timeout, UINT64 WatchdogCode,
                                                   UINTN DataSize, CHAR16 *WatchdogData);

/* Section 4.4 (EFI_BOOT_SERVICES): every slot in the order the firmware lays them out. */
typedef struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_RAISE_TPL RaiseTPL;
  EFI_RESTORE_TPL RestoreTPL;
  EFI_OPAQUE_SERVICE AllocatePages;
  EFI_OPAQUE_SERVICE FreePages;
  EFI_OPAQUE_SERVICE GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  EFI_CREATE_EVENT CreateEvent;
  EFI_OPAQUE_SERVICE SetTimer;
  EFI_OPAQUE_SERVICE WaitForEvent;
  EFI_SIGNAL_EVENT SignalEvent;
  EFI_CLOSE_EVENT CloseEvent;
  EFI_OPAQUE_SERVICE CheckEvent;
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  EFI_REINSTALL_PROTOCOL_INTERFACE ReinstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  VOID *Reserved;
  EFI_OPAQUE_SERVICE RegisterProtocolNotify;
  EFI_LOCATE_HANDLE LocateHandle;
  EFI_OPAQUE_SERVICE LocateDevicePath;
  EFI_INSTALL_CONFIGURATION_TABLE InstallConfigurationTable;
  EFI_IMAGE_LOAD LoadImage;
  EFI_IMAGE_START StartImage;
  EFI_OPAQUE_SERVICE Exit;
  EFI_OPAQUE_SERVICE UnloadImage;
  EFI_OPAQUE_SERVICE ExitBootServices;
  EFI_OPAQUE_SERVICE GetNextMonotonicCount;
  EFI_STALL Stall;
  EFI_SET_WATCHDOG_TIMER SetWatchdogTimer;
  EFI_OPAQUE_SERVICE ConnectController;
  EFI_OPAQUE_SERVICE DisconnectController;
  EFI_OPAQUE_SERVICE OpenProtocol;
  EFI_OPAQUE_SERVICE CloseProtocol;
  EFI_OPAQUE_SERVICE OpenProtocolInformation;
  EFI_OPAQUE_SERVICE ProtocolsPerHandle;
  EFI_OPAQUE_SERVICE LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  EFI_OPAQUE_SERVICE InstallMultipleProtocolInterfaces;
  EFI_OPAQUE_SERVICE UninstallMultipleProtocolInterfaces;
  EFI_OPAQUE_SERVICE CalculateCrc32;
  EFI_OPAQUE_SERVICE CopyMem;
  EFI_OPAQUE_SERVICE SetMem;
  EFI_CREATE_EVENT_EX CreateEventEx;
} EFI_BOOT_SERVICES;

EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, RaiseTPL) == 0x18, "RaiseTPL at 0x18");
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, AllocatePool) == 0x40, "AllocatePool at 0x40");
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, FreePool) == 0x48, "FreePool at 0x48");
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, SignalEvent) == 0x68, "SignalEvent at 0x68");
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, CloseEvent) == 0x70, "CloseEvent at 0x70");
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface) == 0x80,
                  "InstallProtocolInterface at 0x80");
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, ReinstallProtocolInterface) == 0x88,
                  "ReinstallProtocolInterface at 0x88");
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, LocateHandle) == 0xB0, "LocateHandle at 0xB0");
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable) == 0xC0,
                  "InstallConfigurationTable at 0xC0");
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, LoadImage) == 0xC8, "LoadImage at 0xC8");
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 0x140, "LocateProtocol at 0x140");
EFI_STATIC_ASSERT(offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 0x170, "CreateEventEx at 0x170");
EFI_STATIC_ASSERT(sizeof(EFI_BOOT_SERVICES) == 0x178, "EFI_BOOT_SERVICES is 0x178 bytes");

/* Section 8.5.1 (ResetSystem). */
typedef enum EFI_RESET_TYPE {
  EfiResetCold,
  EfiResetWarm,
  EfiResetShutdown,
  EfiResetPlatformSpecific
} EFI_RESET_TYPE;
typedef VOID(EFIAPI *EFI_RESET_SYSTEM)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus,
                                       UINTN DataSize, VOID *ResetData);

/* Section 8.2 (Variable Services). Attributes of a variable. */
#define EFI_VARIABLE_NON_VOLATILE 0x00000001U
#define EFI_VARIABLE_BOOTSERVICE_ACCESS 0x00000002U
#define EFI_VARIABLE_RUNTIME_ACCESS 0x00000004U
/* EFI_SUCCESS, EFI_NOT_FOUND, EFI_BUFFER_TOO_SMALL (*DataSize receives the size),
 * EFI_INVALID_PARAMETER, EFI_DEVICE_ERROR. Attributes may be NULL. */
typedef EFI_STATUS(EFIAPI *EFI_GET_VARIABLE)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                             UINT32 *Attributes, UINTN *DataSize, VOID *Data);
/* DataSize 0 deletes the variable. EFI_SUCCESS, EFI_INVALID_PARAMETER, EFI_OUT_OF_RESOURCES,
 * EFI_DEVICE_ERROR, EFI_WRITE_PROTECTED, EFI_NOT_FOUND. Callable at TPL_CALLBACK or below. */
typedef EFI_STATUS(EFIAPI *EFI_SET_VARIABLE)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                             UINT32 Attributes, UINTN DataSize, const VOID *Data);

/* Section 4.5 (EFI_RUNTIME_SERVICES). */
typedef struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_OPAQUE_SERVICE GetTime;
  EFI_OPAQUE_SERVICE SetTime;
  EFI_OPAQUE_SERVICE GetWakeupTime;
  EFI_OPAQUE_SERVICE SetWakeupTime;
  EFI_OPAQUE_SERVICE SetVirtualAddressMap;
  EFI_OPAQUE_SERVICE ConvertPointer;
  EFI_GET_VARIABLE GetVariable;
  EFI_OPAQUE_SERVICE GetNextVariableName;
  EFI_SET_VARIABLE SetVariable;
  EFI_OPAQUE_SERVICE GetNextHighMonotonicCount;
  EFI_RESET_SYSTEM ResetSystem;
  EFI_OPAQUE_SERVICE UpdateCapsule;
  EFI_OPAQUE_SERVICE QueryCapsuleCapabilities;
  EFI_OPAQUE_SERVICE QueryVariableInfo;
} EFI_RUNTIME_SERVICES;

EFI_STATIC_ASSERT(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 72, "GetVariable at 72");
EFI_STATIC_ASSERT(offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 88, "SetVariable at 88");
EFI_STATIC_ASSERT(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 104, "ResetSystem at 104");
EFI_STATIC_ASSERT(sizeof(EFI_RUNTIME_SERVICES) == 136, "EFI_RUNTIME_SERVICES is 136 bytes");

/* Section 12.4 (EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL): only the slots we use are typed. */
typedef struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_TEXT_STRING)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This,
                                            const CHAR16 *String);
/* Section 12.4: the console's current mode (MaxMode is the number of modes
 * it supports). */
typedef struct SIMPLE_TEXT_OUTPUT_MODE {
  INT32 MaxMode;
  INT32 Mode;
  INT32 Attribute;
  INT32 CursorColumn;
  INT32 CursorRow;
  BOOLEAN CursorVisible;
} SIMPLE_TEXT_OUTPUT_MODE;

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_OPAQUE_SERVICE Reset;
  EFI_TEXT_STRING OutputString;
  /* TestString, QueryMode, SetMode, SetAttribute, ClearScreen, SetCursorPosition
   * and EnableCursor; we never call them. */
  EFI_OPAQUE_SERVICE Unused[7];
  SIMPLE_TEXT_OUTPUT_MODE *Mode;
};

/* Section 4.6 (EFI_CONFIGURATION_TABLE). */
typedef struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  VOID *VendorTable;
} EFI_CONFIGURATION_TABLE;

EFI_STATIC_ASSERT(sizeof(EFI_CONFIGURATION_TABLE) == 24, "EFI_CONFIGURATION_TABLE is 24 bytes");
EFI_STATIC_ASSERT(offsetof(EFI_CONFIGURATION_TABLE, VendorTable) == 16, "VendorTable at 16");

/* Section 4.3 (EFI_SYSTEM_TABLE). Console protocols we do not use are opaque pointers. */
typedef struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  VOID *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
} EFI_SYSTEM_TABLE;

EFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, ConOut) == 64, "ConOut at 64");
EFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 88, "RuntimeServices at 88");
EFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, BootServices) == 96, "BootServices at 96");
EFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 104,
                  "NumberOfTableEntries at 104");
EFI_STATIC_ASSERT(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 112,
                  "ConfigurationTable at 112");
EFI_STATIC_ASSERT(sizeof(EFI_SYSTEM_TABLE) == 120, "EFI_SYSTEM_TABLE is 120 bytes");

/* Section 4.1 (EFI_IMAGE_ENTRY_POINT). */
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(EFI_HANDLE ImageHandle,
                                                  EFI_SYSTEM_TABLE *SystemTable);

EFI_EXTERN_C_END

#endif /* ASSET_AREA_UEFI_TABLES_H_ */
