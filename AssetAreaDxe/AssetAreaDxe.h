// SPDX-License-Identifier: BSD-2-Clause-Patent
// Start-up of the asset area driver.
#pragma once

#include "Uefi/UefiTables.h"

// The start-up sequence: services, area loads, SMBIOS record, identity
// checks, protocol install, events. Fails only when a required service is
// missing or the install fails; bad area contents become POST errors.
// EFI_ALREADY_STARTED, before any other call, when ASSET_AREA_PROTOCOL is
// already installed (another copy of the driver runs).
EFI_STATUS AssetAreaDxeEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// The firmware-facing entry of the image, exported by name from the host
// build of the driver and named as the PE entry point of the UEFI build.
extern "C" EFI_STATUS EFIAPI AssetAreaDxeImageEntry(EFI_HANDLE ImageHandle,
                                                    EFI_SYSTEM_TABLE *SystemTable);
