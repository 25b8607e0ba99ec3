// SPDX-License-Identifier: BSD-2-Clause-Patent
// The SMBus platform port: a DXE driver that provides the three outside
// services the asset area driver consumes on a board whose EAIA is in
// SMBus EEPROMs, here q35's ICH9 SMBus host controller and its EEPROMs.
// The template a board team with an SMBus or I2C EEPROM copies.
//   asset device  the EEPROMs at 0x54-0x56 (SmbusEepromMap.h), read and
//                 written over the host controller (SmbusHost.h) at the
//                 moment the driver calls: a write is on the part before
//                 WriteByte returns, at every TPL (SmbusEepromDevice.cpp)
//   error log     one console line per report (Platforms/Shared/ConsoleErrorLog.cpp)
//   settings      0x16D and 0x227 from the port's own variables, every
//                 other call forwarded to the firmware's service at that GUID
//                 (Platforms/Shared/SettingsOverlay.cpp)
// The port never makes up EEPROM contents: under QEMU the parts are blank
// at every power-on, and the station stand-in (Platforms/SmbusStation)
// programs them before the port starts.
#pragma once

#include "PlatformPort.h"
#include "Uefi/UefiTables.h"

// Vendor GUID of the port's non-volatile variables (the two settings,
// PortVariables.h).
#define SMBUS_PLATFORM_VARIABLE_GUID                                                               \
  {                                                                                                \
    0xfc622fc0, 0xe589, 0x4eb8, {                                                                  \
      0x93, 0x7e, 0x1f, 0x38, 0x3f, 0x28, 0x37, 0x01                                               \
    }                                                                                              \
  }
extern "C" const EFI_GUID gSmbusPlatformVariableGuid;

namespace SmbusPlatform {

using PlatformPort::mBootServices;
using PlatformPort::Say;

// fw_cfg file of the test fault switch: "SER", "USR" or "CON" (a new line
// may follow) points that area at an address where no device answers, so
// the driver meets a real bus failure.
inline constexpr char kMissingAreaFwCfgName[] = "opt/asset-area/smbus-missing-area";

// SmbusEepromDevice.cpp: finds the host controller and the fault switch;
// false, with a console line, when there is no controller.
bool OpenBus();
// Publishes ASSET_DEVICE_PROTOCOL over the bus opened above.
void StartAssetDevice();

} // namespace SmbusPlatform
