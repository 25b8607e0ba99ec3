// Builds EAIA areas for the firmware scenarios: 256-byte SER areas of fixed
// slots and USR/CON areas of tag-length records, with correct header and
// area checksums unless a case breaks them on purpose.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace FirmwareTests {

using Area = std::array<uint8_t, 256>;
using Bytes = std::vector<uint8_t>;

struct Slot {
  uint8_t Tag;
  Bytes Data; // padded with zeros to SlotSize - 1
};

struct Record {
  uint8_t Tag;
  Bytes Data;
};

Bytes Text(std::string_view Characters);
uint8_t Sum(const uint8_t *Bytes, size_t Count);

// SlotsAt pairs a slot index k (the slot at 16 + k * SlotSize) with its
// content; k may lie beyond SlotCount, and a slot at the end of the area is
// cut off at offset 255.
Area SerArea(uint8_t SlotSize, uint8_t SlotCount, uint8_t LayoutVersion,
             const std::vector<std::pair<size_t, Slot>> &SlotsAt);

// Length = 16 + the records; bytes from Length on stay as Filler (the
// driver does not read them). Signature is "USR#" or "CON#".
Area TlvArea(std::string_view Signature, const std::vector<Record> &Records, uint8_t Filler = 0);

// Header checksum over bytes 0-7, area checksum over bytes 0 to Used - 1.
void FixChecksums(Area &Image, size_t Used);

// Length byte of a USR or CON area.
inline size_t UsedLength(const Area &Image) {
  return Image[4];
}

} // namespace FirmwareTests
