// SPDX-License-Identifier: BSD-2-Clause-Patent
// Firmware files and firmware volumes laid out by the PI rules of
// volume 3 ("Shared Architectural Elements"), chapters 2
// and 3: sections, FFS files with their header and data checksums, and
// FFS2 volumes that hold such files. The only code of this project that
// knows these rules: the build writes each driver's .ffs file with it, and
// the tests build from those files the volumes OVMF dispatches from and
// UEFIExtract parses.
//
// Host code; multi-byte fields are written little-endian byte by byte.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Uefi/UefiBaseTypes.h"

namespace fwlayout {

using Bytes = std::vector<std::uint8_t>;

// Input that cannot be laid out (too large, not ASCII) or a firmware file
// that breaks the rules (size, checksums).
class LayoutError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Registry form "178D4979-0F87-44EA-B765-4D7C32083C39" (braces allowed,
// either case); nullopt for anything else.
std::optional<EFI_GUID> ParseGuid(std::string_view Text);
std::string GuidText(const EFI_GUID &Guid); // registry form, upper case
// The 16 bytes of a GUID as it lies in memory (first three fields little-endian).
void AppendGuid(Bytes &Out, const EFI_GUID &Guid);

// A section: the 4-byte common header (24-bit size of the whole section,
// then the type) and the data. Sections of 16 MiB or more are refused.
Bytes Section(std::uint8_t Type, std::span<const std::uint8_t> Data);
// EFI_SECTION_USER_INTERFACE: the name in UCS-2 with its terminating NUL.
Bytes UserInterfaceSection(std::string_view Name);
// EFI_SECTION_VERSION: the build number, then the version in UCS-2 with its NUL.
Bytes VersionSection(std::uint16_t BuildNumber, std::string_view Version);

// A DXE dependency expression (PI specification volume 2, "Dependency
// Expression Grammar") that holds once every service in Required is
// installed: PUSH <guid> for each, AND between them, END. At least one.
Bytes DependencyExpression(const std::vector<EFI_GUID> &Required);
// The DXE dependency expression BEFORE <file> END: the dispatcher starts this
// driver right before the driver whose firmware file is named File, once that
// one's own expression holds. BEFORE is the whole expression (the grammar
// allows nothing else with it).
Bytes BeforeExpression(const EFI_GUID &File);

struct FileOptions {
  // FFS_ATTRIB_CHECKSUM: the file checksum covers the data. Without it the
  // file checksum is the fixed 0xAA.
  bool DataChecksum = true;
};

// A firmware file of Type named Name, its sections in the given order, each
// starting on a 4-byte boundary of the file (zero bytes in between). The
// state byte says header and data valid, as a volume of erase polarity 0
// stores it; FirmwareVolume inverts it for erase polarity 1. Files of
// 16 MiB or more are refused.
Bytes FirmwareFile(const EFI_GUID &Name, std::uint8_t Type, const std::vector<Bytes> &Sections,
                   const FileOptions &Options = {});

// What a firmware file says about itself, once its size field, header
// checksum and data checksum (fixed or computed, as its attributes say)
// have been checked. Throws LayoutError naming the first broken rule.
struct FileInfo {
  EFI_GUID Name;
  std::uint8_t Type;
  std::uint8_t Attributes;
  std::size_t Size;
};
FileInfo CheckFirmwareFile(std::span<const std::uint8_t> File);

struct VolumeOptions {
  std::uint32_t BlockSize = 0x1000;
  // Erased flash reads 0xFF (EFI_FVB2_ERASE_POLARITY): free space is 0xFF
  // and every file's state byte is stored inverted.
  bool ErasePolarity = true;
};

// An FFS2 firmware volume: the header with a one-entry block map, then the
// files (checked with CheckFirmwareFile, in state polarity 0 as FirmwareFile
// writes them) on 8-byte boundaries, the rest erased; its length is a
// multiple of the block size.
Bytes FirmwareVolume(const std::vector<Bytes> &Files, const VolumeOptions &Options = {});

} // namespace fwlayout
