// SPDX-License-Identifier: BSD-2-Clause-Patent
// A UEFI application that plays the platform around the asset area driver
// inside real firmware (OVMF under QEMU): it publishes the three services
// the driver consumes, loads and starts the driver image the way the DXE
// dispatcher does, then acts as another firmware component: it reads
// records through ASSET_AREA_PROTOCOL, finds the driver's SMBIOS structure
// through the firmware's SMBIOS protocol and signals the wipe and
// ReadyToBoot event groups. Everything it sees goes out as JSON lines on the
// debug console port; at the end it powers the machine off.
#include "BootServiceTrace.h"
#include "ConsoleLine.h"
#include "FwCfg.h"
#include "Guid/EventGroups.h"
#include "Guids.h"
#include "HobList.h"
#include "JsonLine.h"
#include "PageAttributes.h"
#include "PlatformServices.h"
#include "Protocol/AssetArea.h"
#include "Protocol/Smbios.h"
#include "Scenario.h"
#include "SmbiosView.h"
#include "Uefi/PiDxeServices.h"
#include "Uefi/PiFirmwareVolume.h"
#include "Uefi/UefiLoadedImage.h"

using namespace FirmwareTest;
using FirmwareSupport::ReadFwCfgFile;

namespace {

constexpr EFI_GUID kLoadedImageProtocolGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
constexpr char kScenarioFile[] = "opt/assetarea/scenario";
constexpr char kDriverFile[] = "opt/assetarea/driver";
constexpr char kVolumeFile[] = "opt/assetarea/volume";
// Present only in the boot the runner saves (Tests/Firmware/OvmfRunner.cpp):
// that boot waits here for its scenario, which only the boots restored from
// the saved machine have.
constexpr char kWaitFile[] = "opt/assetarea/wait-for-scenario";
constexpr EFI_GUID kDxeServicesTableGuid = DXE_SERVICES_TABLE_GUID;

// Values a lookup must leave alone when it fails.
constexpr UINTN kUntouchedSize = 0x5A5A5A5AU;
constexpr UINT32 kUntouchedValue = 0xA5A5A5A5U;

constinit EFI_SYSTEM_TABLE *mSystemTable = nullptr;
constinit EFI_BOOT_SERVICES *mBootServices = nullptr;
constinit Scenario mPlan = {};
constinit UINT8 mUntouchedData = 0;

// What the SER lookups of the first round handed out, to be read again
// after each signal: a holder sees the wipe happen under its pointer.
struct HeldRecord {
  UINT8 Tag;
  const UINT8 *Data;
  UINTN Size;
};
constinit HeldRecord mHeld[32] = {};
constinit UINTN mHeldCount = 0;

constinit UINTN mWipeNotified = 0;
constinit UINTN mReadyToBootNotified = 0;

void Console(const char *Text) {
  FirmwareSupport::ConsoleLine(mSystemTable->ConOut).Text("asset area firmware test: ").Text(Text);
}

[[noreturn]] void PowerOff() {
  EndDriverTrace();
  SetPhase("end", 0);
  {
    const JsonLine Done("done"); // the line is written when it goes out of scope
  }
  Console("done, powering off");
  mSystemTable->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  for (;;) {
    __asm__ volatile("hlt");
  }
}

const char *AreaName(AreaIndex Area) {
  switch (Area) {
  case AreaIndex::Ser:
    return "ser";
  case AreaIndex::Usr:
    return "usr";
  case AreaIndex::Con:
    return "con";
  }
  return "?";
}

// Data bytes behind a lookup: SER hands out the slot size (tag included),
// USR and CON the number of data bytes. Printing stops at 256 bytes whatever
// a faulty size says.
UINTN DataBytes(AreaIndex Area, UINTN Size) {
  const UINTN Count = Area == AreaIndex::Ser ? (Size == 0 ? 0 : Size - 1) : Size;
  return Count > 256 ? 256 : Count;
}

void RunLookups(ASSET_AREA_PROTOCOL *Protocol, bool Hold) {
  for (UINTN Index = 0; Index < mPlan.LookupCount; ++Index) {
    const LookupRequest &Request = mPlan.Lookups[Index];
    const UINT8 *Data = &mUntouchedData;
    UINTN Size = kUntouchedSize;
    EFI_STATUS Status = EFI_UNSUPPORTED;
    switch (Request.Area) {
    case AreaIndex::Ser:
      Status = Protocol->GetSerRecord(Protocol, Request.Tag, &Data, &Size);
      break;
    case AreaIndex::Usr:
      Status = Protocol->GetUsrRecord(Protocol, Request.Tag, &Data, &Size);
      break;
    case AreaIndex::Con:
      Status = Protocol->GetConRecord(Protocol, Request.Tag, &Data, &Size);
      break;
    }
    JsonLine Line("lookup");
    Line.Str("area", AreaName(Request.Area)).Num("tag", Request.Tag).Num("status", Status);
    if (EFI_ERROR(Status)) {
      Line.Bool("untouched", Data == &mUntouchedData && Size == kUntouchedSize);
      continue;
    }
    Line.Num("size", Size).Num("ptr", reinterpret_cast<UINTN>(Data));
    Line.Hex("data", Data, DataBytes(Request.Area, Size));
    if (Hold && Request.Area == AreaIndex::Ser && mHeldCount < 32) {
      mHeld[mHeldCount++] = {Request.Tag, Data, Size};
    }
  }
  UINT32 Value = kUntouchedValue;
  const EFI_STATUS Status = Protocol->GetConValue(Protocol, &Value);
  JsonLine("con_value").Num("status", Status).Num("value", Value);
}

void PrintHeldRecords() {
  for (UINTN Index = 0; Index < mHeldCount; ++Index) {
    JsonLine("held")
        .Num("tag", mHeld[Index].Tag)
        .Num("ptr", reinterpret_cast<UINTN>(mHeld[Index].Data))
        .Hex("data", mHeld[Index].Data, DataBytes(AreaIndex::Ser, mHeld[Index].Size));
  }
}

VOID EFIAPI CountWipeSignal(EFI_EVENT, VOID *) {
  ++mWipeNotified;
}
VOID EFIAPI CountReadyToBoot(EFI_EVENT, VOID *) {
  ++mReadyToBootNotified;
}

// Another component's event in a group, signalled as the UEFI specification
// describes for event groups (CreateEventEx, then SignalEvent).
EFI_EVENT CreateGroupEvent(const EFI_GUID &Group, EFI_EVENT_NOTIFY Notify, const char *Name) {
  EFI_EVENT Event = nullptr;
  const EFI_STATUS Status = mBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify,
                                                         nullptr, &Group, &Event);
  JsonLine("group_event").Str("group", Name).Num("status", Status);
  return EFI_ERROR(Status) ? nullptr : Event;
}

