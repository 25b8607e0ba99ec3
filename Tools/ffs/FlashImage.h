// SPDX-License-Identifier: BSD-2-Clause-Patent
// Firmware files put into the volume of a flash image that holds its DXE
// drivers, also when that volume lies inside an LZMA-compressed
// volume-image section of another volume (PI specification, volume 3,
// chapters 2 and 3). Only what changes is rewritten: the volume that gets
// the files (its free space), and around it each section, file and volume
// that contains it (sizes, checksums, the recompressed stream). Every other
// byte of the image is copied.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "FirmwareLayout.h"

namespace fwlayout {

// A file of a flash image, found in a volume at the top level or in any
// volume-image file below one (through LZMA sections too).
struct ImageFile {
  std::string Volume; // the volume's name (extended header) in registry form, or "(unnamed)"
  std::size_t Depth;  // 0 for a volume at the top level of the image
  std::size_t Offset; // in its volume
  EFI_GUID Name;
  std::uint8_t Type;
  std::uint8_t State; // as erase polarity 0 stores it
  Bytes Contents;     // the whole file, its state byte as erase polarity 0 stores it
};

// Every file of every volume; throws LayoutError for an image it cannot parse.
std::vector<ImageFile> ListFiles(std::span<const std::uint8_t> Image);

struct InsertOptions {
  // A file whose name is already in the image is taken out of its volume
  // (the files behind it move up to close the gap, or, when one of them
  // must not move, a pad file takes its place) and the new one added;
  // without Replace that is refused.
  bool Replace = false;
};

struct InsertReport {
  std::string Volume;      // the volume that took the files
  bool Compressed = false; // it lies inside an LZMA section
  std::size_t FreeBefore = 0, FreeAfter = 0;
};

// A refusal caused by one of the files to insert rather than by the image:
// Index is its place in InsertFiles' Files.
class FileError : public LayoutError {
public:
  FileError(std::size_t Index, const std::string &What) : LayoutError(What), Index(Index) {}
  std::size_t Index;
};

// The image with Files (firmware files as FirmwareFile writes them, state
// for erase polarity 0; each a DXE driver) in the free space of the first
// volume that holds DXE drivers or the DXE core. A volume holding the
// variable store (the combined code-and-variables image) is copied as it
// is. Throws LayoutError with one line for an image that is not whole (a
// volume cut short, bytes after its last volume) or that it cannot parse
// and too little free space; FileError for a file that is not a DXE
// driver, one whose machine type is not that of the volume's drivers, a
// name already in the image (without Replace) and an alignment the volume
// cannot give.
Bytes InsertFiles(std::span<const std::uint8_t> Image, const std::vector<Bytes> &Files,
                  const InsertOptions &Options = {}, InsertReport *Report = nullptr);

} // namespace fwlayout
