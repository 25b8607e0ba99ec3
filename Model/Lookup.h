// The published lookups as the driver must answer them, on an image as it
// lies in memory: the SER slot walk, the USR/CON record walk and the CON
// value. Lookups never touch the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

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

std::string_view LookupStatusName(LookupStatus status);
EFI_STATUS ToEfiStatus(LookupStatus status);

} // namespace eaia_model
