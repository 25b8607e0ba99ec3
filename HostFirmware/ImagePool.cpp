// SPDX-License-Identifier: BSD-2-Clause-Patent
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <link.h>
#include <numeric>

#include "HostFirmware/DriverImage.h"

namespace hostfw {
namespace {

struct Segment {
  std::uintptr_t Start;
  std::uintptr_t End;
};

// The loaded object holding Address: its writable segments and the parts
// the dynamic loader made read-only after relocation (RELRO).
struct ObjectSegments {
  std::uintptr_t Address = 0;
  bool Found = false;
  std::vector<Segment> Writable;
  std::vector<Segment> ReadOnlyAfterRelocation;
};

int CollectSegments(dl_phdr_info *Info, std::size_t, void *Context) {
  auto &S = *static_cast<ObjectSegments *>(Context);
  bool Holds = false;
  for (int I = 0; I < Info->dlpi_phnum; ++I) {
    const ElfW(Phdr) &P = Info->dlpi_phdr[I];
    const std::uintptr_t Start = Info->dlpi_addr + P.p_vaddr;
    Holds = Holds || (P.p_type == PT_LOAD && S.Address >= Start && S.Address < Start + P.p_memsz);
  }
  if (!Holds) {
    return 0;
  }
  S.Found = true;
  for (int I = 0; I < Info->dlpi_phnum; ++I) {
    const ElfW(Phdr) &P = Info->dlpi_phdr[I];
    const Segment Seg{Info->dlpi_addr + P.p_vaddr, Info->dlpi_addr + P.p_vaddr + P.p_memsz};
    if (P.p_type == PT_LOAD && (P.p_flags & PF_W) != 0) {
      S.Writable.push_back(Seg);
    } else if (P.p_type == PT_GNU_RELRO) {
      S.ReadOnlyAfterRelocation.push_back(Seg);
    }
  }
  return 1;
}

// A sanitized shared object's data holds the redzones AddressSanitizer keeps
// around its globals: copying them whole must not count as an access.
__attribute__((no_sanitize("address", "undefined"))) void
CopyModuleData(volatile UINT8 *To, const volatile UINT8 *From, std::size_t Count) {
  for (std::size_t I = 0; I < Count; ++I) {
    To[I] = From[I];
  }
}

} // namespace

ModuleData ModuleData::OfSharedObject(const void *Address, const std::string &Name) {
  ObjectSegments S;
  S.Address = reinterpret_cast<std::uintptr_t>(Address);
  ::dl_iterate_phdr(CollectSegments, &S);
  if (!S.Found) {
    throw ImageLoadError("cannot find the segments of " + Name);
  }
  ModuleData Data;
  // The writable segments less what the loader made read-only.
  for (const Segment &W : S.Writable) {
    std::vector<Segment> Pieces{W};
    for (const Segment &R : S.ReadOnlyAfterRelocation) {
      std::vector<Segment> Next;
      for (const Segment &P : Pieces) {
        if (R.End <= P.Start || R.Start >= P.End) {
          Next.push_back(P);
          continue;
        }
        if (R.Start > P.Start) {
          Next.push_back({P.Start, R.Start});
        }
        if (R.End < P.End) {
          Next.push_back({R.End, P.End});
        }
      }
      Pieces = std::move(Next);
    }
    for (const Segment &P : Pieces) {
      Data.Keep({reinterpret_cast<UINT8 *>(P.Start), P.End - P.Start});
    }
  }
  return Data;
}

ModuleData ModuleData::OfPeImage(const PeImage &Image) {
  ModuleData Data;
  for (const std::span<UINT8> Section : Image.WritableSections()) {
    Data.Keep(Section);
  }
  return Data;
}

void ModuleData::Keep(std::span<UINT8> Range) {
  std::vector<UINT8> Saved(Range.size());
  CopyModuleData(Saved.data(), Range.data(), Range.size());
  Saved_.emplace_back(Range.data(), std::move(Saved));
}

void ModuleData::WriteBack() const {
  for (const auto &[Start, Saved] : Saved_) {
    CopyModuleData(Start, Saved.data(), Saved.size());
  }
}

std::size_t ModuleData::Size() const {
  return std::accumulate(
      Saved_.begin(), Saved_.end(), std::size_t{0},
      [](std::size_t Total, const auto &Kept) { return Total + Kept.second.size(); });
}

// One loaded copy and its module data as it was right after loading.
struct ImagePool::Kept {
  std::string Path;
  std::unique_ptr<DriverImage> Image;
  ModuleData Data;
  bool InUse = false;

  bool FreeCopyOf(const std::string &Name) const { return !InUse && Path == Name; }
};

// What Take hands out: a driver image of its own for the platform (which
// tells images apart by object), running the kept copy's code.
class ImagePool::Lease final : public DriverImage {
public:
  explicit Lease(Kept &K) : K_(K) {
    K_.Data.WriteBack();
    K_.InUse = true;
  }
  ~Lease() override { K_.InUse = false; }
  Lease(const Lease &) = delete;
  Lease &operator=(const Lease &) = delete;

  EFI_IMAGE_ENTRY_POINT Entry() const override { return K_.Image->Entry(); }
  const std::string &Name() const override { return K_.Image->Name(); }

private:
  Kept &K_;
};

ImagePool::ImagePool() = default;

ImagePool::~ImagePool() {
  // A copy still in use (a lease kept to the process's end) stays loaded:
  // its lease points into it.
  for (auto &K : Kept_) {
    if (K->InUse) {
      static_cast<void>(K.release());
    }
  }
}

std::size_t ImagePool::Loads() const {
  return Kept_.size();
}

std::unique_ptr<DriverImage> ImagePool::Take(const std::filesystem::path &Path) {
  const std::string Name = Path.string();
  const auto Free = std::find_if(Kept_.begin(), Kept_.end(),
                                 [&Name](const auto &K) { return K->FreeCopyOf(Name); });
  if (Free != Kept_.end()) {
    return std::make_unique<Lease>(**Free);
  }
  auto K = std::make_unique<Kept>();
  K->Path = Name;
  const std::vector<UINT8> Bytes = ReadImageFile(Path);
  if (Bytes.size() >= 2 && Bytes[0] == 'M' && Bytes[1] == 'Z') {
    auto Pe = std::make_unique<PeImage>(Bytes, Name);
    K->Data = ModuleData::OfPeImage(*Pe);
    K->Image = std::move(Pe);
  } else {
    K->Image = LoadDriverImage(Path);
    K->Data = ModuleData::OfSharedObject(reinterpret_cast<const void *>(K->Image->Entry()), Name);
  }
  Kept_.push_back(std::move(K));
  return std::make_unique<Lease>(*Kept_.back());
}

} // namespace hostfw
