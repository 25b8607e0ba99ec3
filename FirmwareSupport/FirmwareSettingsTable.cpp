#include "FirmwareSettingsTable.h"

#include "Uefi/UefiLoadedImage.h"

namespace FirmwareSupport {
namespace {

constexpr EFI_GUID kLoadedImageProtocolGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;

bool Inside(UINTN Address, UINTN Base, UINTN Size) {
  return Address >= Base && Address - Base < Size;
}

} // namespace

EFI_STATUS HandlesWith(EFI_BOOT_SERVICES *BootServices, const EFI_GUID &Protocol,
                       EFI_HANDLE **Handles, UINTN *Count) {
  UINTN Size = 0;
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
    BootServices->FreePool(Buffer);
    return Status;
  }
  *Handles = static_cast<EFI_HANDLE *>(Buffer);
  *Count = Size / sizeof(EFI_HANDLE);
  return EFI_SUCCESS;
}

bool IsFirmwareSettingsTable(EFI_BOOT_SERVICES *BootServices, const VOID *Table) {
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (Table == nullptr ||
      EFI_ERROR(HandlesWith(BootServices, kLoadedImageProtocolGuid, &Handles, &Count))) {
    return false;
  }
  using Entry = EFI_OPAQUE_SERVICE;
  const UINTN TableAddress = reinterpret_cast<UINTN>(Table);
  const UINTN TableBytes = kFirmwareSettingsSlots * sizeof(Entry);
  bool Fits = false;
  for (UINTN Index = 0; Index < Count; ++Index) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(
            BootServices->HandleProtocol(Handles[Index], &kLoadedImageProtocolGuid, &Interface))) {
      continue;
    }
    const auto *Image = static_cast<const EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
    const UINTN Base = reinterpret_cast<UINTN>(Image->ImageBase);
    const UINTN Size = Image->ImageSize;
    if (!Inside(TableAddress, Base, Size) || Size - (TableAddress - Base) < TableBytes) {
      continue;
    }
    const auto *Slots = static_cast<const Entry *>(Table);
    Fits = true;
    for (UINTN Slot = 0; Slot < kFirmwareSettingsSlots; ++Slot) {
      Fits = Fits && Inside(reinterpret_cast<UINTN>(Slots[Slot]), Base, Size);
    }
    break;
  }
  BootServices->FreePool(Handles);
  return Fits;
}

} // namespace FirmwareSupport
