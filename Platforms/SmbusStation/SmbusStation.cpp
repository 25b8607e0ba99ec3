// SPDX-License-Identifier: BSD-2-Clause-Patent
// The manufacturing station's stand-in for the SMBus machine: a DXE driver
// of the test image, not part of the port. QEMU's SMBus EEPROMs hold zeros
// at power-on and again after every reset (there is no persistence on this
// bus), so the machine is a board whose EEPROMs a station programs at each
// power-on: this driver writes the image QEMU hands in as fw_cfg
// opt/asset-area/eaia.bin (768 bytes: SER, USR, CON) into the parts at
// 0x54, 0x55 and 0x56 over the same host controller the port drives, reads
// every byte back and says so on the console. In a firmware image its
// dependency expression is BEFORE the port's file, so the dispatcher starts
// it right before the port (and so before the driver); from the Shell, the
// station is loaded first.
// Without an image the parts are left blank, and said so.
#include "ConsoleLine.h"
#include "FwCfg.h"
#include "SmbusEepromMap.h"
#include "SmbusHardware.h"
#include "Uefi/UefiTables.h"

namespace {

constexpr char kEaiaFwCfgName[] = "opt/asset-area/eaia.bin";
constexpr UINTN kEaiaBytes = ASSET_DEVICE_EAIA_SIZE;

constinit EFI_SYSTEM_TABLE *mSystemTable = nullptr;
constinit EFI_BOOT_SERVICES *mBootServices = nullptr;
constinit UINT8 mImage[kEaiaBytes] = {};

FirmwareSupport::ConsoleLine Say() {
  return FirmwareSupport::ConsoleLine(mSystemTable->ConOut, "AssetAreaSmbusStation: ");
}

// Writes the image into the parts; true when every byte reads back.
bool Program() {
  SmbusPort::HostController Bus(SmbusPort::MachineHardware(mBootServices));
  UINTN Polls = 0;
  UINTN MostPolls = 0;
  for (UINTN Area = 0; Area < ASSET_DEVICE_AREA_COUNT; ++Area) {
    const SmbusPort::AreaOnBus &Part = SmbusPort::kAreaMap[Area];
    for (UINTN Offset = 0; Offset < AREA_IMAGE_SIZE; ++Offset) {
      const SmbusPort::BusResult Result =
          Bus.WriteByteDataAndWait(Part.Address, SmbusPort::AreaByteAddress(Offset),
                                   mImage[Area * AREA_IMAGE_SIZE + Offset], &Polls);
      if (Result != SmbusPort::BusResult::Done) {
        Say()
            .Text("programming FAILED at ")
            .Text(Part.Name)
            .Text("[")
            .Dec(Offset)
            .Text("] (SMBus 0x")
            .Hex(Part.Address, 2)
            .Text("): ")
            .Text(SmbusPort::BusResultText(Result))
            .Text("; the parts hold what was written before");
        return false;
      }
      MostPolls = Polls > MostPolls ? Polls : MostPolls;
    }
  }
  Say()
      .Text("programmed the blank EEPROMs SER 0x54, USR 0x55, CON 0x56 from fw_cfg ")
      .Text(kEaiaFwCfgName)
      .Text(" over the SMBus (I/O 0x")
      .Hex(Bus.IoBase(), 4)
      .Text("): 768 bytes written and read back, at most ")
      .Dec(MostPolls)
      .Text(MostPolls == 1 ? " poll" : " polls")
      .Text(" a write cycle");
  return true;
}

} // namespace

extern "C" EFI_STATUS EFIAPI SmbusStationEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  mSystemTable = SystemTable;
  mBootServices = SystemTable->BootServices;

  FirmwareSupport::FwCfgFile File = {};
  if (EFI_ERROR(FirmwareSupport::FindFwCfgFile(kEaiaFwCfgName, &File))) {
    Say()
        .Text("no image (fw_cfg ")
        .Text(kEaiaFwCfgName)
        .Text("): the EEPROMs are left as they are (blank at power-on)");
  } else if (File.Size != kEaiaBytes) {
    Say()
        .Text("the image (fw_cfg ")
        .Text(kEaiaFwCfgName)
        .Text(") is ")
        .Dec(File.Size)
        .Text(" bytes, not 768: the EEPROMs are left as they are");
  } else {
    FirmwareSupport::ReadFwCfgBytes(File, mImage, kEaiaBytes);
    (VOID) Program();
  }
  return EFI_SUCCESS;
}
