// The asset device of the QEMU machine. QEMU hands the EAIA in as a fw_cfg
// file; the machine keeps it in a non-volatile variable, so what the driver
// writes (the empty-CON initialisation, the wipe) survives a power cycle the
// way it would on the RFID store. A copy of the image the variable was made
// from is kept beside it: when QEMU hands in different bytes, the machine
// gets the new image (a new board in the same chassis).
#include "AssetAreaLayout.h"
#include "CurrentTpl.h"
#include "FwCfg.h"
#include "Protocol/AssetDevice.h"
#include "QemuPlatform.h"

namespace QemuPlatform {
namespace {

constexpr UINTN kAreaCount = 3;
constexpr UINTN kEaiaBytes = kAreaCount * AREA_IMAGE_SIZE;
constexpr CHAR16 kDeviceVariable[] = u"AssetAreaEaia";
constexpr CHAR16 kSourceVariable[] = u"AssetAreaEaiaSource";
constexpr const char *kAreaNames[kAreaCount] = {"SER", "USR", "CON"};

constinit UINT8 mEaia[kEaiaBytes] = {};
constinit UINT8 mFromQemu[kEaiaBytes] = {};
constinit QEMU_PLATFORM_DEVICE_STATE mState = QemuDeviceAbsent;
constinit UINT64 mWrites = 0;
// Writes made above TPL_CALLBACK, where SetVariable may not be called, wait
// here for an event at TPL_CALLBACK (UEFI specification, section 8.1 lists
// the level each runtime service may be called at).
constinit EFI_EVENT mStoreEvent = nullptr;
constinit bool mStorePending = false;

bool AreaIndexOf(UINT32 Area, UINTN *Index) {
  if (Area < AREA_SER || Area > AREA_CON) {
    return false;
  }
  *Index = Area - AREA_SER;
  return true;
}

bool SameBytes(const UINT8 *A, const UINT8 *B, UINTN Count) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (A[Index] != B[Index]) {
      return false;
    }
  }
  return true;
}

EFI_STATUS StoreEaia() {
  mStorePending = false;
  return WritePortVariable(kDeviceVariable, mEaia, kEaiaBytes);
}

VOID EFIAPI StorePendingWrites(EFI_EVENT, VOID *) {
  if (!mStorePending) {
    return;
  }
  const EFI_STATUS Status = StoreEaia();
  if (EFI_ERROR(Status)) {
    Say()
        .Text("EAIA writes made at TPL_NOTIFY could not be stored (")
        .Status(Status)
        .Text("): they are lost at power-off");
  }
}

