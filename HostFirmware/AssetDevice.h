// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated EAIA behind ASSET_DEVICE_PROTOCOL: three 256-byte areas, a
// fault plan that makes chosen accesses fail with EFI_DEVICE_ERROR, and a
// trace entry for every access.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "AssetAreaLayout.h"
#include "HostFirmware/Trace.h"
#include "Protocol/AssetDevice.h"

namespace hostfw {

using AreaBytes = std::array<UINT8, AREA_IMAGE_SIZE>;

// Which accesses fail. Counts are 1-based and run over every ReadByte (or
// WriteByte) call of the device's life, whatever area it names. A failed read
// leaves *Value untouched; a failed write stores nothing. Calls with an
// invalid selector or offset are rejected with EFI_INVALID_PARAMETER before
// the plan is consulted (they still count).
struct FaultPlan {
  std::set<std::uint64_t> FailReadNumbers;         // the Nth ReadByte call fails
  std::set<std::uint64_t> FailWriteNumbers;        // the Nth WriteByte call fails
  std::set<std::pair<UINT32, UINTN>> FailReadsAt;  // every read of (area, offset)
  std::set<std::pair<UINT32, UINTN>> FailWritesAt; // every write of (area, offset)
  std::set<UINT32> FailAreas;                      // every access to an area
  std::uint64_t FailReadsFromNumber = 0; // the Nth ReadByte call and every later one (0: none)
  bool FailAllReads = false;
  bool FailAllWrites = false;

  FaultPlan &FailNthRead(std::uint64_t N) {
    FailReadNumbers.insert(N);
    return *this;
  }
  // Every read from the Nth on (a device that dies mid-boot).
  FaultPlan &FailReadsFrom(std::uint64_t N) {
    FailReadsFromNumber = N;
    return *this;
  }
  FaultPlan &FailNthWrite(std::uint64_t N) {
    FailWriteNumbers.insert(N);
    return *this;
  }
  // Every read and every write of that byte.
  FaultPlan &FailAt(UINT32 Area, UINTN Offset) {
    FailReadsAt.insert({Area, Offset});
    FailWritesAt.insert({Area, Offset});
    return *this;
  }
  FaultPlan &FailReadAt(UINT32 Area, UINTN Offset) {
    FailReadsAt.insert({Area, Offset});
    return *this;
  }
  FaultPlan &FailWriteAt(UINT32 Area, UINTN Offset) {
    FailWritesAt.insert({Area, Offset});
    return *this;
  }
  FaultPlan &FailArea(UINT32 Area) {
    FailAreas.insert(Area);
    return *this;
  }
  FaultPlan &FailEveryRead() {
    FailAllReads = true;
    return *this;
  }
  FaultPlan &FailEveryWrite() {
    FailAllWrites = true;
    return *this;
  }

  // Whether the access numbered Number (of its kind) to (Area, Offset) fails.
  bool Fails(AccessKind Kind, std::uint64_t Number, UINT32 Area, UINTN Offset) const;
};

class AssetDevice {
public:
  explicit AssetDevice(TraceLog &Trace);
  AssetDevice(const AssetDevice &) = delete;
  AssetDevice &operator=(const AssetDevice &) = delete;

  // The protocol instance to install; its functions bounce into this object.
  ASSET_DEVICE_PROTOCOL *Protocol() { return &Instance_.Protocol; }

  static bool IsValidArea(UINT32 Area);

  // Area contents (the "non-volatile" bytes), before and after a boot.
  // SetArea copies up to 256 bytes and zeroes the rest. The selector must be
  // AREA_SER, AREA_USR or AREA_CON (std::invalid_argument otherwise).
  void SetArea(UINT32 Area, std::span<const UINT8> Bytes);
  void SetByte(UINT32 Area, UINTN Offset, UINT8 Value);
  const AreaBytes &Area(UINT32 Area) const;
  // Loads an EAIA image: SER, USR, CON, 256 bytes each (768 bytes; shorter
  // input fills the areas in that order and zeroes the rest).
  void SetImage(std::span<const UINT8> Bytes);

  FaultPlan &Faults() { return Faults_; }
  void SetFaults(FaultPlan Plan) { Faults_ = std::move(Plan); }

  std::uint64_t ReadCount() const { return Reads_; }
  std::uint64_t WriteCount() const { return Writes_; }

  // A power cut right after the Nth WriteByte call of the device's life (0:
  // none). From then on the device is off: every access fails with
  // EFI_DEVICE_ERROR and changes nothing, so the areas keep exactly what was
  // written up to the cut, whatever the rest of the boot tries.
  void CutPowerAfterWrite(std::uint64_t N) { PowerCutAfterWrite_ = N; }
  bool PoweredOff() const { return PowerCutAfterWrite_ != 0 && Writes_ >= PowerCutAfterWrite_; }

  // The operations as the driver sees them (also callable directly).
  EFI_STATUS ReadByte(UINT32 Area, UINTN Offset, UINT8 *Value);
  EFI_STATUS WriteByte(UINT32 Area, UINTN Offset, UINT8 Value);

private:
  struct Instance {
    ASSET_DEVICE_PROTOCOL Protocol; // first: This points here
    AssetDevice *Self;
  };
  static AreaBytes &Select(std::array<AreaBytes, 3> &Areas, UINT32 Area);
  static EFI_STATUS EFIAPI ReadByteThunk(ASSET_DEVICE_PROTOCOL *This, UINT32 Area, UINTN Offset,
                                         UINT8 *Value);
  static EFI_STATUS EFIAPI WriteByteThunk(ASSET_DEVICE_PROTOCOL *This, UINT32 Area, UINTN Offset,
                                          UINT8 Value);

  TraceLog &Trace_;
  Instance Instance_;
  std::array<AreaBytes, 3> Areas_{};
  FaultPlan Faults_;
  std::uint64_t Reads_ = 0;
  std::uint64_t Writes_ = 0;
  std::uint64_t PowerCutAfterWrite_ = 0;
};

} // namespace hostfw
