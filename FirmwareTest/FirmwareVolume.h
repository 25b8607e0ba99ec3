// The driver packaged as firmware integrators ship it: a firmware volume
// (FFS2) holding one file of type EFI_FV_FILETYPE_DRIVER with a
// EFI_SECTION_DXE_DEPEX, a EFI_SECTION_PE32 and a EFI_SECTION_USER_INTERFACE
// section, built in memory so OVMF's own DXE dispatcher can take the driver
// from it.
#pragma once

#include "Uefi/UefiTables.h"

namespace FirmwareTest {

// The file name under which the volume holds the driver.
extern const EFI_GUID kAssetAreaDxeFileGuid;

EFI_STATUS BuildDriverVolume(EFI_BOOT_SERVICES *BootServices, const UINT8 *Image, UINTN ImageSize,
                             const UINT8 *Depex, UINTN DepexSize, VOID **Volume, UINTN *VolumeSize);

} // namespace FirmwareTest
