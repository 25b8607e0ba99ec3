// SPDX-License-Identifier: BSD-2-Clause-Patent
// A small PE32+ loader for x86-64 UEFI images, in four steps: Parse reads
// and checks the headers, MapImage copies the image into a fresh mapping,
// Relocate applies the base relocations, Protect sets the page protections.
// Field offsets follow the Microsoft PE/COFF format, which UEFI 2.x
// (section 2.1.1) prescribes for UEFI images. Every field is
// read through a bounds check, so a malformed file is refused and never read
// outside.
#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <sys/mman.h>
#include <tuple>
#include <unistd.h>
#include <utility>

#include "HostFirmware/DriverImage.h"

namespace hostfw {
namespace {

// DOS header.
constexpr UINT16 kDosMagic = 0x5A4D; // "MZ"
constexpr std::size_t kDosLfanewOffset = 0x3C;
constexpr std::size_t kDosHeaderSize = 0x40;
// "PE\0\0" and the COFF file header that follows it.
constexpr UINT32 kPeSignature = 0x00004550;
constexpr std::size_t kCoffHeaderSize = 20;
// The kCoff offsets count from the byte after the 4-byte PE signature.
constexpr std::size_t kCoffMachine = 0;
constexpr std::size_t kCoffNumberOfSections = 2;
constexpr std::size_t kCoffSizeOfOptionalHeader = 16;
constexpr std::size_t kCoffCharacteristics = 18;
constexpr UINT16 kMachineX64 = 0x8664;
constexpr UINT16 kFileRelocsStripped = 0x0001;
constexpr UINT16 kFileExecutableImage = 0x0002;
// PE32+ optional header.
constexpr UINT16 kPe32PlusMagic = 0x20B;
// The kOpt offsets count from the start of the optional header.
constexpr std::size_t kOptMagic = 0;
constexpr std::size_t kOptAddressOfEntryPoint = 16;
constexpr std::size_t kOptImageBase = 24;
constexpr std::size_t kOptSectionAlignment = 32;
constexpr std::size_t kOptSizeOfImage = 56;
constexpr std::size_t kOptSizeOfHeaders = 60;
constexpr std::size_t kOptSubsystem = 68;
constexpr std::size_t kOptNumberOfRvaAndSizes = 108;
// The fixed part of the header ends here and the data directories follow; 16 of them end at 112 +
// 16 * 8 = 240.
constexpr std::size_t kOptDataDirectory = 112;
constexpr std::size_t kDirectoryEntrySize = 8;
constexpr std::size_t kMaxDirectories = 16;
constexpr std::size_t kDirImport = 1;
constexpr std::size_t kDirBaseReloc = 5;
constexpr std::size_t kDirDelayImport = 13;
// Section header.
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kSecVirtualSize = 8;
constexpr std::size_t kSecVirtualAddress = 12;
constexpr std::size_t kSecSizeOfRawData = 16;
constexpr std::size_t kSecPointerToRawData = 20;
constexpr std::size_t kSecCharacteristics = 36;
constexpr UINT32 kScnMemExecute = 0x20000000;
constexpr UINT32 kScnMemRead = 0x40000000;
constexpr UINT32 kScnMemWrite = 0x80000000;
constexpr std::size_t kMaxSections = 96;
// Base relocations.
constexpr unsigned kRelBasedAbsolute = 0;
constexpr unsigned kRelBasedDir64 = 10;

// SizeOfImage is a 32-bit field and could ask for almost 4 GiB; this bounds the mapping, and with
// it the RVAs that Parse lets through for sections.
constexpr std::uint64_t kLargestImage = std::uint64_t(256) << 20;

// Bounds-checked little-endian reads from a byte range.
class ByteView {
public:
  // Borrows the bytes and the name; both must outlive the view.
  ByteView(const UINT8 *Data, std::size_t Size, const std::string &Name)
      : Data_(Data), Size_(Size), Name_(Name) {}

