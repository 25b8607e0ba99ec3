// Builds EAIA area contents for tests: headers, SER slots, USR/CON
// records, with correct checksums unless a test breaks them on purpose.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "AssetAreaLayout.h"

namespace eaia_test {

using Area = std::array<uint8_t, AREA_IMAGE_SIZE>;
using Bytes = std::vector<uint8_t>;

struct Record {
  uint8_t Tag;
  Bytes Data;
};

inline uint8_t Sum(const uint8_t *Data, size_t Count) {
  uint8_t S = 0;
  for (size_t I = 0; I < Count; ++I) {
    S = static_cast<uint8_t>(S + Data[I]);
  }
  return S;
}

// Sets HeaderChecksum and AreaChecksum so both sums are 0.
inline void FixChecksums(Area &A) {
  A[AREA_OFFSET_HEADER_CHECKSUM] = 0;
  A[AREA_OFFSET_AREA_CHECKSUM] = 0;
  A[AREA_OFFSET_HEADER_CHECKSUM] = static_cast<uint8_t>(0x100 - Sum(A.data(), 8));
  A[AREA_OFFSET_AREA_CHECKSUM] = static_cast<uint8_t>(0x100 - Sum(A.data(), A.size()));
}

inline void PutSignature(Area &A, const char *Signature) {
  std::memcpy(A.data(), Signature, 4);
}

// A SER area: slots in order from offset 16, each SlotSize bytes (tag + data, data zero-padded).
inline Area SerArea(uint8_t SlotSize, uint8_t SlotCount, uint8_t LayoutVersion,
                    const std::vector<Record> &Slots) {
  Area A{};
  PutSignature(A, AREA_SER_SIGNATURE);
  A[AREA_OFFSET_SLOT_SIZE] = SlotSize;
  A[AREA_OFFSET_SLOT_COUNT] = SlotCount;
  A[AREA_OFFSET_LAYOUT_VERSION] = LayoutVersion;
  size_t Offset = AREA_HEADER_SIZE;
  for (const Record &Slot : Slots) {
    A.at(Offset) = Slot.Tag;
    for (size_t I = 0; I < Slot.Data.size() && I + 1 < SlotSize; ++I) {
      A.at(Offset + 1 + I) = Slot.Data[I];
    }
    Offset += SlotSize;
  }
  FixChecksums(A);
  return A;
}

// A USR or CON area: records from offset 16, Length covering them.
inline Area TlvArea(const char *Signature, const std::vector<Record> &Records) {
  Area A{};
  PutSignature(A, Signature);
  size_t Offset = AREA_HEADER_SIZE;
  for (const Record &R : Records) {
    A.at(Offset) = R.Tag;
    A.at(Offset + 1) = static_cast<uint8_t>(R.Data.size() + TLV_RECORD_HEADER_SIZE);
    for (size_t I = 0; I < R.Data.size(); ++I) {
      A.at(Offset + 2 + I) = R.Data[I];
    }
    Offset += R.Data.size() + TLV_RECORD_HEADER_SIZE;
  }
  A[AREA_OFFSET_LENGTH] = static_cast<uint8_t>(Offset);
  FixChecksums(A);
  return A;
}

// Offsets First..End-1, as the device trace lists a run of reads.
inline std::vector<size_t> Range(size_t First, size_t End) {
  std::vector<size_t> Offsets;
  for (size_t O = First; O < End; ++O) {
    Offsets.push_back(O);
  }
  return Offsets;
}

inline Bytes Text(const std::string &S) {
  return Bytes(S.begin(), S.end());
}

inline Bytes Concat(std::initializer_list<Bytes> Parts) {
  Bytes All;
  for (const Bytes &P : Parts) {
    All.insert(All.end(), P.begin(), P.end());
  }
  return All;
}

// Machine type and serial record data: 0xB1 'S' and 18 characters.
inline Bytes MtmSerial(const std::string &Characters) {
  return Concat({{MTM_SERIAL_PREFIX0, MTM_SERIAL_PREFIX1}, Text(Characters)});
}

// The manufacturing marker: 0xB1 'S' 0x02, twelve characters, 0x03.
inline Bytes ManufacturingMarker(const std::string &Twelve) {
  return Concat({{MTM_SERIAL_PREFIX0, MTM_SERIAL_PREFIX1, 0x02}, Text(Twelve), {0x03}});
}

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
