// SPDX-License-Identifier: BSD-2-Clause-Patent
// Builds a PI HOB list in an 8-byte aligned buffer: well-formed GUID
// extension HOBs, arbitrary raw HOBs (malformed ones included) and the
// end-of-list HOB, which may be left out on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Uefi/PiHob.h"

namespace hostfw {

class HobList {
public:
  // A GUID extension HOB: type 4, Name, then Data padded with zeros to a
  // multiple of 8, HobLength = 24 + padded size. Data of up to 65504 bytes.
  HobList &AddGuidHob(const EFI_GUID &Name, std::span<const UINT8> Data);
  // A GUID extension HOB whose HobLength is exactly 24 + Data.size() (not
  // padded): the next HOB then starts right after the data, possibly unaligned.
  HobList &AddGuidHobUnpadded(const EFI_GUID &Name, std::span<const UINT8> Data);
  // Any 8-byte generic header (HobType, HobLength as given, Reserved 0)
  // followed by Payload verbatim; the next HOB starts right after Payload,
  // whatever HobLength says. Use it for HobLength 0, HobLength < 8, a GUID
  // HOB shorter than 24 bytes or any other type.
  HobList &AddRaw(UINT16 HobType, UINT16 HobLength, std::span<const UINT8> Payload = {});
  // Bytes appended verbatim (not even a header).
  HobList &AddBytes(std::span<const UINT8> Bytes);
  // The end-of-list HOB: type 0xFFFF, HobLength 8.
  HobList &AddEnd();

  // The list so far. The storage is 8-byte aligned and padded with zeros to
  // a multiple of 8; it moves when the list grows.
  const void *Data() const { return Words_.data(); }
  void *Data() { return Words_.data(); }
  std::size_t Size() const { return Size_; }
  std::span<const UINT8> Bytes() const;
  bool Empty() const { return Size_ == 0; }

  // The list an earlier boot phase leaves with a CON image: its handoff
  // (PHIT) HOB, a GUID HOB of another name, the CON image HOB (data padded
  // to a multiple of 8 as the PI rules ask), the end. Data of up to 65504 bytes.
  static HobList WithConImage(std::span<const UINT8> ConImage);
  // The data size the CON image HOB of WithConImage carries: ConImageSize padded to 8.
  static std::size_t ConImageHobDataSize(std::size_t ConImageSize) {
    return (ConImageSize + 7) / 8 * 8;
  }

private:
  void Append(const void *Bytes, std::size_t Count);

  std::vector<std::uint64_t> Words_;
  std::size_t Size_ = 0;
};

} // namespace hostfw
