// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "FirmwareLayout.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "Uefi/PiFirmwareVolume.h"

namespace fwlayout {

namespace {

// Section and FirmwareFile both stop one short of this value, so the largest size they write is
// 0xFFFFFE.
constexpr std::size_t kMaxSize24 = 0xFFFFFF; // a 24-bit size field of a section or file
constexpr std::size_t kFileHeaderSize = sizeof(EFI_FFS_FILE_HEADER);
constexpr std::size_t kSectionHeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
// CheckFirmwareFile compares with exactly this value, so a file that also carries the deleted bit
// is refused.
constexpr std::uint8_t kStateValid =
    EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;

// Alignment must be a power of two, since the mask clears low bits: for 0x1D and 8, 0x24 loses its
// low three bits and gives 0x20.
std::size_t AlignUp(std::size_t Value, std::size_t Alignment) {
  return (Value + Alignment - 1) & ~(Alignment - 1);
}

// Out must already hold the bytes, as the Put helpers never grow it. Value is cut to its low 16
// bits, which lets Put24 and Put32 pass their whole value.
void Put16(Bytes &Out, std::size_t At, std::uint32_t Value) {
  Out[At] = static_cast<std::uint8_t>(Value);
  Out[At + 1] = static_cast<std::uint8_t>(Value >> 8);
}

void Put24(Bytes &Out, std::size_t At, std::size_t Value) {
  Put16(Out, At, static_cast<std::uint32_t>(Value));
  Out[At + 2] = static_cast<std::uint8_t>(Value >> 16);
}

void Put32(Bytes &Out, std::size_t At, std::uint32_t Value) {
  Put16(Out, At, Value);
  Put16(Out, At + 2, Value >> 16);
}

void Put64(Bytes &Out, std::size_t At, std::uint64_t Value) {
  Put32(Out, At, static_cast<std::uint32_t>(Value));
  Put32(Out, At + 4, static_cast<std::uint32_t>(Value >> 32));
}

std::size_t Get24(std::span<const std::uint8_t> In, std::size_t At) {
  return static_cast<std::size_t>(In[At]) | static_cast<std::size_t>(In[At + 1]) << 8 |
         static_cast<std::size_t>(In[At + 2]) << 16;
}

std::uint8_t Sum8(std::span<const std::uint8_t> Bytes) {
  std::uint8_t Sum = 0;
  for (std::uint8_t Byte : Bytes) {
    Sum = static_cast<std::uint8_t>(Sum + Byte);
  }
  return Sum;
}

// The value that makes a byte sum of Sum come out 0.
std::uint8_t Complement8(std::uint8_t Sum) {
  // A Sum of 0x34 gives 0xCC; a Sum of 0 gives 0x100, which the cast cuts to 0.
  return static_cast<std::uint8_t>(0x100 - Sum);
}

// The header checksum is computed with State and FileChecksum taken as 0.
std::uint8_t HeaderChecksum(std::span<const std::uint8_t> Header) {
  // The three bytes are subtracted from the full sum, so the function gives the same result in
  // FirmwareFile, where they are not filled in yet, and in CheckFirmwareFile, where they are.
  const std::uint8_t Sum =
      static_cast<std::uint8_t>(Sum8(Header) - Header[offsetof(EFI_FFS_FILE_HEADER, State)] -
                                Header[offsetof(EFI_FFS_FILE_HEADER, FileChecksum)] -
                                Header[offsetof(EFI_FFS_FILE_HEADER, HeaderChecksum)]);
  return Complement8(Sum);
}

// Printable ASCII has the same codes in UCS-2, so each character becomes its byte and a zero: "Ab"
// gives 41 00 62 00 00 00. An embedded NUL is refused like other control characters, which leaves
// the terminator as the only one.
void AppendUcs2(Bytes &Out, std::string_view Text, const char *What) {
  for (char Char : Text) {
    const auto Code = static_cast<unsigned char>(Char);
    if (Code < 0x20 || Code > 0x7E) {
      throw LayoutError(std::string(What) + " must be printable ASCII");
    }
    Out.push_back(Code);
    Out.push_back(0);
  }
  Out.push_back(0);
  Out.push_back(0);
}

std::optional<std::uint64_t> ParseHex(std::string_view Text) {
  std::uint64_t Value = 0;
  // from_chars stops at the first character that is no hex digit, so End is compared with the end
  // of Text to refuse trailing characters. A value over 64 bits reports an error.
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value, 16);
  if (Text.empty() || Error != std::errc() || End != Text.data() + Text.size()) {
    return std::nullopt;
  }
  return Value;
}

} // namespace

