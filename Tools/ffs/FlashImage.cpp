// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "FlashImage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "LzmaSection.h"
#include "Uefi/PiFirmwareVolume.h"

namespace fwlayout {
namespace {

using Span = std::span<const std::uint8_t>;

constexpr std::size_t kVolumeHeaderSize = sizeof(EFI_FIRMWARE_VOLUME_HEADER);
constexpr std::size_t kFileHeaderSize = sizeof(EFI_FFS_FILE_HEADER);
// A large file's header is the common one with a 64-bit size behind it, which then replaces the
// 24-bit size field.
constexpr std::size_t kLargeFileHeaderSize = kFileHeaderSize + 8; // FFS3: UINT64 ExtendedSize
// Counted from the end of the section's own header, which is 4 or 8 bytes long.
constexpr std::size_t kGuidSectionFields = 20;                    // GUID, DataOffset, Attributes
constexpr std::uint8_t kStateValid =
    EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;

// Dividing and multiplying works for any Alignment but 0; for 0x14B and 8 the result is 0x150.
std::size_t AlignUp(std::size_t Value, std::size_t Alignment) {
  return (Value + Alignment - 1) / Alignment * Alignment;
}

std::uint32_t Get16(Span In, std::size_t At) {
  return static_cast<std::uint32_t>(In[At] | In[At + 1] << 8);
}
std::uint32_t Get24(Span In, std::size_t At) {
  return Get16(In, At) | static_cast<std::uint32_t>(In[At + 2]) << 16;
}
// Get16 returns an unsigned 32-bit value, so the upper half can be shifted by 16 without touching
// a sign bit.
std::uint32_t Get32(Span In, std::size_t At) {
  return Get16(In, At) | Get16(In, At + 2) << 16;
}
std::uint64_t Get64(Span In, std::size_t At) {
  return Get32(In, At) | static_cast<std::uint64_t>(Get32(In, At + 4)) << 32;
}
void Put24(Bytes &Out, std::size_t At, std::size_t Value) {
  for (std::size_t Index = 0; Index < 3; ++Index) {
    Out[At + Index] = static_cast<std::uint8_t>(Value >> (8 * Index));
  }
}

EFI_GUID GetGuid(Span In, std::size_t At) {
  EFI_GUID Guid{};
  Guid.Data1 = Get32(In, At);
  Guid.Data2 = static_cast<UINT16>(Get16(In, At + 4));
  Guid.Data3 = static_cast<UINT16>(Get16(In, At + 6));
  std::copy(In.begin() + static_cast<std::ptrdiff_t>(At + 8),
            In.begin() + static_cast<std::ptrdiff_t>(At + 16), Guid.Data4);
  return Guid;
}

// Comparing raw memory is enough because an EFI_GUID is 16 bytes without padding.
bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) {
  return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0;
}

std::uint8_t Sum8(Span Bytes) {
  std::uint8_t Sum = 0;
  for (std::uint8_t Byte : Bytes) {
    Sum = static_cast<std::uint8_t>(Sum + Byte);
  }
  return Sum;
}

std::string Hex(std::size_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%zX", Value);
  return Text;
}

// ---- volumes, files and sections as they lie in the bytes ----

struct Volume {
  std::size_t Length, HeaderLength;
  bool Erased1; // EFI_FVB2_ERASE_POLARITY
  bool Ffs3;
  std::size_t Alignment; // EFI_FVB2_ALIGNMENT
  std::string Name;
};

// Offset counts from the start of the volume. Size includes the header, so the data is the Size -
// HeaderSize bytes from Offset + HeaderSize.
struct File {
  std::size_t Offset, Size, HeaderSize;
  EFI_GUID Name;
  std::uint8_t Type, Attributes, State; // State as erase polarity 0 stores it
};

// Offset counts from the start of the section list, not of the file or volume around it. Size
// includes the header, which is 8 bytes when the size is an extended one and 4 otherwise.
struct Section {
  std::size_t Offset, Size, HeaderSize;
  std::uint8_t Type;
};

std::uint64_t VolumeLength(Span In) {
  return Get64(In, offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength));
}

// A volume header at the start of In (signature, header length, checksum),
// whether or not In holds the whole volume.
bool LooksLikeVolumeHeader(Span In) {
  if (In.size() < kVolumeHeaderSize ||
      Get32(In, offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature)) != EFI_FVH_SIGNATURE) {
    return false;
  }
  const std::size_t HeaderLength = Get16(In, offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength));
  if (HeaderLength < kVolumeHeaderSize || HeaderLength > In.size() ||
      HeaderLength > VolumeLength(In) || HeaderLength % 2 != 0) {
    return false;
  }
  std::uint32_t Sum = 0;
  for (std::size_t At = 0; At < HeaderLength; At += 2) {
    Sum += Get16(In, At);
  }
  return (Sum & 0xFFFF) == 0;
}

bool LooksLikeVolume(Span In) {
  return LooksLikeVolumeHeader(In) && VolumeLength(In) <= In.size();
}

// The file system of the volume that holds the UEFI variables in an image
// of code and variables together (the variable store, not FFS files).
constexpr EFI_GUID kVariableStoreFileSystem = {
    0xfff12b8d, 0x7696, 0x4c8b, {0xa9, 0x85, 0x27, 0x47, 0x07, 0x5b, 0x4f, 0x50}};

