// SPDX-License-Identifier: BSD-2-Clause-Patent
// The published lookups as the driver must answer them, on an image as it
// lies in memory: the SER slot walk, the USR/CON record walk and the CON
// value. Lookups never touch the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "Model/Format.h"
#include "Uefi/UefiBaseTypes.h"

namespace eaia_model {

enum class LookupStatus { Found, NotFound, VolumeCorrupted };

struct Lookup {
  LookupStatus status = LookupStatus::NotFound;
  std::size_t tag_offset = 0;  // where the matching slot or record starts (also when unusable)
  std::size_t data_offset = 0; // offset of the first data byte in the area
  std::size_t size = 0; // SER: the slot's size inside the area, tag included; USR/CON: data bytes
  std::size_t data_bytes = 0; // data bytes behind data_offset inside the area

  bool Found() const { return status == LookupStatus::Found; }
};

// GetSerRecord: the first slot start (16, 16 + SlotSize, ... below 256)
// whose tag matches; with SlotSize 0 only the slot at 16 is compared. A slot
// cut off by the end of the area is handed out with what is left of it.
Lookup FindSerSlot(const AreaBytes &ser, Byte tag);
// GetUsrRecord / GetConRecord: the record at 16 is always compared; the walk
// ends at a zero length or at Length. A matching record whose length is
// below 2 or that reaches past the image has no usable size:
// EFI_VOLUME_CORRUPTED, with tag_offset set.
Lookup FindTlvRecord(const AreaBytes &area, Byte tag);
// GetConValue: the 1-, 2- or 4-byte little-endian 0xAA record, else 0.
std::uint32_t ConValue(const AreaBytes &con);

// The slot walk in full, for tools that list what lookups can see: every
// slot start 16, 16 + SlotSize, ... below 256 (only 16 when SlotSize is 0).
struct SlotView {
  std::size_t index = 0;
  std::size_t offset = 0; // the tag byte
  std::size_t end = 0;    // one past the slot's last byte inside the area
  Byte tag = 0;
  bool beyond_slot_count = false;       // index >= SlotCount: still walked
  bool cut_off = false;                 // the slot would reach past offset 255
  std::optional<std::size_t> hidden_by; // index of an earlier slot with the same nonzero tag
};
std::vector<SlotView> WalkSerSlots(const AreaBytes &ser);

// The record walk in full: from 16, each record compared, ending at a zero
// length or at the first offset not below Length.
struct RecordView {
  std::size_t offset = 0;
  Byte tag = 0;
  std::size_t length = 0;                      // the length byte, header included
  std::size_t end = 0;                         // offset + length
  bool usable = false;                         // length >= 2 and inside the area
  bool past_length = false;                    // ends past the area's Length
  std::optional<std::size_t> hidden_by_offset; // an earlier record with the same tag
};
enum class WalkEnd {
  NoRecords,  // offset 16 holds tag 0 with length 0
  ZeroLength, // a record of length 0 ends the list
  PastLength, // the next record would start at or past Length
};
struct RecordWalk {
  std::vector<RecordView> records;
  WalkEnd end = WalkEnd::NoRecords;
  std::size_t end_offset = AREA_HEADER_SIZE; // the zero-length record, or the next start
  std::size_t walked_to = AREA_HEADER_SIZE;  // the first offset the walk did not cover
};
RecordWalk WalkTlvRecords(const AreaBytes &area);

std::string_view LookupStatusName(LookupStatus status);
EFI_STATUS ToEfiStatus(LookupStatus status);

} // namespace eaia_model
