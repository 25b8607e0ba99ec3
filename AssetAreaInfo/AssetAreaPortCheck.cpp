// SPDX-License-Identifier: BSD-2-Clause-Patent
// AssetAreaPortCheck: a UEFI Shell application for board porters. It holds
// whatever provides the three services the asset area driver consumes to
// their contract (Include/AssetAreaServiceContract.h), without harming the
// store: every byte it writes is the value the byte already holds, and
// every setting it changes is put back. One line per check, a summary, and
// EFI_DEVICE_ERROR as the exit status when any check failed (EFI_NOT_FOUND
// when a service is missing).
//
// Run it before the driver is loaded, or after: it uses the services
// directly, never the driver.
#include "AssetAreaServiceContract.h"
#include "ConsoleLine.h"
#include "Protocol/AssetDevice.h"
#include "Protocol/PlatformSettings.h"
#include "Protocol/PostErrorLog.h"
#include "Uefi/UefiTables.h"

namespace {

using FirmwareSupport::ConsoleLine;

constexpr UINT32 kAreas[ASSET_DEVICE_AREA_COUNT] = {AREA_SER, AREA_USR, AREA_CON};
constexpr const char *kAreaNames[ASSET_DEVICE_AREA_COUNT] = {"SER", "USR", "CON"};
constexpr UINT8 kUntouched = 0xA5;

constinit EFI_SYSTEM_TABLE *mSystemTable = nullptr;
constinit EFI_BOOT_SERVICES *mBootServices = nullptr;
constinit UINTN mChecks = 0;
constinit UINTN mFailed = 0;
constinit UINT8 mFirst[ASSET_DEVICE_EAIA_SIZE] = {};
constinit UINT8 mSecond[ASSET_DEVICE_EAIA_SIZE] = {};

ConsoleLine Line() {
  return ConsoleLine(mSystemTable->ConOut, "AssetAreaPortCheck: ");
}

// One check's line: "PASS what" or "FAIL what: why".
class Check {
public:
  explicit Check(const char *What) : What_(What) {}
  Check(const Check &) = delete;
  Check &operator=(const Check &) = delete;
  ~Check() {
    ++mChecks;
    mFailed += Failed_ ? 1 : 0;
    ConsoleLine Out = Line();
    Out.Text(Failed_ ? "FAIL " : "PASS ").Text(What_);
    if (Failed_) {
      Out.Text(": ").Text(Why_);
      if (HasDetail_) {
        Out.Text(" (").Text(kAreaNames[Area_]).Text(" offset ").Dec(Offset_).Text(", ");
        Out.Status(Status_).Text(")");
      }
    }
  }
  // The first failure is the one the line names.
  void Fail(const char *Why) {
    if (!Failed_) {
      Failed_ = true;
      Why_ = Why;
    }
  }
  void Fail(const char *Why, UINTN Area, UINTN Offset, EFI_STATUS Status) {
    if (!Failed_) {
      Fail(Why);
      HasDetail_ = true;
      Area_ = Area;
      Offset_ = Offset;
      Status_ = Status;
    }
  }

private:
  const char *What_;
  const char *Why_ = "";
  bool Failed_ = false;
  bool HasDetail_ = false;
  UINTN Area_ = 0;
  UINTN Offset_ = 0;
  EFI_STATUS Status_ = EFI_SUCCESS;
};

template <typename Protocol>
Protocol *Locate(const EFI_GUID &Guid) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(mBootServices->LocateProtocol(&Guid, nullptr, &Interface))) {
    return nullptr;
  }
  return static_cast<Protocol *>(Interface);
}

bool ReadAll(ASSET_DEVICE_PROTOCOL *Device, UINT8 (&Into)[ASSET_DEVICE_EAIA_SIZE], Check &C) {
  for (UINTN Area = 0; Area < ASSET_DEVICE_AREA_COUNT; ++Area) {
    for (UINTN Offset = 0; Offset < AREA_IMAGE_SIZE; ++Offset) {
      const EFI_STATUS Status =
          Device->ReadByte(Device, kAreas[Area], Offset, &Into[Area * AREA_IMAGE_SIZE + Offset]);
      if (EFI_ERROR(Status)) {
        C.Fail("a read failed", Area, Offset, Status);
        return false;
      }
    }
  }
  return true;
}

