/*
 * Lays out area images in memory: signature and header bytes first, then slots or records from
 * offset 16, and the checksums once the bytes they cover are final. Content that does not fit
 * raises std::invalid_argument.
 */
#include "EaiaImages.h"

#include <stdexcept>

namespace FirmwareTests {

Bytes Text(std::string_view Characters) {
  return Bytes(Characters.begin(), Characters.end());
}

uint8_t Sum(const uint8_t *Data, size_t Count) {
  unsigned Total = 0;
  for (size_t Index = 0; Index < Count; ++Index) {
    Total += Data[Index];
  }
  return static_cast<uint8_t>(Total);
}

void FixChecksums(Area &Image, size_t Used) {
  // Both bytes lie inside the sums, so they are cleared first. Byte 7 must be set before byte 8,
  // whose sum includes it. If bytes 0-6 add up to 0x1F4, byte 7 becomes 0x0C.
  Image[7] = 0;
  Image[8] = 0;
  Image[7] = static_cast<uint8_t>(-Sum(Image.data(), 8));
  Image[8] = static_cast<uint8_t>(-Sum(Image.data(), Used));
}

Area SerArea(uint8_t SlotSize, uint8_t SlotCount, uint8_t LayoutVersion,
             const std::vector<std::pair<size_t, Slot>> &SlotsAt) {
  Area Image{};
  Image[0] = 'S';
  Image[1] = 'E';
  Image[2] = 'R';
  Image[3] = '#';
  Image[4] = SlotSize;
  Image[5] = SlotCount;
  Image[6] = LayoutVersion;
  for (const auto &[Index, Content] : SlotsAt) {
    const size_t Start = 16 + Index * SlotSize;
    // The tag takes one byte of the slot. With 32-byte slots, index 7 starts at 240 and keeps its
    // tag and 15 data bytes; index 8 starts at 272 and throws.
    if (Start >= Image.size() || Content.Data.size() + 1 > SlotSize) {
      throw std::invalid_argument("slot does not fit the area");
    }
    Image[Start] = Content.Tag;
    for (size_t Byte = 0; Byte < Content.Data.size() && Start + 1 + Byte < Image.size(); ++Byte) {
      Image[Start + 1 + Byte] = Content.Data[Byte];
    }
  }
  FixChecksums(Image, Image.size());
  return Image;
}

Area TlvArea(std::string_view Signature, const std::vector<Record> &Records, uint8_t Filler) {
  Area Image{};
  for (size_t Index = 0; Index < 4; ++Index) {
    Image[Index] = static_cast<uint8_t>(Signature.at(Index));
  }
  size_t Offset = 16;
  for (const Record &Entry : Records) {
    // The end offset goes into the single length byte, where 256 would wrap to 0.
    if (Offset + 2 + Entry.Data.size() > 255) {
      throw std::invalid_argument("records do not fit the area");
    }
    Image[Offset] = Entry.Tag;
    Image[Offset + 1] = static_cast<uint8_t>(2 + Entry.Data.size());
    for (size_t Byte = 0; Byte < Entry.Data.size(); ++Byte) {
      Image[Offset + 2 + Byte] = Entry.Data[Byte];
    }
    Offset += 2 + Entry.Data.size();
  }
  Image[4] = static_cast<uint8_t>(Offset);
  FixChecksums(Image, Offset);
  // Filled after the checksums, which cover only the used bytes.
  for (size_t Index = Offset; Index < Image.size(); ++Index) {
    Image[Index] = Filler;
  }
  return Image;
}

} // namespace FirmwareTests
