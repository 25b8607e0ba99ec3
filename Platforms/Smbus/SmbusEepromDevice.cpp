// SPDX-License-Identifier: BSD-2-Clause-Patent
// The asset device of the SMBus board: each ReadByte is one SMBus
// read-byte-data of the area's EEPROM, each WriteByte one write-byte-data
// followed by the write-cycle wait (ACK polling) and the byte read back, all
// before the call returns. The bus is driven through the host controller's
// I/O registers and Stall, which UEFI allows up to TPL_HIGH_LEVEL, so a
// write at TPL_NOTIFY (the driver's wipe) is on the part when WriteByte
// returns, as one at TPL_APPLICATION: there is no queue. Every bus failure
// is EFI_DEVICE_ERROR, with one console line that names it.
//
// A transaction runs at TPL_NOTIFY (raised when the caller runs lower): a
// wipe notification must not start a transaction in the middle of one the
// code it interrupted had begun on the same controller.
#include "AssetAreaServiceContract.h"
#include "CurrentTpl.h"
#include "FwCfg.h"
#include "Protocol/AssetDevice.h"
#include "SmbusEepromMap.h"
#include "SmbusHardware.h"
#include "SmbusPlatform.h"

namespace SmbusPlatform {
namespace {

using SmbusPort::BusResult;
using SmbusPort::kAreaMap;

constinit SmbusPort::HostController mBus{SmbusPort::HardwareAccess{}};
// kAreaMap's addresses, one of them changed by the fault switch.
constinit UINT8 mAddress[ASSET_DEVICE_AREA_COUNT] = {kAreaMap[0].Address, kAreaMap[1].Address,
                                                     kAreaMap[2].Address};
constinit UINT16 mIoBaseSaid = 0;
constinit UINT64 mWrites = 0;

// TPL_NOTIFY for one transaction, unless the caller already runs there or higher.
class BusLevel {
public:
  BusLevel() {
    if (FirmwareSupport::CurrentTpl(mBootServices) < TPL_NOTIFY) {
      Old_ = mBootServices->RaiseTPL(TPL_NOTIFY);
      Raised_ = true;
    }
  }
  ~BusLevel() {
    if (Raised_) {
      mBootServices->RestoreTPL(Old_);
    }
  }
  BusLevel(const BusLevel &) = delete;
  BusLevel &operator=(const BusLevel &) = delete;

private:
  EFI_TPL Old_ = TPL_APPLICATION;
  bool Raised_ = false;
};

FirmwareSupport::ConsoleLine &Range(FirmwareSupport::ConsoleLine &Line, UINT16 IoBase) {
  Line.Text("I/O 0x").Hex(IoBase, 4);
  return IoBase == SmbusPort::kOwnIoBase ? Line.Text(" (the port's own range: no BAR assigned)")
                                         : Line.Text(" (its BAR)");
}

// PCI enumeration may move the controller between two calls: say where it
// answers now, once per move.
void SayWhenMoved() {
  const UINT16 IoBase = mBus.IoBase();
  if (IoBase == 0 || IoBase == mIoBaseSaid) {
    return;
  }
  FirmwareSupport::ConsoleLine Line = Say();
  Line.Text("SMBus host controller moved from I/O 0x").Hex(mIoBaseSaid, 4).Text(" to ");
  Range(Line, IoBase);
  mIoBaseSaid = IoBase;
}

FirmwareSupport::ConsoleLine &Where(FirmwareSupport::ConsoleLine &Line, const char *What,
                                    UINTN Index, UINTN Offset) {
  return Line.Text(What).Text(kAreaMap[Index].Name).Text("[").Dec(Offset).Text("]");
}

EFI_STATUS EFIAPI ReadByte(ASSET_DEVICE_PROTOCOL *, UINT32 Area, UINTN Offset, UINT8 *Value) {
  const EFI_STATUS Status = ASSET_DEVICE_READ_STATUS(Area, Offset, Value);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINTN Index = ASSET_DEVICE_AREA_INDEX(Area);
  BusResult Result = BusResult::Done;
  {
    const BusLevel Level;
    Result = mBus.ReadByteData(mAddress[Index], SmbusPort::AreaByteAddress(Offset), Value);
  }
  SayWhenMoved();
  if (Result == BusResult::Done) {
    return EFI_SUCCESS;
  }
  FirmwareSupport::ConsoleLine Line = Say();
  Where(Line, "EAIA read ", Index, Offset)
      .Text(" at SMBus 0x")
      .Hex(mAddress[Index], 2)
      .Text(": ")
      .Text(SmbusPort::BusResultText(Result))
      .Text(" (EFI_DEVICE_ERROR)");
  return EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI WriteByte(ASSET_DEVICE_PROTOCOL *, UINT32 Area, UINTN Offset, UINT8 Value) {
  const EFI_STATUS Status = ASSET_DEVICE_WRITE_STATUS(Area, Offset);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINTN Index = ASSET_DEVICE_AREA_INDEX(Area);
  const EFI_TPL Tpl = FirmwareSupport::CurrentTpl(mBootServices);
  BusResult Result = BusResult::Done;
  UINTN Polls = 0;
  {
    const BusLevel Level;
    Result = mBus.WriteByteDataAndWait(mAddress[Index], SmbusPort::AreaByteAddress(Offset), Value,
                                       &Polls);
  }
  SayWhenMoved();
  FirmwareSupport::ConsoleLine Line = Say();
  Where(Line, "EAIA write ", Index, Offset)
      .Text(" = 0x")
      .Hex(Value, 2)
      .Text(" at SMBus 0x")
      .Hex(mAddress[Index], 2)
      .Text(", TPL ")
      .Dec(Tpl)
      .Text(": ");
  if (Result != BusResult::Done) {
    Line.Text(SmbusPort::BusResultText(Result)).Text(" (EFI_DEVICE_ERROR)");
    return EFI_DEVICE_ERROR;
  }
  ++mWrites;
  Line.Text("on the part (read back after ").Dec(Polls).Text(Polls == 1 ? " poll)" : " polls)");
  return EFI_SUCCESS;
}

constinit ASSET_DEVICE_PROTOCOL mDevice = {ReadByte, WriteByte};

// "SER", "USR" or "CON", a new line allowed after it: the area's index.
bool ParseMissingArea(const UINT8 *Bytes, UINTN Size, UINTN *Index) {
  if (Size == 4 && Bytes[3] == '\n') {
    Size = 3;
  }
  for (UINTN Area = 0; Area < ASSET_DEVICE_AREA_COUNT && Size == 3; ++Area) {
    const char *Name = kAreaMap[Area].Name;
    if (Bytes[0] == static_cast<UINT8>(Name[0]) && Bytes[1] == static_cast<UINT8>(Name[1]) &&
        Bytes[2] == static_cast<UINT8>(Name[2])) {
      *Index = Area;
      return true;
    }
  }
  return false;
}

void ApplyFaultSwitch() {
  UINT8 *Bytes = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(
          FirmwareSupport::ReadFwCfgFile(mBootServices, kMissingAreaFwCfgName, &Bytes, &Size))) {
    return;
  }
  UINTN Index = 0;
  const bool Parsed = ParseMissingArea(Bytes, Size, &Index);
  mBootServices->FreePool(Bytes);
  FirmwareSupport::ConsoleLine Line = Say();
  Line.Text("fault switch (fw_cfg ").Text(kMissingAreaFwCfgName).Text("): ");
  if (!Parsed) {
    Line.Text("neither SER, USR nor CON: refused, the map is unchanged");
    return;
  }
  mAddress[Index] = SmbusPort::kAddressWithNoDevice;
  Line.Text(kAreaMap[Index].Name)
      .Text(" points at SMBus 0x")
      .Hex(SmbusPort::kAddressWithNoDevice, 2)
      .Text(", where no device answers");
}

} // namespace

bool OpenBus() {
  mBus = SmbusPort::HostController(SmbusPort::MachineHardware(mBootServices));
  UINT16 IoBase = 0;
  bool OwnRange = false;
  BusResult Result = BusResult::Done;
  {
    const BusLevel Level;
    Result = mBus.Prepare(&IoBase, &OwnRange);
  }
  if (Result != BusResult::Done) {
    Say().Text(SmbusPort::BusResultText(Result)).Text(": no asset device");
    return false;
  }
  mIoBaseSaid = IoBase;
  {
    FirmwareSupport::ConsoleLine Line = Say();
    Line.Text("SMBus host controller 8086:2930 at PCI 00:1f.3, ");
    Range(Line, IoBase);
  }
  ApplyFaultSwitch();
  FirmwareSupport::ConsoleLine Line = Say();
  Line.Text("EEPROMs:");
  for (UINTN Index = 0; Index < ASSET_DEVICE_AREA_COUNT; ++Index) {
    Line.Text(" ").Text(kAreaMap[Index].Name).Text(" 0x").Hex(mAddress[Index], 2);
  }
  return true;
}

void StartAssetDevice() {
  EFI_HANDLE Handle = nullptr;
  const EFI_STATUS Status = mBootServices->InstallProtocolInterface(
      &Handle, &gAssetDeviceProtocolGuid, EFI_NATIVE_INTERFACE, &mDevice);
  if (EFI_ERROR(Status)) {
    Say().Text("the asset device cannot be published (").Status(Status).Text(")");
  }
}

} // namespace SmbusPlatform

UINT64 PlatformPort::AssetDeviceWrites() {
  return SmbusPlatform::mWrites;
}
