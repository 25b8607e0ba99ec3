// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "OutsideServices.h"

#include "BootContext.h"

constinit ASSET_DEVICE_PROTOCOL *mAssetDevice = nullptr;
constinit PLATFORM_SETTINGS_PROTOCOL *mPlatformSettings = nullptr;

// Once found the instance is kept; until then every use looks for it again,
// so a settings service that appears late is still used.
static PLATFORM_SETTINGS_PROTOCOL *PlatformSettings() {
  if (mPlatformSettings == nullptr) {
    (VOID) LocateService(gPlatformSettingsProtocolGuid, &mPlatformSettings);
  }
  return mPlatformSettings;
}

UINT8 GetPlatformSetting(UINT32 Id) {
  PLATFORM_SETTINGS_PROTOCOL *Settings = PlatformSettings();
  return Settings == nullptr ? 0 : Settings->GetSetting(Id);
}

VOID SetPlatformSetting(UINT32 Id, UINT8 Value) {
  PLATFORM_SETTINGS_PROTOCOL *Settings = PlatformSettings();
  if (Settings != nullptr) {
    (VOID) Settings->SetSetting(Id, Value);
  }
}
