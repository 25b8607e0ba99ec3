#include "QemuPlatformPort.h"

extern "C" {
constinit const EFI_GUID gQemuPlatformPortProtocolGuid = QEMU_PLATFORM_PORT_PROTOCOL_GUID;
constinit const EFI_GUID gQemuPlatformVariableGuid = QEMU_PLATFORM_VARIABLE_GUID;
}