std::optional<EFI_GUID> ParseGuid(std::string_view Text) {
  if (Text.size() == 38 && Text.front() == '{' && Text.back() == '}') {
    Text = Text.substr(1, 36);
  }
  if (Text.size() != 36 || Text[8] != '-' || Text[13] != '-' || Text[18] != '-' ||
      Text[23] != '-') {
    return std::nullopt;
  }
  for (std::size_t Index = 0; Index < Text.size(); ++Index) {
    if (Text[Index] != '-' && !std::isxdigit(static_cast<unsigned char>(Text[Index]))) {
      return std::nullopt;
    }
  }
  EFI_GUID Guid{};
  Guid.Data1 = static_cast<UINT32>(*ParseHex(Text.substr(0, 8)));
  Guid.Data2 = static_cast<UINT16>(*ParseHex(Text.substr(9, 4)));
  Guid.Data3 = static_cast<UINT16>(*ParseHex(Text.substr(14, 4)));
  // Data4 is written as groups of 4 and 12 digits. Joined without the dash, byte Index is the two
  // digits at 2 * Index: B765 and 4D7C32083C39 give B7, 65, 4D and so on.
  const std::string Tail = std::string(Text.substr(19, 4)) + std::string(Text.substr(24, 12));
  for (std::size_t Index = 0; Index < 8; ++Index) {
    Guid.Data4[Index] = static_cast<UINT8>(*ParseHex(std::string_view(Tail).substr(2 * Index, 2)));
  }
  return Guid;
}

std::string GuidText(const EFI_GUID &Guid) {
  // 36 characters and the terminating NUL.
  char Text[37];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1,
                Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3],
                Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

void AppendGuid(Bytes &Out, const EFI_GUID &Guid) {
  const std::size_t At = Out.size();
  // The Put helpers write into existing bytes, so the room is made first.
  Out.resize(At + 16);
  Put32(Out, At, Guid.Data1);
  Put16(Out, At + 4, Guid.Data2);
  Put16(Out, At + 6, Guid.Data3);
  for (std::size_t Index = 0; Index < 8; ++Index) {
    Out[At + 8 + Index] = Guid.Data4[Index];
  }
}

// PI specification, volume 2, dependency expression opcodes.
constexpr std::uint8_t kDepexBefore = 0x00;
constexpr std::uint8_t kDepexPush = 0x02;
constexpr std::uint8_t kDepexAnd = 0x03;
constexpr std::uint8_t kDepexEnd = 0x08;

Bytes DependencyExpression(const std::vector<EFI_GUID> &Required) {
  if (Required.empty()) {
    throw LayoutError("a dependency expression needs at least one service");
  }
  Bytes Expression;
  for (std::size_t Index = 0; Index < Required.size(); ++Index) {
    Expression.push_back(kDepexPush);
    AppendGuid(Expression, Required[Index]);
    if (Index != 0) {
      Expression.push_back(kDepexAnd);
    }
  }
  Expression.push_back(kDepexEnd);
  return Expression;
}

Bytes BeforeExpression(const EFI_GUID &File) {
  Bytes Expression{kDepexBefore};
  AppendGuid(Expression, File);
  Expression.push_back(kDepexEnd);
  return Expression;
}

Bytes Section(std::uint8_t Type, std::span<const std::uint8_t> Data) {
  // The size field counts the header too: 10 bytes of data make a section of 14.
  const std::size_t Size = kSectionHeaderSize + Data.size();
  if (Size > kMaxSize24 - 1) { // 0xFFFFFF would announce an extended-size header
    throw LayoutError("a section of " + std::to_string(Size) + " bytes does not fit a 24-bit size");
  }
  // Sized once and filled in place: growing a 4-byte header with insert()
  // is what g++ 12 at -O2 misreads as a write past its end.
  Bytes Out(Size);
  Put24(Out, 0, Size);
  Out[offsetof(EFI_COMMON_SECTION_HEADER, Type)] = Type;
  std::copy(Data.begin(), Data.end(), Out.begin() + kSectionHeaderSize);
  return Out;
}

Bytes UserInterfaceSection(std::string_view Name) {
  Bytes Data;
  AppendUcs2(Data, Name, "a user-interface name");
  return Section(EFI_SECTION_USER_INTERFACE, Data);
}