Volume ParseVolume(Span In, const std::string &Where) {
  // The header reads below rely on the bounds this check has established.
  if (!LooksLikeVolume(In)) {
    throw LayoutError(Where + ": not a firmware volume (signature, length or header checksum)");
  }
  Volume V{};
  V.Length = static_cast<std::size_t>(Get64(In, offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength)));
  V.HeaderLength = Get16(In, offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength));
  const std::uint32_t Attributes = Get32(In, offsetof(EFI_FIRMWARE_VOLUME_HEADER, Attributes));
  V.Erased1 = (Attributes & EFI_FVB2_ERASE_POLARITY) != 0;
  // The attribute field holds the base-2 logarithm of the alignment: a field of 4 gives 16 bytes,
  // a field of 0 gives 1.
  V.Alignment = std::size_t{1} << ((Attributes & EFI_FVB2_ALIGNMENT) >> 16);
  const EFI_GUID System = GetGuid(In, offsetof(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid));
  constexpr EFI_GUID kFfs2 = EFI_FIRMWARE_FILE_SYSTEM2_GUID, kFfs3 = EFI_FIRMWARE_FILE_SYSTEM3_GUID;
  V.Ffs3 = SameGuid(System, kFfs3);
  // ParseFiles reads the file layout of these two file systems, so a volume of another one ends
  // the walk with an error instead of being skipped.
  if (!V.Ffs3 && !SameGuid(System, kFfs2)) {
    throw LayoutError(Where + ": a volume of file system " + GuidText(System) +
                      ", not FFS2 or FFS3");
  }
  const std::size_t Ext = Get16(In, offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset));
  V.Name = "(unnamed)";
  // The name is read if the extended header fits in the volume; otherwise the volume stays
  // "(unnamed)". The name serves messages and reports, not parsing.
  if (Ext != 0 && Ext + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) <= V.Length) {
    V.Name = GuidText(GetGuid(In, Ext));
  }
  return V;
}

// Inverting twice gives the value back, so the same function turns a stored state into the
// polarity 0 form and that form into the stored one.
std::uint8_t StoredState(std::uint8_t State, bool Erased1) {
  return Erased1 ? static_cast<std::uint8_t>(~State) : State;
}

// The files of a volume in order; FreeStart receives where its free space
// begins (the rest of the volume, which must be erased).
std::vector<File> ParseFiles(Span In, const Volume &V, std::size_t &FreeStart) {
  const std::uint8_t Erased = V.Erased1 ? 0xFF : 0x00;
  std::vector<File> Files;
  std::size_t At = AlignUp(V.HeaderLength, 8);
  // Ends when the rest is too short for a file header or when a header's worth of erased bytes
  // marks the start of free space.
  while (At + kFileHeaderSize <= V.Length) {
    const Span Header = In.subspan(At, kFileHeaderSize);
    if (std::all_of(Header.begin(), Header.end(),
                    [Erased](std::uint8_t B) { return B == Erased; })) {
      break;
    }
    File F{};
    F.Offset = At;
    F.Name = GetGuid(In, At);
    F.Type = In[At + offsetof(EFI_FFS_FILE_HEADER, Type)];
    F.Attributes = In[At + offsetof(EFI_FFS_FILE_HEADER, Attributes)];
    F.State = StoredState(In[At + offsetof(EFI_FFS_FILE_HEADER, State)], V.Erased1);
    F.Size = Get24(In, At + offsetof(EFI_FFS_FILE_HEADER, Size));
    F.HeaderSize = kFileHeaderSize;
    // The large-file attribute counts in FFS3 volumes alone; in FFS2 the 24-bit size is used
    // whatever that bit says.
    if (V.Ffs3 && (F.Attributes & FFS_ATTRIB_LARGE_FILE) != 0 &&
        At + kLargeFileHeaderSize <= V.Length) {
      F.Size = static_cast<std::size_t>(Get64(In, At + kFileHeaderSize));
      F.HeaderSize = kLargeFileHeaderSize;
    }
    // At is inside the volume here, so the subtraction cannot wrap. Refusing sizes below the
    // header size also keeps the loop from standing still.
    if (F.Size < F.HeaderSize || F.Size > V.Length - At) {
      throw LayoutError("volume " + V.Name + ": the file at " + Hex(At) +
                        " has an impossible size " + Hex(F.Size));
    }
    Files.push_back(F);
    // Files start on 8-byte boundaries from the start of the volume, so a file at 0x48 of 0x103
    // bytes is followed by one at 0x150.
    At = AlignUp(At + F.Size, 8);
  }
  // Rounding up after the last file can pass the end of a volume whose length is no multiple of 8.
  FreeStart = std::min(At, V.Length);
  // Insertion writes from FreeStart on, so bytes there that belong to something unknown stop the
  // walk before they could be overwritten.
  for (std::size_t Index = FreeStart; Index < V.Length; ++Index) {
    if (In[Index] != Erased) {
      throw LayoutError("volume " + V.Name + ": the byte at " + Hex(Index) +
                        " after its last file is not erased");
    }
  }
  return Files;
}

