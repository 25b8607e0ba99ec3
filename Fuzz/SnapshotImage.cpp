// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "SnapshotImage.h"

#include <dlfcn.h>

namespace fuzz {

// Both image classes load the driver first, then have ModuleData capture its writable data, which
// Reset() writes back. The capture has to precede any call of the entry point, or Reset() would
// restore state that a boot had already changed.
SnapshotImage::SnapshotImage(const std::string &Path, const char *EntrySymbol) : Name_(Path) {
  void *Handle = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Handle == nullptr) {
    throw hostfw::ImageLoadError(std::string("dlopen: ") + dlerror());
  }
  Entry_ = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(Handle, EntrySymbol));
  if (Entry_ == nullptr) {
    throw hostfw::ImageLoadError(Path + ": no symbol " + EntrySymbol);
  }
  Data_ = hostfw::ModuleData::OfSharedObject(reinterpret_cast<const void *>(Entry_), Path);
  if (Data_.Size() == 0) {
    throw hostfw::ImageLoadError(Path + ": no writable segment");
  }
}

void SnapshotImage::Reset() {
  Data_.WriteBack();
}

std::size_t SnapshotImage::SnapshotSize() const {
  return Data_.Size();
}

// Image_ is declared before Data_, so it is built when OfPeImage reads it.
PeSnapshotImage::PeSnapshotImage(std::span<const UINT8> File, const std::string &Name)
    : Image_(File, Name), Data_(hostfw::ModuleData::OfPeImage(Image_)) {}

void PeSnapshotImage::Reset() {
  Data_.WriteBack();
}

} // namespace fuzz
