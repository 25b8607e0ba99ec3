// SPDX-License-Identifier: BSD-2-Clause-Patent
// EFI_SMBIOS_PROTOCOL (version 3.0) over an in-memory table. Add validates a
// structure as firmware does and keeps its own copy; the collected table can
// be written as an SMBIOS 3.0 table file that `dmidecode --from-dump` reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "HostFirmware/Trace.h"
#include "Protocol/Smbios.h"

namespace hostfw {

struct SmbiosStructure {
  EFI_SMBIOS_HANDLE Handle = 0;
  EFI_HANDLE ProducerHandle = nullptr;
  std::vector<UINT8> Bytes; // formatted part and string set, double NUL included

  EFI_SMBIOS_TYPE Type() const { return Bytes.empty() ? 0 : Bytes[0]; }
  UINT8 Length() const { return Bytes.size() < 2 ? 0 : Bytes[1]; }
  // The formatted part (header included).
  std::span<const UINT8> Formatted() const { return {Bytes.data(), Length()}; }
};

class SmbiosTable {
public:
  explicit SmbiosTable(TraceLog &Trace);
  SmbiosTable(const SmbiosTable &) = delete;
  SmbiosTable &operator=(const SmbiosTable &) = delete;

  EFI_SMBIOS_PROTOCOL *Protocol() { return &Instance_.Protocol; }

  // Longest string set Add scans for its double NUL.
  static constexpr std::size_t kMaxStructureSize = 64 * 1024;

  // Size of a valid structure (formatted part and string set), or nothing
  // when it is malformed: Length below 4, a string set without a double NUL
  // within kMaxStructureSize, or a formatted part followed by one NUL and
  // then anything but a second NUL.
  static std::optional<std::size_t> MeasureStructure(const UINT8 *Record);

  // Makes every Add fail with Status (nothing stored); nullopt restores normal behaviour.
  void FailAdd(std::optional<EFI_STATUS> Status) { FailAdd_ = Status; }
  // Makes Add call number N (1-based, every caller) fail with Status, storing nothing.
  void FailAddCall(std::uint64_t N, EFI_STATUS Status = EFI_OUT_OF_RESOURCES) {
    FailAddCalls_[N] = Status;
  }
  std::uint64_t AddCount() const { return AddCalls_; }

  // The structures added and not removed, in the order they were added.
  const std::vector<SmbiosStructure> &Structures() const { return Structures_; }
  std::vector<SmbiosStructure> StructuresOfType(EFI_SMBIOS_TYPE Type) const;

  // The table as a dmidecode dump: the 24-byte SMBIOS 3.0 entry point at 0,
  // the structures at offset 32, then a type 127 end-of-table structure.
  std::vector<UINT8> DmiDump() const;
  void WriteDmiDump(const std::filesystem::path &Path) const; // std::runtime_error on I/O failure

  EFI_STATUS Add(EFI_HANDLE ProducerHandle, EFI_SMBIOS_HANDLE *SmbiosHandle,
                 const EFI_SMBIOS_TABLE_HEADER *Record);
  EFI_STATUS UpdateString(EFI_SMBIOS_HANDLE *SmbiosHandle, UINTN *StringNumber,
                          const CHAR8 *String);
  EFI_STATUS Remove(EFI_SMBIOS_HANDLE SmbiosHandle);
  EFI_STATUS GetNext(EFI_SMBIOS_HANDLE *SmbiosHandle, const EFI_SMBIOS_TYPE *Type,
                     EFI_SMBIOS_TABLE_HEADER **Record, EFI_HANDLE *ProducerHandle);

private:
  struct Instance {
    EFI_SMBIOS_PROTOCOL Protocol; // first: This points here
    SmbiosTable *Self;
  };
  struct Thunks; // the C functions of the protocol
  bool HandleInUse(EFI_SMBIOS_HANDLE Handle) const;
  // The first free handle from NextHandle_ on, or 0xFFFF when none is left.
  EFI_SMBIOS_HANDLE FreeHandle() const;

  TraceLog &Trace_;
  Instance Instance_;
  std::vector<SmbiosStructure> Structures_;
  std::optional<EFI_STATUS> FailAdd_;
  std::map<std::uint64_t, EFI_STATUS> FailAddCalls_;
  std::uint64_t AddCalls_ = 0;
  EFI_SMBIOS_HANDLE NextHandle_ = 0x0001;
};

} // namespace hostfw
