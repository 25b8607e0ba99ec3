#include "Model/Lookup.h"

#include <algorithm>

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
      result.size = std::min(slot_size, kAreaSize - offset);
      result.data_bytes = result.size == 0 ? 0 : result.size - 1;
      return result;
    }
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
    if (offset >= length || offset >= kAreaSize) {
      return result;
    }
  }
}

std::uint32_t ConValue(const AreaBytes &con) {
  const Lookup value = FindTlvRecord(con, CON_TAG_VALUE);
  std::uint32_t result = 0;
  if (value.Found() && (value.size == 1 || value.size == 2 || value.size == 4)) {
    for (std::size_t i = value.size; i-- > 0;) {
      result = result << 8 | con[value.data_offset + i];
    }
  }
  return result;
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
  return EFI_UNSUPPORTED;
}

} // namespace eaia_model