std::vector<Section> ParseSections(Span In, const std::string &Where) {
  std::vector<Section> Sections;
  std::size_t At = 0;
  // Fewer bytes than a section header at the end of the list are ignored.
  while (At + sizeof(EFI_COMMON_SECTION_HEADER) <= In.size()) {
    Section S{At, Get24(In, At), sizeof(EFI_COMMON_SECTION_HEADER), In[At + 3]};
    // 0xFFFFFF in the 24-bit field announces a 32-bit size in the next four bytes.
    if (S.Size == 0xFFFFFF) {
      if (At + 8 > In.size()) {
        throw LayoutError(Where + ": a section header cut short at " + Hex(At));
      }
      S.Size = Get32(In, At + 4);
      S.HeaderSize = 8;
    }
    if (S.Size < S.HeaderSize || S.Size > In.size() - At) {
      throw LayoutError(Where + ": the section at " + Hex(At) + " has an impossible size " +
                        Hex(S.Size));
    }
    Sections.push_back(S);
    // Sections start on 4-byte boundaries of the list: one of 0x15 bytes at 0 puts the next at
    // 0x18.
    At = AlignUp(At + S.Size, 4);
  }
  return Sections;
}

// The data of a GUID-defined section: its GUID and where the data starts.
struct GuidSection {
  EFI_GUID Guid;
  std::size_t DataOffset;
};

GuidSection ParseGuidSection(Span In, const Section &S, const std::string &Where) {
  if (S.Size < S.HeaderSize + kGuidSectionFields) {
    throw LayoutError(Where + ": a GUID-defined section too short for its header");
  }
  // The data offset counts from the start of the section, header included. With a 4-byte header
  // its smallest value is therefore 24; a larger one leaves room for fields that belong to the
  // GUID.
  GuidSection G{GetGuid(In, S.Offset + S.HeaderSize), Get16(In, S.Offset + S.HeaderSize + 16)};
  if (G.DataOffset < S.HeaderSize + kGuidSectionFields || G.DataOffset > S.Size) {
    throw LayoutError(Where + ": a GUID-defined section whose data offset is outside it");
  }
  return G;
}

bool IsLzma(const EFI_GUID &Guid) {
  constexpr EFI_GUID kLzma = LZMA_CUSTOM_DECOMPRESS_GUID;
  return SameGuid(Guid, kLzma);
}

// ---- walking an image ----

// Called for each volume found, outermost first. Returns the volume's new
// bytes (same length) when it changed the volume itself.
class VolumeVisitor {
public:
  virtual ~VolumeVisitor() = default;
  // The files already in the volume must stay at their offsets and keep their sizes, because
  // WalkVolume goes on using Files on the returned bytes. FreeStart counts from the start of the
  // volume, and nullopt stands for no change.
  virtual std::optional<Bytes> Visit(Span Bytes, const Volume &V, const std::vector<File> &Files,
                                     std::size_t FreeStart, std::size_t Depth, bool Compressed) = 0;
};

// Declared ahead because WalkVolume and WalkSections call each other. It returns the volume's new
// bytes, or nullopt if nothing in it or below it changed.
std::optional<Bytes> WalkVolume(Span In, VolumeVisitor &Visitor, std::size_t Depth, bool Compressed,
                                const std::string &Where);

// The section list In again with the sections in Changed replaced: as it
// was if none changed size, otherwise from the first changed section on each
// section on the next 4-byte boundary, zeros in between.
Bytes LayOutSections(Span In, const std::vector<Section> &Sections,
                     const std::vector<std::optional<Bytes>> &Changed) {
  Bytes Out(In.begin(), In.end());
  bool Resized = false;
  for (std::size_t Index = 0; Index < Sections.size(); ++Index) {
    Resized = Resized || (Changed[Index] && Changed[Index]->size() != Sections[Index].Size);
  }
  if (!Resized) {
    for (std::size_t Index = 0; Index < Sections.size(); ++Index) {
      if (Changed[Index]) {
        std::copy(Changed[Index]->begin(), Changed[Index]->end(),
                  Out.begin() + static_cast<std::ptrdiff_t>(Sections[Index].Offset));
      }
    }
    return Out;
  }
  std::size_t First = 0;
  while (!Changed[First]) {
    ++First;
  }
  Out.resize(Sections[First].Offset);
  for (std::size_t Index = First; Index < Sections.size(); ++Index) {
    Out.resize(AlignUp(Out.size(), 4), 0);
    const Section &S = Sections[Index];
    if (Changed[Index]) {
      Out.insert(Out.end(), Changed[Index]->begin(), Changed[Index]->end());
    } else {
      Out.insert(Out.end(), In.begin() + static_cast<std::ptrdiff_t>(S.Offset),
                 In.begin() + static_cast<std::ptrdiff_t>(S.Offset + S.Size));
    }
  }
  return Out;
}

// The LZMA section Whole (its GUID-defined header G) with Plain compressed
// in place of its stream, in the stream's properties.
Bytes RepackLzma(Span Whole, const Section &S, const GuidSection &G, Span Plain, LzmaEffort Effort,
                 const std::string &Where) {
  const Bytes Repacked = LzmaCompress(Plain, Whole.subspan(G.DataOffset), Effort);
  Bytes New(Whole.begin(), Whole.begin() + static_cast<std::ptrdiff_t>(G.DataOffset));
  New.insert(New.end(), Repacked.begin(), Repacked.end());
  if (S.HeaderSize != sizeof(EFI_COMMON_SECTION_HEADER) || New.size() >= 0xFFFFFF) {
    if (Effort == LzmaEffort::Fast) {
      return RepackLzma(Whole, S, G, Plain, LzmaEffort::Strong, Where);
    }
    throw LayoutError(Where + ": the recompressed section does not fit its size field");
  }
  Put24(New, 0, New.size());
  return New;
}

