// SPDX-License-Identifier: BSD-2-Clause-Patent
// The device fault plan encoded in three input bytes, shared by the loader
// and whole-boot harnesses and by the seed writer:
//   [kind] [A] [B]
//   kind (low 3 bits): 0 none, 1 the Nth read fails, 2 the Nth write fails,
//   3 every read of (area, offset) fails, 4 every write of (area, offset)
//   fails, 5 every read from the Nth on fails, 6 every write fails, 7 every
//   access to one area fails. N = A + 256 * B (1-based); the area is A
//   modulo 3 (SER, USR, CON), the offset B.
#pragma once

#include <array>
#include <cstdint>

#include "FuzzSupport.h"
#include "HostFirmware/AssetDevice.h"

namespace fuzz {

enum FaultKind : std::uint8_t {
  kNoFault = 0,
  kNthRead = 1,
  kNthWrite = 2,
  kReadAt = 3,
  kWriteAt = 4,
  kReadsFrom = 5,
  kEveryWrite = 6,
  kWholeArea = 7,
};

inline constexpr std::uint32_t kSelectors[3] = {AREA_SER, AREA_USR, AREA_CON};

inline std::array<std::uint8_t, 3> EncodeFault(FaultKind Kind, std::uint16_t N) {
  return {Kind, static_cast<std::uint8_t>(N & 0xFF), static_cast<std::uint8_t>(N >> 8)};
}

inline hostfw::FaultPlan FaultPlanFrom(Input &In) {
  const std::uint8_t Kind = In.Byte() & 7;
  const std::uint8_t A = In.Byte();
  const std::uint8_t B = In.Byte();
  const std::uint64_t N = static_cast<std::uint64_t>(A | (B << 8));
  hostfw::FaultPlan Plan;
  switch (Kind) {
  case kNthRead:
    Plan.FailNthRead(N);
    break;
  case kNthWrite:
    Plan.FailNthWrite(N);
    break;
  case kReadAt:
    Plan.FailReadAt(kSelectors[A % 3], B);
    break;
  case kWriteAt:
    Plan.FailWriteAt(kSelectors[A % 3], B);
    break;
  case kReadsFrom:
    Plan.FailReadsFrom(N == 0 ? 1 : N);
    break;
  case kEveryWrite:
    Plan.FailEveryWrite();
    break;
  case kWholeArea:
    Plan.FailArea(kSelectors[A % 3]);
    break;
  default:
    break;
  }
  return Plan;
}

} // namespace fuzz
