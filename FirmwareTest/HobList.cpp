// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "HobList.h"

#include "Guid/ConImageHob.h"
#include "Guid/HobList.h"
#include "Guids.h"
#include "JsonLine.h"
#include "Uefi/PiHob.h"

namespace FirmwareTest {
namespace {

// A GUID extension HOB of a name nobody uses, with a CON-like image in it:
// the driver must match the name, not only the HOB type.
constexpr EFI_GUID kDecoyHobGuid = {
    0x3c1d8f52, 0x6a0e, 0x4b7d, {0x9e, 0x21, 0x57, 0xa4, 0x0c, 0x38, 0xd6, 0x19}};

struct HobSummary {
  UINTN Count;          // HOBs before the end HOB
  UINTN BytesBeforeEnd; // their total length
  bool HasConImageHob;
  bool Terminated;
};

HobSummary Summarise(const UINT8 *List) {
  HobSummary Summary{};
  const UINT8 *Hob = List;
  // The bound stops the walk on a list that has no end marker; Terminated then stays false.
  for (UINTN Guard = 0; Guard < 100000; ++Guard) {
    const auto *Header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(Hob);
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      Summary.Terminated = true;
      break;
    }
    // A length shorter than the header is malformed, and zero would keep the walk on the same HOB
    // for good.
    if (Header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      break;
    }
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION &&
        SameGuid(reinterpret_cast<const EFI_HOB_GUID_TYPE *>(Hob)->Name, gConImageHobGuid)) {
      Summary.HasConImageHob = true;
    }
    ++Summary.Count;
    Hob += Header->HobLength;
  }
  // The end HOB is not counted, so a copy of this many bytes can be extended directly.
  Summary.BytesBeforeEnd = static_cast<UINTN>(Hob - List);
  return Summary;
}

// PI asks for HOB lengths that are multiples of 8: data of another size is
// padded with zeros, which then belong to the HOB's data.
UINT8 *PutGuidHob(UINT8 *At, const EFI_GUID &Name, const UINT8 *Data, UINTN Size) {
  // The GUID HOB header takes 24 bytes, so 13 data bytes give 37, rounded up to 40 with 3 zero
  // bytes behind the data.
  UINTN Length = sizeof(EFI_HOB_GUID_TYPE) + Size;
  Length = (Length + 7) & ~static_cast<UINTN>(7);
  auto *Hob = reinterpret_cast<EFI_HOB_GUID_TYPE *>(At);
  Hob->Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
  Hob->Header.HobLength = static_cast<UINT16>(Length);
  Hob->Header.Reserved = 0;
  Hob->Name = Name;
  for (UINTN Index = sizeof(EFI_HOB_GUID_TYPE); Index < Length; ++Index) {
    const UINTN DataIndex = Index - sizeof(EFI_HOB_GUID_TYPE);
    At[Index] = DataIndex < Size ? Data[DataIndex] : 0;
  }
  return At + Length;
}

} // namespace

// Returns the table of the first entry with this GUID, or nullptr when there is none.
VOID *FindConfigurationTable(const EFI_SYSTEM_TABLE *SystemTable, const EFI_GUID &Guid) {
  for (UINTN Index = 0; Index < SystemTable->NumberOfTableEntries; ++Index) {
    if (SameGuid(SystemTable->ConfigurationTable[Index].VendorGuid, Guid)) {
      return SystemTable->ConfigurationTable[Index].VendorTable;
    }
  }
  return nullptr;
}

void PrintHobList(const EFI_SYSTEM_TABLE *SystemTable) {
  const auto *List =
      static_cast<const UINT8 *>(FindConfigurationTable(SystemTable, gEfiHobListGuid));
  if (List == nullptr) {
    JsonLine("hob_list").Bool("present", false);
    return;
  }
  const HobSummary Summary = Summarise(List);
  JsonLine("hob_list")
      .Bool("present", true)
      .Num("hobs", Summary.Count)
      .Num("bytes", Summary.BytesBeforeEnd)
      .Bool("terminated", Summary.Terminated)
      .Bool("con_hob", Summary.HasConImageHob);
}

EFI_STATUS InstallHobListWithConImage(EFI_SYSTEM_TABLE *SystemTable, const Scenario &Plan) {
  const auto *Firmware =
      static_cast<const UINT8 *>(FindConfigurationTable(SystemTable, gEfiHobListGuid));
  // Without a firmware list the summary is all zero, so the copy loop below does not run and the
  // new list holds only the scenario's HOBs.
  const HobSummary Summary = Firmware == nullptr ? HobSummary{} : Summarise(Firmware);
  // Room for two GUID HOBs of up to kMaxHobData bytes each, with 8 spare bytes for rounding, plus
  // the end HOB. The scenario's data sizes must stay within that limit.
  const UINTN Size = Summary.BytesBeforeEnd + 2 * (sizeof(EFI_HOB_GUID_TYPE) + kMaxHobData + 8) +
                     sizeof(EFI_HOB_GENERIC_HEADER);
  VOID *Buffer = nullptr;
  EFI_STATUS Status = SystemTable->BootServices->AllocatePool(EfiBootServicesData, Size, &Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT8 *At = static_cast<UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Summary.BytesBeforeEnd; ++Index) {
    At[Index] = Firmware[Index];
  }
  At += Summary.BytesBeforeEnd;
  if (Plan.HasDecoy) {
    At = PutGuidHob(At, kDecoyHobGuid, Plan.DecoyData, Plan.DecoyDataSize);
  }
  At = PutGuidHob(At, gConImageHobGuid, Plan.HobData, Plan.HobDataSize);
  auto *End = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(At);
  End->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  End->HobLength = sizeof(EFI_HOB_GENERIC_HEADER);
  End->Reserved = 0;

  // Installing under a GUID that is already present replaces its pointer. The table refers to
  // Buffer itself, so the buffer must stay allocated once this succeeds.
  Status = SystemTable->BootServices->InstallConfigurationTable(&gEfiHobListGuid, Buffer);
  JsonLine("hob_install").Num("firmware_hobs", Summary.Count).Num("status", Status);
  return Status;
}

} // namespace FirmwareTest