// A section list: volume-image sections are walked, LZMA sections
// decompressed and walked; what changed is rebuilt, the rest copied. An
// LZMA section that changed is compressed fast; when Room (the most bytes
// the list may take, where its file must fit) is given and the list would
// outgrow it, the changed LZMA sections are compressed again, strongly, so
// an image that fits with the strongest stream is never refused.
std::optional<Bytes> WalkSections(Span In, VolumeVisitor &Visitor, std::size_t Depth,
                                  bool Compressed, const std::string &Where,
                                  std::optional<std::size_t> Room = std::nullopt) {
  const std::vector<Section> Sections = ParseSections(In, Where);
  std::vector<std::optional<Bytes>> Changed(Sections.size());
  // The LZMA sections compressed fast and their new contents, for the strong pass.
  struct FastPacked {
    std::size_t Index;
    Bytes Plain;
  };
  std::vector<FastPacked> Fast;
  bool Any = false;
  for (std::size_t Index = 0; Index < Sections.size(); ++Index) {
    const Section &S = Sections[Index];
    const Span Whole = In.subspan(S.Offset, S.Size);
    std::optional<Bytes> &New = Changed[Index];
    if (S.Type == EFI_SECTION_FIRMWARE_VOLUME_IMAGE) {
      if (auto Inner =
              WalkVolume(Whole.subspan(S.HeaderSize), Visitor, Depth + 1, Compressed, Where)) {
        New = Bytes(Whole.begin(), Whole.begin() + static_cast<std::ptrdiff_t>(S.HeaderSize));
        New->insert(New->end(), Inner->begin(), Inner->end());
      }
    } else if (S.Type == EFI_SECTION_GUID_DEFINED) {
      const GuidSection G = ParseGuidSection(In, S, Where);
      if (IsLzma(G.Guid)) {
        const Bytes Plain = LzmaDecompress(Whole.subspan(G.DataOffset));
        if (auto Inner = WalkSections(Plain, Visitor, Depth, true, Where)) {
          if (*Inner == Plain) {
            // The same files again (--replace of identical ones): the
            // stream already holds exactly these bytes, so it is kept
            // rather than compressed a second time.
            New = Bytes(Whole.begin(), Whole.end());
          } else {
            New = RepackLzma(Whole, S, G, *Inner, LzmaEffort::Fast, Where);
            Fast.push_back({Index, std::move(*Inner)});
          }
        }
      }
    }
    Any = Any || New.has_value();
  }
  if (!Any) {
    return std::nullopt;
  }
  Bytes Out = LayOutSections(In, Sections, Changed);
  if (Room && Out.size() > *Room && !Fast.empty()) {
    for (const FastPacked &Packed : Fast) {
      const Section &S = Sections[Packed.Index];
      Changed[Packed.Index] =
          RepackLzma(In.subspan(S.Offset, S.Size), S, ParseGuidSection(In, S, Where), Packed.Plain,
                     LzmaEffort::Strong, Where);
    }
    Out = LayOutSections(In, Sections, Changed);
  }
  return Out;
}

// The file header and checksums for new data behind an existing header.
Bytes RebuildFile(Span Old, const File &F, const Bytes &Data) {
  // Old is the file as its volume stores it, so the State byte carried over here already has the
  // volume's polarity and is not converted.
  Bytes Out(Old.begin(), Old.begin() + static_cast<std::ptrdiff_t>(F.HeaderSize));
  Out.insert(Out.end(), Data.begin(), Data.end());
  // The kind of header stays as it was: a large file gets its 64-bit size rewritten, and another
  // file that outgrows 24 bits is refused, not turned into a large one.
  if (F.HeaderSize == kLargeFileHeaderSize) {
    for (std::size_t Index = 0; Index < 8; ++Index) {
      Out[kFileHeaderSize + Index] = static_cast<std::uint8_t>(Out.size() >> (8 * Index));
    }
  } else {
    if (Out.size() >= 0xFFFFFF) {
      throw LayoutError("file " + GuidText(F.Name) + " would no longer fit a 24-bit size");
    }
    Put24(Out, offsetof(EFI_FFS_FILE_HEADER, Size), Out.size());
  }
  const std::size_t Checksum = offsetof(EFI_FFS_FILE_HEADER, HeaderChecksum);
  const std::size_t FileSum = offsetof(EFI_FFS_FILE_HEADER, FileChecksum);
  const std::size_t State = offsetof(EFI_FFS_FILE_HEADER, State);
  // The header sum counts these bytes as 0, so they are saved, cleared and put back afterwards.
  // The size has to be written before this, as the sum covers it.
  const std::uint8_t Kept[] = {Out[FileSum], Out[State]};
  Out[Checksum] = Out[FileSum] = Out[State] = 0;
  Out[Checksum] = static_cast<std::uint8_t>(0x100 - Sum8(Span(Out).first(F.HeaderSize)));
  Out[State] = Kept[1];
  // Without the checksum attribute the field holds a fixed value that does not depend on the data,
  // so the old one is kept.
  Out[FileSum] = (F.Attributes & FFS_ATTRIB_CHECKSUM) != 0
                     ? static_cast<std::uint8_t>(0x100 - Sum8(Span(Out).subspan(F.HeaderSize)))
                     : Kept[0];
  return Out;
}

