// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Model/Lookup.h"

#include <algorithm>
#include <map>

namespace eaia_model {

Lookup FindSerSlot(const AreaBytes &ser, Byte tag) {
  Lookup result;
  if (!SerSlotsFit(ser)) {
    result.status = LookupStatus::VolumeCorrupted;
    return result;
  }
  const std::size_t slot_size = ser[AREA_OFFSET_SLOT_SIZE];
  for (std::size_t offset = kHeaderSize; offset < kAreaSize; offset += slot_size) {
    if (ser[offset] == tag) {
      result.status = LookupStatus::Found;
      result.tag_offset = offset;
      result.data_offset = offset + 1;
      // The last slot may be short: with a slot size of 100 the starts are 16, 116 and 216, and
      // the slot at 216 gets size 40 with 39 data bytes.
      result.size = std::min(slot_size, kAreaSize - offset);
      result.data_bytes = result.size == 0 ? 0 : result.size - 1;
      return result;
    }
    // A zero step would never advance, so the loop ends after comparing offset 16.
    if (slot_size == 0) {
      break;
    }
  }
  return result;
}

Lookup FindTlvRecord(const AreaBytes &area, Byte tag) {
  Lookup result;
  const std::size_t length = area[AREA_OFFSET_LENGTH];
  std::size_t offset = kHeaderSize;
  while (true) {
    // A record starting at offset 255 has no length byte inside the image; it counts as length 0,
    // which also ends the walk.
    const std::size_t record_length = offset + 1 < kAreaSize ? area[offset + 1] : 0;
    if (area[offset] == tag) {
      result.tag_offset = offset;
      if (offset + 1 >= kAreaSize || record_length < TLV_RECORD_HEADER_SIZE ||
          offset + record_length > kAreaSize) {
        result.status = LookupStatus::VolumeCorrupted;
        return result;
      }
      result.status = LookupStatus::Found;
      result.data_offset = offset + TLV_RECORD_HEADER_SIZE;
      result.size = record_length - TLV_RECORD_HEADER_SIZE;
      result.data_bytes = result.size;
      return result;
    }
    if (record_length == 0) {
      return result;
    }
    offset += record_length;
    // Tested only after a step, so the record at 16 is compared even when Length is 0. The second
    // test keeps the next area[offset] inside the image.
    if (offset >= length || offset >= kAreaSize) {
      return result;
    }
  }
}

std::uint32_t ConValue(const AreaBytes &con) {
  const Lookup value = FindTlvRecord(con, CON_TAG_VALUE);
  std::uint32_t result = 0;
  if (value.Found() && (value.size == 1 || value.size == 2 || value.size == 4)) {
    // Goes from the highest byte down: bytes 34 12 give 0x12, then 0x1234. A result of 0 can mean
    // a stored zero as well as no usable record.
    for (std::size_t i = value.size; i-- > 0;) {
      result = result << 8 | con[value.data_offset + i];
    }
  }
  return result;
}

std::vector<SlotView> WalkSerSlots(const AreaBytes &ser) {
  std::vector<SlotView> slots;
  const std::size_t slot_size = ser[AREA_OFFSET_SLOT_SIZE];
  const std::size_t slot_count = ser[AREA_OFFSET_SLOT_COUNT];
  std::map<Byte, std::size_t> first_with_tag;
  std::size_t index = 0;
  for (std::size_t offset = kHeaderSize; offset < kAreaSize; offset += slot_size, ++index) {
    SlotView slot;
    slot.index = index;
    slot.offset = offset;
    slot.end = SerSlotEnd(ser, offset);
    slot.tag = ser[offset];
    slot.beyond_slot_count = index >= slot_count;
    slot.cut_off = slot_size != 0 && offset + slot_size > kAreaSize;
    if (slot.tag != 0) {
      // try_emplace keeps the first index, so a third slot with the same tag also points to the
      // first, the one a lookup returns.
      const auto first = first_with_tag.try_emplace(slot.tag, index);
      if (!first.second) {
        slot.hidden_by = first.first->second;
      }
    }
    slots.push_back(slot);
    if (slot_size == 0) {
      break;
    }
  }
  return slots;
}

RecordWalk WalkTlvRecords(const AreaBytes &area) {
  RecordWalk walk;
  const std::size_t length = area[AREA_OFFSET_LENGTH];
  std::map<Byte, std::size_t> first_at;
  std::size_t offset = kHeaderSize;
  while (true) {
    RecordView record;
    record.offset = offset;
    record.tag = area[offset];
    record.length = offset + 1 < kAreaSize ? area[offset + 1] : 0;
    // Checked only at offset 16; a later pair of zero bytes is listed as a record and ends the
    // walk as ZeroLength.
    if (offset == kHeaderSize && record.tag == 0 && record.length == 0) {
      walk.end = WalkEnd::NoRecords;
      walk.end_offset = offset;
      return walk;
    }
    record.end = offset + record.length;
    record.usable = record.length >= TLV_RECORD_HEADER_SIZE && record.end <= kAreaSize;
    record.past_length = record.end > length;
    const auto first = first_at.try_emplace(record.tag, offset);
    if (!first.second) {
      record.hidden_by_offset = first.first->second;
    }
    walk.records.push_back(record);
    if (record.length == 0) {
      walk.end = WalkEnd::ZeroLength;
      walk.end_offset = offset;
      // Can exceed the image: a record at offset 255 gives 257.
      walk.walked_to = offset + TLV_RECORD_HEADER_SIZE;
      return walk;
    }
    offset = record.end;
    walk.walked_to = offset;
    if (offset >= length || offset >= kAreaSize) {
      walk.end = WalkEnd::PastLength;
      walk.end_offset = offset;
      return walk;
    }
  }
}

std::string_view LookupStatusName(LookupStatus status) {
  switch (status) {
  case LookupStatus::Found:
    return "EFI_SUCCESS";
  case LookupStatus::NotFound:
    return "EFI_NOT_FOUND";
  case LookupStatus::VolumeCorrupted:
    return "EFI_VOLUME_CORRUPTED";
  }
  return "?";
}

EFI_STATUS ToEfiStatus(LookupStatus status) {
  switch (status) {
  case LookupStatus::Found:
    return EFI_SUCCESS;
  case LookupStatus::NotFound:
    return EFI_NOT_FOUND;
  case LookupStatus::VolumeCorrupted:
    return EFI_VOLUME_CORRUPTED;
  }
  // Reached only by a value outside the enumeration.
  return EFI_UNSUPPORTED;
}

} // namespace eaia_model
