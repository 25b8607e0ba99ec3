// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform's pool: AllocatePool and FreePool, with the fault switches
// and the bookkeeping of what is still allocated.
#include "HostFirmware/Platform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

#include "HostFirmware/Internal/PlatformRecords.h"

namespace hostfw {
namespace {

bool ValidPoolType(EFI_MEMORY_TYPE PoolType) {
  const auto Value = static_cast<UINT32>(PoolType);
  if (Value >= 0x70000000U) {
    return true; // OEM and OS loader ranges
  }
  return Value < EfiMaxMemoryType && PoolType != EfiConventionalMemory &&
         PoolType != EfiPersistentMemory;
}

constexpr UINTN kLargestPool = UINTN(1) << 30;

// Bytes kept after every pool buffer and checked when it is freed: a write
// past the end of a buffer is a platform fault, not a silent corruption.
constexpr UINTN kPoolGuardSize = 16;
constexpr UINT8 kPoolGuardByte = 0xFD;

} // namespace

// ---- Pool

EFI_STATUS Platform::BsAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  const std::uint64_t Number = ++AllocationCalls_;
  PoolAllocated Entry{PoolType, Size, nullptr, Number, EFI_SUCCESS};
  if (Buffer == nullptr || !ValidPoolType(PoolType)) {
    Entry.Status = EFI_INVALID_PARAMETER;
  } else if (FailAllAllocations_ || FailAllocations_.count(Number) != 0 || Size > kLargestPool) {
    Entry.Status = EFI_OUT_OF_RESOURCES;
  } else {
    void *Memory = std::malloc(Size + kPoolGuardSize);
    if (Memory == nullptr) {
      Entry.Status = EFI_OUT_OF_RESOURCES;
    } else {
      std::memset(Memory, kFreshPoolByte, Size);
      std::memset(static_cast<UINT8 *>(Memory) + Size, kPoolGuardByte, kPoolGuardSize);
      Pool_[Memory] = PoolAllocation{Memory, Size, PoolType, Number};
      *Buffer = Memory;
      Entry.Buffer = Memory;
    }
  }
  Trace_.Record(Entry);
  return Entry.Status;
}

EFI_STATUS Platform::BsFreePool(VOID *Buffer) {
  PoolFreed Entry{Buffer, 0, EFI_SUCCESS};
  const auto It = Pool_.find(Buffer);
  if (It == Pool_.end()) {
    Entry.Status = EFI_INVALID_PARAMETER;
    Trace_.Record(Fault{fmt::format("FreePool of {}, which is not an outstanding pool allocation",
                                    fmt::ptr(Buffer))});
  } else {
    Entry.Number = It->second.Number;
    const UINT8 *Guard = static_cast<const UINT8 *>(Buffer) + It->second.Size;
    if (std::any_of(Guard, Guard + kPoolGuardSize, [](UINT8 B) { return B != kPoolGuardByte; })) {
      Trace_.Record(Fault{fmt::format("pool buffer {} of {} bytes was written past its end",
                                      fmt::ptr(Buffer), It->second.Size)});
    }
    std::memset(Buffer, kFreedPoolByte, It->second.Size);
    std::free(Buffer);
    Pool_.erase(It);
  }
  Trace_.Record(Entry);
  return Entry.Status;
}

std::vector<PoolAllocation> Platform::OutstandingAllocations() const {
  std::vector<PoolAllocation> Out;
  for (const auto &[Buffer, Allocation] : Pool_) {
    Out.push_back(Allocation);
  }
  std::sort(Out.begin(), Out.end(),
            [](const auto &A, const auto &B) { return A.Number < B.Number; });
  return Out;
}

} // namespace hostfw