std::optional<Bytes> WalkVolume(Span In, VolumeVisitor &Visitor, std::size_t Depth, bool Compressed,
                                const std::string &Where) {
  const Volume V = ParseVolume(In, Where);
  In = In.first(V.Length);
  std::size_t FreeStart = 0;
  const std::vector<File> Files = ParseFiles(In, V, FreeStart);
  std::optional<Bytes> Out = Visitor.Visit(In, V, Files, FreeStart, Depth, Compressed);
  const Span Current = Out ? Span(*Out) : In;
  const std::uint8_t Erased = V.Erased1 ? 0xFF : 0x00;
  std::optional<Bytes> Result = Out;
  for (std::size_t Index = 0; Index < Files.size(); ++Index) {
    const File &F = Files[Index];
    if (F.Type != EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE) {
      continue;
    }
    const Span Data = Current.subspan(F.Offset + F.HeaderSize, F.Size - F.HeaderSize);
    const bool Last = Index + 1 == Files.size();
    const std::size_t Limit = Last ? V.Length : Files[Index + 1].Offset;
    // The most data the file can hold where it is (a small header's size
    // field takes less than 16 MiB).
    std::size_t Room = Limit - F.Offset;
    if (F.HeaderSize != kLargeFileHeaderSize) {
      Room = std::min<std::size_t>(Room, 0xFFFFFE);
    }
    auto NewData =
        WalkSections(Data, Visitor, Depth, Compressed,
                     "volume " + V.Name + ", file " + GuidText(F.Name), Room - F.HeaderSize);
    if (!NewData) {
      continue;
    }
    const Bytes NewFile = RebuildFile(Current.subspan(F.Offset, F.Size), F, *NewData);
    if (F.Offset + NewFile.size() > Limit ||
        (!Last && AlignUp(F.Offset + NewFile.size(), 8) != Limit)) {
      throw LayoutError("volume " + V.Name + ": file " + GuidText(F.Name) + " grows from " +
                        Hex(F.Size) + " to " + Hex(NewFile.size()) +
                        " bytes and does not fit before what follows it");
    }
    if (!Result) {
      Result = Bytes(In.begin(), In.end());
    }
    std::copy(NewFile.begin(), NewFile.end(),
              Result->begin() + static_cast<std::ptrdiff_t>(F.Offset));
    // What the old file held past the new one's end is free space now.
    for (std::size_t At = F.Offset + NewFile.size(); At < F.Offset + F.Size; ++At) {
      (*Result)[At] = Erased;
    }
  }
  return Result;
}

// The walk of an image: volumes at the top level, anything between them
// copied, the variable store of a combined image too. Only a whole image is
// walked: an x86 flash image ends with the volume of its reset vector, so a
// volume running past the image's end, or bytes after the last volume, are
// a cut (a copy or download stopped short) that would not boot.
Bytes WalkImage(Span Image, VolumeVisitor &Visitor) {
  Bytes Out(Image.begin(), Image.end());
  bool Found = false;
  std::size_t End = 0;
  for (std::size_t At = 0; At + kVolumeHeaderSize <= Image.size();) {
    const Span In = Image.subspan(At);
    if (!LooksLikeVolumeHeader(In)) {
      At += 8;
      continue;
    }
    const std::uint64_t Length = VolumeLength(In);
    if (Length > In.size()) {
      throw LayoutError("the volume at " + Hex(At) + " is " + Hex(Length) +
                        " bytes, but the image ends " + Hex(In.size()) +
                        " bytes into it: the image is cut short");
    }
    Found = true;
    const EFI_GUID System = GetGuid(In, offsetof(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid));
    if (!SameGuid(System, kVariableStoreFileSystem)) {
      if (auto New = WalkVolume(In, Visitor, 0, false, "the volume at " + Hex(At))) {
        std::copy(New->begin(), New->end(), Out.begin() + static_cast<std::ptrdiff_t>(At));
      }
    }
    End = At + static_cast<std::size_t>(Length);
    At += AlignUp(static_cast<std::size_t>(Length), 8);
  }
  if (!Found) {
    throw LayoutError("no firmware volume in the image");
  }
  if (End != Image.size()) {
    throw LayoutError("the image goes on for " + Hex(Image.size() - End) +
                      " bytes after its last whole volume (which ends at " + Hex(End) +
                      "), where its reset vector's volume should end it: the image is cut short");
  }
  return Out;
}

// ---- the two walks ----

class Lister : public VolumeVisitor {
public:
  std::vector<ImageFile> Files;

