// What the harnesses share: a failing check that libFuzzer records as a
// crash, a reader over the input, and the area rules written out once more
// from the behaviour the driver must have, as the oracle the harnesses
// compare the driver against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "AssetAreaLayout.h"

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

inline std::uint8_t Sum(const std::uint8_t *Bytes, std::size_t Count) {
  std::uint8_t S = 0;
  for (std::size_t I = 0; I < Count; ++I) {
    S = static_cast<std::uint8_t>(S + Bytes[I]);
  }
  return S;
}

inline bool HasSignature(const std::uint8_t *Area, const char *Signature) {
  return std::memcmp(Area, Signature, 4) == 0;
}

inline bool HeaderSumsToZero(const std::uint8_t *Area) {
  return Sum(Area, AREA_HEADER_CHECKSUM_SPAN) == 0;
}

// SlotCount * SlotSize + 16 <= 256.
inline bool SerSlotsFit(const std::uint8_t *Ser) {
  return static_cast<unsigned>(Ser[AREA_OFFSET_SLOT_COUNT]) * Ser[AREA_OFFSET_SLOT_SIZE] +
             kHeader <=
         kArea;
}

inline bool SerLayoutConsistent(const std::uint8_t *Ser) {
  return Ser[AREA_OFFSET_SLOT_SIZE] != 0 && SerSlotsFit(Ser);
}

// Offset of the first slot start (16, 16 + SlotSize, ... below 256) whose tag
// byte is Tag; with SlotSize 0 only the slot at 16 is seen.
inline std::optional<std::size_t> FindSlot(const std::uint8_t *Ser, std::uint8_t Tag) {
  const std::size_t SlotSize = Ser[AREA_OFFSET_SLOT_SIZE];
  for (std::size_t Offset = kHeader; Offset < kArea; Offset += SlotSize) {
    if (Ser[Offset] == Tag) {
      return Offset;
    }
    if (SlotSize == 0) {
      break;
    }
  }
  return std::nullopt;
}

// Offset of the first tag-length record with tag Tag: from 16, the record
// at 16 always compared, the walk ending at a zero length or at Length.
inline std::optional<std::size_t> FindRecord(const std::uint8_t *Area, std::uint8_t Tag) {
  const std::size_t Length = Area[AREA_OFFSET_LENGTH];
  std::size_t Offset = kHeader;
  for (;;) {
    if (Area[Offset] == Tag) {
      return Offset;
    }
    const std::size_t RecordLength = Area[Offset + 1];
    if (RecordLength == 0) {
      return std::nullopt;
    }
    Offset += RecordLength;
    if (Offset >= Length) {
      return std::nullopt;
    }
  }
}

// Makes an area's header and area checksums hold over the bytes the loader
// will read (all 256 for SER; up to Length, at least the header, for USR and
// CON; 34 for an empty CON). Lets the fuzzer get past the checksum tests.
inline void FixSums(std::uint8_t *Area, std::uint32_t Selector) {
  std::size_t Span = kArea;
  if (Selector != AREA_SER) {
    Span = Area[AREA_OFFSET_LENGTH];
    if (Selector == AREA_CON && Span == kHeader) {
      Span = CON_EMPTY_AREA_LENGTH;
    }
    if (Span < kHeader) {
      Span = kHeader;
    }
  }
  Area[AREA_OFFSET_HEADER_CHECKSUM] = 0;
  Area[AREA_OFFSET_HEADER_CHECKSUM] =
      static_cast<std::uint8_t>(0x100 - Sum(Area, AREA_HEADER_CHECKSUM_SPAN));
  Area[AREA_OFFSET_AREA_CHECKSUM] = 0;
  Area[AREA_OFFSET_AREA_CHECKSUM] = static_cast<std::uint8_t>(0x100 - Sum(Area, Span));
}

inline const char *SignatureOf(std::uint32_t Selector) {
  return Selector == AREA_SER ? AREA_SER_SIGNATURE
                              : (Selector == AREA_USR ? AREA_USR_SIGNATURE : AREA_CON_SIGNATURE);
}

// Input flags shared by the device harnesses: per area (bit 0 SER, 1 USR,
// 2 CON) whether to write its signature, and (bits 3-5) whether to fix its
// sums, so inputs reach past the header tests without brute force.
inline void PrepareAreas(std::uint8_t Flags, std::uint8_t (*Areas)[kArea]) {
  constexpr std::uint32_t kSelectors[3] = {AREA_SER, AREA_USR, AREA_CON};
  for (unsigned I = 0; I < 3; ++I) {
    if ((Flags & (1U << I)) != 0) {
      std::memcpy(Areas[I], SignatureOf(kSelectors[I]), 4);
    }
    if ((Flags & (8U << I)) != 0) {
      FixSums(Areas[I], kSelectors[I]);
    }
  }
}

} // namespace fuzz