  template <class T>
  T Get(std::uint64_t Offset, const char *What) const {
    // Subtracting after the first test avoids the overflow that Offset + sizeof(T) could have.
    // With 64 bytes, a 4-byte read at 62 fails because 64 - 62 is 2.
    if (Offset > Size_ || Size_ - Offset < sizeof(T)) {
      throw ImageLoadError(
          fmt::format("{}: {} at offset 0x{:X} lies outside the file", Name_, What, Offset));
    }
    T Value;
    // The offset comes from the file and may be unaligned, so the value is copied out instead of
    // read through a cast pointer.
    std::memcpy(&Value, Data_ + Offset, sizeof(T));
    return Value;
  }

private:
  const UINT8 *Data_;
  std::size_t Size_;
  const std::string &Name_;
};

struct Section {
  UINT32 VirtualAddress = 0;
  UINT32 VirtualSize = 0; // as mapped: max(VirtualSize, SizeOfRawData)
  UINT32 RawSize = 0;     // bytes copied from the file
  UINT32 RawOffset = 0;
  UINT32 Characteristics = 0;
};

bool IsPowerOfTwo(std::uint64_t V) {
  return V != 0 && (V & (V - 1)) == 0;
}

bool Writable(const Section &S) {
  return (S.Characteristics & kScnMemWrite) != 0;
}
bool Executable(const Section &S) {
  return (S.Characteristics & kScnMemExecute) != 0;
}

// Write and execute both bring read access with them. A section with none of the three flags
// yields 0, and Protect still leaves its pages readable.
int Protection(UINT32 Characteristics) {
  int Prot = 0;
  if ((Characteristics & kScnMemRead) != 0) {
    Prot |= PROT_READ;
  }
  if ((Characteristics & kScnMemWrite) != 0) {
    Prot |= PROT_READ | PROT_WRITE;
  }
  if ((Characteristics & kScnMemExecute) != 0) {
    Prot |= PROT_READ | PROT_EXEC;
  }
  return Prot;
}
// What Parse takes from the headers.
struct Layout {
  UINT16 Subsystem = 0;
  UINT16 FileFlags = 0;
  UINT32 EntryRva = 0;
  UINT64 PreferredBase = 0;
  UINT32 SectionAlignment = 0;
  std::uint64_t ImageSize = 0;
  std::uint64_t HeadersSize = 0;
  std::uint64_t RelocRva = 0;
  std::uint64_t RelocSize = 0;
  std::vector<Section> Sections;
};

// Borrows the file bytes and the name, which must outlive it, and keeps no results. The steps hand
// a Layout and a mapping to one another, so the caller sets their order: the later steps rely on
// the bounds Parse has checked.
class Loader {
public:
  Loader(std::span<const UINT8> File, const std::string &Name) : File_(File), Name_(Name) {}

  Layout Parse() const;
  MappedRegion MapImage(const Layout &L) const;
  std::size_t Relocate(const Layout &L, const MappedRegion &Image, std::uint64_t Base) const;
  void Protect(const Layout &L, const MappedRegion &Image) const;

private:
  // Returns the error instead of throwing it, so that the throw stays visible where the check
  // fails.
  ImageLoadError Fail(const std::string &Why) const { return ImageLoadError(Name_ + ": " + Why); }
  void CheckSections(const Layout &L) const;

