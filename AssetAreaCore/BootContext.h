// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware tables the image entry saves before anything else runs.
#pragma once

#include "Uefi/UefiTables.h"

extern EFI_SYSTEM_TABLE *mSystemTable;
extern EFI_BOOT_SERVICES *mBootServices;

// LocateProtocol that treats a null interface as not found, and stores into
// *Instance only on success.
template <typename Protocol>
EFI_STATUS LocateService(const EFI_GUID &Guid, Protocol **Instance) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = mBootServices->LocateProtocol(&Guid, nullptr, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Interface == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Instance = static_cast<Protocol *>(Interface);
  return EFI_SUCCESS;
}