EFI_STATUS EFIAPI ReadByte(ASSET_DEVICE_PROTOCOL *, UINT32 Area, UINTN Offset, UINT8 *Value) {
  UINTN Index = 0;
  if (!AreaIndexOf(Area, &Index) || Offset >= AREA_IMAGE_SIZE || Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Value = mEaia[Index * AREA_IMAGE_SIZE + Offset];
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI WriteByte(ASSET_DEVICE_PROTOCOL *, UINT32 Area, UINTN Offset, UINT8 Value) {
  UINTN Index = 0;
  if (!AreaIndexOf(Area, &Index) || Offset >= AREA_IMAGE_SIZE) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 &Byte = mEaia[Index * AREA_IMAGE_SIZE + Offset];
  const UINT8 Before = Byte;
  Byte = Value;
  if (FirmwareSupport::CurrentTpl(mBootServices) > TPL_CALLBACK) {
    mStorePending = true;
    mBootServices->SignalEvent(mStoreEvent);
  } else {
    const EFI_STATUS Status = StoreEaia();
    if (EFI_ERROR(Status)) {
      Byte = Before;
      Say()
          .Text("EAIA write ")
          .Text(kAreaNames[Index])
          .Text("[")
          .Dec(Offset)
          .Text("] = 0x")
          .Hex(Value, 2)
          .Text(" not stored (")
          .Status(Status)
          .Text(")");
      return EFI_DEVICE_ERROR;
    }
  }
  ++mWrites;
  Say()
      .Text("EAIA write ")
      .Text(kAreaNames[Index])
      .Text("[")
      .Dec(Offset)
      .Text("] = 0x")
      .Hex(Value, 2);
  return EFI_SUCCESS;
}

constinit ASSET_DEVICE_PROTOCOL mDevice = {ReadByte, WriteByte};

// Makes the machine's variable from the image QEMU handed in. The device
// variable goes first: cut off in between, the source copy is stale and the
// next boot makes both again.
bool MakeMachineEaia() {
  for (UINTN Index = 0; Index < kEaiaBytes; ++Index) {
    mEaia[Index] = mFromQemu[Index];
  }
  EFI_STATUS Status = StoreEaia();
  if (!EFI_ERROR(Status)) {
    Status = WritePortVariable(kSourceVariable, mFromQemu, kEaiaBytes);
  }
  if (EFI_ERROR(Status)) {
    Say()
        .Text("the EAIA cannot be stored in variable ")
        .Text16(kDeviceVariable, 32)
        .Text(" (")
        .Status(Status)
        .Text("): no asset device");
    return false;
  }
  return true;
}

} // namespace

void StartAssetDevice() {
  FirmwareSupport::FwCfgFile File = {};
  EFI_STATUS Status = FirmwareSupport::FindFwCfgFile(kEaiaFwCfgName, &File);
  if (EFI_ERROR(Status)) {
    Say()
        .Text("no EAIA image from QEMU (fw_cfg file ")
        .Text(kEaiaFwCfgName)
        .Text("): no asset device");
    return;
  }
  if (File.Size != kEaiaBytes) {
    Say()
        .Text("the EAIA image from QEMU (")
        .Text(kEaiaFwCfgName)
        .Text(") is ")
        .Dec(File.Size)
        .Text(" bytes, not 768 (SER, USR and CON of 256 bytes each): no asset device");
    return;
  }
  FirmwareSupport::ReadFwCfgBytes(File, mFromQemu, kEaiaBytes);

  // mEaia serves as scratch for the source copy before it holds the device.
  const bool Known = ReadPortVariable(kSourceVariable, mEaia, kEaiaBytes);
  const bool Same = Known && SameBytes(mEaia, mFromQemu, kEaiaBytes);
  QEMU_PLATFORM_DEVICE_STATE State = QemuDeviceKept;
  if (!Same || !ReadPortVariable(kDeviceVariable, mEaia, kEaiaBytes)) {
    State = Known && !Same ? QemuDeviceReplaced : QemuDeviceNew;
    if (!MakeMachineEaia()) {
      mState = QemuDeviceStoreFailed;
      return;
    }
  }

  Status = mBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, StorePendingWrites, nullptr,
                                      &mStoreEvent);
  EFI_HANDLE Handle = nullptr;
  if (!EFI_ERROR(Status)) {
    Status = mBootServices->InstallProtocolInterface(&Handle, &gAssetDeviceProtocolGuid,
                                                     EFI_NATIVE_INTERFACE, &mDevice);
  }
  if (EFI_ERROR(Status)) {
    Say().Text("the asset device cannot be published (").Status(Status).Text(")");
    return;
  }
  mState = State;
  switch (State) {
  case QemuDeviceNew:
    Say().Text("EAIA device made from QEMU's image (first boot of this machine)");
    break;
  case QemuDeviceReplaced:
    Say().Text("QEMU's image differs from the one this machine was made from: EAIA device made "
               "anew from it");
    break;
  default:
    Say().Text("EAIA device kept from earlier boots of this machine");
    break;
  }
}

QEMU_PLATFORM_DEVICE_STATE AssetDeviceState() {
  return mState;
}

UINT64 AssetDeviceWrites() {
  return mWrites;
}

} // namespace QemuPlatform
