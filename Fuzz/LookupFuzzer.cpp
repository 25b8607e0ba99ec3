// SPDX-License-Identifier: BSD-2-Clause-Patent
// The published lookups and GetConValue on an image and a tag from the
// input, called through the driver's ASSET_AREA_PROTOCOL instance. Checks
// that a lookup finds exactly the first slot or record the walk rules name,
// hands out nothing that reaches outside the 256-byte image, leaves Data and
// Size alone on failure, and that GetConValue always succeeds with the
// value its record holds.
//
// The walks and the value are Model/'s.
//
// Input: [tag] [image, 256 bytes; missing bytes are 0]. The same bytes are
// put in all three images, read as SER slots and as USR/CON records.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "AreaFormat.h"
#include "FuzzSupport.h"
#include "Model/Lookup.h"
#include "RecordLookup.h"

namespace {

using fuzz::kArea;
using fuzz::kHeader;

const std::uint8_t kUntouched = 0;
const std::uint8_t *const kDataSentinel = &kUntouched;
constexpr UINTN kSizeSentinel = 0x5A5A5A5A5A5A5A5AULL;

// Touches every byte of [Data, Data + Count) so that AddressSanitizer sees
// a read past the image even when the pointer arithmetic below were wrong.
void ReadAll(const std::uint8_t *Data, std::size_t Count) {
  volatile std::uint8_t Sink = 0;
  for (std::size_t I = 0; I < Count; ++I) {
    Sink = static_cast<std::uint8_t>(Sink + Data[I]);
  }
}

bool Inside(const std::uint8_t *Image, const std::uint8_t *Begin, std::size_t Count) {
  return Begin >= Image && Begin <= Image + kArea &&
         Count <= static_cast<std::size_t>(Image + kArea - Begin);
}

void CheckSer(std::uint8_t Tag) {
  const UINT8 *Data = kDataSentinel;
  UINTN Size = kSizeSentinel;
  const EFI_STATUS Status = mAssetAreaProtocol.GetSerRecord(DriverAssetArea(), Tag, &Data, &Size);
  const eaia_model::Lookup Slot = eaia_model::FindSerSlot(fuzz::ToArea(mSerImage), Tag);
  if (Slot.status == eaia_model::LookupStatus::VolumeCorrupted) {
    FUZZ_CHECK(Status == EFI_VOLUME_CORRUPTED);
  } else {
    if (!Slot.Found()) {
      FUZZ_CHECK(Status == EFI_NOT_FOUND);
    } else {
      FUZZ_CHECK(Status == EFI_SUCCESS);
      FUZZ_CHECK(Data == mSerImage + Slot.data_offset);
      // The whole slot, tag included, or what of it lies inside the area.
      FUZZ_CHECK(Size == Slot.size);
      if (Size > 0) {
        FUZZ_CHECK(Inside(mSerImage, Data, Size - 1));
        ReadAll(Data, Size - 1);
      }
      return;
    }
  }
  FUZZ_CHECK(Data == kDataSentinel && Size == kSizeSentinel);
}

void CheckTlv(const AREA_IMAGE &Image, ASSET_AREA_GET_RECORD Get, std::uint8_t Tag) {
  const UINT8 *Data = kDataSentinel;
  UINTN Size = kSizeSentinel;
  const EFI_STATUS Status = Get(DriverAssetArea(), Tag, &Data, &Size);
  const eaia_model::Lookup Record = eaia_model::FindTlvRecord(fuzz::ToArea(Image), Tag);
  if (Record.status == eaia_model::LookupStatus::NotFound) {
    FUZZ_CHECK(Status == EFI_NOT_FOUND);
  } else {
    if (Record.Found()) {
      // Handed out with its own length, even past the area's Length.
      FUZZ_CHECK(Status == EFI_SUCCESS);
      FUZZ_CHECK(Data == Image + Record.data_offset);
      FUZZ_CHECK(Size == Record.size);
      FUZZ_CHECK(Inside(Image, Data, Size));
      ReadAll(Data, Size);
      return;
    }
    // No usable data length: never a size that reaches outside the image.
    FUZZ_CHECK(Status == EFI_VOLUME_CORRUPTED || Status == EFI_NOT_FOUND);
  }
  FUZZ_CHECK(Data == kDataSentinel && Size == kSizeSentinel);
}

void CheckConValue() {
  UINT32 Value = 0xDEADBEEF;
  FUZZ_CHECK(mAssetAreaProtocol.GetConValue(DriverAssetArea(), &Value) == EFI_SUCCESS);
  FUZZ_CHECK(Value == eaia_model::ConValue(fuzz::ToArea(mConImage)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  fuzz::Input In(Data, Size);
  const std::uint8_t Tag = In.Byte();
  std::uint8_t Bytes[kArea];
  In.Bytes(Bytes, kArea);
  std::memcpy(mSerImage, Bytes, kArea);
  std::memcpy(mUsrImage, Bytes, kArea);
  std::memcpy(mConImage, Bytes, kArea);

  CheckSer(Tag);
  CheckTlv(mUsrImage, mAssetAreaProtocol.GetUsrRecord, Tag);
  CheckTlv(mConImage, mAssetAreaProtocol.GetConRecord, Tag);
  CheckConValue();

  // Lookups only read.
  FUZZ_CHECK(std::memcmp(mSerImage, Bytes, kArea) == 0);
  FUZZ_CHECK(std::memcmp(mUsrImage, Bytes, kArea) == 0);
  FUZZ_CHECK(std::memcmp(mConImage, Bytes, kArea) == 0);
  return 0;
}
