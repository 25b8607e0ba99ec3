// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "SmbusPlatform.h"

extern "C" {
constinit const EFI_GUID gSmbusPlatformVariableGuid = SMBUS_PLATFORM_VARIABLE_GUID;
}
