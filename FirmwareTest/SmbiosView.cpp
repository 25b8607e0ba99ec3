// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "SmbiosView.h"

#include "HobList.h"
#include "JsonLine.h"
#include "Protocol/Smbios.h"

namespace FirmwareTest {
namespace {

// UEFI specification, section 4.6 (industry standard configuration tables).
constexpr EFI_GUID kSmbiosTableGuid = {
    0xeb9d2d31, 0x2d88, 0x11d3, {0x9a, 0x16, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
constexpr EFI_GUID kSmbios3TableGuid = {
    0xf2fd1544, 0x9794, 0x4a2c, {0x99, 0x2e, 0xe5, 0xbb, 0xcf, 0x20, 0xe3, 0x94}};

// Table bytes printed per output line: a table of 300 bytes gives pieces of 128, 128 and 44.
constexpr UINTN kChunkBytes = 128;

// Size of one structure: the formatted part, then strings up to a double NUL.
UINTN StructureSize(const UINT8 *Structure, UINTN Limit) {
  // Byte 1 is the length of the formatted part, where the strings start. With length 4 and the one
  // string "AB", the double NUL is found at 6 and the size is 8; without strings it is at 4 and
  // the size is 6.
  UINTN Size = Structure[1];
  while (Size + 1 < Limit && !(Structure[Size] == 0 && Structure[Size + 1] == 0)) {
    ++Size;
  }
  // Without a double NUL inside Limit, the structure is taken to fill all of it, so the result
  // never exceeds Limit.
  return Size + 2 <= Limit ? Size + 2 : Limit;
}

// Assembles a little-endian value byte by byte, so At needs no alignment: 10 02 00 00 gives 0x210.
UINT32 Read32(const UINT8 *At) {
  return static_cast<UINT32>(At[0]) | (static_cast<UINT32>(At[1]) << 8) |
         (static_cast<UINT32>(At[2]) << 16) | (static_cast<UINT32>(At[3]) << 24);
}

} // namespace

void PrintSmbiosStructures(EFI_BOOT_SERVICES *BootServices, UINT8 Type) {
  EFI_SMBIOS_PROTOCOL *Smbios = nullptr;
  const EFI_STATUS Status = BootServices->LocateProtocol(&gEfiSmbiosProtocolGuid, nullptr,
                                                         reinterpret_cast<VOID **>(&Smbios));
  if (EFI_ERROR(Status)) {
    JsonLine("smbios_protocol").Num("status", Status);
    return;
  }
  JsonLine("smbios_protocol")
      .Num("status", Status)
      .Num("major", Smbios->MajorVersion)
      .Num("minor", Smbios->MinorVersion);
  // This reserved handle asks GetNext for the first match. GetNext then stores the handle it
  // found, and the next pass continues after it.
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  // Bounds the walk: at most 64 structures are printed.
  for (UINTN Guard = 0; Guard < 64; ++Guard) {
    EFI_SMBIOS_TYPE Wanted = Type;
    EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
    EFI_HANDLE Producer = nullptr;
    if (EFI_ERROR(Smbios->GetNext(Smbios, &Handle, &Wanted, &Record, &Producer))) {
      break;
    }
    // The header gives only the formatted length, so StructureSize looks for the end of the
    // strings, within 1024 bytes.
    const auto *Bytes = reinterpret_cast<const UINT8 *>(Record);
    JsonLine("smbios_structure")
        .Num("handle", Handle)
        .Num("type", Record->Type)
        .Num("length", Record->Length)
        .Bool("producer_null", Producer == nullptr)
        .Hex("bytes", Bytes, StructureSize(Bytes, 1024));
  }
}

void PrintSmbiosTable(const EFI_SYSTEM_TABLE *SystemTable) {
  const UINT8 *Table = nullptr;
  UINTN Limit = 0;
  const auto *Entry3 =
      static_cast<const UINT8 *>(FindConfigurationTable(SystemTable, kSmbios3TableGuid));
  const auto *Entry2 =
      static_cast<const UINT8 *>(FindConfigurationTable(SystemTable, kSmbiosTableGuid));
  // When the firmware publishes both entry points, only the 3.0 one is used.
  if (Entry3 != nullptr) {
    UINT64 Address = 0;
    for (UINTN Index = 0; Index < 8; ++Index) {
      Address |= static_cast<UINT64>(Entry3[16 + Index]) << (8 * Index);
    }
    Table = reinterpret_cast<const UINT8 *>(Address);
    // In a 3.0 entry point this is an upper bound, not the exact size, which is why the structures
    // are walked below.
    Limit = Read32(Entry3 + 12);
    JsonLine("smbios_table")
        .Str("anchor", "_SM3_")
        .Num("major", Entry3[7])
        .Num("minor", Entry3[8])
        .Num("max_size", Limit);
  } else if (Entry2 != nullptr) {
    // The 2.x entry point holds a 32-bit table address at offset 24 and a 16-bit length at 22.
    Table = reinterpret_cast<const UINT8 *>(static_cast<UINTN>(Read32(Entry2 + 24)));
    Limit = static_cast<UINTN>(Entry2[22]) | (static_cast<UINTN>(Entry2[23]) << 8);
    JsonLine("smbios_table")
        .Str("anchor", "_SM_")
        .Num("major", Entry2[6])
        .Num("minor", Entry2[7])
        .Num("max_size", Limit);
  } else {
    JsonLine("smbios_table").Null("anchor");
    return;
  }
  // The table ends after the type 127 structure.
  UINTN Used = 0;
  // A structure header takes 4 bytes, so fewer cannot start another one. StructureSize returns at
  // least 2 here and at most what is left, so Used always advances and never passes Limit.
  while (Used + 4 <= Limit) {
    const UINT8 StructureType = Table[Used];
    // Added before the type is tested, so the end structure itself is counted and printed.
    Used += StructureSize(Table + Used, Limit - Used);
    if (StructureType == SMBIOS_TYPE_END_OF_TABLE) {
      break;
    }
  }
  for (UINTN Offset = 0; Offset < Used; Offset += kChunkBytes) {
    const UINTN Count = Used - Offset < kChunkBytes ? Used - Offset : kChunkBytes;
    JsonLine("smbios_table_data").Num("offset", Offset).Hex("hex", Table + Offset, Count);
  }
  JsonLine("smbios_table_end").Num("size", Used);
}

} // namespace FirmwareTest
