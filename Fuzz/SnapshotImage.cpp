// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "SnapshotImage.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace fuzz {

namespace {

struct Segment {
  std::uintptr_t Start;
  std::uintptr_t End;
};

struct Search {
  std::uintptr_t Base = 0;
  bool Found = false;
  std::vector<Segment> Writable;
  std::vector<Segment> ReadOnlyAfterRelocation;
};

int CollectSegments(dl_phdr_info *Info, std::size_t, void *Context) {
  auto *S = static_cast<Search *>(Context);
  if (Info->dlpi_addr != S->Base) {
    return 0;
  }
  S->Found = true;
  for (unsigned I = 0; I < Info->dlpi_phnum; ++I) {
    const ElfW(Phdr) &P = Info->dlpi_phdr[I];
    const Segment Seg{Info->dlpi_addr + P.p_vaddr, Info->dlpi_addr + P.p_vaddr + P.p_memsz};
    if (P.p_type == PT_LOAD && (P.p_flags & PF_W) != 0) {
      S->Writable.push_back(Seg);
    } else if (P.p_type == PT_GNU_RELRO) {
      S->ReadOnlyAfterRelocation.push_back(Seg);
    }
  }
  return 1;
}

// The module's data includes the redzones AddressSanitizer keeps around its
// globals; copying them must not count as an access.
__attribute__((no_sanitize("address", "undefined"))) void
CopyBytes(volatile std::uint8_t *To, const volatile std::uint8_t *From, std::size_t Count) {
  for (std::size_t I = 0; I < Count; ++I) {
    To[I] = From[I];
  }
}

} // namespace

SnapshotImage::SnapshotImage(const std::string &Path, const char *EntrySymbol) : Name_(Path) {
  void *Handle = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Handle == nullptr) {
    throw hostfw::ImageLoadError(std::string("dlopen: ") + dlerror());
  }
  Entry_ = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(Handle, EntrySymbol));
  if (Entry_ == nullptr) {
    throw hostfw::ImageLoadError(Path + ": no symbol " + EntrySymbol);
  }
  link_map *Map = nullptr;
  if (dlinfo(Handle, RTLD_DI_LINKMAP, &Map) != 0 || Map == nullptr) {
    throw hostfw::ImageLoadError(Path + ": no link map");
  }
  Search S;
  S.Base = Map->l_addr;
  dl_iterate_phdr(CollectSegments, &S);
  if (!S.Found || S.Writable.empty()) {
    throw hostfw::ImageLoadError(Path + ": no writable segment");
  }
  // Writable segments less what the loader made read-only after relocation.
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
      Pieces = Next;
    }
    for (const Segment &P : Pieces) {
      Range Kept{reinterpret_cast<std::uint8_t *>(P.Start),
                 std::vector<std::uint8_t>(P.End - P.Start)};
      CopyBytes(Kept.Saved.data(), Kept.Start, Kept.Saved.size());
      Ranges_.push_back(std::move(Kept));
    }
  }
}

void SnapshotImage::Reset() {
  for (const Range &R : Ranges_) {
    CopyBytes(R.Start, R.Saved.data(), R.Saved.size());
  }
}

std::size_t SnapshotImage::SnapshotSize() const {
  std::size_t Total = 0;
  for (const Range &R : Ranges_) {
    Total += R.Saved.size();
  }
  return Total;
}

PeSnapshotImage::PeSnapshotImage(std::span<const UINT8> File, const std::string &Name)
    : Image_(File, Name) {
  for (const std::span<UINT8> Section : Image_.WritableSections()) {
    Saved_.emplace_back(Section, std::vector<UINT8>(Section.begin(), Section.end()));
  }
}

void PeSnapshotImage::Reset() {
  for (const auto &[Section, Bytes] : Saved_) {
    std::memcpy(Section.data(), Bytes.data(), Bytes.size());
  }
}

} // namespace fuzz
