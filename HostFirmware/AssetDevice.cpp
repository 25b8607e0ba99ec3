// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "HostFirmware/AssetDevice.h"

#include "AssetAreaServiceContract.h"

#include <algorithm>
#include <stdexcept>

namespace hostfw {
namespace {

// Serves byte accesses to three in-memory areas and makes chosen ones fail. A protocol call enters
// a thunk, which finds the device and names the driver as actor; ReadByte or WriteByte then counts
// the call, checks its arguments, consults the power cut and fault plan, and records the outcome.
// The Set functions change the same areas without being counted, failed or traced.
std::size_t AreaIndex(UINT32 Area) {
  return ASSET_DEVICE_AREA_INDEX(Area);
}

} // namespace

bool FaultPlan::Fails(AccessKind Kind, std::uint64_t Number, UINT32 Area, UINTN Offset) const {
  if (FailAreas.count(Area) != 0) {
    return true;
  }
  if (Kind == AccessKind::Read) {
    // The zero test keeps an unset threshold from matching every read. With 5, read 4 passes this
    // term and reads 5, 6 and later fail.
    return FailAllReads || (FailReadsFromNumber != 0 && Number >= FailReadsFromNumber) ||
           FailReadNumbers.count(Number) != 0 || FailReadsAt.count({Area, Offset}) != 0;
  }
  return FailAllWrites || FailWriteNumbers.count(Number) != 0 ||
         FailWritesAt.count({Area, Offset}) != 0;
}

AssetDevice::AssetDevice(TraceLog &Trace)
    : Trace_(Trace), Instance_{{&ReadByteThunk, &WriteByteThunk}, this} {}

// This points at Instance_.Protocol, the first member of Instance_.
EFI_STATUS EFIAPI AssetDevice::ReadByteThunk(ASSET_DEVICE_PROTOCOL *This, UINT32 Area, UINTN Offset,
                                             UINT8 *Value) {
  // The cast needs the pointer Protocol() returns: a copied protocol structure has no Self behind
  // it.
  AssetDevice &Self = *reinterpret_cast<Instance *>(This)->Self;
  TraceLog::ActorScope Scope(Self.Trace_, Actor::Driver);
  return Self.ReadByte(Area, Offset, Value);
}

EFI_STATUS EFIAPI AssetDevice::WriteByteThunk(ASSET_DEVICE_PROTOCOL *This, UINT32 Area,
                                              UINTN Offset, UINT8 Value) {
  AssetDevice &Self = *reinterpret_cast<Instance *>(This)->Self;
  TraceLog::ActorScope Scope(Self.Trace_, Actor::Driver);
  return Self.WriteByte(Area, Offset, Value);
}

bool AssetDevice::IsValidArea(UINT32 Area) {
  return ASSET_DEVICE_IS_AREA(Area);
}

AreaBytes &AssetDevice::Select(std::array<AreaBytes, 3> &Areas, UINT32 Area) {
  if (!IsValidArea(Area)) {
    throw std::invalid_argument("not an EAIA area selector: " + AreaName(Area));
  }
  return Areas[AreaIndex(Area)];
}

void AssetDevice::SetArea(UINT32 Area, std::span<const UINT8> Bytes) {
  AreaBytes &Target = Select(Areas_, Area);
  Target.fill(0);
  std::copy_n(Bytes.begin(), std::min<std::size_t>(Bytes.size(), Target.size()), Target.begin());
}

void AssetDevice::SetByte(UINT32 Area, UINTN Offset, UINT8 Value) {
  if (Offset >= AREA_IMAGE_SIZE) {
    throw std::out_of_range("EAIA offset beyond 255");
  }
  Select(Areas_, Area)[Offset] = Value;
}

const AreaBytes &AssetDevice::Area(UINT32 Area) const {
  return Select(const_cast<std::array<AreaBytes, 3> &>(Areas_), Area);
}

void AssetDevice::SetImage(std::span<const UINT8> Bytes) {
  static constexpr UINT32 kOrder[] = {AREA_SER, AREA_USR, AREA_CON};
  for (std::size_t I = 0; I < 3; ++I) {
    // Clamping Start keeps the subtraction below from wrapping and subspan within bounds. For 300
    // bytes, SER gets 256, USR gets 44, and CON starts at 300 with none, so it is zeroed.
    const std::size_t Start = std::min<std::size_t>(Bytes.size(), I * AREA_IMAGE_SIZE);
    const std::size_t Count = std::min<std::size_t>(Bytes.size() - Start, AREA_IMAGE_SIZE);
    SetArea(kOrder[I], Bytes.subspan(Start, Count));
  }
}

EFI_STATUS AssetDevice::ReadByte(UINT32 Area, UINTN Offset, UINT8 *Value) {
  const std::uint64_t Number = ++Reads_;
  DeviceAccess Access{AccessKind::Read, Area, Offset, 0, EFI_SUCCESS};
  // Arguments are checked first because the branch that reads Areas_ indexes it unchecked.
  if (const EFI_STATUS Invalid = ASSET_DEVICE_READ_STATUS(Area, Offset, Value);
      EFI_ERROR(Invalid)) {
    Access.Status = Invalid;
  } else if (PoweredOff() || Faults_.Fails(AccessKind::Read, Number, Area, Offset)) {
    Access.Status = EFI_DEVICE_ERROR;
  } else {
    Access.Value = Areas_[AreaIndex(Area)][Offset];
    *Value = Access.Value;
  }
  Trace_.Record(Access);
  return Access.Status;
}

EFI_STATUS AssetDevice::WriteByte(UINT32 Area, UINTN Offset, UINT8 Value) {
  // Sampled before the count rises, so the write that reaches the cut is still stored. With a cut
  // after 3, write 3 sees a count of 2 and lands; write 4 sees 3 and fails.
  const bool Off = PoweredOff();
  const std::uint64_t Number = ++Writes_;
  DeviceAccess Access{AccessKind::Write, Area, Offset, Value, EFI_SUCCESS};
  if (const EFI_STATUS Invalid = ASSET_DEVICE_WRITE_STATUS(Area, Offset); EFI_ERROR(Invalid)) {
    Access.Status = Invalid;
  } else if (Off || Faults_.Fails(AccessKind::Write, Number, Area, Offset)) {
    Access.Status = EFI_DEVICE_ERROR;
  } else {
    Areas_[AreaIndex(Area)][Offset] = Value;
  }
  Trace_.Record(Access);
  return Access.Status;
}

} // namespace hostfw