  std::span<const UINT8> File_;
  const std::string &Name_;
};

std::size_t PageSize() {
  return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The first and the last page a section of VirtualSize above 0 covers.
std::size_t FirstPage(const Section &S, std::size_t Page) {
  return S.VirtualAddress / Page;
}
// The size must be above 0, or the subtraction names a page before the section. With 4 KiB pages,
// address 0x1000 and size 0x1001 end on page (0x2001 - 1) / 0x1000 = 2.
std::size_t LastPage(const Section &S, std::size_t Page) {
  return (std::size_t(S.VirtualAddress) + S.VirtualSize - 1) / Page;
}

// Reads the headers from front to back, later checks building on earlier ones. Nothing is mapped
// until the whole Layout has passed.
Layout Loader::Parse() const {
  const ByteView In(File_.data(), File_.size(), Name_);
  Layout L;

  // DOS header and PE signature.
  if (File_.size() < kDosHeaderSize || In.Get<UINT16>(0, "DOS signature") != kDosMagic) {
    throw Fail("no DOS header (\"MZ\")");
  }
  // Held in 64 bits, so a 32-bit offset near its maximum cannot wrap when header offsets are added
  // to it; the reads then fail their bounds check.
  const std::uint64_t PeOffset = In.Get<UINT32>(kDosLfanewOffset, "e_lfanew");
  if (In.Get<UINT32>(PeOffset, "PE signature") != kPeSignature) {
    throw Fail("no PE signature");
  }

  // COFF file header.
  const std::uint64_t Coff = PeOffset + 4;
  const UINT16 Machine = In.Get<UINT16>(Coff + kCoffMachine, "Machine");
  if (Machine != kMachineX64) {
    throw Fail(fmt::format("machine 0x{:04X} is not x86-64 (0x8664)", Machine));
  }
  const std::size_t SectionCount = In.Get<UINT16>(Coff + kCoffNumberOfSections, "NumberOfSections");
  const std::uint64_t OptSize =
      In.Get<UINT16>(Coff + kCoffSizeOfOptionalHeader, "SizeOfOptionalHeader");
  L.FileFlags = In.Get<UINT16>(Coff + kCoffCharacteristics, "Characteristics");
  if ((L.FileFlags & kFileExecutableImage) == 0) {
    throw Fail("not marked as an executable image");
  }

  // Optional header.
  const std::uint64_t Opt = Coff + kCoffHeaderSize;
  // At least 112 bytes guarantees that the fixed fields read below belong to the optional header
  // and not to the section table behind it.
  if (OptSize < kOptDataDirectory || Opt + OptSize > File_.size()) {
    throw Fail(fmt::format("optional header of {} bytes does not fit", OptSize));
  }
  if (In.Get<UINT16>(Opt + kOptMagic, "optional header magic") != kPe32PlusMagic) {
    throw Fail("not a PE32+ image (optional header magic is not 0x20B)");
  }
  L.Subsystem = In.Get<UINT16>(Opt + kOptSubsystem, "Subsystem");
  if (L.Subsystem != PeImage::kSubsystemApplication &&
      L.Subsystem != PeImage::kSubsystemBootServiceDriver) {
    throw Fail(fmt::format("subsystem {} is neither an EFI application (10) nor an EFI "
                           "boot-service driver (11)",
                           L.Subsystem));
  }
  // Checked in CheckSections, once the sections are known.
  L.EntryRva = In.Get<UINT32>(Opt + kOptAddressOfEntryPoint, "AddressOfEntryPoint");
  L.PreferredBase = In.Get<UINT64>(Opt + kOptImageBase, "ImageBase");
  L.SectionAlignment = In.Get<UINT32>(Opt + kOptSectionAlignment, "SectionAlignment");
  L.ImageSize = In.Get<UINT32>(Opt + kOptSizeOfImage, "SizeOfImage");
  L.HeadersSize = In.Get<UINT32>(Opt + kOptSizeOfHeaders, "SizeOfHeaders");
  const std::uint64_t DirectoryCount =
      In.Get<UINT32>(Opt + kOptNumberOfRvaAndSizes, "NumberOfRvaAndSizes");
  if (!IsPowerOfTwo(L.SectionAlignment)) {
    throw Fail(fmt::format("section alignment 0x{:X} is not a power of two", L.SectionAlignment));
  }
  // Reserving the alignment's worth of address space per image is what a
  // larger one costs; no UEFI image needs more than 64 KiB.
  if (L.SectionAlignment > PeImage::kLargestSectionAlignment) {
    throw Fail(fmt::format("section alignment 0x{:X} is above 64 KiB", L.SectionAlignment));
  }
  if (L.ImageSize == 0 || L.ImageSize > kLargestImage) {
    throw Fail(fmt::format("SizeOfImage 0x{:X} is not usable", L.ImageSize));
  }
  // MapImage copies this many bytes from the file into the image, so both must be at least that
  // long.
  if (L.HeadersSize > L.ImageSize || L.HeadersSize > File_.size()) {
    throw Fail(fmt::format("SizeOfHeaders 0x{:X} exceeds the image or the file", L.HeadersSize));
  }
  if (DirectoryCount > kMaxDirectories ||
      kOptDataDirectory + DirectoryCount * kDirectoryEntrySize > OptSize) {
    throw Fail(fmt::format("{} data directories do not fit the optional header", DirectoryCount));
  }
  // Gives a directory's RVA and size. An index past the count reads as an empty directory, so an
  // image that lists only 6 directories counts as having no delay imports.
  auto Directory = [&](std::size_t Index) -> std::pair<std::uint64_t, std::uint64_t> {
    if (Index >= DirectoryCount) {
      return {0, 0};
    }
    const std::uint64_t At = Opt + kOptDataDirectory + Index * kDirectoryEntrySize;
    return {In.Get<UINT32>(At, "data directory"), In.Get<UINT32>(At + 4, "data directory")};
  };
  if (Directory(kDirImport).second != 0 || Directory(kDirDelayImport).second != 0) {
    throw Fail("the image has imports; a UEFI driver must not");
  }
  std::tie(L.RelocRva, L.RelocSize) = Directory(kDirBaseReloc);
  // The directory is addressed by RVA, not by file offset, so it is held against the image size.
  // Relocate reads its contents from the mapped image.
  if (L.RelocSize != 0 && (L.RelocRva > L.ImageSize || L.ImageSize - L.RelocRva < L.RelocSize)) {
    throw Fail("the base relocation directory lies outside the image");
  }

  // Section table.
  if (SectionCount == 0 || SectionCount > kMaxSections) {
    throw Fail(fmt::format("{} sections", SectionCount));
  }
  // The table follows the optional header at its declared size, which may be larger than the part
  // read here.
  const std::uint64_t Table = Opt + OptSize;
  if (Table + SectionCount * kSectionHeaderSize >
      std::min<std::uint64_t>(File_.size(), L.HeadersSize)) {
    throw Fail("the section table lies outside the headers");
  }
  for (std::size_t I = 0; I < SectionCount; ++I) {
    const std::uint64_t At = Table + I * kSectionHeaderSize;
    Section S;
    S.VirtualAddress = In.Get<UINT32>(At + kSecVirtualAddress, "section VirtualAddress");
    const UINT32 VirtualSize = In.Get<UINT32>(At + kSecVirtualSize, "section VirtualSize");
    const UINT32 RawSize = In.Get<UINT32>(At + kSecSizeOfRawData, "section SizeOfRawData");
    S.RawOffset = In.Get<UINT32>(At + kSecPointerToRawData, "section PointerToRawData");
    S.Characteristics = In.Get<UINT32>(At + kSecCharacteristics, "section Characteristics");
    // Mapped size takes the larger value, copied size the smaller. VirtualSize 0x1800 with 0x600
    // raw bytes maps 0x1800 and copies 0x600, the rest staying zero; VirtualSize 0x5F0 with 0x600
    // raw bytes maps 0x600 and copies 0x5F0. A VirtualSize of 0 means that the raw size serves for
    // both.
    S.VirtualSize = std::max(VirtualSize, RawSize);
    S.RawSize = VirtualSize == 0 ? RawSize : std::min(VirtualSize, RawSize);
    // The sum is taken in 64 bits, as two 32-bit fields could wrap and seem to fit. Passing this
    // also keeps the copy in MapImage inside the mapping.
    if (S.VirtualAddress < L.HeadersSize ||
        std::uint64_t(S.VirtualAddress) + S.VirtualSize > L.ImageSize) {
      throw Fail(fmt::format("section {} (0x{:X}+0x{:X}) lies outside the image", I,
                             S.VirtualAddress, S.VirtualSize));
    }
    // The whole raw extent the section table claims must be in the file,
    // even where VirtualSize copies less of it: a shorter file is truncated.
    if (RawSize != 0 && std::uint64_t(S.RawOffset) + RawSize > File_.size()) {
      throw Fail(fmt::format("section {} raw data (0x{:X}+0x{:X}) lies outside the file", I,
                             S.RawOffset, RawSize));
    }
    // Covers one section on its own; CheckSections handles different sections that meet on a page.
    if (Writable(S) && Executable(S)) {
      throw Fail(fmt::format("section {} is both writable and executable", I));
    }
    L.Sections.push_back(S);
  }
  CheckSections(L);
  return L;
}

// Makes the checks that need all sections together. The table may list them in any order, so the
// neighbour checks work on a copy sorted by address. Relies on Parse having bounded the sections
// by the image size.
void Loader::CheckSections(const Layout &L) const {
  std::vector<Section> Sorted = L.Sections;
  std::sort(Sorted.begin(), Sorted.end(),
            [](const Section &A, const Section &B) { return A.VirtualAddress < B.VirtualAddress; });
  // Comparing neighbours is enough once sorted. Sections may touch: one at 0x1000 of size 0x800
  // allows the next at 0x1800, but not at 0x17FF.
  for (std::size_t I = 1; I < Sorted.size(); ++I) {
    if (std::uint64_t(Sorted[I - 1].VirtualAddress) + Sorted[I - 1].VirtualSize >
        Sorted[I].VirtualAddress) {
      throw Fail("sections overlap");
    }
  }
  // Protection is per page: code may not share one with anything else (the
  // headers included), or data would run or code be written.
  const std::size_t Page = PageSize();
  // Rounded up, so headers of 0x400 bytes claim the whole first page and code at 0x400 is refused.
  const std::size_t HeaderPages = (static_cast<std::size_t>(L.HeadersSize) + Page - 1) / Page;
  const Section *Previous = nullptr;
  for (const Section &S : Sorted) {
    // An empty section covers no page, and LastPage does not work for it.
    if (S.VirtualSize == 0) {
      continue;
    }
    const bool SharesWithHeaders = FirstPage(S, Page) < HeaderPages;
    // Looking at the previous non-empty section suffices: if code and data shared a page, some
    // pair of neighbours on that page would differ. Data sections may share a page with one
    // another.
    const bool SharesWithPrevious = Previous != nullptr &&
                                    LastPage(*Previous, Page) == FirstPage(S, Page) &&
                                    Executable(*Previous) != Executable(S);
    if ((Executable(S) && SharesWithHeaders) || SharesWithPrevious) {
      throw Fail(fmt::format("section alignment 0x{:X} puts code and other contents on one "
                             "page at 0x{:X}",
                             L.SectionAlignment, FirstPage(S, Page) * Page));
    }
    Previous = &S;
  }
  const auto Entry = std::find_if(L.Sections.begin(), L.Sections.end(), [&](const Section &S) {
    // The 32-bit sum cannot wrap, because Parse has already kept the section's end within
    // SizeOfImage.
    return L.EntryRva >= S.VirtualAddress && L.EntryRva < S.VirtualAddress + S.VirtualSize;
  });
  if (L.EntryRva == 0 || Entry == L.Sections.end() || !Executable(*Entry)) {
    throw Fail(fmt::format("entry point 0x{:X} is not in an executable section", L.EntryRva));
  }
}

// A fresh mapping aligned to the section alignment (at least a page), with
// the headers and every section's raw data copied in.
MappedRegion Loader::MapImage(const Layout &L) const {
  const std::size_t Page = PageSize();
  // A section alignment may be smaller than a page, but a mapping cannot be. Both are powers of
  // two, so the larger is a multiple of the smaller.
  const std::size_t Alignment = std::max<std::size_t>(Page, L.SectionAlignment);
  const std::size_t Length = (static_cast<std::size_t>(L.ImageSize) + Page - 1) / Page * Page;
  // mmap aligns to a page only, so the start can miss the alignment by up to Alignment - Page.
  // With 4 KiB pages, alignment 0x10000 and an image of 0x5400 bytes, Length is 0x6000 and Reserve
  // 0x15000.
  const std::size_t Reserve = Length + Alignment - Page;
  void *Region =
      ::mmap(nullptr, Reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Region == MAP_FAILED) {
    throw Fail("cannot map the image");
  }
  const auto Start = reinterpret_cast<std::uintptr_t>(Region);
  // Rounds up to the alignment; the surplus on both sides is then given back. Continuing the
  // example, a region at 0x1000 ends at 0x16000: the image goes to 0x10000, 0xF000 bytes are
  // released in front and none behind.
  const std::uintptr_t Aligned = (Start + Alignment - 1) / Alignment * Alignment;
  // munmap rejects a length of 0, so an empty surplus is skipped here and below.
  if (Aligned > Start) {
    ::munmap(Region, Aligned - Start);
  }
  if (Aligned + Length < Start + Reserve) {
    ::munmap(reinterpret_cast<void *>(Aligned + Length), Start + Reserve - Aligned - Length);
  }
  // From here the region owns the mapping, with exactly Length bytes left to unmap.
  MappedRegion Image(reinterpret_cast<void *>(Aligned), Length);
  std::memcpy(Image.Data(), File_.data(), static_cast<std::size_t>(L.HeadersSize));
  for (const Section &S : L.Sections) {
    // Bytes not copied stay zero because fresh anonymous pages start out zeroed; that supplies the
    // zeroed tail of a section.
    if (S.RawSize != 0) {
      std::memcpy(Image.Data() + S.VirtualAddress, File_.data() + S.RawOffset, S.RawSize);
    }
  }
  return Image;
}

// Adds the distance between the actual and the preferred base to the 64-bit addresses named by the
// relocation table, and returns how many it changed. The image must still be writable, so this
// comes before Protect.
std::size_t Loader::Relocate(const Layout &L, const MappedRegion &Image, std::uint64_t Base) const {
  // Unsigned wraparound makes this work for a lower base too. With preferred base 0x10000 and Base
  // 0x7F0000000000, a stored 0x11234 becomes 0x7F0000001234.
  const std::uint64_t Delta = Base - L.PreferredBase;
  // An empty table without the stripped flag is accepted: the image then has no addresses to
  // adjust and can run at any base.
  if (L.RelocSize == 0 && Delta != 0 && (L.FileFlags & kFileRelocsStripped) != 0) {
    throw Fail("relocations are stripped and the image cannot stay at its preferred base");
  }
  const auto Size = static_cast<std::size_t>(L.ImageSize);
  const ByteView Mapped(Image.Data(), Size, Name_);
  std::size_t Applied = 0;
  std::uint64_t Block = L.RelocRva;
  const std::uint64_t End = L.RelocRva + L.RelocSize;
  while (Block < End) {
    const UINT32 PageRva = Mapped.Get<UINT32>(Block, "relocation block");
    const UINT32 BlockSize = Mapped.Get<UINT32>(Block + 4, "relocation block");
    // The 8 bytes are the block's own header. Requiring them makes the outer loop advance, where a
    // size of 0 would repeat the same block forever; the upper limit keeps the entries inside the
    // directory.
    if (BlockSize < 8 || BlockSize > End - Block) {
      throw Fail(fmt::format("relocation block at 0x{:X} has size {}", Block, BlockSize));
    }
    // Entries are 2 bytes each, so a block of 12 bytes holds (12 - 8) / 2 = 2. An odd last byte is
    // ignored.
    for (std::uint64_t E = Block + 8; E + 2 <= Block + BlockSize; E += 2) {
      const UINT16 Fixup = Mapped.Get<UINT16>(E, "relocation entry");
      // The top 4 bits are the type and the low 12 the offset in the page: 0xA010 in a block for
      // page 0x2000 is type 10 at 0x2010.
      const unsigned Type = Fixup >> 12;
      const std::uint64_t Target = std::uint64_t(PageRva) + (Fixup & 0xFFF);
      // An ABSOLUTE entry is padding that fills up a block and changes nothing.
      if (Type == kRelBasedAbsolute) {
        continue;
      }
      if (Type != kRelBasedDir64) {
        throw Fail(fmt::format("relocation type {} at 0x{:X} is not supported", Type, Target));
      }
      // All 8 bytes must lie past the headers and inside SizeOfImage. Target is 64 bits wide, so a
      // page RVA near 4 GiB cannot wrap past the test.
      if (Target < L.HeadersSize || Target + 8 > Size) {
        throw Fail(fmt::format("relocation target 0x{:X} lies outside the sections", Target));
      }
      UINT64 Value;
      // A target need not be 8-byte aligned, hence the copies in and out.
      std::memcpy(&Value, Image.Data() + Target, sizeof(Value));
      Value += Delta;
      std::memcpy(Image.Data() + Target, &Value, sizeof(Value));
      ++Applied;
    }
    Block += BlockSize;
  }
  return Applied;
}

// Protections per page: the union of the sections on it, which Parse has
// kept from ever making a page both writable and executable.
void Loader::Protect(const Layout &L, const MappedRegion &Image) const {
  const std::size_t Page = PageSize();
  // Starting from read access covers the headers and any page that no section touches.
  std::vector<int> Prot(Image.Length() / Page, PROT_READ);
  for (const Section &S : L.Sections) {
    if (S.VirtualSize == 0) {
      continue;
    }
    for (std::size_t P = FirstPage(S, Page); P <= LastPage(S, Page); ++P) {
      Prot[P] |= Protection(S.Characteristics);
    }
  }
  // Neighbouring pages with equal protection go into one mprotect call: pages R, RX, RX, RW take
  // three calls. P moves on to the end of each run.
  for (std::size_t P = 0; P < Prot.size();) {
    std::size_t Run = P + 1;
    while (Run < Prot.size() && Prot[Run] == Prot[P]) {
      ++Run;
    }
    if (::mprotect(Image.Data() + P * Page, (Run - P) * Page, Prot[P]) != 0) {
      throw Fail("cannot set section protections");
    }
    P = Run;
  }
}

} // namespace

// A null base marks a region that is empty or has been moved from, so a mapping is released once.
MappedRegion::~MappedRegion() {
  if (Base_ != nullptr) {
    ::munmap(Base_, Length_);
  }
}

// Leaves Other empty, so its destructor does not unmap what this object now owns.
MappedRegion::MappedRegion(MappedRegion &&Other) noexcept
    : Base_(std::exchange(Other.Base_, nullptr)), Length_(std::exchange(Other.Length_, 0)) {}

MappedRegion &MappedRegion::operator=(MappedRegion &&Other) noexcept {
  // Without this test a move onto itself would unmap the region and then keep its stale address.
  if (this != &Other) {
    if (Base_ != nullptr) {
      ::munmap(Base_, Length_);
    }
    Base_ = std::exchange(Other.Base_, nullptr);
    Length_ = std::exchange(Other.Length_, 0);
  }
  return *this;
}

PeImage::PeImage(const std::filesystem::path &Path) : Name_(Path.string()) {
  // The temporary file buffer lives until Load returns, which is long enough because Load copies
  // what the image needs.
  Load(ReadImageFile(Path));
}

PeImage::PeImage(std::span<const UINT8> File, std::string Name) : Name_(std::move(Name)) {
  Load(File);
}

// Runs the loader's steps in their required order. Fixups come before Protect, since writing to a
// page already made read-only would fault. A throw from any step leaves the constructor, so no
// partly loaded PeImage can be seen.
void PeImage::Load(std::span<const UINT8> File) {
  const Loader Steps(File, Name_);
  const Layout L = Steps.Parse();
  MappedRegion Image = Steps.MapImage(L); // unmapped again if a later step throws
  Relocations_ = Steps.Relocate(L, Image, reinterpret_cast<std::uint64_t>(Image.Data()));
  Steps.Protect(L, Image);
  Subsystem_ = L.Subsystem;
  PreferredBase_ = L.PreferredBase;
  Size_ = static_cast<std::size_t>(L.ImageSize);
  for (const Section &S : L.Sections) {
    // Empty sections have no data to put back and are left out.
    if (Writable(S) && S.VirtualSize != 0) {
      Writable_.emplace_back(S.VirtualAddress, S.VirtualSize);
    }
  }
  Entry_ = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(Image.Data() + L.EntryRva);
  // The move hands over the mapping without moving its bytes, so Entry_ and the relocated
  // addresses stay valid.
  Mapping_ = std::move(Image);
}

// The spans cover the full mapped size, zeroed tail included, so a caller restoring them resets
// zero-initialised data as well. They point into the mapping and must not outlive this image.
std::vector<std::span<UINT8>> PeImage::WritableSections() const {
  std::vector<std::span<UINT8>> Out;
  for (const auto &[Rva, Size] : Writable_) {
    Out.emplace_back(Mapping_.Data() + Rva, Size);
  }
  return Out;
}

} // namespace hostfw
