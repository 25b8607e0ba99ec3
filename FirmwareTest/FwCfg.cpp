/*
 * Reads a named file from QEMU's configuration device through a selector port and a data port.
 * ReadFwCfgFile checks the device signature, scans the file directory for the name, then selects
 * the key found there and copies the contents. The device keeps the read position, so the order of
 * Select and ReadBytes calls decides what each byte means.
 */
#include "FwCfg.h"

#include "PortIo.h"

namespace FirmwareTest {
namespace {

constexpr UINT16 kSelectorPort = 0x510;
constexpr UINT16 kDataPort = 0x511;
constexpr UINT16 kSignatureKey = 0x0000;
constexpr UINT16 kFileDirectoryKey = 0x0019;
constexpr UINTN kFileNameSize = 56;

// Selecting a key also rewinds the device to the first byte of that item.
void Select(UINT16 Key) {
  PortWrite16(kSelectorPort, Key);
}

void ReadBytes(UINT8 *To, UINTN Count) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    To[Index] = PortRead8(kDataPort);
  }
}

// Directory fields are big-endian.
UINT32 ReadBe32() {
  UINT8 Bytes[4];
  ReadBytes(Bytes, sizeof(Bytes));
  return (static_cast<UINT32>(Bytes[0]) << 24) | (static_cast<UINT32>(Bytes[1]) << 16) |
         (static_cast<UINT32>(Bytes[2]) << 8) | Bytes[3];
}

bool NameEquals(const UINT8 *Entry, const char *Name) {
  UINTN Index = 0;
  for (; Index < kFileNameSize && Name[Index] != '\0'; ++Index) {
    if (Entry[Index] != static_cast<UINT8>(Name[Index])) {
      return false;
    }
  }
  // Both names must end together; a name that fills all 56 bytes without a NUL does not match.
  return Index < kFileNameSize && Entry[Index] == 0;
}

} // namespace

EFI_STATUS ReadFwCfgFile(EFI_BOOT_SERVICES *BootServices, const char *Name, UINT8 **Data,
                         UINTN *Size) {
  UINT8 Signature[4];
  Select(kSignatureKey);
  ReadBytes(Signature, sizeof(Signature));
  if (Signature[0] != 'Q' || Signature[1] != 'E' || Signature[2] != 'M' || Signature[3] != 'U') {
    return EFI_UNSUPPORTED;
  }

  Select(kFileDirectoryKey);
  const UINT32 Count = ReadBe32();
  for (UINT32 File = 0; File < Count; ++File) {
    // FWCfgFile: size (4), select (2), reserved (2), name (56).
    UINT8 Entry[64];
    // The whole entry is read even when the name differs, so that the next read starts at the next
    // entry.
    ReadBytes(Entry, sizeof(Entry));
    if (!NameEquals(Entry + 8, Name)) {
      continue;
    }
    const UINT32 FileSize = (static_cast<UINT32>(Entry[0]) << 24) |
                            (static_cast<UINT32>(Entry[1]) << 16) |
                            (static_cast<UINT32>(Entry[2]) << 8) | Entry[3];
    // The key is big-endian too: bytes 0x00 0x2A select item 0x002A.
    const UINT16 Key = static_cast<UINT16>((Entry[4] << 8) | Entry[5]);
    VOID *Buffer = nullptr;
    EFI_STATUS Status = BootServices->AllocatePool(EfiBootServicesData, FileSize + 1, &Buffer);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    UINT8 *Bytes = static_cast<UINT8 *>(Buffer);
    Select(Key);
    ReadBytes(Bytes, FileSize);
    // The terminator lets text be parsed as a C string; Size leaves it out.
    Bytes[FileSize] = 0;
    *Data = Bytes;
    *Size = FileSize;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

} // namespace FirmwareTest
