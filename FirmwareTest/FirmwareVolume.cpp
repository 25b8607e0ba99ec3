/*
 * Packs a driver image into a minimal firmware volume in pool memory. BuildDriverVolume sizes and
 * erases one buffer, fills in the volume header, then has PutSection lay three sections behind the
 * file header, each call starting from the offset the last one returned. The file header is filled
 * in last because its size is the final offset. Each header's checksum is computed with its own
 * field at zero, after the other fields it covers are set.
 */
#include "FirmwareVolume.h"

#include "Uefi/PiFirmwareVolume.h"

namespace FirmwareTest {

const EFI_GUID kAssetAreaDxeFileGuid = {
    0x178d4979, 0x0f87, 0x44ea, {0xb7, 0x65, 0x4d, 0x7c, 0x32, 0x08, 0x3c, 0x39}};

namespace {

constexpr EFI_GUID kFileSystem2Guid = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
constexpr char16_t kUserInterfaceName[] = u"AssetAreaDxe";

// Alignment must be a power of two, since the mask clears the low bits: AlignUp(34, 4) is 37 & ~3,
// which gives 36.
UINTN AlignUp(UINTN Value, UINTN Alignment) {
  return (Value + Alignment - 1) & ~(Alignment - 1);
}

// Stores a little-endian 24-bit size; Value has to stay below 16 MiB because higher bits are
// dropped.
void PutSize24(UINT8 *Size, UINTN Value) {
  Size[0] = static_cast<UINT8>(Value);
  Size[1] = static_cast<UINT8>(Value >> 8);
  Size[2] = static_cast<UINT8>(Value >> 16);
}

// Appends a section at Offset (4-byte aligned) and returns the offset after it.
UINTN PutSection(UINT8 *File, UINTN Offset, UINT8 Type, const UINT8 *Data, UINTN Size) {
  Offset = AlignUp(Offset, 4);
  auto *Header = reinterpret_cast<EFI_COMMON_SECTION_HEADER *>(File + Offset);
  // A section's size counts its own header, so 6 data bytes give 10.
  PutSize24(Header->Size, sizeof(EFI_COMMON_SECTION_HEADER) + Size);
  Header->Type = Type;
  for (UINTN Index = 0; Index < Size; ++Index) {
    File[Offset + sizeof(EFI_COMMON_SECTION_HEADER) + Index] = Data[Index];
  }
  return Offset + sizeof(EFI_COMMON_SECTION_HEADER) + Size;
}

} // namespace

EFI_STATUS BuildDriverVolume(EFI_BOOT_SERVICES *BootServices, const UINT8 *Image, UINTN ImageSize,
                             const UINT8 *Depex, UINTN DepexSize, VOID **Volume,
                             UINTN *VolumeSize) {
  constexpr UINTN kHeaderLength =
      sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof(EFI_FV_BLOCK_MAP_ENTRY);
  // An upper bound: each section gets its 4-byte header plus 4 spare bytes, more than the 3 that
  // aligning its start can cost.
  const UINTN FileCapacity = sizeof(EFI_FFS_FILE_HEADER) +
                             3 * (sizeof(EFI_COMMON_SECTION_HEADER) + 4) + DepexSize + ImageSize +
                             sizeof(kUserInterfaceName);
  // The extra 8 bytes guarantee some erased free space behind the file.
  const UINTN Length = AlignUp(kHeaderLength + FileCapacity, 8) + 8;
  VOID *Buffer = nullptr;
  EFI_STATUS Status = BootServices->AllocatePool(EfiBootServicesData, Length, &Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 *Bytes = static_cast<UINT8 *>(Buffer);
  // Erased flash reads 0xFF; the free space after the file stays erased.
  for (UINTN Index = 0; Index < Length; ++Index) {
    Bytes[Index] = 0xFF;
  }

  auto *Header = static_cast<EFI_FIRMWARE_VOLUME_HEADER *>(Buffer);
  for (UINT8 &Byte : Header->ZeroVector) {
    Byte = 0;
  }
  Header->FileSystemGuid = kFileSystem2Guid;
  Header->FvLength = Length;
  Header->Signature = EFI_FVH_SIGNATURE;
  Header->Attributes = EFI_FVB2_READ_ENABLED_CAP | EFI_FVB2_READ_STATUS | EFI_FVB2_MEMORY_MAPPED |
                       EFI_FVB2_ERASE_POLARITY;
  Header->HeaderLength = static_cast<UINT16>(kHeaderLength);
  Header->Checksum = 0;
  Header->ExtHeaderOffset = 0;
  Header->Reserved[0] = 0;
  Header->Revision = EFI_FVH_REVISION;
  Header->BlockMap[0] = {1, static_cast<UINT32>(Length)};
  // The header struct already holds the first block map entry, so the all-zero terminator goes
  // directly behind it, and both count towards kHeaderLength.
  auto *End =
      reinterpret_cast<EFI_FV_BLOCK_MAP_ENTRY *>(Bytes + sizeof(EFI_FIRMWARE_VOLUME_HEADER));
  *End = {0, 0};
  UINT16 Sum = 0;
  for (UINTN Index = 0; Index < kHeaderLength; Index += 2) {
    Sum = static_cast<UINT16>(Sum + (Bytes[Index] | (Bytes[Index + 1] << 8)));
  }
  // Makes the header's 16-bit words add up to zero modulo 0x10000: a sum of 0x1234 stores 0xEDCC.
  Header->Checksum = static_cast<UINT16>(0x10000 - Sum);

  // The driver file: dependency expression first, then the image, then its name.
  UINT8 *File = Bytes + kHeaderLength;
  UINTN Offset = sizeof(EFI_FFS_FILE_HEADER);
  Offset = PutSection(File, Offset, EFI_SECTION_DXE_DEPEX, Depex, DepexSize);
  Offset = PutSection(File, Offset, EFI_SECTION_PE32, Image, ImageSize);
  Offset =
      PutSection(File, Offset, EFI_SECTION_USER_INTERFACE,
                 reinterpret_cast<const UINT8 *>(kUserInterfaceName), sizeof(kUserInterfaceName));
  auto *FileHeader = reinterpret_cast<EFI_FFS_FILE_HEADER *>(File);
  FileHeader->Name = kAssetAreaDxeFileGuid;
  FileHeader->HeaderChecksum = 0;
  FileHeader->FileChecksum = 0;
  FileHeader->Type = EFI_FV_FILETYPE_DRIVER;
  FileHeader->Attributes = 0;
  PutSize24(FileHeader->Size, Offset);
  // State and FileChecksum count as zero in the header checksum, so their real values are written
  // only after the sum.
  FileHeader->State = 0;
  UINT8 HeaderSum = 0;
  for (UINTN Index = 0; Index < sizeof(EFI_FFS_FILE_HEADER); ++Index) {
    HeaderSum = static_cast<UINT8>(HeaderSum + File[Index]);
  }
  FileHeader->HeaderChecksum = static_cast<UINT8>(0x100 - HeaderSum);
  FileHeader->FileChecksum = FFS_FIXED_CHECKSUM;
  // Erase polarity 1: the state bits are stored inverted.
  FileHeader->State = static_cast<UINT8>(
      ~(EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID));

  *Volume = Buffer;
  *VolumeSize = Length;
  return EFI_SUCCESS;
}

} // namespace FirmwareTest
