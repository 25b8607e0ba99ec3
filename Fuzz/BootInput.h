// SPDX-License-Identifier: BSD-2-Clause-Patent
// The whole-boot harness's input, shared with the seed writer:
//   [area flags] [platform] [firmware] [fault, 3 bytes] [pool] [signals]
//   [HOB size, 2 bytes] [SER 256] [USR 256] [CON 256] [HOB data, HOB size bytes]
// area flags: see fuzz::PrepareAreas. platform, firmware: the bits below
// (FaultInput.h for the fault). pool: 0 no
// failure, 255 every AllocatePool fails, else that (1-based) call fails.
// signals: bits 0-1 wipe signals before ReadyToBoot, bits 2-3 wipe signals
// after it, bit 4 ReadyToBoot signalled twice. HOB size: the size of the
// CON image (0-511) the HOB carries, padded to a multiple of 8, when the HOB
// is present (hostfw::HobList::WithConImage; odd HOB lengths are the HOB
// import harness's). BootPlatform.h turns an input into its platform.
#pragma once

#include <cstdint>
#include <vector>

#include "FaultInput.h"
#include "FuzzSupport.h"

namespace fuzz {

enum PlatformBits : std::uint8_t {
  kConHob = 1U << 0,         // the earlier phase left a CON image HOB
  kSkipChecks = 1U << 1,     // setting 0x16D is nonzero
  kNoSettings = 1U << 2,     // PLATFORM_SETTINGS_PROTOCOL absent
  kNoSmbios = 1U << 3,       // EFI_SMBIOS_PROTOCOL absent
  kNoAssetDevice = 1U << 4,  // ASSET_DEVICE_PROTOCOL absent
  kNoErrorLog = 1U << 5,     // POST_ERROR_LOG_PROTOCOL absent
  kInstallFails = 1U << 6,   // installing ASSET_AREA_PROTOCOL fails
  kSerialValidSet = 1U << 7, // setting 0x227 is 1 before the boot
};

enum FirmwareBits : std::uint8_t {
  kRevision110 = 1U << 0,    // system table revision 1.10 (before UEFI 2.0)
  kShortBootTable = 1U << 1, // the boot services table ends before CreateEventEx
  kRevision200 = 1U << 2, // without kRevision110: revision exactly 2.0, the first with ReadyToBoot
};

constexpr std::uint8_t kFailEveryAllocation = 255;
constexpr std::size_t kMaxHobData = 511;

struct BootInput {
  std::uint8_t AreaFlags = 0;
  std::uint8_t Platform = 0;
  std::uint8_t Firmware = 0;
  std::array<std::uint8_t, 3> Fault{};
  std::uint8_t Pool = 0;
  std::uint8_t Signals = 0;
  std::uint16_t HobSize = 0;
  std::uint8_t Areas[3][kArea] = {};
  std::vector<std::uint8_t> Hob;

  unsigned SignalsBefore() const { return Signals & 3U; }
  unsigned SignalsAfter() const { return (Signals >> 2) & 3U; }
  bool ReadyToBootTwice() const { return (Signals & 0x10U) != 0; }

  std::vector<std::uint8_t> Encode() const {
    std::vector<std::uint8_t> Out{AreaFlags,
                                  Platform,
                                  Firmware,
                                  Fault[0],
                                  Fault[1],
                                  Fault[2],
                                  Pool,
                                  Signals,
                                  static_cast<std::uint8_t>(HobSize & 0xFF),
                                  static_cast<std::uint8_t>(HobSize >> 8)};
    for (const auto &Area : Areas) {
      Out.insert(Out.end(), Area, Area + kArea);
    }
    Out.insert(Out.end(), Hob.begin(), Hob.end());
    return Out;
  }
};

// Reads the fields; the fault is decoded separately (FaultPlanFrom) from Fault.
inline BootInput DecodeBootInput(Input &In) {
  BootInput B;
  B.AreaFlags = In.Byte();
  B.Platform = In.Byte();
  B.Firmware = In.Byte();
  for (std::uint8_t &F : B.Fault) {
    F = In.Byte();
  }
  B.Pool = In.Byte();
  B.Signals = In.Byte();
  B.HobSize = static_cast<std::uint16_t>(In.U16() % (kMaxHobData + 1));
  for (auto &Area : B.Areas) {
    In.Bytes(Area, kArea);
  }
  B.Hob.resize(B.HobSize);
  In.Bytes(B.Hob.data(), B.Hob.size());
  return B;
}

} // namespace fuzz
