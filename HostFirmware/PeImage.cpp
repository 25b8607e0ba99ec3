// A small PE32+ loader for x86-64 UEFI images. Field offsets follow the
// Microsoft PE/COFF format (the format the UEFI specification, section 2.1.1,
// prescribes for UEFI images). Every field is read through a bounds check, so
// a malformed file is refused and never read outside.
#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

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
constexpr std::size_t kCoffMachine = 0;
constexpr std::size_t kCoffNumberOfSections = 2;
constexpr std::size_t kCoffSizeOfOptionalHeader = 16;
constexpr std::size_t kCoffCharacteristics = 18;
constexpr UINT16 kMachineX64 = 0x8664;
constexpr UINT16 kFileRelocsStripped = 0x0001;
constexpr UINT16 kFileExecutableImage = 0x0002;
// PE32+ optional header.
constexpr UINT16 kPe32PlusMagic = 0x20B;
constexpr std::size_t kOptMagic = 0;
constexpr std::size_t kOptAddressOfEntryPoint = 16;
constexpr std::size_t kOptImageBase = 24;
constexpr std::size_t kOptSectionAlignment = 32;
constexpr std::size_t kOptSizeOfImage = 56;
constexpr std::size_t kOptSizeOfHeaders = 60;
constexpr std::size_t kOptSubsystem = 68;
constexpr std::size_t kOptNumberOfRvaAndSizes = 108;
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

constexpr std::uint64_t kLargestImage = std::uint64_t(256) << 20;

// Bounds-checked little-endian reads from a byte range.
class ByteView {
public:
  ByteView(const UINT8 *Data, std::size_t Size, const std::string &Name)
      : Data_(Data), Size_(Size), Name_(Name) {}

