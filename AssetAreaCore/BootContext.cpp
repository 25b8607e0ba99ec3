// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "BootContext.h"

constinit EFI_SYSTEM_TABLE *mSystemTable = nullptr;
constinit EFI_BOOT_SERVICES *mBootServices = nullptr;
