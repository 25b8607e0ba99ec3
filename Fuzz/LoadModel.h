// What a loader must do with an area's device bytes when no access fails:
// how many bytes it reads and what it returns. Written from the loading
// rules (with this driver's refusals: a CON Length below 16 is corrupt, and
// the empty-CON initialisation needs both bytes of its record header read).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "Uefi/UefiBaseTypes.h"

namespace fuzz {

inline bool AreaHeaderOk(std::uint32_t Selector, const std::uint8_t *Dev) {
  return HasSignature(Dev, SignatureOf(Selector)) && HeaderSumsToZero(Dev);
}

// The Length a CON load works with: 34 for an empty area.
inline std::size_t ConLoadLength(const std::uint8_t *Dev) {
  const std::size_t Length = Dev[AREA_OFFSET_LENGTH];
  return Length == kHeader ? CON_EMPTY_AREA_LENGTH : Length;
}

inline std::size_t ExpectedReads(std::uint32_t Selector, const std::uint8_t *Dev) {
  if (!AreaHeaderOk(Selector, Dev)) {
    return kHeader;
  }
  const std::size_t Length = Dev[AREA_OFFSET_LENGTH];
  switch (Selector) {
  case AREA_SER:
    return SerLayoutConsistent(Dev) ? kArea : kHeader;
  case AREA_USR:
    return std::max(Length, kHeader);
  default:
    return Length < kHeader ? kHeader : ConLoadLength(Dev);
  }
}

// Whether a CON load that read everything gives the area its UUID record.
inline bool ConNeedsInitialising(const std::uint8_t *Dev) {
  return AreaHeaderOk(AREA_CON, Dev) && Dev[AREA_OFFSET_LENGTH] >= kHeader &&
         ConLoadLength(Dev) >= kHeader + TLV_RECORD_HEADER_SIZE && Dev[kHeader] == 0;
}

inline EFI_STATUS ExpectedLoadStatus(std::uint32_t Selector, const std::uint8_t *Dev) {
  if (!HasSignature(Dev, SignatureOf(Selector))) {
    return EFI_NOT_FOUND;
  }
  if (!HeaderSumsToZero(Dev)) {
    return EFI_VOLUME_CORRUPTED;
  }
  if (Selector == AREA_SER && !SerLayoutConsistent(Dev)) {
    return EFI_VOLUME_CORRUPTED;
  }
  if (Selector == AREA_CON && Dev[AREA_OFFSET_LENGTH] < kHeader) {
    return EFI_VOLUME_CORRUPTED;
  }
  if (Selector == AREA_CON && ConNeedsInitialising(Dev)) {
    return EFI_SUCCESS; // the new checksums make the image sum to 0
  }
  std::array<std::uint8_t, kArea> Image{};
  const std::size_t Reads = ExpectedReads(Selector, Dev);
  std::copy(Dev, Dev + Reads, Image.begin());
  if (Selector == AREA_CON) {
    Image[AREA_OFFSET_LENGTH] = static_cast<std::uint8_t>(ConLoadLength(Dev));
  }
  return Sum(Image.data(), kArea) == 0 ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;
}

} // namespace fuzz
