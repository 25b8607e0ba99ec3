// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "FwCfg.h"

#include "PortIo.h"

namespace FirmwareSupport {
namespace {

constexpr UINT16 kSelectorPort = 0x510;
constexpr UINT16 kDataPort = 0x511;
constexpr UINT16 kSignatureKey = 0x0000;
constexpr UINT16 kFileDirectoryKey = 0x0019;
constexpr UINTN kFileNameSize = 56;

void Select(UINT16 Key) {
  PortWrite16(kSelectorPort, Key);
}

void ReadBytes(UINT8 *To, UINTN Count) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    To[Index] = PortRead8(kDataPort);
  }
}

UINT32 Be32(const UINT8 *Bytes) {
  return (static_cast<UINT32>(Bytes[0]) << 24) | (static_cast<UINT32>(Bytes[1]) << 16) |
         (static_cast<UINT32>(Bytes[2]) << 8) | Bytes[3];
}

// The field must hold a NUL right after the name, so "opt/a" does not match "opt/ab", and a name
// of 56 characters or more never matches.
bool NameEquals(const UINT8 *Entry, const char *Name) {
  UINTN Index = 0;
  for (; Index < kFileNameSize && Name[Index] != '\0'; ++Index) {
    if (Entry[Index] != static_cast<UINT8>(Name[Index])) {
      return false;
    }
  }
  return Index < kFileNameSize && Entry[Index] == 0;
}

} // namespace

EFI_STATUS FindFwCfgFile(const char *Name, FwCfgFile *File) {
  UINT8 Signature[4];
  Select(kSignatureKey);
  ReadBytes(Signature, sizeof(Signature));
  if (Signature[0] != 'Q' || Signature[1] != 'E' || Signature[2] != 'M' || Signature[3] != 'U') {
    return EFI_UNSUPPORTED;
  }

  Select(kFileDirectoryKey);
  UINT8 CountBytes[4];
  ReadBytes(CountBytes, sizeof(CountBytes));
  const UINT32 Count = Be32(CountBytes);
  for (UINT32 Index = 0; Index < Count; ++Index) {
    // FWCfgFile: size (4), select (2), reserved (2), name (56).
    UINT8 Entry[64];
    // Reads the whole entry even when its name will not match, because the next entry starts only
    // after all 64 bytes.
    ReadBytes(Entry, sizeof(Entry));
    if (NameEquals(Entry + 8, Name)) {
      File->Size = Be32(Entry);
      File->Key = static_cast<UINT16>((Entry[4] << 8) | Entry[5]);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

void ReadFwCfgBytes(const FwCfgFile &File, UINT8 *To, UINTN Count) {
  Select(File.Key);
  ReadBytes(To, Count < File.Size ? Count : File.Size);
}

EFI_STATUS ReadFwCfgFile(EFI_BOOT_SERVICES *BootServices, const char *Name, UINT8 **Data,
                         UINTN *Size) {
  FwCfgFile File = {};
  EFI_STATUS Status = FindFwCfgFile(Name, &File);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Buffer = nullptr;
  // Widening before adding 1 keeps a size of 0xFFFFFFFF from wrapping to 0 where UINTN has 64
  // bits.
  Status = BootServices->AllocatePool(EfiBootServicesData, UINTN{File.Size} + 1, &Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 *Bytes = static_cast<UINT8 *>(Buffer);
  ReadFwCfgBytes(File, Bytes, File.Size);
  Bytes[File.Size] = 0;
  *Data = Bytes;
  *Size = File.Size;
  return EFI_SUCCESS;
}

} // namespace FirmwareSupport