bool SameAsFirst(Check &C, const char *Why) {
  for (UINTN Index = 0; Index < ASSET_DEVICE_EAIA_SIZE; ++Index) {
    if (mFirst[Index] != mSecond[Index]) {
      C.Fail(Why, Index / AREA_IMAGE_SIZE, Index % AREA_IMAGE_SIZE, EFI_SUCCESS);
      return false;
    }
  }
  return true;
}

void CheckReadsAreStable(ASSET_DEVICE_PROTOCOL *Device) {
  Check C("all 768 bytes read twice, equal");
  if (ReadAll(Device, mFirst, C) && ReadAll(Device, mSecond, C)) {
    SameAsFirst(C, "the second read differs");
  }
}

// Calls outside the contract: a selector that names no area, an offset of
// 256 or more, a read without a buffer. Each must get the contract's answer
// (Include/AssetAreaServiceContract.h), EFI_INVALID_PARAMETER, before the
// store is reached.
void CheckInvalidCallsAreRefused(ASSET_DEVICE_PROTOCOL *Device) {
  static constexpr UINT32 kBadSelectors[] = {0, 0x53, 0x57, 0xFF, 0xFFFFFFFFU};
  static constexpr UINTN kBadOffsets[] = {256, 257, 0x1000, ~UINTN{0}};
  Check C("invalid selectors, offsets 256 and above and a NULL buffer answered "
          "EFI_INVALID_PARAMETER, with no side effect");
  // A write with a bad selector goes to an offset where all three areas hold
  // the same byte ('#' of the signatures, on a sound EAIA), with that byte:
  // a device that mapped the selector onto some area would change nothing.
  UINTN Shared = 0;
  while (Shared < AREA_IMAGE_SIZE && (mFirst[Shared] != mFirst[AREA_IMAGE_SIZE + Shared] ||
                                      mFirst[Shared] != mFirst[2 * AREA_IMAGE_SIZE + Shared])) {
    ++Shared;
  }
  for (const UINT32 Selector : kBadSelectors) {
    UINT8 Value = kUntouched;
    const EFI_STATUS Read = Device->ReadByte(Device, Selector, 0, &Value);
    if (Read != ASSET_DEVICE_READ_STATUS(Selector, 0, &Value) || Value != kUntouched) {
      C.Fail("an invalid selector was not refused");
    }
    if (Shared < AREA_IMAGE_SIZE) {
      const EFI_STATUS Write = Device->WriteByte(Device, Selector, Shared, mFirst[Shared]);
      if (Write != ASSET_DEVICE_WRITE_STATUS(Selector, Shared)) {
        C.Fail("an invalid selector was not refused");
      }
    }
  }
  for (UINTN Area = 0; Area < ASSET_DEVICE_AREA_COUNT; ++Area) {
    for (const UINTN Offset : kBadOffsets) {
      UINT8 Value = kUntouched;
      const EFI_STATUS Read = Device->ReadByte(Device, kAreas[Area], Offset, &Value);
      if (Read != ASSET_DEVICE_READ_STATUS(kAreas[Area], Offset, &Value) || Value != kUntouched) {
        C.Fail("a read past offset 255 was not refused", Area, Offset, Read);
      }
      // A write past the area stores the byte that area offset 0 holds, so
      // a device that wrapped the offset around would still change nothing.
      const UINT8 Same = mFirst[Area * AREA_IMAGE_SIZE + (Offset % AREA_IMAGE_SIZE)];
      const EFI_STATUS Write = Device->WriteByte(Device, kAreas[Area], Offset, Same);
      if (Write != ASSET_DEVICE_WRITE_STATUS(kAreas[Area], Offset)) {
        C.Fail("a write past offset 255 was not refused", Area, Offset, Write);
      }
    }
    const UINT8 *const NoValue = nullptr;
    const EFI_STATUS NoBuffer = Device->ReadByte(Device, kAreas[Area], 0, nullptr);
    if (NoBuffer != ASSET_DEVICE_READ_STATUS(kAreas[Area], 0, NoValue)) {
      C.Fail("a read without a buffer was not refused", Area, 0, NoBuffer);
    }
  }
  if (ReadAll(Device, mSecond, C)) {
    SameAsFirst(C, "the refused calls changed a byte");
  }
}