  template <class T>
  T Get(std::uint64_t Offset, const char *What) const {
    if (Offset > Size_ || Size_ - Offset < sizeof(T)) {
      throw ImageLoadError(
          fmt::format("{}: {} at offset 0x{:X} lies outside the file", Name_, What, Offset));
    }
    T Value;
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

} // namespace

PeImage::PeImage(const std::filesystem::path &Path) : Name_(Path.string()) {
  Load(ReadImageFile(Path));
}

PeImage::PeImage(std::span<const UINT8> File, std::string Name) : Name_(std::move(Name)) {
  Load(File);
}

PeImage::~PeImage() {
  if (Base_ != nullptr) {
    ::munmap(Base_, Mapped_);
  }
}

void PeImage::Load(std::span<const UINT8> File) {
  auto Fail = [&](const std::string &Why) { return ImageLoadError(Name_ + ": " + Why); };
  const ByteView In(File.data(), File.size(), Name_);

  // DOS header and PE signature.
  if (File.size() < kDosHeaderSize || In.Get<UINT16>(0, "DOS signature") != kDosMagic) {
    throw Fail("no DOS header (\"MZ\")");
  }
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
  const UINT16 FileFlags = In.Get<UINT16>(Coff + kCoffCharacteristics, "Characteristics");
  if ((FileFlags & kFileExecutableImage) == 0) {
    throw Fail("not marked as an executable image");
  }

  // Optional header.
  const std::uint64_t Opt = Coff + kCoffHeaderSize;
  if (OptSize < kOptDataDirectory || Opt + OptSize > File.size()) {
    throw Fail(fmt::format("optional header of {} bytes does not fit", OptSize));
  }
  if (In.Get<UINT16>(Opt + kOptMagic, "optional header magic") != kPe32PlusMagic) {
    throw Fail("not a PE32+ image (optional header magic is not 0x20B)");
  }
  Subsystem_ = In.Get<UINT16>(Opt + kOptSubsystem, "Subsystem");
  if (Subsystem_ != kSubsystemApplication && Subsystem_ != kSubsystemBootServiceDriver) {
    throw Fail(fmt::format("subsystem {} is neither an EFI application (10) nor an EFI "
                           "boot-service driver (11)",
                           Subsystem_));
  }
  const UINT32 EntryRva = In.Get<UINT32>(Opt + kOptAddressOfEntryPoint, "AddressOfEntryPoint");
  PreferredBase_ = In.Get<UINT64>(Opt + kOptImageBase, "ImageBase");
  const UINT32 SectionAlignment = In.Get<UINT32>(Opt + kOptSectionAlignment, "SectionAlignment");
  const std::uint64_t ImageSize = In.Get<UINT32>(Opt + kOptSizeOfImage, "SizeOfImage");
  const std::uint64_t HeadersSize = In.Get<UINT32>(Opt + kOptSizeOfHeaders, "SizeOfHeaders");
  const std::uint64_t DirectoryCount =
      In.Get<UINT32>(Opt + kOptNumberOfRvaAndSizes, "NumberOfRvaAndSizes");
  if (!IsPowerOfTwo(SectionAlignment)) {
    throw Fail(fmt::format("section alignment 0x{:X} is not a power of two", SectionAlignment));
  }
  if (ImageSize == 0 || ImageSize > kLargestImage) {
    throw Fail(fmt::format("SizeOfImage 0x{:X} is not usable", ImageSize));
  }
  if (HeadersSize > ImageSize || HeadersSize > File.size()) {
    throw Fail(fmt::format("SizeOfHeaders 0x{:X} exceeds the image or the file", HeadersSize));
  }
  if (DirectoryCount > kMaxDirectories ||
      kOptDataDirectory + DirectoryCount * kDirectoryEntrySize > OptSize) {
    throw Fail(fmt::format("{} data directories do not fit the optional header", DirectoryCount));
  }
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
  const auto [RelocRva, RelocSize] = Directory(kDirBaseReloc);
  if (RelocSize != 0 && (RelocRva > ImageSize || ImageSize - RelocRva < RelocSize)) {
    throw Fail("the base relocation directory lies outside the image");
  }

  // Section table.
  if (SectionCount == 0 || SectionCount > kMaxSections) {
    throw Fail(fmt::format("{} sections", SectionCount));
  }
  const std::uint64_t Table = Opt + OptSize;
  if (Table + SectionCount * kSectionHeaderSize >
      std::min<std::uint64_t>(File.size(), HeadersSize)) {
    throw Fail("the section table lies outside the headers");
  }
  std::vector<Section> Sections;
  for (std::size_t I = 0; I < SectionCount; ++I) {
    const std::uint64_t At = Table + I * kSectionHeaderSize;
    Section S;
    S.VirtualAddress = In.Get<UINT32>(At + kSecVirtualAddress, "section VirtualAddress");
    const UINT32 VirtualSize = In.Get<UINT32>(At + kSecVirtualSize, "section VirtualSize");
    const UINT32 RawSize = In.Get<UINT32>(At + kSecSizeOfRawData, "section SizeOfRawData");
    S.RawOffset = In.Get<UINT32>(At + kSecPointerToRawData, "section PointerToRawData");
    S.Characteristics = In.Get<UINT32>(At + kSecCharacteristics, "section Characteristics");
    S.VirtualSize = std::max(VirtualSize, RawSize);
    S.RawSize = VirtualSize == 0 ? RawSize : std::min(VirtualSize, RawSize);
    if (S.VirtualAddress < HeadersSize ||
        std::uint64_t(S.VirtualAddress) + S.VirtualSize > ImageSize) {
      throw Fail(fmt::format("section {} (0x{:X}+0x{:X}) lies outside the image", I,
                             S.VirtualAddress, S.VirtualSize));
    }
    // The whole raw extent the section table claims must be in the file,
    // even where VirtualSize copies less of it: a shorter file is truncated.
    if (RawSize != 0 && std::uint64_t(S.RawOffset) + RawSize > File.size()) {
      throw Fail(fmt::format("section {} raw data (0x{:X}+0x{:X}) lies outside the file", I,
                             S.RawOffset, RawSize));
    }
    Sections.push_back(S);
  }
  std::vector<Section> Sorted = Sections;
  std::sort(Sorted.begin(), Sorted.end(),
            [](const Section &A, const Section &B) { return A.VirtualAddress < B.VirtualAddress; });
  for (std::size_t I = 1; I < Sorted.size(); ++I) {
    if (std::uint64_t(Sorted[I - 1].VirtualAddress) + Sorted[I - 1].VirtualSize >
        Sorted[I].VirtualAddress) {
      throw Fail("sections overlap");
    }
  }
  const auto EntrySection = std::find_if(Sections.begin(), Sections.end(), [&](const Section &S) {
    return EntryRva >= S.VirtualAddress && EntryRva < S.VirtualAddress + S.VirtualSize;
  });
  if (EntryRva == 0 || EntrySection == Sections.end() ||
      (EntrySection->Characteristics & kScnMemExecute) == 0) {
    throw Fail(fmt::format("entry point 0x{:X} is not in an executable section", EntryRva));
  }

  // Map, aligned to the section alignment (at least a page).
  const std::size_t Page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t Alignment = std::max<std::size_t>(Page, SectionAlignment);
  Size_ = static_cast<std::size_t>(ImageSize);
  Mapped_ = (Size_ + Page - 1) / Page * Page;
  const std::size_t Reserve = Mapped_ + Alignment - Page;
  void *Region =
      ::mmap(nullptr, Reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Region == MAP_FAILED) {
    throw Fail("cannot map the image");
  }
  const auto Start = reinterpret_cast<std::uintptr_t>(Region);
  const std::uintptr_t Aligned = (Start + Alignment - 1) / Alignment * Alignment;
  if (Aligned > Start) {
    ::munmap(Region, Aligned - Start);
  }
  if (Aligned + Mapped_ < Start + Reserve) {
    ::munmap(reinterpret_cast<void *>(Aligned + Mapped_), Start + Reserve - Aligned - Mapped_);
  }
  Base_ = reinterpret_cast<void *>(Aligned);
  auto *Image = static_cast<UINT8 *>(Base_);

  try {
    std::memcpy(Image, File.data(), static_cast<std::size_t>(HeadersSize));
    for (const Section &S : Sections) {
      if (S.RawSize != 0) {
        std::memcpy(Image + S.VirtualAddress, File.data() + S.RawOffset, S.RawSize);
      }
    }

    // Base relocations.
    const std::uint64_t Delta = static_cast<std::uint64_t>(Aligned) - PreferredBase_;
    if (RelocSize == 0 && Delta != 0 && (FileFlags & kFileRelocsStripped) != 0) {
      throw Fail("relocations are stripped and the image cannot stay at its preferred base");
    }
    const ByteView Mapped(Image, Size_, Name_);
    std::uint64_t Block = RelocRva;
    const std::uint64_t End = RelocRva + RelocSize;
    while (Block < End) {
      const UINT32 PageRva = Mapped.Get<UINT32>(Block, "relocation block");
      const UINT32 BlockSize = Mapped.Get<UINT32>(Block + 4, "relocation block");
      if (BlockSize < 8 || BlockSize > End - Block) {
        throw Fail(fmt::format("relocation block at 0x{:X} has size {}", Block, BlockSize));
      }
      for (std::uint64_t E = Block + 8; E + 2 <= Block + BlockSize; E += 2) {
        const UINT16 Fixup = Mapped.Get<UINT16>(E, "relocation entry");
        const unsigned Type = Fixup >> 12;
        const std::uint64_t Target = std::uint64_t(PageRva) + (Fixup & 0xFFF);
        if (Type == kRelBasedAbsolute) {
          continue;
        }
        if (Type != kRelBasedDir64) {
          throw Fail(fmt::format("relocation type {} at 0x{:X} is not supported", Type, Target));
        }
        if (Target < HeadersSize || Target + 8 > Size_) {
          throw Fail(fmt::format("relocation target 0x{:X} lies outside the sections", Target));
        }
        UINT64 Value;
        std::memcpy(&Value, Image + Target, sizeof(Value));
        Value += Delta;
        std::memcpy(Image + Target, &Value, sizeof(Value));
        ++Relocations_;
      }
      Block += BlockSize;
    }

    // Protections per page: the union of the sections on it (sections can
    // share a page when the section alignment is below the page size).
    std::vector<int> Prot(Mapped_ / Page, PROT_READ);
    for (const Section &S : Sections) {
      if (S.VirtualSize == 0) {
        continue;
      }
      const std::size_t First = S.VirtualAddress / Page;
      const std::size_t Last = (std::size_t(S.VirtualAddress) + S.VirtualSize - 1) / Page;
      for (std::size_t P = First; P <= Last; ++P) {
        Prot[P] |= Protection(S.Characteristics);
      }
    }
    for (std::size_t P = 0; P < Prot.size();) {
      std::size_t Run = P + 1;
      while (Run < Prot.size() && Prot[Run] == Prot[P]) {
        ++Run;
      }
      if (::mprotect(Image + P * Page, (Run - P) * Page, Prot[P]) != 0) {
        throw Fail("cannot set section protections");
      }
      P = Run;
    }
  } catch (...) {
    ::munmap(Base_, Mapped_);
    Base_ = nullptr;
    throw;
  }
  Entry_ = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(Image + EntryRva);
}

} // namespace hostfw
