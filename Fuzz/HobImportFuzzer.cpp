// SPDX-License-Identifier: BSD-2-Clause-Patent
// ImportConImage over a HOB list that is the input itself, held in a heap
// buffer of exactly the input's size, so AddressSanitizer catches any read
// past its end. The driver has no size for the list and must trust its
// chain, so only inputs whose chain (walked here with bounds checks) stays
// inside the buffer up to where the driver stops are run; that is every HOB
// up to the end-of-list HOB, a HOB too short to step over, or the CON image
// HOB, lying whole inside the buffer. The result and the image are then
// held to the import rules of Model/.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "AreaFormat.h"
#include "AreaLoader.h"
#include "BootContext.h"
#include "FuzzSupport.h"
#include "Guid/ConImageHob.h"
#include "Guid/HobList.h"
#include "Model/Load.h"
#include "Uefi/PiHob.h"

namespace {

using fuzz::kArea;

// Some other configuration table entry, ahead of the HOB list's.
constexpr EFI_GUID kOtherTableGuid = {
    0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

struct Walk {
  bool Terminates = false;           // the driver's walk stops inside the buffer
  std::optional<std::size_t> ConHob; // offset of the CON image HOB, if the walk reaches it
  std::uint16_t ConHobLength = 0;
};

std::uint16_t U16At(const std::uint8_t *P) {
  return static_cast<std::uint16_t>(P[0] | (P[1] << 8));
}

Walk WalkHobs(const std::uint8_t *List, std::size_t Size) {
  Walk W;
  std::size_t Offset = 0;
  for (;;) {
    if (Size - Offset < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return W; // runs off the buffer
    }
    const std::uint16_t Type = U16At(List + Offset);
    const std::uint16_t Length = U16At(List + Offset + 2);
    if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST || Length < sizeof(EFI_HOB_GENERIC_HEADER)) {
      W.Terminates = true;
      return W;
    }
    if (Length > Size - Offset) {
      return W; // a HOB that claims more than the buffer holds
    }
    if (Type == EFI_HOB_TYPE_GUID_EXTENSION && Length >= sizeof(EFI_HOB_GUID_TYPE) &&
        std::memcmp(List + Offset + offsetof(EFI_HOB_GUID_TYPE, Name), &gConImageHobGuid,
                    sizeof(EFI_GUID)) == 0) {
      W.Terminates = true;
      W.ConHob = Offset;
      W.ConHobLength = Length;
      return W;
    }
    Offset += Length;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  const Walk W = WalkHobs(Data, Size);
  if (!W.Terminates) {
    return -1; // not a list the driver could be handed; keep it out of the corpus
  }
  std::unique_ptr<std::uint8_t[]> List(new std::uint8_t[Size]);
  std::memcpy(List.get(), Data, Size);

  EFI_CONFIGURATION_TABLE Tables[2] = {{kOtherTableGuid, nullptr}, {gEfiHobListGuid, List.get()}};
  EFI_SYSTEM_TABLE SystemTable{};
  SystemTable.NumberOfTableEntries = 2;
  SystemTable.ConfigurationTable = Tables;
  mSystemTable = &SystemTable;
  std::memset(mConImage, 0, kArea);

  const bool Found = ImportConImage();

  FUZZ_CHECK(Found == W.ConHob.has_value());
  eaia_model::AreaBytes Want{};
  if (W.ConHob) {
    // The walk stopped at a GUID HOB lying whole inside the buffer, so its
    // data (HobLength - 24 bytes) is there to hand to the model.
    const std::size_t DataSize = eaia_model::ConHobDataSize(W.ConHobLength);
    Want = eaia_model::ImportedConImage({Data + *W.ConHob + sizeof(EFI_HOB_GUID_TYPE), DataSize});
  }
  FUZZ_CHECK(std::memcmp(mConImage, Want.data(), kArea) == 0);
  // The list is the earlier phase's: read, never changed.
  FUZZ_CHECK(std::memcmp(List.get(), Data, Size) == 0);
  mSystemTable = nullptr;
  return 0;
}
