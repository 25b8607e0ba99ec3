// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the harnesses share: a failing check that libFuzzer records as a
// crash, a reader over the input, and the preparation of the input's areas.
// The oracle the harnesses compare the driver against is Model/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "AssetAreaLayout.h"
#include "Model/Format.h"

namespace fuzz {

[[noreturn]] inline void Fail(const char *File, int Line, const char *What) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", File, Line, What);
  std::abort();
}

} // namespace fuzz

// Aborts (a finding: libFuzzer keeps the input) when Cond does not hold.
#define FUZZ_CHECK(Cond)                                                                           \
  do {                                                                                             \
    if (!(Cond)) {                                                                                 \
      ::fuzz::Fail(__FILE__, __LINE__, #Cond);                                                     \
    }                                                                                              \
  } while (0)

namespace fuzz {

constexpr std::size_t kArea = AREA_IMAGE_SIZE;
constexpr std::size_t kHeader = AREA_HEADER_SIZE;

// Reads the input front to back; past its end every byte is 0.
class Input {
public:
  Input(const std::uint8_t *Data, std::size_t Size) : Data_(Data), Size_(Size) {}

  std::uint8_t Byte() { return Pos_ < Size_ ? Data_[Pos_++] : 0; }
  std::uint16_t U16() {
    const std::uint16_t Low = Byte();
    return static_cast<std::uint16_t>(Low | (Byte() << 8));
  }
  // Copies Count bytes into Out, zero-filling what the input lacks.
  void Bytes(std::uint8_t *Out, std::size_t Count) {
    for (std::size_t I = 0; I < Count; ++I) {
      Out[I] = Byte();
    }
  }
  std::size_t Left() const { return Pos_ < Size_ ? Size_ - Pos_ : 0; }

private:
  const std::uint8_t *Data_;
  std::size_t Size_;
  std::size_t Pos_ = 0;
};

// An area of the input as the model takes it, and back.
inline eaia_model::AreaBytes ToArea(const std::uint8_t *Bytes) {
  eaia_model::AreaBytes A{};
  std::memcpy(A.data(), Bytes, kArea);
  return A;
}

// Input flags shared by the device harnesses: per area (bit 0 SER, 1 USR,
// 2 CON) whether to write its signature, and (bits 3-5) whether to fix its
// sums, so inputs reach past the header tests without brute force.
// The sums are fixed over the device bytes the loader reads (all 256 for
// SER; up to Length, at least the header, for USR and CON; 34 for an empty
// CON).
inline void PrepareAreas(std::uint8_t Flags, std::uint8_t (*Areas)[kArea]) {
  for (const eaia_model::Area Which : eaia_model::kAllAreas) {
    const auto I = static_cast<unsigned>(Which);
    eaia_model::AreaBytes A = ToArea(Areas[I]);
    if ((Flags & (1U << I)) != 0) {
      std::memcpy(A.data(), eaia_model::AreaSignature(Which).data(), 4);
    }
    if ((Flags & (8U << I)) != 0) {
      eaia_model::FixChecksums(A, eaia_model::LoadedSpan(Which, A));
    }
    std::memcpy(Areas[I], A.data(), kArea);
  }
}

} // namespace fuzz
