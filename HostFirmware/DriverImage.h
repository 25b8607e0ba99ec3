// SPDX-License-Identifier: BSD-2-Clause-Patent
// Driver images the platform can start, each a fresh copy of the driver with
// zeroed module data: the host build as a shared object, and the shipped
// PE32+ image mapped by a small loader; and a pool that keeps one loaded and
// puts its module data back for each boot. Load failures throw ImageLoadError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Uefi/UefiTables.h"

namespace hostfw {

class ImageLoadError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class Platform;

class DriverImage {
public:
  DriverImage() = default;
  // Tells every live platform that started this image that it is gone; one
  // that still holds an open event or a protocol of it reports a fault.
  virtual ~DriverImage();
  DriverImage(const DriverImage &) = delete;
  DriverImage &operator=(const DriverImage &) = delete;
  // The image entry point, called with the Microsoft x64 convention.
  virtual EFI_IMAGE_ENTRY_POINT Entry() const = 0;
  // For traces and messages: the file the image came from.
  virtual const std::string &Name() const = 0;

private:
  friend class Platform;
  std::vector<Platform *> StartedOn_; // live platforms that started it
};

// The host build of the driver: a shared object exporting
//   extern "C" EFI_STATUS EFIAPI AssetAreaDxeImageEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *).
// dlopen hands out the same instance for the same path, so every load copies
// the file to a fresh temporary file, opens that copy and unlinks it.
class SharedObjectImage final : public DriverImage {
public:
  static constexpr const char *kEntrySymbol = "AssetAreaDxeImageEntry";

  explicit SharedObjectImage(const std::filesystem::path &Path,
                             const std::string &EntrySymbol = kEntrySymbol);
  ~SharedObjectImage() override; // dlclose
  SharedObjectImage(const SharedObjectImage &) = delete;
  SharedObjectImage &operator=(const SharedObjectImage &) = delete;

  EFI_IMAGE_ENTRY_POINT Entry() const override { return Entry_; }
  const std::string &Name() const override { return Name_; }

  // Where the object's segments were mapped (from its ELF header to the end
  // of its last loaded segment), for diagnostics.
  const void *Base() const { return Base_; }
  std::size_t Size() const { return Size_; }

private:
  void FindExtent(void *Symbol);

  std::string Name_;
  void *Handle_ = nullptr;
  const void *Base_ = nullptr;
  std::size_t Size_ = 0;
  EFI_IMAGE_ENTRY_POINT Entry_ = nullptr;
};

// An anonymous memory mapping owned by one object: unmapped when it goes.
class MappedRegion {
public:
  MappedRegion() = default;
  MappedRegion(void *Base, std::size_t Length) : Base_(Base), Length_(Length) {}
  ~MappedRegion();
  MappedRegion(MappedRegion &&Other) noexcept;
  MappedRegion &operator=(MappedRegion &&Other) noexcept;

  UINT8 *Data() const { return static_cast<UINT8 *>(Base_); }
  std::size_t Length() const { return Length_; }

private:
  void *Base_ = nullptr;
  std::size_t Length_ = 0;
};

// A PE32+ image for x86-64 UEFI (boot-service driver or application), loaded
// the way firmware with a strict memory-protection policy loads one: parsed
// (every field bounds-checked), mapped at an address of the host's choosing
// (headers and sections copied, the rest zeroed), relocated (DIR64 and
// ABSOLUTE only), then protected: headers and read-only data read-only, code
// read-only and executable, data writable and never executable. Refused:
// imports, anything that points outside the file or the image, a section
// both writable and executable, a section alignment that is not a power of
// two or above 64 KiB, and sections that would share a page with code
// without being code.
class PeImage final : public DriverImage {
public:
  static constexpr UINT16 kSubsystemApplication = 10;
  static constexpr UINT16 kSubsystemBootServiceDriver = 11;

  static constexpr UINT32 kLargestSectionAlignment = 64 * 1024;

