// Driver images the platform can start, each a fresh copy of the driver with
// zeroed module data: the host build as a shared object, and the shipped
// PE32+ image mapped by a small loader. Load failures throw ImageLoadError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "Uefi/UefiTables.h"

namespace hostfw {

class ImageLoadError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class DriverImage {
public:
  virtual ~DriverImage() = default;
  // The image entry point, called with the Microsoft x64 convention.
  virtual EFI_IMAGE_ENTRY_POINT Entry() const = 0;
  // For traces and messages: the file the image came from.
  virtual const std::string &Name() const = 0;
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

private:
  std::string Name_;
  void *Handle_ = nullptr;
  EFI_IMAGE_ENTRY_POINT Entry_ = nullptr;
};

// A PE32+ image for x86-64 UEFI (boot-service driver or application), mapped
// at an address of the host's choosing: headers and sections copied, the rest
// zeroed, base relocations applied, section protections set. Images with
// imports, relocation types other than DIR64 and ABSOLUTE, or anything that
// points outside the file or the image are refused.
class PeImage final : public DriverImage {
public:
  static constexpr UINT16 kSubsystemApplication = 10;
  static constexpr UINT16 kSubsystemBootServiceDriver = 11;

  explicit PeImage(const std::filesystem::path &Path);
  PeImage(std::span<const UINT8> File, std::string Name);
  ~PeImage() override; // munmap
  PeImage(const PeImage &) = delete;
  PeImage &operator=(const PeImage &) = delete;

  EFI_IMAGE_ENTRY_POINT Entry() const override { return Entry_; }
  const std::string &Name() const override { return Name_; }

  // Where the image lives and how big it is (SizeOfImage), for diagnostics.
  const void *Base() const { return Base_; }
  std::size_t Size() const { return Size_; }
  UINT16 Subsystem() const { return Subsystem_; }
  UINT64 PreferredBase() const { return PreferredBase_; }
  std::size_t RelocationsApplied() const { return Relocations_; }

private:
  void Load(std::span<const UINT8> File);

  std::string Name_;
  void *Base_ = nullptr;
  std::size_t Size_ = 0;
  std::size_t Mapped_ = 0;
  UINT16 Subsystem_ = 0;
  UINT64 PreferredBase_ = 0;
  std::size_t Relocations_ = 0;
  EFI_IMAGE_ENTRY_POINT Entry_ = nullptr;
};

// Reads the whole file (ImageLoadError when it cannot).
std::vector<UINT8> ReadImageFile(const std::filesystem::path &Path);

// Loads either kind by looking at the file: "MZ" is a PE image, an ELF header
// a shared object.
std::unique_ptr<DriverImage> LoadDriverImage(const std::filesystem::path &Path);

} // namespace hostfw