  std::optional<Bytes> Visit(Span In, const Volume &V, const std::vector<File> &Found, std::size_t,
                             std::size_t Depth, bool) override {
    // Takes each file whatever its type or state, so pad files and deleted files are listed too;
    // InsertFiles looks at State itself.
    for (const File &F : Found) {
      ImageFile Entry{V.Name,
                      Depth,
                      F.Offset,
                      F.Name,
                      F.Type,
                      F.State,
                      Bytes(In.begin() + static_cast<std::ptrdiff_t>(F.Offset),
                            In.begin() + static_cast<std::ptrdiff_t>(F.Offset + F.Size))};
      // The copy gets the polarity 0 state, the form CheckFirmwareFile expects, so files from
      // volumes of either polarity look alike.
      Entry.Contents[offsetof(EFI_FFS_FILE_HEADER, State)] = F.State;
      Files.push_back(std::move(Entry));
    }
    // Reporting no change keeps the walk from rebuilding or recompressing anything.
    return std::nullopt;
  }
};

// The attributes hold a 3-bit index, and a further bit picks the second table. 0x58 gives index 3
// and 512 bytes; 0x12 gives index 2 in the second table, 512 KiB. Results below 8 are raised to 8,
// as files start on 8-byte boundaries anyway.
std::size_t DataAlignment(std::uint8_t Attributes) {
  static constexpr std::size_t kAlignments[] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};
  static constexpr std::size_t kAlignments2[] = {1 << 17, 1 << 18, 1 << 19, 1 << 20,
                                                 1 << 21, 1 << 22, 1 << 23, 1 << 24};
  const std::size_t Index = (Attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> 3;
  return (Attributes & FFS_ATTRIB_DATA_ALIGNMENT_2) != 0
             ? kAlignments2[Index]
             : std::max<std::size_t>(8, kAlignments[Index]);
}

// A pad file of Size bytes (header included), its state as erase
// polarity 0 stores it, its data erased bytes (which parsers expect).
Bytes PadFile(std::size_t Size, std::uint8_t Erased) {
  Bytes Pad(Size, Erased);
  std::fill(Pad.begin(), Pad.begin() + static_cast<std::ptrdiff_t>(kFileHeaderSize), 0);
  Put24(Pad, offsetof(EFI_FFS_FILE_HEADER, Size), Size);
  Pad[offsetof(EFI_FFS_FILE_HEADER, Type)] = EFI_FV_FILETYPE_FFS_PAD;
  Pad[offsetof(EFI_FFS_FILE_HEADER, HeaderChecksum)] =
      static_cast<std::uint8_t>(0x100 - Sum8(Span(Pad).first(kFileHeaderSize)));
  Pad[offsetof(EFI_FFS_FILE_HEADER, FileChecksum)] = FFS_FIXED_CHECKSUM;
  Pad[offsetof(EFI_FFS_FILE_HEADER, State)] = kStateValid;
  return Pad;
}

constexpr std::uint16_t kMachineEbc = 0x0EBC; // byte code: runs on any machine's interpreter

// The machine type of the PE32 or TE image among a file's sections (at the
// top level of its data), or nothing when it has none there.
std::optional<std::uint16_t> MachineType(Span File, std::size_t HeaderSize) {
  const Span Data = File.subspan(HeaderSize);
  std::vector<Section> Sections;
  try {
    Sections = ParseSections(Data, "");
  } catch (const LayoutError &) {
    return std::nullopt;
  }
  for (const Section &S : Sections) {
    const Span Body = Data.subspan(S.Offset + S.HeaderSize, S.Size - S.HeaderSize);
    if (S.Type == EFI_SECTION_PE32 && Body.size() >= 0x40 && Body[0] == 'M' && Body[1] == 'Z') {
      const std::size_t Pe = Get32(Body, 0x3C); // e_lfanew
      if (Pe <= Body.size() && Body.size() - Pe >= 6 && Get32(Body, Pe) == 0x00004550) {
        return static_cast<std::uint16_t>(Get16(Body, Pe + 4));
      }
    } else if (S.Type == EFI_SECTION_TE && Body.size() >= 4 && Body[0] == 'V' && Body[1] == 'Z') {
      return static_cast<std::uint16_t>(Get16(Body, 2));
    }
  }
  return std::nullopt;
}

std::string MachineName(std::uint16_t Machine) {
  const char *Name = Machine == 0x014C   ? "IA32"
                     : Machine == 0x8664 ? "X64"
                     : Machine == 0xAA64 ? "AARCH64"
                     : Machine == 0x01C2 ? "ARM"
                     : Machine == 0x5064 ? "RISCV64"
                     : Machine == 0x0EBC ? "EBC"
                                         : "machine";
  return std::string(Name) + " (" + Hex(Machine) + ")";
}

// The volume top file, which must end its volume (the reset vector's).
constexpr EFI_GUID kVolumeTopFile = {
    0x1ba0062e, 0xc779, 0x4582, {0x85, 0x66, 0x33, 0x6a, 0xe8, 0xf7, 0x8f, 0x09}};

// Whether a file may move within its volume: not one marked fixed, not
// one that runs in place from flash (SEC, PEI), not the volume top file,
// not one whose alignment the volume cannot promise anywhere else, and not
// a volume image (the walk below a volume finds those where they were).
bool Movable(const File &F, const Volume &V) {
  const bool RunsInPlace = F.Type == EFI_FV_FILETYPE_SECURITY_CORE ||
                           F.Type == EFI_FV_FILETYPE_PEI_CORE || F.Type == EFI_FV_FILETYPE_PEIM ||
                           F.Type == EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER;
  return (F.Attributes & FFS_ATTRIB_FIXED) == 0 && !RunsInPlace &&
         F.Type != EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE && !SameGuid(F.Name, kVolumeTopFile) &&
         DataAlignment(F.Attributes) <= std::max<std::size_t>(8, V.Alignment);
}