// A byte written back with the value it holds, at TPL_APPLICATION and at
// TPL_NOTIFY (the wipe's level): the write succeeds and the byte reads back.
void CheckWriteBack(ASSET_DEVICE_PROTOCOL *Device, EFI_TPL Tpl, const char *What) {
  Check C(What);
  for (UINTN Area = 0; Area < ASSET_DEVICE_AREA_COUNT; ++Area) {
    const UINTN Offset = AREA_IMAGE_SIZE - 1;
    const UINT8 Held = mFirst[Area * AREA_IMAGE_SIZE + Offset];
    const EFI_TPL Old = Tpl > TPL_APPLICATION ? mBootServices->RaiseTPL(Tpl) : TPL_APPLICATION;
    const EFI_STATUS Write = Device->WriteByte(Device, kAreas[Area], Offset, Held);
    UINT8 Back = static_cast<UINT8>(~Held);
    const EFI_STATUS Read = Device->ReadByte(Device, kAreas[Area], Offset, &Back);
    if (Tpl > TPL_APPLICATION) {
      mBootServices->RestoreTPL(Old);
    }
    if (EFI_ERROR(Write)) {
      C.Fail("the write failed", Area, Offset, Write);
    } else if (EFI_ERROR(Read) || Back != Held) {
      C.Fail("the byte did not read back", Area, Offset, Read);
    }
  }
}

void CheckLogError(POST_ERROR_LOG_PROTOCOL *ErrorLog) {
  Check C("LogError returns");
  // A minor error of our own code, so that nobody mistakes it for the driver's.
  (VOID) ErrorLog->LogError(0x40000002U, 0x0080FFFFU, 2, 0, 0, "1010",
                            u"AssetAreaPortCheck: a check of the error log, not an error", 0);
}

// Each setting set to the other boolean, read back, put back and read back.
void CheckSettingsRoundTrip(PLATFORM_SETTINGS_PROTOCOL *Settings) {
  Check C("settings 0x16D and 0x227 answer, round-trip and are restored");
  static constexpr UINT32 kIds[] = {SETTING_SKIP_IDENTITY_CHECKS, SETTING_SERIAL_VALID};
  for (const UINT32 Id : kIds) {
    const UINT8 Held = Settings->GetSetting(Id);
    if (!PLATFORM_SETTING_IS_BOOLEAN(Held)) {
      C.Fail("a setting answers a value other than 0 or 1");
      continue;
    }
    const UINT8 Other = Held == 0 ? 1 : 0;
    const EFI_STATUS Set = Settings->SetSetting(Id, Other);
    const UINT8 Changed = Settings->GetSetting(Id);
    const EFI_STATUS Restored = Settings->SetSetting(Id, Held);
    const UINT8 Back = Settings->GetSetting(Id);
    if (EFI_ERROR(Set) || Changed != Other) {
      C.Fail("a value set was not read back");
    }
    if (EFI_ERROR(Restored) || Back != Held) {
      C.Fail("a setting could not be restored");
    }
  }
}

} // namespace

extern "C" EFI_STATUS EFIAPI AssetAreaPortCheckEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  mSystemTable = SystemTable;
  mBootServices = SystemTable->BootServices;
  auto *Device = Locate<ASSET_DEVICE_PROTOCOL>(gAssetDeviceProtocolGuid);
  auto *ErrorLog = Locate<POST_ERROR_LOG_PROTOCOL>(gPostErrorLogProtocolGuid);
  auto *Settings = Locate<PLATFORM_SETTINGS_PROTOCOL>(gPlatformSettingsProtocolGuid);
  {
    Check C("the asset device, the error log and the settings service are installed");
    if (Device == nullptr || ErrorLog == nullptr || Settings == nullptr) {
      C.Fail(Device == nullptr     ? "no asset device"
             : ErrorLog == nullptr ? "no error log"
                                   : "no settings service");
    }
  }
  if (Device == nullptr || ErrorLog == nullptr || Settings == nullptr) {
    Line().Text("1 check, 1 failed");
    return EFI_NOT_FOUND;
  }
  CheckReadsAreStable(Device);
  CheckInvalidCallsAreRefused(Device);
  CheckWriteBack(Device, TPL_APPLICATION, "a byte written back at TPL_APPLICATION reads back");
  CheckWriteBack(Device, TPL_NOTIFY, "a byte written back at TPL_NOTIFY reads back");
  CheckLogError(ErrorLog);
  CheckSettingsRoundTrip(Settings);
  Line()
      .Dec(mChecks)
      .Text(" checks, ")
      .Dec(mFailed)
      .Text(" failed: the services ")
      .Text(mFailed == 0 ? "hold to the driver's contract"
                         : "do NOT hold to the driver's contract");
  return mFailed == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
