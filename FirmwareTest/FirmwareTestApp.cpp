// A UEFI application that plays the platform around the asset area driver
// inside real firmware (OVMF under QEMU): it publishes the three services
// the driver consumes, loads and starts the driver image the way the DXE
// dispatcher does, then acts as another firmware component: it reads
// records through ASSET_AREA_PROTOCOL, finds the driver's SMBIOS structure
// through the firmware's SMBIOS protocol and signals the wipe and
// ReadyToBoot event groups. Everything it sees goes out as JSON lines on the
// debug console port; at the end it powers the machine off.
#include "BootServiceTrace.h"
#include "FwCfg.h"
#include "Guid/EventGroups.h"
#include "Guids.h"
#include "HobList.h"
#include "JsonLine.h"
#include "PlatformServices.h"
#include "Protocol/AssetArea.h"
#include "Protocol/Smbios.h"
#include "Scenario.h"
#include "SmbiosView.h"
#include "Uefi/UefiLoadedImage.h"

using namespace FirmwareTest;

namespace {

constexpr EFI_GUID kLoadedImageProtocolGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
constexpr char kScenarioFile[] = "opt/assetarea/scenario";
constexpr char kDriverFile[] = "opt/assetarea/driver";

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

void Console(const char16_t *Text) {
  if (mSystemTable->ConOut != nullptr) {
    mSystemTable->ConOut->OutputString(mSystemTable->ConOut, Text);
  }
}

[[noreturn]] void PowerOff() {
  EndDriverTrace();
  SetPhase("end", 0);
  JsonLine("done");
  Console(u"asset area firmware test: done, powering off\r\n");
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

void Fatal(const char *What, EFI_STATUS Status) {
  JsonLine("fatal").Str("what", What).Num("status", Status);
  PowerOff();
}

} // namespace

extern "C" EFI_STATUS EFIAPI FirmwareTestAppEntry(EFI_HANDLE ImageHandle,
                                                  EFI_SYSTEM_TABLE *SystemTable) {
  mSystemTable = SystemTable;
  mBootServices = SystemTable->BootServices;
  mBootServices->SetWatchdogTimer(0, 0, 0, nullptr);
  Console(u"asset area firmware test: start\r\n");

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
      .Num("signals", mPlan.SignalCount);

  SetPhase("platform", 0);
  PublishPlatformServices(mBootServices, mPlan);
  if (mPlan.HasHob) {
    Status = InstallHobListWithConImage(SystemTable, mPlan);
    if (EFI_ERROR(Status)) {
      Fatal("install HOB list", Status);
    }
    PrintHobList(SystemTable);
  }

  // As the DXE dispatcher does: load the image, then call its entry point.
  SetPhase("startup", 0);
  Console(u"asset area firmware test: loading the driver\r\n");
  EFI_HANDLE DriverHandle = nullptr;
  Status = mBootServices->LoadImage(false, ImageHandle, nullptr, Driver, DriverSize, &DriverHandle);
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
  JsonLine("loaded_image")
      .Num("base", reinterpret_cast<UINTN>(Loaded->ImageBase))
      .Num("size", Loaded->ImageSize)
      .Num("code_type", Loaded->ImageCodeType)
      .Num("data_type", Loaded->ImageDataType);
  BeginSettingsTakeover();
  BeginDriverTrace(mBootServices, Loaded->ImageBase, Loaded->ImageSize);
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
  Status = mBootServices->StartImage(DriverHandle, &ExitDataSize, &ExitData);
  JsonLine("start_image").Num("status", Status).Num("exit_data_size", ExitDataSize);
  EndSettingsTakeover();

  // Another component, after the driver's start-up.
  SetPhase("lookups", 0);
  Console(u"asset area firmware test: lookups\r\n");
  ASSET_AREA_PROTOCOL *AssetArea = nullptr;
  Status = mBootServices->LocateProtocol(&gAssetAreaProtocolGuid, nullptr,
                                         reinterpret_cast<VOID **>(&AssetArea));
  JsonLine("locate_asset_area").Num("status", Status);
  if (!EFI_ERROR(Status)) {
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
      Console(u"asset area firmware test: signalling the wipe group\r\n");
    } else {
      SetPhase("ready_to_boot", ++Readies);
      Console(u"asset area firmware test: signalling ReadyToBoot\r\n");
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
