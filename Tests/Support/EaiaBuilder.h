// SPDX-License-Identifier: BSD-2-Clause-Patent
// Builds EAIA area contents for tests, fuzz seeds and the firmware test's
// host side: headers, SER slots, USR/CON records, the serial record and the
// manufacturing marker, with correct checksums unless a test breaks them on
// purpose. Free of GoogleTest; sums and checksums are Model/'s.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "AssetAreaLayout.h"
#include "Model/Format.h"

namespace eaia_test {

using Area = eaia_model::AreaBytes;
using Bytes = std::vector<uint8_t>;

struct Record {
  uint8_t Tag;
  Bytes Data;
};
using Slot = Record;

inline uint8_t Sum(const uint8_t *Data, size_t Count) {
  return eaia_model::SumBytes({Data, Count});
}

// Sets HeaderChecksum over bytes 0-7 and AreaChecksum over bytes 0 to
// Used - 1 (all 256 unless said), so both sums are 0.
using eaia_model::FixChecksums;

void PutSignature(Area &A, std::string_view Signature);

// A SER area: slots in order from offset 16, each SlotSize bytes (tag +
// data, data zero-padded and cut to the slot).
Area SerArea(uint8_t SlotSize, uint8_t SlotCount, uint8_t LayoutVersion,
             const std::vector<Record> &Slots);

// A SER area with slots placed by index k (the slot at 16 + k * SlotSize);
// k may lie beyond SlotCount, and a slot at the end of the area is cut off
// at offset 255. Throws when a slot's data does not fit its slot.
Area SerAreaAt(uint8_t SlotSize, uint8_t SlotCount, uint8_t LayoutVersion,
               const std::vector<std::pair<size_t, Slot>> &SlotsAt);

// A USR or CON area: records from offset 16, Length covering them, the
// checksums over the used bytes; bytes from Length on are Filler (the
// driver does not read them). Throws when the records pass offset 255.
Area TlvArea(std::string_view Signature, const std::vector<Record> &Records, uint8_t Filler = 0);

// Length byte of a USR or CON area.
inline size_t UsedLength(const Area &Image) {
  return Image[AREA_OFFSET_LENGTH];
}

// Offsets First..End-1, as the device trace lists a run of reads.
std::vector<size_t> Range(size_t First, size_t End);

Bytes Text(std::string_view S);
Bytes Concat(std::initializer_list<Bytes> Parts);

// Machine type and serial record data: 0xB1 'S' and 18 characters.
Bytes MtmSerial(std::string_view Characters);
Bytes MtmSerial(const Bytes &Characters);

// The manufacturing marker: 0xB1 'S' 0x02, twelve characters, 0x03; without
// an argument, the marker of this build.
Bytes ManufacturingMarker(std::string_view Twelve);
Bytes ManufacturingMarker();

inline const Bytes kUuid = {0x3C, 0x1E, 0x52, 0x7A, 0x90, 0x11, 0x4D, 0x2B,
                            0x8E, 0x05, 0x61, 0xC4, 0x2F, 0x7D, 0x19, 0xA0};
inline const Bytes kSmbiosPayload = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

// The three areas of a machine that passes every check.
struct Eaia {
  Area Ser = SerArea(24, 10, 2, {{SER_TAG_MTM_SERIAL_V2, MtmSerial("4X7Q2ZK9000123ABCD")}});
  Area Usr = TlvArea(AREA_USR_SIGNATURE, {{0x11, Text("asset-tag-0042")}});
  Area Con = TlvArea(AREA_CON_SIGNATURE, {{CON_TAG_UUID, kUuid},
                                          {CON_TAG_PRODUCT_NAME, Text("Example Workstation 7")},
                                          {CON_TAG_SMBIOS_OEM, kSmbiosPayload},
                                          {CON_TAG_VALUE, {0x34, 0x12}}});
};

} // namespace eaia_test