[[noreturn]] void Fatal(const char *What, EFI_STATUS Status) {
  JsonLine("fatal").Str("what", What).Num("status", Status);
  PowerOff();
}

EFI_STATUS LocateAssetArea(ASSET_AREA_PROTOCOL **Protocol) {
  return mBootServices->LocateProtocol(&gAssetAreaProtocolGuid, nullptr,
                                       reinterpret_cast<VOID **>(Protocol));
}

void PublishServices(bool Device, bool ErrorLog) {
  if (Device && !mPlan.OmitDevice) {
    PublishAssetDevice();
  }
  if (ErrorLog && !mPlan.OmitErrorLog) {
    PublishErrorLog();
  }
}

void PrintLoadedImage(const EFI_LOADED_IMAGE_PROTOCOL *Loaded) {
  JsonLine("loaded_image")
      .Num("base", reinterpret_cast<UINTN>(Loaded->ImageBase))
      .Num("size", Loaded->ImageSize)
      .Num("code_type", Loaded->ImageCodeType)
      .Num("data_type", Loaded->ImageDataType);
  PrintImagePageAttributes(Loaded->ImageBase);
}

// As the DXE dispatcher does with a driver it found: load the image, then
// call its entry point.
void StartFromBuffer(EFI_HANDLE ImageHandle, UINT8 *Driver, UINTN DriverSize) {
  PublishServices(true, true);
  if (mPlan.HasHob) {
    const EFI_STATUS Status = InstallHobListWithConImage(mSystemTable, mPlan);
    if (EFI_ERROR(Status)) {
      Fatal("install HOB list", Status);
    }
    PrintHobList(mSystemTable);
  }
  SetPhase("startup", 0);
  Console("loading the driver");
  EFI_HANDLE DriverHandle = nullptr;
  EFI_STATUS Status =
      mBootServices->LoadImage(false, ImageHandle, nullptr, Driver, DriverSize, &DriverHandle);
  JsonLine("load_image").Num("status", Status);
  if (EFI_ERROR(Status)) {
    PowerOff();
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  Status = mBootServices->HandleProtocol(DriverHandle, &kLoadedImageProtocolGuid,
                                         reinterpret_cast<VOID **>(&Loaded));
  if (EFI_ERROR(Status)) {
    Fatal("loaded image protocol", Status);
  }
  PrintLoadedImage(Loaded);
  BeginSettingsTakeover(mPlan.OmitSettings);
  BeginDriverTrace(mBootServices, Loaded->ImageBase, Loaded->ImageSize);
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
  Status = mBootServices->StartImage(DriverHandle, &ExitDataSize, &ExitData);
  JsonLine("start_image").Num("status", Status).Num("exit_data_size", ExitDataSize);
  EndSettingsTakeover();
}

// The loaded image of the driver the dispatcher started: the image loaded
// from the volume, whose file path is the volume's driver file (a PI
// firmware file device path node: type 4, subtype 6, the file name).
const EFI_LOADED_IMAGE_PROTOCOL *FindLoadedDriver(EFI_HANDLE Volume, const EFI_GUID &FileName) {
  static EFI_HANDLE Handles[256];
  UINTN Size = sizeof(Handles);
  if (EFI_ERROR(mBootServices->LocateHandle(ByProtocol, &kLoadedImageProtocolGuid, nullptr, &Size,
                                            Handles))) {
    return nullptr;
  }
  for (UINTN Index = 0; Index < Size / sizeof(EFI_HANDLE); ++Index) {
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
    if (EFI_ERROR(mBootServices->HandleProtocol(Handles[Index], &kLoadedImageProtocolGuid,
                                                reinterpret_cast<VOID **>(&Loaded))) ||
        Loaded->DeviceHandle != Volume || Loaded->FilePath == nullptr) {
      continue;
    }
    const auto *Node = static_cast<const UINT8 *>(Loaded->FilePath);
    if (Node[0] == 4 && Node[1] == 6 && (Node[2] | (Node[3] << 8)) == 20 &&
        SameGuid(*reinterpret_cast<const EFI_GUID *>(Node + 4), FileName)) {
      return Loaded;
    }
  }
  return nullptr;
}

// As an integrator ships it: the driver's firmware file (AssetAreaDxe.ffs)
// in a firmware volume the host built, handed to the DXE dispatcher as it
// came. The services appear one by one, and after each the dispatcher runs
// again: the driver may only start once everything its dependency
// expression names is there.
void StartFromVolume() {
  UINT8 *Volume = nullptr;
  UINTN VolumeSize = 0;
  EFI_STATUS Status = ReadFwCfgFile(mBootServices, kVolumeFile, &Volume, &VolumeSize);
  if (EFI_ERROR(Status)) {
    Fatal("read firmware volume", Status);
  }
  // The driver's file is the volume's first: its name follows the header.
  const auto *Header = reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER *>(Volume);
  if (VolumeSize < sizeof(EFI_FIRMWARE_VOLUME_HEADER) ||
      VolumeSize < UINTN{Header->HeaderLength} + sizeof(EFI_FFS_FILE_HEADER)) {
    Fatal("firmware volume size", EFI_VOLUME_CORRUPTED);
  }
  const EFI_GUID FileName =
      reinterpret_cast<const EFI_FFS_FILE_HEADER *>(Volume + Header->HeaderLength)->Name;
  const auto *Dxe =
      static_cast<EFI_DXE_SERVICES *>(FindConfigurationTable(mSystemTable, kDxeServicesTableGuid));
  if (Dxe == nullptr) {
    Fatal("DXE services table", EFI_NOT_FOUND);
  }
  EFI_HANDLE VolumeHandle = nullptr;
  Status = Dxe->ProcessFirmwareVolume(Volume, VolumeSize, &VolumeHandle);
  JsonLine("process_firmware_volume").Num("size", VolumeSize).Num("status", Status);
  if (EFI_ERROR(Status)) {
    PowerOff();
  }

  // Each step adds what it names to what the steps before it published.
  struct Step {
    const char *Phase;
    bool AddDevice;
    bool AddErrorLog;
    bool Settings;
  };
  static constexpr Step kSteps[] = {
      {"dispatch_none", false, false, false},
      {"dispatch_device", true, false, false},
      {"dispatch_no_settings", false, true, false},
      {"startup", false, false, true},
  };
  for (const Step &Entry : kSteps) {
    SetPhase(Entry.Phase, 0);
    PublishServices(Entry.AddDevice, Entry.AddErrorLog);
    BeginSettingsTakeover(!Entry.Settings || mPlan.OmitSettings);
    Status = Dxe->Dispatch();
    EndSettingsTakeover();
    ASSET_AREA_PROTOCOL *Protocol = nullptr;
    JsonLine("dispatch").Num("status", Status).Num("asset_area", LocateAssetArea(&Protocol));
  }
  // What load_image says for a driver loaded from a buffer: the firmware has it.
  const EFI_LOADED_IMAGE_PROTOCOL *Loaded = FindLoadedDriver(VolumeHandle, FileName);
  JsonLine("load_image").Num("status", Loaded == nullptr ? EFI_NOT_FOUND : EFI_SUCCESS);
  if (Loaded != nullptr) {
    PrintLoadedImage(Loaded);
  }
}

} // namespace

