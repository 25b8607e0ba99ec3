// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "EaiaBuilder.h"

#include <algorithm>
#include <stdexcept>

namespace eaia_test {

// Builds areas in memory by one sequence: zero the area, write its signature and header fields,
// place the contents from AREA_HEADER_SIZE on, then call FixChecksums, which has to follow the
// bytes it sums. SER slots sit at a fixed stride, while TLV records follow one another and the
// final offset becomes the Length byte. The byte helpers join prefixes and text into the record
// data that callers pass in.
void PutSignature(Area &A, std::string_view Signature) {
  std::copy_n(Signature.begin(), std::min<size_t>(Signature.size(), 4), A.begin());
}

namespace {

Area SerHeader(uint8_t SlotSize, uint8_t SlotCount, uint8_t LayoutVersion) {
  Area A{};
  PutSignature(A, AREA_SER_SIGNATURE);
  A[AREA_OFFSET_SLOT_SIZE] = SlotSize;
  A[AREA_OFFSET_SLOT_COUNT] = SlotCount;
  A[AREA_OFFSET_LAYOUT_VERSION] = LayoutVersion;
  return A;
}

} // namespace

Area SerArea(uint8_t SlotSize, uint8_t SlotCount, uint8_t LayoutVersion,
             const std::vector<Record> &Slots) {
  Area A = SerHeader(SlotSize, SlotCount, LayoutVersion);
  size_t Offset = AREA_HEADER_SIZE;
  for (const Record &Slot : Slots) {
    A.at(Offset) = Slot.Tag;
    // Data is cut to SlotSize - 1 bytes because the tag takes the first one: a SlotSize of 24
    // keeps 23 bytes. Shorter data leaves the zeros of the fresh area, and at() throws once a slot
    // runs past the area's end.
    for (size_t I = 0; I < Slot.Data.size() && I + 1 < SlotSize; ++I) {
      A.at(Offset + 1 + I) = Slot.Data[I];
    }
    Offset += SlotSize;
  }
  FixChecksums(A);
  return A;
}

Area SerAreaAt(uint8_t SlotSize, uint8_t SlotCount, uint8_t LayoutVersion,
               const std::vector<std::pair<size_t, Slot>> &SlotsAt) {
  Area A = SerHeader(SlotSize, SlotCount, LayoutVersion);
  for (const auto &[Index, Content] : SlotsAt) {
    const size_t Start = AREA_HEADER_SIZE + Index * SlotSize;
    // With 24-byte slots, index 9 starts at 232 and just fits, while index 10 starts at 256 and
    // throws. A 21-byte slot at index 11 starts at 247 and is accepted, but loses what would lie
    // beyond 255.
    if (Start >= A.size() || Content.Data.size() + 1 > SlotSize) {
      throw std::invalid_argument("slot does not fit the area");
    }
    A[Start] = Content.Tag;
    for (size_t Byte = 0; Byte < Content.Data.size() && Start + 1 + Byte < A.size(); ++Byte) {
      A[Start + 1 + Byte] = Content.Data[Byte];
    }
  }
  FixChecksums(A);
  return A;
}

Area TlvArea(std::string_view Signature, const std::vector<Record> &Records, uint8_t Filler) {
  Area A{};
  PutSignature(A, Signature);
  size_t Offset = AREA_HEADER_SIZE;
  for (const Record &R : Records) {
    // The end offset must fit the one-byte Length field, so 255 is the highest end allowed and the
    // last byte of the area is never used by a record.
    if (Offset + TLV_RECORD_HEADER_SIZE + R.Data.size() > 255) {
      throw std::invalid_argument("records do not fit the area");
    }
    A[Offset] = R.Tag;
    // The stored length counts the record's own header as well as its data, which is how far
    // Offset moves to the next record.
    A[Offset + 1] = static_cast<uint8_t>(R.Data.size() + TLV_RECORD_HEADER_SIZE);
    std::copy(R.Data.begin(), R.Data.end(), A.begin() + static_cast<std::ptrdiff_t>(Offset + 2));
    Offset += R.Data.size() + TLV_RECORD_HEADER_SIZE;
  }
  A[AREA_OFFSET_LENGTH] = static_cast<uint8_t>(Offset);
  // Length is set first because it is among the summed bytes. The filler comes afterwards and lies
  // outside the sum, so changing it leaves the checksums valid.
  FixChecksums(A, Offset);
  std::fill(A.begin() + static_cast<std::ptrdiff_t>(Offset), A.end(), Filler);
  return A;
}

std::vector<size_t> Range(size_t First, size_t End) {
  std::vector<size_t> Offsets;
  for (size_t O = First; O < End; ++O) {
    Offsets.push_back(O);
  }
  return Offsets;
}

Bytes Text(std::string_view S) {
  return Bytes(S.begin(), S.end());
}

Bytes Concat(std::initializer_list<Bytes> Parts) {
  Bytes All;
  for (const Bytes &P : Parts) {
    All.insert(All.end(), P.begin(), P.end());
  }
  return All;
}

Bytes MtmSerial(std::string_view Characters) {
  return MtmSerial(Text(Characters));
}

Bytes MtmSerial(const Bytes &Characters) {
  // The inner braces make a vector of the two prefix bytes, not a count and a fill value.
  return Concat({{MTM_SERIAL_PREFIX0, MTM_SERIAL_PREFIX1}, Characters});
}

Bytes ManufacturingMarker(std::string_view Twelve) {
  return Concat({{MTM_SERIAL_PREFIX0, MTM_SERIAL_PREFIX1, 0x02}, Text(Twelve), {0x03}});
}

Bytes ManufacturingMarker() {
  const auto Marker = eaia_model::ManufacturingMarker();
  return Bytes(Marker.begin(), Marker.end());
}

} // namespace eaia_test
