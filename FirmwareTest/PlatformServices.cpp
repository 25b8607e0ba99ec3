// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "PlatformServices.h"

#include "AssetAreaLayout.h"
#include "AssetAreaServiceContract.h"
#include "CurrentTpl.h"
#include "FirmwareSettingsTable.h"
#include "JsonLine.h"
#include "Protocol/AssetDevice.h"
#include "Protocol/PlatformSettings.h"
#include "Protocol/PostErrorLog.h"

namespace FirmwareTest {
namespace {

constinit EFI_BOOT_SERVICES *mBootServices = nullptr;
constinit Scenario *mPlan = nullptr;

// Every call counts, whatever its area and arguments, as in the host firmware.
constinit UINT32 mReadCalls = 0;
constinit UINT32 mWriteCalls = 0;

bool Faulty(bool Write, UINT32 Area, UINTN Offset, UINT32 Call) {
  for (UINTN Index = 0; Index < mPlan->FaultCount; ++Index) {
    const FaultRule &Rule = mPlan->Faults[Index];
    if (Rule.Write != Write) {
      continue;
    }
    // A rule with a call number ignores area and offset. With Call 5 and From set, calls 1 to 4
    // pass and call 5 and later ones fail; without From only call 5 fails. Call 0 selects the
    // comparison by area and offset, where kAnyValue matches everything.
    if (Rule.Call != 0 ? (Rule.From ? Call >= Rule.Call : Rule.Call == Call)
                       : (Rule.Area == kAnyValue || Rule.Area == Area) &&
                             (Rule.Offset == kAnyValue || Rule.Offset == Offset)) {
      return true;
    }
  }
  return false;
}

// Declared ahead because mDevice holds the addresses of both functions, while both compare This
// with the address of mDevice.
EFI_STATUS EFIAPI DeviceReadByte(ASSET_DEVICE_PROTOCOL *This, UINT32 Area, UINTN Offset,
                                 UINT8 *Value);
EFI_STATUS EFIAPI DeviceWriteByte(ASSET_DEVICE_PROTOCOL *This, UINT32 Area, UINTN Offset,
                                  UINT8 Value);

constinit ASSET_DEVICE_PROTOCOL mDevice = {DeviceReadByte, DeviceWriteByte};

EFI_STATUS EFIAPI DeviceReadByte(ASSET_DEVICE_PROTOCOL *This, UINT32 Area, UINTN Offset,
                                 UINT8 *Value) {
  JsonLine Line("read");
  Line.Num("tpl", CurrentTpl()).Bool("this_ok", This == &mDevice).Num("area", Area);
  Line.Num("offset", Offset);
  // Numbered before the arguments are checked; moving this below the check would shift the access
  // that a call-numbered fault hits.
  const UINT32 Call = ++mReadCalls;
  EFI_STATUS Status = ASSET_DEVICE_READ_STATUS(Area, Offset, Value);
  // A fault replaces only a success, so an access refused for its arguments keeps its own status.
  if (!EFI_ERROR(Status) && Faulty(false, Area, Offset, Call)) {
    Status = EFI_DEVICE_ERROR;
  }
  // This check also guards the array access below, as Area and Offset are used as indexes only
  // once the status has accepted them. A failed read prints no value field.
  if (!EFI_ERROR(Status)) {
    *Value = mPlan->Device[ASSET_DEVICE_AREA_INDEX(Area)][Offset];
    Line.Num("value", *Value);
  }
  Line.Num("status", Status);
  return Status;
}

EFI_STATUS EFIAPI DeviceWriteByte(ASSET_DEVICE_PROTOCOL *This, UINT32 Area, UINTN Offset,
                                  UINT8 Value) {
  JsonLine Line("write");
  Line.Num("tpl", CurrentTpl()).Bool("this_ok", This == &mDevice).Num("area", Area);
  Line.Num("offset", Offset).Num("value", Value);
  const UINT32 Call = ++mWriteCalls;
  EFI_STATUS Status = ASSET_DEVICE_WRITE_STATUS(Area, Offset);
  if (!EFI_ERROR(Status) && Faulty(true, Area, Offset, Call)) {
    Status = EFI_DEVICE_ERROR;
  }
  if (!EFI_ERROR(Status)) {
    // Changes the scenario in place; after an injected fault the old byte stays, as if the device
    // had refused the write.
    mPlan->Device[ASSET_DEVICE_AREA_INDEX(Area)][Offset] = Value;
  }
  Line.Num("status", Status);
  return Status;
}

EFI_STATUS EFIAPI LogError(UINT32 CodeType, UINT32 CodeValue, UINT32 LogArg3, UINT32 LogArg4,
                           UINT64 Reserved, const CHAR8 *LogTag, const CHAR16 *Message,
                           UINT64 LogExtra) {
  JsonLine Line("report");
  Line.Num("tpl", CurrentTpl()).Num("code_type", CodeType).Num("code_value", CodeValue);
  Line.Num("arg3", LogArg3).Num("arg4", LogArg4).Num("reserved", Reserved);
  Line.Str("tag", LogTag).Str16("message", Message, 256).Num("extra", LogExtra);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ErrorLogUnused() {
  JsonLine("unexpected_call").Str("service", "errorlog");
  return EFI_UNSUPPORTED;
}

constinit POST_ERROR_LOG_PROTOCOL mErrorLog = {ErrorLogUnused, LogError};

// Finds the entry for Id or appends one with value 0, so even a first GetSetting lengthens the
// list that PrintPlatformState prints. If a scenario gives an Id twice, the first entry wins. Once
// all 16 entries are taken, a new Id yields nullptr, which callers must handle.
UINT8 *SettingSlot(UINT32 Id) {
  for (UINTN Index = 0; Index < mPlan->SettingCount; ++Index) {
    if (mPlan->Settings[Index].Id == Id) {
      return &mPlan->Settings[Index].Value;
    }
  }
  if (mPlan->SettingCount == sizeof(mPlan->Settings) / sizeof(mPlan->Settings[0])) {
    return nullptr;
  }
  mPlan->Settings[mPlan->SettingCount] = {Id, 0};
  return &mPlan->Settings[mPlan->SettingCount++].Value;
}

UINT8 EFIAPI GetSetting(UINT32 Id) {
  const UINT8 *Slot = SettingSlot(Id);
  // With the store full, an unknown setting reads as 0, the same value a newly added one has.
  const UINT8 Value = Slot == nullptr ? 0 : *Slot;
  JsonLine("get_setting").Num("tpl", CurrentTpl()).Num("id", Id).Num("value", Value);
  return Value;
}

EFI_STATUS EFIAPI SetSetting(UINT32 Id, UINT8 Value) {
  UINT8 *Slot = SettingSlot(Id);
  if (Slot != nullptr) {
    *Slot = Value;
  }
  JsonLine("set_setting").Num("tpl", CurrentTpl()).Num("id", Id).Num("value", Value);
  return Slot == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

VOID EFIAPI SettingsUnused() {
  JsonLine("unexpected_call").Str("service", "settings");
}

// The settings store: the driver's two entries at positions 6 and 20, and
// room for exactly the entries of the firmware instance it stands in for.
constexpr UINTN kSettingsEntries = FirmwareSupport::kFirmwareSettingsSlots;
// One storage seen two ways: callers use the named entries of Protocol, while the takeover copies
// the firmware's entries by position through Entries.
union SettingsTable {
  PLATFORM_SETTINGS_PROTOCOL Protocol;
  PLATFORM_SETTINGS_OPAQUE Entries[kSettingsEntries];
};
static_assert(sizeof(PLATFORM_SETTINGS_PROTOCOL) == 21 * sizeof(PLATFORM_SETTINGS_OPAQUE),
              "positions 0-20");

// Six unused entries fill positions 0 to 5, GetSetting is 6, thirteen unused ones fill 7 to 19,
// and SetSetting is 20.
constinit SettingsTable mSettings = {
    .Protocol = {{SettingsUnused, SettingsUnused, SettingsUnused, SettingsUnused, SettingsUnused,
                  SettingsUnused},
                 GetSetting,
                 {SettingsUnused, SettingsUnused, SettingsUnused, SettingsUnused, SettingsUnused,
                  SettingsUnused, SettingsUnused, SettingsUnused, SettingsUnused, SettingsUnused,
                  SettingsUnused, SettingsUnused, SettingsUnused},
                 SetSetting}};

// The firmware's own instance under the settings GUID, while it is taken over.
struct FirmwareSettings {
  EFI_HANDLE Handle;
  // nullptr means that there is no firmware instance to give back.
  VOID *Interface;
  bool Withdrawn; // uninstalled (omitted settings) rather than replaced
};
constinit FirmwareSettings mFirmwareSettings = {};

// The null handle asks the firmware to create a new one. A failed installation is only printed;
// the caller is not told.
void Publish(const char *Name, const EFI_GUID &Guid, VOID *Interface) {
  EFI_HANDLE Handle = nullptr;
  const EFI_STATUS Status =
      mBootServices->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, Interface);
  JsonLine("publish").Str("service", Name).Num("status", Status);
}

} // namespace

EFI_TPL CurrentTpl() {
  return FirmwareSupport::CurrentTpl(mBootServices);
}

// Keeps the address of Plan, not a copy, so the scenario must live as long as the services can be
// called. The call counters are not reset here.
void UsePlatformPlan(EFI_BOOT_SERVICES *BootServices, Scenario &Plan) {
  mBootServices = BootServices;
  mPlan = &Plan;
}

void PublishAssetDevice() {
  Publish("device", gAssetDeviceProtocolGuid, &mDevice);
}

void PublishErrorLog() {
  Publish("errorlog", gPostErrorLogProtocolGuid, &mErrorLog);
}

void BeginSettingsTakeover(bool Withdraw) {
  EFI_HANDLE Handles[4] = {};
  UINTN Size = sizeof(Handles);
  EFI_STATUS Status = mBootServices->LocateHandle(ByProtocol, &gPlatformSettingsProtocolGuid,
                                                  nullptr, &Size, Handles);
  // LocateHandle returns the size in bytes: 16 bytes are 2 handles of 8 bytes. Only the first
  // handle is taken over below.
  const UINTN Found = EFI_ERROR(Status) ? 0 : Size / sizeof(EFI_HANDLE);
  JsonLine("settings_takeover_begin").Num("firmware_instances", Found);
  if (Found != 0) {
    mFirmwareSettings.Handle = Handles[0];
    Status = mBootServices->HandleProtocol(Handles[0], &gPlatformSettingsProtocolGuid,
                                           &mFirmwareSettings.Interface);
    if (EFI_ERROR(Status)) {
      mFirmwareSettings = {};
    }
  }
  if (mFirmwareSettings.Interface != nullptr &&
      !FirmwareSupport::HoldsEveryEntry(mFirmwareSettings.Interface)) {
    // Not the table we know: copying it could hand out whatever lies behind it.
    JsonLine("settings_takeover").Str("mode", "unknown_firmware_table");
    mFirmwareSettings = {};
  }
  if (mFirmwareSettings.Interface != nullptr) {
    // Keep the firmware's entries for everybody else; positions 6 and 20 are ours.
    const auto *Theirs = static_cast<const PLATFORM_SETTINGS_OPAQUE *>(mFirmwareSettings.Interface);
    // Must come before the swap below: from then on other components may call through mSettings,
    // and uncopied positions would lead them to SettingsUnused.
    for (UINTN Index = 0; Index < kSettingsEntries; ++Index) {
      if (Index != 6 && Index != 20) {
        mSettings.Entries[Index] = Theirs[Index];
      }
    }
    if (Withdraw) {
      Status = mBootServices->UninstallProtocolInterface(
          mFirmwareSettings.Handle, &gPlatformSettingsProtocolGuid, mFirmwareSettings.Interface);
      // Tells EndSettingsTakeover which way back to use: a fresh installation after a withdrawal,
      // a swap otherwise.
      mFirmwareSettings.Withdrawn = !EFI_ERROR(Status);
      JsonLine("settings_takeover").Str("mode", "withdraw_firmware").Num("status", Status);
    } else {
      // Swaps the interface on the same handle, so the firmware's handle stays valid and can be
      // swapped back later.
      Status = mBootServices->ReinstallProtocolInterface(mFirmwareSettings.Handle,
                                                         &gPlatformSettingsProtocolGuid,
                                                         mFirmwareSettings.Interface, &mSettings);
      // The firmware's instance was not replaced, so the record is dropped and EndSettingsTakeover
      // has nothing to undo.
      if (EFI_ERROR(Status)) {
        mFirmwareSettings = {};
      }
      JsonLine("settings_takeover").Str("mode", "replace_firmware").Num("status", Status);
    }
  } else if (!Withdraw) {
    // No usable firmware instance, so the store goes on a handle of its own. EndSettingsTakeover
    // leaves it installed, because Interface is null.
    Publish("settings", gPlatformSettingsProtocolGuid, &mSettings);
  }
}

void EndSettingsTakeover() {
  if (mFirmwareSettings.Interface == nullptr) {
    return;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if (mFirmwareSettings.Withdrawn) {
    // Uninstalling the last protocol on a handle destroys the handle, so the recorded one may be
    // gone and a new one is requested.
    EFI_HANDLE Handle = nullptr;
    Status = mBootServices->InstallProtocolInterface(
        &Handle, &gPlatformSettingsProtocolGuid, EFI_NATIVE_INTERFACE, mFirmwareSettings.Interface);
  } else {
    Status = mBootServices->ReinstallProtocolInterface(mFirmwareSettings.Handle,
                                                       &gPlatformSettingsProtocolGuid, &mSettings,
                                                       mFirmwareSettings.Interface);
  }
  JsonLine("settings_takeover_end").Num("status", Status);
  // Clearing the record makes a second call return at once.
  mFirmwareSettings = {};
}

void PrintPlatformState() {
  // The order must follow AreaIndex (Ser, Usr, Con), because the same Index picks the selector and
  // the row of Device.
  static constexpr UINT32 kSelectors[kAreaCount] = {AREA_SER, AREA_USR, AREA_CON};
  for (UINTN Index = 0; Index < kAreaCount; ++Index) {
    JsonLine("device")
        .Num("area", kSelectors[Index])
        .Hex("bytes", mPlan->Device[Index], kAreaBytes);
  }
  for (UINTN Index = 0; Index < mPlan->SettingCount; ++Index) {
    JsonLine("setting")
        .Num("id", mPlan->Settings[Index].Id)
        .Num("value", mPlan->Settings[Index].Value);
  }
}

} // namespace FirmwareTest
