// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "QemuPlatform.h"

extern "C" {
constinit const EFI_GUID gQemuPlatformVariableGuid = QEMU_PLATFORM_VARIABLE_GUID;
}