Bytes VersionSection(std::uint16_t BuildNumber, std::string_view Version) {
  Bytes Data(2);
  Put16(Data, 0, BuildNumber);
  AppendUcs2(Data, Version, "a version string");
  return Section(EFI_SECTION_VERSION, Data);
}

Bytes FirmwareFile(const EFI_GUID &Name, std::uint8_t Type, const std::vector<Bytes> &Sections,
                   const FileOptions &Options) {
  Bytes File(kFileHeaderSize, 0);
  for (const Bytes &Item : Sections) {
    // Readers step from section to section by this field, so a wrong value would misplace all that
    // follows.
    if (Item.size() < kSectionHeaderSize || Get24(Item, 0) != Item.size()) {
      throw LayoutError("a section whose size field does not match its length");
    }
    // Aligns the start of the next section, not the end of the last: a section of 0x15 bytes at
    // 0x18 ends at 0x2D and the next starts at 0x30. The file ends with the last byte of its last
    // section.
    File.resize(AlignUp(File.size(), 4), 0);
    File.insert(File.end(), Item.begin(), Item.end());
  }
  if (File.size() >= kMaxSize24) {
    throw LayoutError("a file of " + std::to_string(File.size()) +
                      " bytes does not fit a 24-bit size");
  }
  Bytes Guid;
  AppendGuid(Guid, Name);
  std::copy(Guid.begin(), Guid.end(), File.begin() + offsetof(EFI_FFS_FILE_HEADER, Name));
  File[offsetof(EFI_FFS_FILE_HEADER, Type)] = Type;
  File[offsetof(EFI_FFS_FILE_HEADER, Attributes)] =
      Options.DataChecksum ? static_cast<std::uint8_t>(FFS_ATTRIB_CHECKSUM) : 0;
  Put24(File, offsetof(EFI_FFS_FILE_HEADER, Size), File.size());
  // The checksum covers name, type, attributes and size, so these are written before it.
  // FileChecksum and State may follow because it leaves them out. File must not be resized while
  // this view is in use.
  const std::span<const std::uint8_t> Header(File.data(), kFileHeaderSize);
  File[offsetof(EFI_FFS_FILE_HEADER, HeaderChecksum)] = HeaderChecksum(Header);
  File[offsetof(EFI_FFS_FILE_HEADER, FileChecksum)] =
      Options.DataChecksum ? Complement8(Sum8(std::span(File).subspan(kFileHeaderSize)))
                           : static_cast<std::uint8_t>(FFS_FIXED_CHECKSUM);
  File[offsetof(EFI_FFS_FILE_HEADER, State)] = kStateValid;
  return File;
}

FileInfo CheckFirmwareFile(std::span<const std::uint8_t> File) {
  // All later reads index into the header, so this check has to come first.
  if (File.size() < kFileHeaderSize) {
    throw LayoutError("shorter than a firmware file header");
  }
  const std::size_t Size = Get24(File, offsetof(EFI_FFS_FILE_HEADER, Size));
  if (Size != File.size()) {
    throw LayoutError("its size field says " + std::to_string(Size) + " bytes, the file has " +
                      std::to_string(File.size()));
  }
  if (HeaderChecksum(File.first(kFileHeaderSize)) !=
      File[offsetof(EFI_FFS_FILE_HEADER, HeaderChecksum)]) {
    throw LayoutError("header checksum mismatch");
  }
  const std::uint8_t Attributes = File[offsetof(EFI_FFS_FILE_HEADER, Attributes)];
  const std::uint8_t FileChecksum = File[offsetof(EFI_FFS_FILE_HEADER, FileChecksum)];
  // With the attribute, data and stored checksum must sum to 0 modulo 256; without it no data byte
  // is looked at.
  if ((Attributes & FFS_ATTRIB_CHECKSUM) != 0
          ? static_cast<std::uint8_t>(Sum8(File.subspan(kFileHeaderSize)) + FileChecksum) != 0
          : FileChecksum != FFS_FIXED_CHECKSUM) {
    throw LayoutError("data checksum mismatch");
  }
  if (File[offsetof(EFI_FFS_FILE_HEADER, State)] != kStateValid) {
    throw LayoutError("its state is not \"header and data valid\" (erase polarity 0)");
  }
  FileInfo Info{};
  // The top byte is cast before its shift, since as an int a value of 0x80 or more would reach the
  // sign bit.
  Info.Name.Data1 = static_cast<UINT32>(File[0] | File[1] << 8 | File[2] << 16) |
                    static_cast<UINT32>(File[3]) << 24;
  Info.Name.Data2 = static_cast<UINT16>(File[4] | File[5] << 8);
  Info.Name.Data3 = static_cast<UINT16>(File[6] | File[7] << 8);
  std::copy(File.begin() + 8, File.begin() + 16, Info.Name.Data4);
  Info.Type = File[offsetof(EFI_FFS_FILE_HEADER, Type)];
  Info.Attributes = Attributes;
  Info.Size = Size;
  return Info;
}

