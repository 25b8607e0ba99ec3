// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "FirmwareSettingsTable.h"

namespace FirmwareSupport {

EFI_STATUS HandlesWith(EFI_BOOT_SERVICES *BootServices, const EFI_GUID &Protocol,
                       EFI_HANDLE **Handles, UINTN *Count) {
  UINTN Size = 0;
  // This call passes no buffer and only asks for the size in bytes, so EFI_BUFFER_TOO_SMALL is the
  // one answer that leads on; a success means nothing to list and becomes EFI_NOT_FOUND.
  EFI_STATUS Status = BootServices->LocateHandle(ByProtocol, &Protocol, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  VOID *Buffer = nullptr;
  Status = BootServices->AllocatePool(EfiBootServicesData, Size, &Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = BootServices->LocateHandle(ByProtocol, &Protocol, nullptr, &Size,
                                      static_cast<EFI_HANDLE *>(Buffer));
  if (EFI_ERROR(Status)) {
    // The outputs are not set yet, so the caller could not free this buffer.
    BootServices->FreePool(Buffer);
    return Status;
  }
  *Handles = static_cast<EFI_HANDLE *>(Buffer);
  *Count = Size / sizeof(EFI_HANDLE);
  return EFI_SUCCESS;
}

bool HoldsEveryEntry(const VOID *Table) {
  if (Table == nullptr) {
    return false;
  }
  const auto *Slots = static_cast<const EFI_OPAQUE_SERVICE *>(Table);
  for (UINTN Slot = 0; Slot < kFirmwareSettingsSlots; ++Slot) {
    if (Slots[Slot] == nullptr) {
      return false;
    }
  }
  return true;
}

} // namespace FirmwareSupport
