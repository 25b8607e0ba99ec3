// SPDX-License-Identifier: BSD-2-Clause-Patent
// The settings of our ports (QEMU and SMBus alike). On OVMF the settings GUID already
// carries the firmware's own configuration-database service
// (FirmwareSettingsTable.h), whose tokens 0x16D and 0x227 are not settings
// of the firmware build at all (Debian's OVMF has tokens 0x01-0x3A only, so
// its answer for them is whatever lies past its tables). The driver must
// never write them there, and nobody should read them there, so the port
// puts a table of its own in the firmware's place
// (ReinstallProtocolInterface): GetSetting and SetSetting answer 0x16D and
// 0x227 from the machine's own variables and never pass them on; every
// other id goes to the firmware's functions, with one console line per
// call (the record that shows no call with the driver's ids reaches the
// firmware). Every other position holds the firmware's own entry point, so
// other callers still reach the firmware.
#include "CurrentTpl.h"
#include "FirmwareSettingsTable.h"
#include "FwCfg.h"
#include "PlatformPort.h"
#include "Protocol/PlatformSettings.h"

namespace PlatformPort {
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

constinit const PLATFORM_SETTINGS_PROTOCOL *mFirmware = nullptr;

// The machine's own value of Id (and its variable), or null for every other id.
UINT8 *OwnValue(UINT32 Id, const CHAR16 **Variable) {
  if (Id == SETTING_SKIP_IDENTITY_CHECKS) {
    *Variable = PortVariables::kSkipVariable;
    return HeldSettings().Skip;
  }
  if (Id == SETTING_SERIAL_VALID) {
    *Variable = PortVariables::kSerialValidVariable;
    return HeldSettings().SerialValid;
  }
  return nullptr;
}

UINT8 EFIAPI GetSetting(UINT32 Id) {
  const CHAR16 *Variable = nullptr;
  if (const UINT8 *Own = OwnValue(Id, &Variable)) {
    Say()
        .Text("settings: GetSetting(0x")
        .Hex(Id, 3)
        .Text(") -> ")
        .Dec(*Own)
        .Text(" from the port's own store");
    return *Own;
  }
  if (mFirmware == nullptr) {
    return 0;
  }
  Say().Text("settings: GetSetting(0x").Hex(Id, 3).Text(") forwarded to the firmware's service");
  return mFirmware->GetSetting(Id);
}

EFI_STATUS EFIAPI SetSetting(UINT32 Id, UINT8 Value) {
  const CHAR16 *Variable = nullptr;
  if (UINT8 *Own = OwnValue(Id, &Variable)) {
    const EFI_TPL Tpl = FirmwareSupport::CurrentTpl(mBootServices);
    const EFI_STATUS Status =
        PortVariables::StoreSetting(SettingVariables(), Variable, *Own, Value, Tpl);
    FirmwareSupport::ConsoleLine Line = Say();
    Line.Text("settings: SetSetting(0x").Hex(Id, 3).Text(", ").Dec(Value).Text(") ");
    if (Status == EFI_ACCESS_DENIED) {
      Line.Text("refused at TPL ")
          .Dec(Tpl)
          .Text(" (the store is written at TPL_CALLBACK or below)");
    } else {
      Line.Text("kept by the port: ").Status(Status);
    }
    return Status;
  }
  if (mFirmware == nullptr) {
    return EFI_UNSUPPORTED;
  }
  Say()
      .Text("settings: SetSetting(0x")
      .Hex(Id, 3)
      .Text(", ")
      .Dec(Value)
      .Text(") forwarded to the firmware's service");
  return mFirmware->SetSetting(Id, Value);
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

} // namespace

// The user's choice for this machine, when QEMU passes one: exactly "0" or
// "1"; anything else leaves the machine's setting as it is.
void ApplySkipChoice() {
  UINT8 *Bytes = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(
          FirmwareSupport::ReadFwCfgFile(mBootServices, kSkipChecksFwCfgName, &Bytes, &Size))) {
    return;
  }
  const PortVariables::SkipChoice Choice = PortVariables::ParseSkipChoice(Bytes, Size);
  mBootServices->FreePool(Bytes);
  if (Choice == PortVariables::SkipChoice::Refused) {
    Say()
        .Text("settings: QEMU's ")
        .Text(kSkipChecksFwCfgName)
        .Text(" is neither 0 nor 1: refused, 0x16D stays ")
        .Dec(*HeldSettings().Skip);
    return;
  }
  const UINT8 Value = Choice == PortVariables::SkipChoice::One ? 1 : 0;
  const EFI_STATUS Status = PortVariables::StoreSetting(
      SettingVariables(), PortVariables::kSkipVariable, *HeldSettings().Skip, Value,
      FirmwareSupport::CurrentTpl(mBootServices));
  Say()
      .Text("settings: 0x16D (skip identity checks) = ")
      .Dec(Value)
      .Text(" from QEMU (")
      .Text(kSkipChecksFwCfgName)
      .Text("): ")
      .Status(Status);
}

EFI_STATUS StartSettings() {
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
  if (Handle == nullptr || !FirmwareSupport::HoldsEveryEntry(Firmware)) {
    Say()
        .Text("settings: the service at the settings GUID is not the configuration-database "
              "table of ")
        .Dec(kFirmwareSettingsSlots)
        .Text(" entry points; not taken over");
    return EFI_UNSUPPORTED;
  }
  const auto *Theirs = static_cast<const PLATFORM_SETTINGS_OPAQUE *>(Firmware);
  for (UINTN Slot = 0; Slot < kFirmwareSettingsSlots; ++Slot) {
    if (Slot != kGetSettingSlot && Slot != kSetSettingSlot) {
      mOverlay.Slots[Slot] = Theirs[Slot];
    }
  }
  mFirmware = static_cast<const PLATFORM_SETTINGS_PROTOCOL *>(Firmware);
  Status = mBootServices->ReinstallProtocolInterface(Handle, &gPlatformSettingsProtocolGuid,
                                                     Firmware, &mOverlay);
  if (EFI_ERROR(Status)) {
    Say().Text("settings: the firmware's service could not be replaced (").Status(Status).Text(")");
    return Status;
  }
  Say()
      .Text("settings: 0x16D = ")
      .Dec(*HeldSettings().Skip)
      .Text(" and 0x227 = ")
      .Dec(*HeldSettings().SerialValid)
      .Text(" from the machine's variables; every other id goes to the firmware's service");
  return EFI_SUCCESS;
}

} // namespace PlatformPort
