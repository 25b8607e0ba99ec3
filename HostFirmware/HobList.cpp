// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "HostFirmware/HobList.h"

#include <cstring>
#include <stdexcept>

#include "HostFirmware/EfiValues.h"

namespace hostfw {

namespace {

// Some other GUID HOB the earlier phase leaves ahead of the CON image.
constexpr EFI_GUID kOtherHobGuid = {
    0x2a8f6c13, 0x44de, 0x4b0e, {0x91, 0x0c, 0x7e, 0x5d, 0x13, 0x6a, 0xf2, 0x08}};

} // namespace

// Keeps Words_ at Size_ rounded up to whole words, with zeros after the last byte: 24 bytes plus 5
// make 29 bytes in 4 words. Bytes must not point into this list, since the resize can free the old
// storage before the copy.
void HobList::Append(const void *Bytes, std::size_t Count) {
  const std::size_t NewSize = Size_ + Count;
  Words_.resize((NewSize + 7) / 8, 0);
  // An empty span may carry a null pointer, which memcpy must not be given.
  if (Count != 0) {
    std::memcpy(reinterpret_cast<UINT8 *>(Words_.data()) + Size_, Bytes, Count);
  }
  Size_ = NewSize;
}

HobList &HobList::AddGuidHob(const EFI_GUID &Name, std::span<const UINT8> Data) {
  const std::size_t Padded = (Data.size() + 7) / 8 * 8;
  // Checked before anything is appended, so a throw leaves the list as it was. 65504 bytes give 24
  // + 65504 = 65528 and fit; 65505 bytes pad to 65512 and reach 65536, one too many.
  if (sizeof(EFI_HOB_GUID_TYPE) + Padded > 0xFFFF) {
    throw std::length_error("GUID HOB data does not fit a 16-bit HobLength");
  }
  EFI_HOB_GUID_TYPE Header{};
  Header.Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
  Header.Header.HobLength = static_cast<UINT16>(sizeof(Header) + Padded);
  Header.Name = Name;
  Append(&Header, sizeof(Header));
  Append(Data.data(), Data.size());
  static constexpr UINT8 kZeros[8] = {};
  Append(kZeros, Padded - Data.size());
  return *this;
}

HobList &HobList::AddGuidHobUnpadded(const EFI_GUID &Name, std::span<const UINT8> Data) {
  // Without padding the limit is 65511 bytes, as 24 + 65511 = 65535.
  if (sizeof(EFI_HOB_GUID_TYPE) + Data.size() > 0xFFFF) {
    throw std::length_error("GUID HOB data does not fit a 16-bit HobLength");
  }
  EFI_HOB_GUID_TYPE Header{};
  Header.Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
  Header.Header.HobLength = static_cast<UINT16>(sizeof(Header) + Data.size());
  Header.Name = Name;
  Append(&Header, sizeof(Header));
  Append(Data.data(), Data.size());
  return *this;
}

HobList &HobList::AddRaw(UINT16 HobType, UINT16 HobLength, std::span<const UINT8> Payload) {
  EFI_HOB_GENERIC_HEADER Header{HobType, HobLength, 0};
  Append(&Header, sizeof(Header));
  Append(Payload.data(), Payload.size());
  return *this;
}

HobList &HobList::AddBytes(std::span<const UINT8> Bytes) {
  Append(Bytes.data(), Bytes.size());
  return *this;
}

HobList &HobList::AddEnd() {
  return AddRaw(EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER));
}

HobList HobList::WithConImage(std::span<const UINT8> ConImage) {
  // The PHIT HOB is 56 bytes: the header, Version, BootMode and five
  // addresses; the driver only skips it.
  constexpr UINT16 kHandoffLength = 56;
  const UINT8 Handoff[kHandoffLength - sizeof(EFI_HOB_GENERIC_HEADER)] = {};
  // Five bytes make AddGuidHob pad to 8, so this HOB takes 32 bytes and the CON image HOB starts
  // at 56 + 32 = 88.
  const UINT8 Other[5] = {1, 2, 3, 4, 5};
  HobList List;
  List.AddRaw(EFI_HOB_TYPE_HANDOFF, kHandoffLength, Handoff)
      .AddGuidHob(kOtherHobGuid, Other)
      .AddGuidHob(kConImageHobGuid, ConImage)
      .AddEnd();
  return List;
}

// Ends at Size_, without the padding of the last word. The span dangles once a later Add call
// moves the storage.
std::span<const UINT8> HobList::Bytes() const {
  return {reinterpret_cast<const UINT8 *>(Words_.data()), Size_};
}

} // namespace hostfw
