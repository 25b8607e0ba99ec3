// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated platform that runs the asset area driver on Linux: everything
// a test or a tool needs, in one include.
#pragma once

#include "HostFirmware/AssetDevice.h"
#include "HostFirmware/DriverImage.h"
#include "HostFirmware/EfiValues.h"
#include "HostFirmware/HobList.h"
#include "HostFirmware/Platform.h"
#include "HostFirmware/PlatformSettings.h"
#include "HostFirmware/PlatformSetup.h"
#include "HostFirmware/PostErrorLog.h"
#include "HostFirmware/SmbiosTable.h"
#include "HostFirmware/StatusCodeLog.h"
#include "HostFirmware/Trace.h"