Bytes FirmwareVolume(const std::vector<Bytes> &Files, const VolumeOptions &Options) {
  const std::size_t Block = Options.BlockSize;
  // 0 needs its own test: it passes the bit test and would then be a divisor below.
  if (Block == 0 || (Block & (Block - 1)) != 0) {
    throw LayoutError("the block size must be a power of two");
  }
  // The header with one block map entry, then the terminating zero entry.
  constexpr std::size_t kHeaderLength =
      sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof(EFI_FV_BLOCK_MAP_ENTRY);
  const std::uint8_t Erased = Options.ErasePolarity ? 0xFF : 0x00;

  // The header starts as zeros whatever the erase polarity; the terminating map entry and the
  // checksum sum rely on that.
  Bytes Volume(kHeaderLength, 0);
  for (const Bytes &File : Files) {
    // Has to run before the inversion below, as it accepts the polarity 0 state alone.
    CheckFirmwareFile(File);
    Volume.resize(AlignUp(Volume.size(), 8), Erased);
    const std::size_t At = Volume.size();
    Volume.insert(Volume.end(), File.begin(), File.end());
    // The header checksum leaves State out, so it stays right when 0x07 becomes 0xF8.
    if (Options.ErasePolarity) {
      auto &State = Volume[At + offsetof(EFI_FFS_FILE_HEADER, State)];
      State = static_cast<std::uint8_t>(~State);
    }
  }
  // With 0x1000-byte blocks, 0x1049 used bytes become 0x2000, which the block map records as two
  // blocks.
  const std::size_t Length = AlignUp(Volume.size(), Block);
  if (Length / Block > UINT32_MAX) {
    throw LayoutError("too many blocks for the block map");
  }
  Volume.resize(Length, Erased);

  Bytes FileSystem;
  constexpr EFI_GUID kFileSystem2 = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
  AppendGuid(FileSystem, kFileSystem2);
  std::copy(FileSystem.begin(), FileSystem.end(),
            Volume.begin() + offsetof(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid));
  Put64(Volume, offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength), Length);
  Put32(Volume, offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature), EFI_FVH_SIGNATURE);
  std::uint32_t Attributes =
      EFI_FVB2_READ_ENABLED_CAP | EFI_FVB2_READ_STATUS | EFI_FVB2_MEMORY_MAPPED;
  if (Options.ErasePolarity) {
    Attributes |= EFI_FVB2_ERASE_POLARITY;
  }
  Put32(Volume, offsetof(EFI_FIRMWARE_VOLUME_HEADER, Attributes), Attributes);
  Put16(Volume, offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength), kHeaderLength);
  Volume[offsetof(EFI_FIRMWARE_VOLUME_HEADER, Revision)] = EFI_FVH_REVISION;
  const std::size_t Map = offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap);
  Put32(Volume, Map + offsetof(EFI_FV_BLOCK_MAP_ENTRY, NumBlocks),
        static_cast<std::uint32_t>(Length / Block));
  Put32(Volume, Map + offsetof(EFI_FV_BLOCK_MAP_ENTRY, Length), static_cast<std::uint32_t>(Block));
  // The header's 16-bit words sum to 0.
  std::uint16_t Sum = 0;
  // Runs after all other header fields are written. Checksum is still 0 here and adds nothing; any
  // later change to the header would break the sum.
  for (std::size_t At = 0; At < kHeaderLength; At += 2) {
    Sum = static_cast<std::uint16_t>(Sum + (Volume[At] | Volume[At + 1] << 8));
  }
  Put16(Volume, offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum),
        static_cast<std::uint16_t>(0x10000 - Sum));
  return Volume;
}

} // namespace fwlayout