extern "C" EFI_STATUS EFIAPI FirmwareTestAppEntry(EFI_HANDLE ImageHandle,
                                                  EFI_SYSTEM_TABLE *SystemTable) {
  mSystemTable = SystemTable;
  mBootServices = SystemTable->BootServices;
  mBootServices->SetWatchdogTimer(0, 0, 0, nullptr);
  // The saved boot says that it waits (on the debug console, which the
  // runner watches), then polls until the machine runs on as a restored
  // boot with a scenario. Everything below runs in the restored boot.
  FirmwareSupport::FwCfgFile Found = {};
  if (EFI_ERROR(FirmwareSupport::FindFwCfgFile(kScenarioFile, &Found)) &&
      !EFI_ERROR(FirmwareSupport::FindFwCfgFile(kWaitFile, &Found))) {
    { const JsonLine Waiting("waiting_for_scenario"); }
    while (EFI_ERROR(FirmwareSupport::FindFwCfgFile(kScenarioFile, &Found))) {
      mBootServices->Stall(1000);
    }
  }
  Console("start");

  JsonLine("hello")
      .Num("uefi_revision", SystemTable->Hdr.Revision)
      .Str16("firmware_vendor", SystemTable->FirmwareVendor, 64)
      .Num("firmware_revision", SystemTable->FirmwareRevision);
  PrintHobList(SystemTable);

  UINT8 *Text = nullptr;
  UINTN TextSize = 0;
  EFI_STATUS Status = ReadFwCfgFile(mBootServices, kScenarioFile, &Text, &TextSize);
  if (EFI_ERROR(Status)) {
    Fatal("read scenario", Status);
  }
  const UINTN BadLine = ParseScenario(reinterpret_cast<const char *>(Text), mPlan);
  if (BadLine != 0) {
    JsonLine("fatal").Str("what", "scenario line").Num("line", BadLine);
    PowerOff();
  }
  UINT8 *Driver = nullptr;
  UINTN DriverSize = 0;
  Status = ReadFwCfgFile(mBootServices, kDriverFile, &Driver, &DriverSize);
  if (EFI_ERROR(Status)) {
    Fatal("read driver image", Status);
  }
  JsonLine("scenario")
      .Num("driver_bytes", DriverSize)
      .Num("lookups", mPlan.LookupCount)
      .Num("signals", mPlan.SignalCount)
      .Bool("from_volume", mPlan.LoadFromVolume);

  SetPhase("platform", 0);
  UsePlatformPlan(mBootServices, mPlan);
  if (mPlan.LoadFromVolume) {
    StartFromVolume();
  } else {
    StartFromBuffer(ImageHandle, Driver, DriverSize);
  }

  // Another component, after the driver's start-up.
  SetPhase("lookups", 0);
  Console("lookups");
  ASSET_AREA_PROTOCOL *AssetArea = nullptr;
  Status = LocateAssetArea(&AssetArea);
  JsonLine("locate_asset_area").Num("status", Status);
  if (EFI_ERROR(Status)) {
    AssetArea = nullptr;
  } else {
    RunLookups(AssetArea, true);
  }
  PrintSmbiosStructures(mBootServices, SMBIOS_TYPE_OEM_ASSET_AREA);

  const EFI_EVENT WipeEvent = CreateGroupEvent(gSerWipeEventGroupGuid, CountWipeSignal, "wipe");
  const EFI_EVENT ReadyEvent =
      CreateGroupEvent(gEfiEventReadyToBootGuid, CountReadyToBoot, "ready_to_boot");
  UINT32 Wipes = 0;
  UINT32 Readies = 0;
  for (UINTN Index = 0; Index < mPlan.SignalCount; ++Index) {
    const bool Wipe = mPlan.Signals[Index] == Signal::Wipe;
    if (Wipe) {
      SetPhase("wipe", ++Wipes);
      Console("signalling the wipe group");
    } else {
      SetPhase("ready_to_boot", ++Readies);
      Console("signalling ReadyToBoot");
    }
    const EFI_EVENT Event = Wipe ? WipeEvent : ReadyEvent;
    Status = Event == nullptr ? EFI_NOT_READY : mBootServices->SignalEvent(Event);
    JsonLine("signal")
        .Str("group", Wipe ? "wipe" : "ready_to_boot")
        .Num("status", Status)
        .Num("wipe_notified", mWipeNotified)
        .Num("ready_to_boot_notified", mReadyToBootNotified);
    if (AssetArea != nullptr) {
      RunLookups(AssetArea, false);
      PrintHeldRecords();
    }
  }

  SetPhase("final", 0);
  PrintSmbiosStructures(mBootServices, SMBIOS_TYPE_OEM_ASSET_AREA);
  PrintSmbiosTable(SystemTable);
  PrintPlatformState();
  PowerOff();
}
