// SPDX-License-Identifier: BSD-2-Clause-Patent
// Broken copies of a real platform port, for the Shell tests of
// AssetAreaPortCheck.efi: the port's own sources linked with this file,
// whose entry starts the port and then puts one fault between the port's
// asset device and its callers. The shipped port never contains it. Which
// fault is compiled in:
//   PORT_FAULT_DROPS_EVERY_THIRD_WRITE  every third write within the
//       contract answers EFI_SUCCESS and does nothing;
//   PORT_FAULT_KEEPS_WRITES_IN_MEMORY   writes within the contract go to a
//       copy in memory, which reads answer, and never to the store: they
//       are gone at the next boot;
//   PORT_FAULT_REFUSALS_ANSWER_SUCCESS  a transaction the store or the bus
//       refused answers EFI_SUCCESS where the port says EFI_DEVICE_ERROR, a
//       read with 0xFF (what an idle SMBus reads). With
//       PORT_FAULT_STORE_REFUSES_THE_EAIA_VARIABLE (the variable port) the
//       variable service refuses every write of the EAIA variable; on the
//       SMBus machine the port's fault switch points an area at an address
//       where no part answers.
// PORT_ENTRY names the port's entry point.
#include "AssetAreaServiceContract.h"
#include "ConsoleLine.h"
#include "Protocol/AssetDevice.h"
#include "Uefi/UefiTables.h"

extern "C" EFI_STATUS EFIAPI PORT_ENTRY(EFI_HANDLE, EFI_SYSTEM_TABLE *);

namespace {

constinit ASSET_DEVICE_PROTOCOL mPort = {};

#if defined(PORT_FAULT_DROPS_EVERY_THIRD_WRITE)
constexpr const char *kFault = "every third write answers EFI_SUCCESS and does nothing";
constinit UINTN mWrites = 0;

EFI_STATUS EFIAPI FaultyWrite(ASSET_DEVICE_PROTOCOL *This, UINT32 Area, UINTN Offset, UINT8 Value) {
  if (!EFI_ERROR(ASSET_DEVICE_WRITE_STATUS(Area, Offset)) && ++mWrites % 3 == 0) {
    return EFI_SUCCESS;
  }
  return mPort.WriteByte(This, Area, Offset, Value);
}
#define PORT_FAULT_READ mPort.ReadByte

#elif defined(PORT_FAULT_KEEPS_WRITES_IN_MEMORY)
constexpr const char *kFault = "writes are kept in memory only, never stored";
constinit UINT8 mCopy[ASSET_DEVICE_EAIA_SIZE] = {};
constinit bool mWritten[ASSET_DEVICE_EAIA_SIZE] = {};

EFI_STATUS EFIAPI FaultyWrite(ASSET_DEVICE_PROTOCOL *, UINT32 Area, UINTN Offset, UINT8 Value) {
  const EFI_STATUS Status = ASSET_DEVICE_WRITE_STATUS(Area, Offset);
  if (!EFI_ERROR(Status)) {
    const UINTN Index = ASSET_DEVICE_AREA_INDEX(Area) * AREA_IMAGE_SIZE + Offset;
    mCopy[Index] = Value;
    mWritten[Index] = true;
  }
  return Status;
}

EFI_STATUS EFIAPI FaultyRead(ASSET_DEVICE_PROTOCOL *This, UINT32 Area, UINTN Offset, UINT8 *Value) {
  const EFI_STATUS Status = mPort.ReadByte(This, Area, Offset, Value);
  if (!EFI_ERROR(Status)) {
    const UINTN Index = ASSET_DEVICE_AREA_INDEX(Area) * AREA_IMAGE_SIZE + Offset;
    if (mWritten[Index]) {
      *Value = mCopy[Index];
    }
  }
  return Status;
}
#define PORT_FAULT_READ FaultyRead

#elif defined(PORT_FAULT_REFUSALS_ANSWER_SUCCESS)
constexpr const char *kFault = "a transaction the store or the bus refused answers EFI_SUCCESS";

#if defined(PORT_FAULT_STORE_REFUSES_THE_EAIA_VARIABLE)
constinit EFI_SET_VARIABLE mSetVariable = nullptr;

bool SameName(const CHAR16 *A, const CHAR16 *B) {
  for (; *A != 0 && *A == *B; ++A, ++B) {
  }
  return *A == *B;
}

EFI_STATUS EFIAPI RefusingSetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes,
                                      UINTN Size, const VOID *Data) {
  if (SameName(Name, u"AssetAreaEaia")) {
    return EFI_WRITE_PROTECTED;
  }
  return mSetVariable(Name, Guid, Attributes, Size, Data);
}
#endif

EFI_STATUS EFIAPI FaultyWrite(ASSET_DEVICE_PROTOCOL *This, UINT32 Area, UINTN Offset, UINT8 Value) {
  const EFI_STATUS Status = mPort.WriteByte(This, Area, Offset, Value);
  return Status == EFI_DEVICE_ERROR ? EFI_SUCCESS : Status;
}

EFI_STATUS EFIAPI FaultyRead(ASSET_DEVICE_PROTOCOL *This, UINT32 Area, UINTN Offset, UINT8 *Value) {
  const EFI_STATUS Status = mPort.ReadByte(This, Area, Offset, Value);
  if (Status != EFI_DEVICE_ERROR) {
    return Status;
  }
  *Value = 0xFF;
  return EFI_SUCCESS;
}
#define PORT_FAULT_READ FaultyRead

#else
#error "a broken port needs its PORT_FAULT_..."
#endif

} // namespace

extern "C" EFI_STATUS EFIAPI BrokenPortEntry(EFI_HANDLE ImageHandle,
                                             EFI_SYSTEM_TABLE *SystemTable) {
  const EFI_STATUS Status = PORT_ENTRY(ImageHandle, SystemTable);
  VOID *Interface = nullptr;
  if (EFI_ERROR(Status) || EFI_ERROR(SystemTable->BootServices->LocateProtocol(
                               &gAssetDeviceProtocolGuid, nullptr, &Interface))) {
    return Status;
  }
  auto *Device = static_cast<ASSET_DEVICE_PROTOCOL *>(Interface);
  mPort = *Device;
  Device->WriteByte = FaultyWrite;
  Device->ReadByte = PORT_FAULT_READ;
#if defined(PORT_FAULT_STORE_REFUSES_THE_EAIA_VARIABLE)
  mSetVariable = SystemTable->RuntimeServices->SetVariable;
  SystemTable->RuntimeServices->SetVariable = RefusingSetVariable;
#endif
  FirmwareSupport::ConsoleLine(SystemTable->ConOut, "BrokenPort: ")
      .Text("a port built broken for the port check's tests: ")
      .Text(kFault);
  return Status;
}
