// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the loaders do with an area's device bytes, access by access: the
// reads in their order, the empty-CON initialisation writes, the status and
// the image left behind, also when one device access fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Model/Format.h"
#include "Uefi/UefiBaseTypes.h"

namespace eaia_model {

enum class AccessKind { Read, Write };

// One ReadByte or WriteByte call. A read carries the byte it returned (0
// when it failed), a write the byte it stored.
struct DeviceAccess {
  AccessKind kind = AccessKind::Read;
  std::uint32_t area = 0; // the selector
  std::size_t offset = 0;
  Byte value = 0;
  bool failed = false;
  bool operator==(const DeviceAccess &) const = default;
};

// The one access that fails. A load reads each offset at most once and
// writes each offset at most once, so kind and offset name it.
struct AccessFault {
  AccessKind kind = AccessKind::Read;
  std::size_t offset = 0;
};

enum class LoadStatus { Success, DeviceError, NotFound, VolumeCorrupted };

struct LoadOutcome {
  LoadStatus status = LoadStatus::Success;
  AreaBytes image{};                  // the driver's in-memory image afterwards
  std::vector<DeviceAccess> accesses; // in order; a failed one is the last
  bool body_read = false;             // the header passed and the load went on to the body
  bool read_whole = false;            // every byte the load wanted was read
  bool con_initialised = false;       // the empty-CON initialisation ran (its writes were started)
  std::string reason;                 // why the load failed, in words

  std::vector<std::size_t> WrittenOffsets() const;
  std::vector<DeviceAccess> Writes() const;
  std::size_t Reads() const;
};

// One loader (LoadSerArea, LoadUsrArea, LoadConArea) over these device
// bytes. Besides the loading rules this holds the driver's two refusals: a
// CON Length below 16 is corrupt and nothing past the header is read, and
// the empty-CON initialisation runs only when both bytes of its record
// header were read.
LoadOutcome LoadArea(Area area, const AreaBytes &device,
                     const std::optional<AccessFault> &fault = std::nullopt);
// The same with any set of failing accesses: fails is asked once for each
// access the load makes, in order.
using LoadFailure = std::function<bool(AccessKind kind, std::size_t offset)>;
LoadOutcome LoadArea(Area area, const AreaBytes &device, const LoadFailure &fails);

// The offsets the empty-CON initialisation writes, in order: the record's
// length, the area checksum, Length, the header checksum, the record's tag.
inline constexpr std::size_t kConInitOffsets[] = {AREA_HEADER_SIZE + 1, AREA_OFFSET_AREA_CHECKSUM,
                                                  AREA_OFFSET_LENGTH, AREA_OFFSET_HEADER_CHECKSUM,
                                                  AREA_HEADER_SIZE};

// The data size of a CON image HOB, HobLength - 24 in 16-bit arithmetic (a
// HobLength below 24 gives a size above 256).
std::size_t ConHobDataSize(std::uint16_t hob_length);
// ImportConImage: the image a CON image HOB's data gives, copied whole when
// it holds 1 to 256 bytes, otherwise nothing (all zero). Never validated.
AreaBytes ImportedConImage(std::span<const Byte> hob_data);

std::string_view LoadStatusName(LoadStatus status);
EFI_STATUS ToEfiStatus(LoadStatus status);

} // namespace eaia_model