  explicit PeImage(const std::filesystem::path &Path);
  PeImage(std::span<const UINT8> File, std::string Name);
  ~PeImage() override = default; // the mapping unmaps itself
  PeImage(const PeImage &) = delete;
  PeImage &operator=(const PeImage &) = delete;

  EFI_IMAGE_ENTRY_POINT Entry() const override { return Entry_; }
  const std::string &Name() const override { return Name_; }

  // Where the image lives and how big it is (SizeOfImage), for diagnostics.
  const void *Base() const { return Mapping_.Data(); }
  std::size_t Size() const { return Size_; }
  UINT16 Subsystem() const { return Subsystem_; }
  UINT64 PreferredBase() const { return PreferredBase_; }
  std::size_t RelocationsApplied() const { return Relocations_; }
  // The writable sections as mapped (the module data), for a caller that
  // puts them back between boots instead of mapping the image afresh.
  std::vector<std::span<UINT8>> WritableSections() const;

private:
  void Load(std::span<const UINT8> File);

  std::string Name_;
  MappedRegion Mapping_;
  std::size_t Size_ = 0;
  UINT16 Subsystem_ = 0;
  UINT64 PreferredBase_ = 0;
  std::size_t Relocations_ = 0;
  std::vector<std::pair<UINT32, UINT32>> Writable_; // RVA and mapped size
  EFI_IMAGE_ENTRY_POINT Entry_ = nullptr;
};

// A loaded image's module data as it was when kept, written back on request:
// the writable segments of the loaded shared object holding Address less what
// the dynamic loader made read-only after relocation (RELRO), or a PE image's
// writable sections (ImageLoadError, naming Name, when no loaded object holds
// Address). The copies go byte by byte past the redzones
// AddressSanitizer keeps around a sanitized object's globals.
class ModuleData {
public:
  static ModuleData OfSharedObject(const void *Address, const std::string &Name);
  static ModuleData OfPeImage(const PeImage &Image);

  void WriteBack() const;
  std::size_t Size() const;

private:
  void Keep(std::span<UINT8> Range);
  std::vector<std::pair<UINT8 *, std::vector<UINT8>>> Saved_;
};

// Copies of the driver kept loaded for a process that boots it thousands of
// times (the whole-boot suites, the fault sweep): each image is loaded once,
// through every check of its loader, and its module data (a shared object's
// writable segments less what the loader made read-only after relocation, a
// PE image's writable sections) is copied right after loading. Take hands out
// a copy nobody uses with that data written back, so every boot starts from
// the image's true start state without a dlopen, or a parse, map and
// relocation, per boot. A copy still in use (a second copy started in the
// same boot) is never handed out twice: Take loads another one. Copies are
// found by path, so the pool is for image files that stay as they are while
// the process runs (the builds' images); a file that changes between boots
// is loaded with LoadDriverImage each time.
class ImagePool {
public:
  ImagePool();
  ~ImagePool();
  ImagePool(const ImagePool &) = delete;
  ImagePool &operator=(const ImagePool &) = delete;

  // A copy of the image at Path (either kind, as LoadDriverImage tells them
  // apart) with its start state. Dropping it gives it back to the pool.
  std::unique_ptr<DriverImage> Take(const std::filesystem::path &Path);

  // Images loaded so far (each one through its loader), for tests.
  std::size_t Loads() const;

private:
  struct Kept;
  class Lease;
  std::vector<std::unique_ptr<Kept>> Kept_;
};

// Reads the whole file (ImageLoadError when it cannot). Only a regular file
// of at most kLargestImageFile bytes: a FIFO or a device (/dev/zero) is refused.
inline constexpr std::uint64_t kLargestImageFile = std::uint64_t(64) << 20;
std::vector<UINT8> ReadImageFile(const std::filesystem::path &Path);

// Loads either kind by looking at the file: "MZ" is a PE image, an ELF header
// a shared object.
std::unique_ptr<DriverImage> LoadDriverImage(const std::filesystem::path &Path);

} // namespace hostfw
