// The settings of the QEMU machine. On OVMF the settings GUID already
// carries the firmware's own configuration-database service, whose
// positions 6 and 20 are its boolean get and set by token number, and whose
// tokens 0x16D and 0x227 are settings of the firmware build (on Debian's
// OVMF neither is boolean: the boolean get answers 60 for both, so on the
// firmware's service the driver would skip its identity checks at every
// boot). The driver must never write the firmware's 0x227, so the port puts a table of its own in
// the firmware's place (ReinstallProtocolInterface): GetSetting and
// SetSetting answer 0x16D and 0x227 from the port's own variables and hand
// every other id to the firmware's functions; every other position holds the
// firmware's own entry point, so other callers still reach the firmware.
//
// The port copies exactly the firmware's positions, kFirmwareSettingsSlots
// of them, after checking that they are what it expects
// (FirmwareSettingsTable.h says why that many); when they are not, it takes
// nothing over.
#include "FirmwareSettingsTable.h"
#include "FwCfg.h"
#include "Protocol/PlatformSettings.h"
#include "QemuPlatform.h"

namespace QemuPlatform {
namespace {

using FirmwareSupport::kFirmwareSettingsSlots;
constexpr UINTN kGetSettingSlot = 6;
constexpr UINTN kSetSettingSlot = 20;

union SettingsTable {
  PLATFORM_SETTINGS_PROTOCOL Protocol;
  PLATFORM_SETTINGS_OPAQUE Slots[kFirmwareSettingsSlots];
};
static_assert(sizeof(PLATFORM_SETTINGS_PROTOCOL) <= sizeof(SettingsTable::Slots),
              "the port's table covers the driver's positions");

// One of the two settings the port keeps itself.
struct OwnSetting {
  UINT32 Id;
  const CHAR16 *Variable;
  UINT8 Value;
};
constinit OwnSetting mOwn[] = {
    {SETTING_SKIP_IDENTITY_CHECKS, u"Setting016D", 0},
    {SETTING_SERIAL_VALID, u"Setting0227", 0},
};

constinit const PLATFORM_SETTINGS_PROTOCOL *mFirmware = nullptr;
constinit bool mInstalled = false;

OwnSetting *FindOwn(UINT32 Id) {
  for (OwnSetting &Setting : mOwn) {
    if (Setting.Id == Id) {
      return &Setting;
    }
  }
  return nullptr;
}

EFI_STATUS Store(OwnSetting &Setting, UINT8 Value) {
  if (Setting.Value == Value) {
    return EFI_SUCCESS; // spare the flash a write that changes nothing
  }
  const EFI_STATUS Status = WritePortVariable(Setting.Variable, &Value, 1);
  if (!EFI_ERROR(Status)) {
    Setting.Value = Value;
  }
  return Status;
}

UINT8 EFIAPI GetSetting(UINT32 Id) {
  const OwnSetting *Own = FindOwn(Id);
  if (Own != nullptr) {
    Say()
        .Text("settings: GetSetting(0x")
        .Hex(Id, 3)
        .Text(") -> ")
        .Dec(Own->Value)
        .Text(" from the port's own store");
    return Own->Value;
  }
  return mFirmware != nullptr ? mFirmware->GetSetting(Id) : 0;
}

EFI_STATUS EFIAPI SetSetting(UINT32 Id, UINT8 Value) {
  OwnSetting *Own = FindOwn(Id);
  if (Own != nullptr) {
    const EFI_STATUS Status = Store(*Own, Value);
    Say()
        .Text("settings: SetSetting(0x")
        .Hex(Id, 3)
        .Text(", ")
        .Dec(Value)
        .Text(") kept by the port: ")
        .Status(Status);
    return Status;
  }
  return mFirmware != nullptr ? mFirmware->SetSetting(Id, Value) : EFI_UNSUPPORTED;
}

// Positions nobody may call when there is no firmware service to forward to.
VOID EFIAPI NoFirmwareEntry() {
  Say().Text("settings: a caller used a position of the settings service that only the "
             "firmware provides, and there is none");
}

constinit SettingsTable mOverlay = {
    .Protocol = {{NoFirmwareEntry, NoFirmwareEntry, NoFirmwareEntry, NoFirmwareEntry,
                  NoFirmwareEntry, NoFirmwareEntry},
                 GetSetting,
                 {NoFirmwareEntry, NoFirmwareEntry, NoFirmwareEntry, NoFirmwareEntry,
                  NoFirmwareEntry, NoFirmwareEntry, NoFirmwareEntry, NoFirmwareEntry,
                  NoFirmwareEntry, NoFirmwareEntry, NoFirmwareEntry, NoFirmwareEntry,
                  NoFirmwareEntry},
                 SetSetting}};

void FillUnusedSlots() {
  for (UINTN Slot = sizeof(PLATFORM_SETTINGS_PROTOCOL) / sizeof(PLATFORM_SETTINGS_OPAQUE);
       Slot < kFirmwareSettingsSlots; ++Slot) {
    mOverlay.Slots[Slot] = NoFirmwareEntry;
  }
}

// The handle whose settings interface is Interface.
EFI_HANDLE HandleOf(const VOID *Interface) {
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(FirmwareSupport::HandlesWith(mBootServices, gPlatformSettingsProtocolGuid, &Handles,
                                             &Count))) {
    return nullptr;
  }
  EFI_HANDLE Found = nullptr;
  for (UINTN Index = 0; Index < Count && Found == nullptr; ++Index) {
    VOID *Candidate = nullptr;
    if (!EFI_ERROR(mBootServices->HandleProtocol(Handles[Index], &gPlatformSettingsProtocolGuid,
                                                 &Candidate)) &&
        Candidate == Interface) {
      Found = Handles[Index];
    }
  }
  mBootServices->FreePool(Handles);
  return Found;
}

void LoadOwnSettings() {
  for (OwnSetting &Setting : mOwn) {
    UINT8 Value = 0;
    Setting.Value = ReadPortVariable(Setting.Variable, &Value, 1) ? Value : 0;
  }
  // The user's choice for this machine, when QEMU passes one.
  FirmwareSupport::FwCfgFile File = {};
  if (EFI_ERROR(FirmwareSupport::FindFwCfgFile(kSkipChecksFwCfgName, &File)) || File.Size == 0) {
    return;
  }
  UINT8 First = 0;
  FirmwareSupport::ReadFwCfgBytes(File, &First, 1);
  const UINT8 Value = First == '0' || First == 0 ? 0 : 1;
  OwnSetting &Skip = *FindOwn(SETTING_SKIP_IDENTITY_CHECKS);
  const EFI_STATUS Status = Store(Skip, Value);
  Say()
      .Text("settings: 0x16D (skip identity checks) = ")
      .Dec(Value)
      .Text(" from QEMU (")
      .Text(kSkipChecksFwCfgName)
      .Text("): ")
      .Status(Status);
}

// What the driver would see without the port: on OVMF neither token is a
// boolean setting of the firmware, so its boolean get answers with whatever
// byte the token holds (0x16D nonzero would skip the identity checks).
void SayFirmwareTokens() {
  UINT8 Skip = 0;
  UINT8 Serial = 0;
  if (!EFI_ERROR(FirmwareSetting(SETTING_SKIP_IDENTITY_CHECKS, &Skip)) &&
      !EFI_ERROR(FirmwareSetting(SETTING_SERIAL_VALID, &Serial))) {
    Say()
        .Text("settings: the firmware's own tokens 0x16D = ")
        .Dec(Skip)
        .Text(" and 0x227 = ")
        .Dec(Serial)
        .Text(" (read through the firmware's service, before the takeover)");
  }
}

} // namespace