class Inserter : public VolumeVisitor {
public:
  Inserter(const std::vector<Bytes> &Files, const std::vector<FileInfo> &Infos,
           const InsertOptions &Options)
      : Files_(Files), Infos_(Infos), Options_(Options) {}

  InsertReport Report;
  bool Inserted = false;

  // In the volume that takes the new files (the first holding DXE
  // drivers), and in any volume that holds a file they replace: from the
  // first replaced file on (or from the free space), the files that stay
  // are laid out again, the new ones behind them, the rest erased.
  std::optional<Bytes> Visit(Span In, const Volume &V, const std::vector<File> &Found,
                             std::size_t FreeStart, std::size_t, bool Compressed) override {
    std::vector<bool> Replaced(Found.size(), false);
    std::size_t First = Found.size();
    for (std::size_t Index = 0; Index < Found.size() && Options_.Replace; ++Index) {
      for (const FileInfo &Info : Infos_) {
        Replaced[Index] = Replaced[Index] || SameGuid(Found[Index].Name, Info.Name);
      }
      if (Replaced[Index] && First == Found.size()) {
        First = Index;
      }
    }
    const bool HoldsDxe = std::any_of(Found.begin(), Found.end(), [](const File &F) {
      return F.Type == EFI_FV_FILETYPE_DRIVER || F.Type == EFI_FV_FILETYPE_DXE_CORE;
    });
    const bool Target = !Inserted && HoldsDxe;
    if (First == Found.size() && !Target) {
      return std::nullopt;
    }
    const std::uint8_t Erased = V.Erased1 ? 0xFF : 0x00;
    Bytes Out(In.begin(), In.end());
    if (Target) {
      CheckMachineTypes(In, V, Found, Replaced);
    }

    std::size_t Start = FreeStart;
    std::vector<std::size_t> Moving;
    if (First < Found.size()) {
      bool CanMove = true;
      for (std::size_t Index = First; Index < Found.size(); ++Index) {
        CanMove = CanMove && (Replaced[Index] || Movable(Found[Index], V));
      }
      if (CanMove) {
        // A pad file right in front only aligned the file that goes.
        if (First > 0 && Found[First - 1].Type == EFI_FV_FILETYPE_FFS_PAD) {
          --First;
        }
        Start = Found[First].Offset;
        for (std::size_t Index = First; Index < Found.size(); ++Index) {
          if (!Replaced[Index] && Found[Index].Type != EFI_FV_FILETYPE_FFS_PAD) {
            Moving.push_back(Index);
          }
        }
      } else {
        // A file behind must stay where it is: each old file's place
        // becomes a pad file of its size.
        for (std::size_t Index = 0; Index < Found.size(); ++Index) {
          const File &F = Found[Index];
          if (!Replaced[Index]) {
            continue;
          }
          if (F.HeaderSize != kFileHeaderSize) {
            throw LayoutError("volume " + V.Name + ": file " + GuidText(F.Name) +
                              " is too large to become a pad file, and a fixed file follows it");
          }
          Bytes Pad = PadFile(F.Size, Erased);
          Pad[offsetof(EFI_FFS_FILE_HEADER, State)] = StoredState(kStateValid, V.Erased1);
          std::copy(Pad.begin(), Pad.end(), Out.begin() + static_cast<std::ptrdiff_t>(F.Offset));
        }
      }
    }

    Bytes Placed; // from Start on
    const auto Place = [&](Span Stored, std::uint8_t Attributes, std::size_t HeaderSize,
                           std::optional<std::size_t> NewIndex, const EFI_GUID &Name) {
      const std::size_t Alignment = DataAlignment(Attributes);
      if (Alignment > V.Alignment && Alignment > 8) {
        const std::string What = "file " + GuidText(Name) + " needs " + Hex(Alignment) +
                                 "-byte alignment, volume " + V.Name + " guarantees " +
                                 Hex(V.Alignment);
        if (NewIndex) {
          throw FileError(*NewIndex, What);
        }
        throw LayoutError(What);
      }
      const std::size_t At = AlignUp(Start + Placed.size(), 8);
      Placed.resize(At - Start, Erased);
      const std::size_t Gap = AlignUp(At + HeaderSize, Alignment) - (At + HeaderSize);
      if (Gap != 0) {
        // A pad file fills the gap; it needs room for its own header.
        std::size_t PadSize = Gap;
        while (PadSize < kFileHeaderSize) {
          PadSize += Alignment;
        }
        Bytes Pad = PadFile(PadSize, Erased);
        Pad[offsetof(EFI_FFS_FILE_HEADER, State)] = StoredState(kStateValid, V.Erased1);
        Placed.insert(Placed.end(), Pad.begin(), Pad.end());
      }
      Placed.insert(Placed.end(), Stored.begin(), Stored.end());
    };
    for (const std::size_t Index : Moving) {
      const File &F = Found[Index];
      Place(In.subspan(F.Offset, F.Size), F.Attributes, F.HeaderSize, std::nullopt, F.Name);
    }
    const std::size_t Kept = Placed.size();
    if (Target) {
      Inserted = true;
      for (std::size_t Index = 0; Index < Files_.size(); ++Index) {
        Bytes Stored = Files_[Index];
        Stored[offsetof(EFI_FFS_FILE_HEADER, State)] = StoredState(kStateValid, V.Erased1);
        Place(Stored, Infos_[Index].Attributes, kFileHeaderSize, Index, Infos_[Index].Name);
      }
    }
    if (Placed.size() > V.Length - Start) {
      throw LayoutError("not enough free space in volume " + V.Name + ": " +
                        std::to_string(Placed.size() - Kept) + " bytes needed, " +
                        std::to_string(V.Length - Start - Kept) + " free");
    }
    std::copy(Placed.begin(), Placed.end(), Out.begin() + static_cast<std::ptrdiff_t>(Start));
    std::fill(Out.begin() + static_cast<std::ptrdiff_t>(Start + Placed.size()), Out.end(), Erased);
    if (Target) {
      Report.Volume = V.Name;
      Report.Compressed = Compressed;
      // Free before: once the replaced files are out.
      Report.FreeBefore = V.Length - std::min(V.Length, AlignUp(Start + Kept, 8));
      Report.FreeAfter = V.Length - std::min(V.Length, AlignUp(Start + Placed.size(), 8));
    }
    return Out;
  }

private:
  // The new files' images are for the machine of the volume's drivers (byte
  // code aside): the dispatcher of another machine's firmware passes over
  // them, and the image boots without them.
  void CheckMachineTypes(Span In, const Volume &V, const std::vector<File> &Found,
                         const std::vector<bool> &Replaced) const {
    std::vector<std::uint16_t> Present;
    for (std::size_t Index = 0; Index < Found.size(); ++Index) {
      const File &F = Found[Index];
      if (Replaced[Index] ||
          (F.Type != EFI_FV_FILETYPE_DRIVER && F.Type != EFI_FV_FILETYPE_DXE_CORE)) {
        continue;
      }
      const auto Machine = MachineType(In.subspan(F.Offset, F.Size), F.HeaderSize);
      if (Machine && *Machine != kMachineEbc &&
          std::find(Present.begin(), Present.end(), *Machine) == Present.end()) {
        Present.push_back(*Machine);
      }
    }
    if (Present.empty()) {
      return;
    }
    std::string Names;
    for (const std::uint16_t Machine : Present) {
      Names += (Names.empty() ? "" : ", ") + MachineName(Machine);
    }
    for (std::size_t Index = 0; Index < Files_.size(); ++Index) {
      const auto Machine = MachineType(Files_[Index], kFileHeaderSize);
      if (Machine && *Machine != kMachineEbc &&
          std::find(Present.begin(), Present.end(), *Machine) == Present.end()) {
        throw FileError(Index, "file " + GuidText(Infos_[Index].Name) + " holds an " +
                                   MachineName(*Machine) + " image, but the drivers of volume " +
                                   V.Name + " are " + Names + ": that firmware would not start it");
      }
    }
  }

