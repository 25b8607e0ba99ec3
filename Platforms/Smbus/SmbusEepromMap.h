// SPDX-License-Identifier: BSD-2-Clause-Patent
// Where the three areas sit on the SMBus: the one table a board changes.
// q35 has eight 256-byte EEPROMs at 0x50-0x57; the areas take 0x54, 0x55
// and 0x56, one part an area, so an area offset is the part's byte address.
// A board whose part is larger (a 24C04 answers at two addresses, one per
// 256 bytes) or holds the areas side by side changes this table and
// AreaByteAddress, nothing else.
#pragma once

#include "AssetAreaServiceContract.h"

namespace SmbusPort {

struct AreaOnBus {
  UINT32 Selector;  // AREA_SER, AREA_USR, AREA_CON
  const char *Name; // for console lines
  UINT8 Address;    // 7-bit SMBus address of the part
};

inline constexpr AreaOnBus kAreaMap[ASSET_DEVICE_AREA_COUNT] = {
    {AREA_SER, "SER", 0x54},
    {AREA_USR, "USR", 0x55},
    {AREA_CON, "CON", 0x56},
};
static_assert(ASSET_DEVICE_AREA_INDEX(AREA_SER) == 0 && ASSET_DEVICE_AREA_INDEX(AREA_CON) == 2,
              "kAreaMap is in selector order");

// The test fault switch points an area here: no device answers at 0x58 on
// q35's bus (measured: a read there gets no acknowledge).
inline constexpr UINT8 kAddressWithNoDevice = 0x58;

// The byte address inside the part for an area offset (0-255).
inline constexpr UINT8 AreaByteAddress(UINTN Offset) {
  return static_cast<UINT8>(Offset);
}

} // namespace SmbusPort
