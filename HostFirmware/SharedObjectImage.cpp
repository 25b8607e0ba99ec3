// SPDX-License-Identifier: BSD-2-Clause-Patent
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include "HostFirmware/DriverImage.h"

namespace hostfw {
namespace {

// Loads driver images from disk and picks the loader by their first bytes. LoadDriverImage reads
// the file with ReadImageFile and passes MZ bytes to PeImage, or the path of an ELF file to
// SharedObjectImage, which writes a temporary copy, opens it with dlopen and resolves the entry
// symbol. FindExtent then works out where the object lies in memory. Failures to read, copy or
// load surface as ImageLoadError. Errno reads the global errno, so error paths restore the saved
// value before they call it.
std::string Errno(const std::string &What) {
  return What + ": " + std::strerror(errno);
}

// Writes all of Bytes to Fd.
bool WriteAll(int Fd, const std::vector<UINT8> &Bytes) {
  std::size_t Done = 0;
  // write may take fewer bytes than asked: if the first call takes 6 of 10, the next starts at
  // offset 6. A zero return counts as failure, so the loop cannot spin without progress.
  while (Done < Bytes.size()) {
    const ssize_t N = ::write(Fd, Bytes.data() + Done, Bytes.size() - Done);
    if (N < 0 && errno == EINTR) {
      continue;
    }
    if (N <= 0) {
      return false;
    }
    Done += static_cast<std::size_t>(N);
  }
  return true;
}

// Falls back to /tmp when the library reports an error, instead of throwing.
std::filesystem::path TemporaryDirectory() {
  std::error_code Error;
  std::filesystem::path Dir = std::filesystem::temp_directory_path(Error);
  return Error ? std::filesystem::path("/tmp") : Dir;
}

} // namespace

SharedObjectImage::SharedObjectImage(const std::filesystem::path &Path,
                                     const std::string &EntrySymbol)
    : Name_(Path.string()) {
  const std::vector<UINT8> Bytes = ReadImageFile(Path);

  // A copy under a name nobody has opened before, so dlopen maps a fresh
  // instance with fresh module data.
  std::string Template = (TemporaryDirectory() / "AssetAreaDriverImage-XXXXXX.so").string();
  // The 3 is the length of ".so", the suffix mkstemps keeps while it replaces the six X characters
  // in Template.
  const int Fd = ::mkstemps(Template.data(), 3);
  if (Fd < 0) {
    throw ImageLoadError(Errno("cannot create a temporary copy of " + Name_));
  }
  const bool Written = WriteAll(Fd, Bytes);
  // close and unlink may change errno, so the value left by write is kept for the message.
  const int WriteErrno = errno;
  ::close(Fd);
  if (!Written) {
    ::unlink(Template.c_str());
    errno = WriteErrno;
    throw ImageLoadError(Errno("cannot write the temporary copy of " + Name_));
  }

  // RTLD_NOW makes unresolved functions fail here and not at their first call; RTLD_LOCAL keeps
  // this copy's symbols out of the lookup of objects loaded later.
  Handle_ = ::dlopen(Template.c_str(), RTLD_NOW | RTLD_LOCAL);
  // Fetched only on failure. The name can go right after, because a loaded mapping does not need
  // it.
  const char *OpenError = Handle_ ? nullptr : ::dlerror();
  ::unlink(Template.c_str());
  if (Handle_ == nullptr) {
    throw ImageLoadError("cannot load " + Name_ + ": " + (OpenError ? OpenError : "dlopen failed"));
  }
  ::dlerror();
  void *Symbol = ::dlsym(Handle_, EntrySymbol.c_str());
  // The destructor does not run when a constructor throws, so the handle has to be closed here.
  if (Symbol == nullptr) {
    ::dlclose(Handle_);
    Handle_ = nullptr;
    throw ImageLoadError(Name_ + " does not export " + EntrySymbol);
  }
  Entry_ = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(Symbol);
  FindExtent(Symbol);
}

// Returns without setting Base_ and Size_ when dladdr cannot place Symbol. When the base is known
// but no loaded object matches it, Size_ becomes 0.
void SharedObjectImage::FindExtent(void *Symbol) {
  Dl_info Info{};
  if (::dladdr(Symbol, &Info) == 0 || Info.dli_fbase == nullptr) {
    return;
  }
  struct Search {
    const void *Base;
    std::size_t Size;
  } Found{Info.dli_fbase, 0};
  ::dl_iterate_phdr(
      [](struct dl_phdr_info *Object, std::size_t, void *Data) {
        auto &S = *static_cast<Search *>(Data);
        const auto Base = reinterpret_cast<std::uintptr_t>(S.Base);
        std::uintptr_t Low = UINTPTR_MAX;
        std::uintptr_t High = 0;
        for (int I = 0; I < Object->dlpi_phnum; ++I) {
          const ElfW(Phdr) &P = Object->dlpi_phdr[I];
          if (P.p_type == PT_LOAD) {
            Low = std::min<std::uintptr_t>(Low, Object->dlpi_addr + P.p_vaddr);
            High = std::max<std::uintptr_t>(High, Object->dlpi_addr + P.p_vaddr + P.p_memsz);
          }
        }
        // The object sought is the one whose lowest PT_LOAD address equals dladdr's base.
        // Returning 0 moves on to the next object, returning 1 ends the walk. High <= Low also
        // rejects an object without PT_LOAD segments.
        if (Low != Base || High <= Low) {
          return 0;
        }
        // Gaps between segments count too: segments at offsets 0 (0x1000 long) and 0x2000 (0x500
        // long) give 0x2500.
        S.Size = High - Low;
        return 1;
      },
      &Found);
  Base_ = Found.Base;
  Size_ = Found.Size;
}

SharedObjectImage::~SharedObjectImage() {
  if (Handle_ != nullptr) {
    ::dlclose(Handle_);
  }
}

std::vector<UINT8> ReadImageFile(const std::filesystem::path &Path) {
  // O_NONBLOCK: a FIFO, which is refused below, must not wait for a writer.
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (Fd < 0) {
    throw ImageLoadError(Errno("cannot open " + Path.string()));
  }
  struct stat St {};
  if (::fstat(Fd, &St) != 0) {
    const int StatErrno = errno;
    ::close(Fd);
    errno = StatErrno;
    throw ImageLoadError(Errno("cannot read " + Path.string()));
  }
  // A device or a FIFO could block or never end (/dev/zero): a driver image is a file.
  if (!S_ISREG(St.st_mode)) {
    ::close(Fd);
    throw ImageLoadError(Path.string() + " is not a regular file (a directory, FIFO, device or "
                                         "socket); a driver image is a file");
  }
  if (static_cast<std::uint64_t>(St.st_size) > kLargestImageFile) {
    ::close(Fd);
    throw ImageLoadError(fmt::format("{} is {} bytes; a driver image is at most {} MiB",
                                     Path.string(), St.st_size, kLargestImageFile >> 20));
  }
  ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) & ~O_NONBLOCK);
  // Read straight into the buffer, sized for the file as fstat saw it: no
  // copy through a chunk, no regrowth (a fresh large block each time under
  // AddressSanitizer, and the fault sweep loads an image per boot).
  std::vector<UINT8> Bytes(static_cast<std::size_t>(St.st_size) + 1);
  // The buffer has one byte more than fstat's size, so an unchanged file never fills it and the
  // read that returns 0 needs no resize.
  std::size_t Have = 0;
  for (;;) {
    // Reached only when the file has grown. The new size stops at kLargestImageFile + 1, and that
    // one extra byte is enough to trip the limit check below.
    if (Have == Bytes.size()) {
      Bytes.resize(std::min(Bytes.size() * 2, static_cast<std::size_t>(kLargestImageFile) + 1));
    }
    const ssize_t N = ::read(Fd, Bytes.data() + Have, Bytes.size() - Have);
    if (N < 0 && errno == EINTR) {
      continue;
    }
    if (N < 0) {
      const int ReadErrno = errno;
      ::close(Fd);
      errno = ReadErrno;
      throw ImageLoadError(Errno("cannot read " + Path.string()));
    }
    if (N == 0) {
      break;
    }
    // A file that grows while it is read is bounded too.
    Have += static_cast<std::size_t>(N);
    if (Have > kLargestImageFile) {
      ::close(Fd);
      throw ImageLoadError(fmt::format("{} grew past {} MiB while it was read", Path.string(),
                                       kLargestImageFile >> 20));
    }
  }
  ::close(Fd);
  Bytes.resize(Have);
  return Bytes;
}

std::unique_ptr<DriverImage> LoadDriverImage(const std::filesystem::path &Path) {
  const std::vector<UINT8> Bytes = ReadImageFile(Path);
  // The size tests come first, so a file shorter than its magic falls through to the error at the
  // end.
  if (Bytes.size() >= 2 && Bytes[0] == 'M' && Bytes[1] == 'Z') {
    return std::make_unique<PeImage>(Bytes, Path.string());
  }
  if (Bytes.size() >= 4 && Bytes[0] == 0x7F && Bytes[1] == 'E' && Bytes[2] == 'L' &&
      Bytes[3] == 'F') {
    return std::make_unique<SharedObjectImage>(Path);
  }
  throw ImageLoadError(Path.string() + " is neither a PE32+ image nor a shared object");
}

} // namespace hostfw
