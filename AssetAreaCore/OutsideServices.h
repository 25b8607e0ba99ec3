// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform services the driver consumes: the asset device (located by
// the start-up sequence) and the platform settings (located on first use).
#pragma once

#include "Protocol/AssetDevice.h"
#include "Protocol/PlatformSettings.h"

extern ASSET_DEVICE_PROTOCOL *mAssetDevice;
extern PLATFORM_SETTINGS_PROTOCOL *mPlatformSettings;

// GetSetting through the settings service; 0 when there is no such service.
UINT8 GetPlatformSetting(UINT32 Id);
// SetSetting through the settings service; skipped when there is no such service.
VOID SetPlatformSetting(UINT32 Id, UINT8 Value);