  const std::vector<Bytes> &Files_;
  const std::vector<FileInfo> &Infos_;
  const InsertOptions &Options_;
};

} // namespace

std::vector<ImageFile> ListFiles(std::span<const std::uint8_t> Image) {
  Lister Visitor;
  WalkImage(Image, Visitor);
  // A member of a local object is not moved on return by itself, and the entries hold whole file
  // contents.
  return std::move(Visitor.Files);
}

Bytes InsertFiles(std::span<const std::uint8_t> Image, const std::vector<Bytes> &Files,
                  const InsertOptions &Options, InsertReport *Report) {
  std::vector<FileInfo> Infos;
  for (std::size_t Index = 0; Index < Files.size(); ++Index) {
    try {
      Infos.push_back(CheckFirmwareFile(Files[Index]));
    } catch (const LayoutError &Error) {
      throw FileError(Index, std::string("not a firmware file: ") + Error.what());
    }
    if (Infos.back().Type != EFI_FV_FILETYPE_DRIVER) {
      throw FileError(Index, "file " + GuidText(Infos.back().Name) + " is not a DXE driver (type " +
                                 Hex(Infos.back().Type) + ")");
    }
    for (std::size_t Other = 0; Other < Index; ++Other) {
      if (SameGuid(Infos[Other].Name, Infos.back().Name)) {
        throw FileError(Index, "file " + GuidText(Infos.back().Name) + " is given twice");
      }
    }
  }
  if (!Options.Replace) {
    for (const ImageFile &Present : ListFiles(Image)) {
      for (std::size_t Index = 0; Index < Infos.size(); ++Index) {
        if (SameGuid(Present.Name, Infos[Index].Name) && Present.State == kStateValid) {
          throw FileError(Index, "file " + GuidText(Infos[Index].Name) + " is already in volume " +
                                     Present.Volume + " (--replace replaces it)");
        }
      }
    }
  }
  Inserter Visitor(Files, Infos, Options);
  Bytes Out = WalkImage(Image, Visitor);
  if (!Visitor.Inserted) {
    throw LayoutError("no volume of the image holds DXE drivers");
  }
  if (Report != nullptr) {
    *Report = Visitor.Report;
  }
  return Out;
}

} // namespace fwlayout