EFI_STATUS StartSettings() {
  LoadOwnSettings();
  VOID *Firmware = nullptr;
  EFI_STATUS Status =
      mBootServices->LocateProtocol(&gPlatformSettingsProtocolGuid, nullptr, &Firmware);
  if (EFI_ERROR(Status)) {
    FillUnusedSlots();
    EFI_HANDLE Handle = nullptr;
    Status = mBootServices->InstallProtocolInterface(&Handle, &gPlatformSettingsProtocolGuid,
                                                     EFI_NATIVE_INTERFACE, &mOverlay);
    Say()
        .Text("settings: no firmware service at the settings GUID; the port's own installed: ")
        .Status(Status);
    return Status;
  }

  const EFI_HANDLE Handle = HandleOf(Firmware);
  if (Handle == nullptr || !FirmwareSupport::IsFirmwareSettingsTable(mBootServices, Firmware)) {
    Say()
        .Text("settings: the service at the settings GUID is not the firmware table of ")
        .Dec(kFirmwareSettingsSlots)
        .Text(" entry points the port knows; not taken over");
    return EFI_UNSUPPORTED;
  }
  const auto *Theirs = static_cast<const PLATFORM_SETTINGS_OPAQUE *>(Firmware);
  for (UINTN Slot = 0; Slot < kFirmwareSettingsSlots; ++Slot) {
    if (Slot != kGetSettingSlot && Slot != kSetSettingSlot) {
      mOverlay.Slots[Slot] = Theirs[Slot];
    }
  }
  mFirmware = static_cast<const PLATFORM_SETTINGS_PROTOCOL *>(Firmware);
  SayFirmwareTokens();
  Status = mBootServices->ReinstallProtocolInterface(Handle, &gPlatformSettingsProtocolGuid,
                                                     Firmware, &mOverlay);
  if (EFI_ERROR(Status)) {
    Say().Text("settings: the firmware's service could not be replaced (").Status(Status).Text(")");
    return Status;
  }
  mInstalled = true;
  Say()
      .Text("settings: 0x16D = ")
      .Dec(mOwn[0].Value)
      .Text(" and 0x227 = ")
      .Dec(mOwn[1].Value)
      .Text(" from the port's variables; every other call goes to the firmware's service");
  return EFI_SUCCESS;
}

const VOID *PortSettingsService() {
  return mInstalled ? &mOverlay : nullptr;
}

EFI_STATUS FirmwareSetting(UINT32 Id, UINT8 *Value) {
  if (mFirmware == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Value = mFirmware->GetSetting(Id);
  return EFI_SUCCESS;
}

} // namespace QemuPlatform
