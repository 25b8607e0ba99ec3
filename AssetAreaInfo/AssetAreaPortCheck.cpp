// SPDX-License-Identifier: BSD-2-Clause-Patent
// AssetAreaPortCheck: a UEFI Shell application for board porters. It holds
// whatever provides the three services the asset area driver consumes to
// their contract (Include/AssetAreaServiceContract.h). One line per check, a
// summary, and EFI_DEVICE_ERROR as the exit status when any check failed
// (EFI_NOT_FOUND when a service is missing).
//
// Without options nothing changes: every byte it writes is the value the
// byte already holds, and every setting it changes is put back. A write that
// does nothing passes that, so the checks that change bytes run when asked:
//   -c               each area's byte 255 changed and put back, several
//                    times, interleaved across the areas, at TPL_APPLICATION
//                    and at TPL_NOTIFY: a port that drops writes, or answers
//                    success for a write the store refused, fails here;
//   --before-reset   bytes 254 and 255 of each area changed (their sum kept,
//                    so every area checksum still holds) and left changed;
//   --after-reset    in the next boot: they must read as written, and are
//                    put back. A port that keeps writes in memory fails.
// Before it changes a byte it prints the bytes it is about to change and
// keeps them in a restore record (the non-volatile variable
// AssetAreaPortCheckRestore), so that a run cut off says exactly what it
// left; the next -c run puts back what a cut-off -c run left.
//
// Run it before the driver is loaded, or after: it uses the services
// directly, never the driver.
#include "AssetAreaServiceContract.h"
#include "ConsoleLine.h"
#include "Protocol/AssetDevice.h"
#include "Protocol/PlatformSettings.h"
#include "Protocol/PostErrorLog.h"
#include "ShellParameters.h"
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

// The restore record's vendor GUID: the port check's own.
constexpr EFI_GUID kPortCheckVariableGuid = {
    0xe28edca1, 0x11d6, 0x4430, {0xa5, 0x12, 0x6e, 0xf7, 0x44, 0xac, 0x50, 0xc4}};
constexpr CHAR16 kRestoreVariable[] = u"AssetAreaPortCheckRestore";
constexpr const char *kRestoreVariableText =
    "AssetAreaPortCheckRestore {E28EDCA1-11D6-4430-A512-6EF744AC50C4}";
constexpr UINT32 kRestoreAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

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

// --- The checks that change bytes ---------------------------------------

// What a changing check is about to do to the store, kept in a restore
// record before the first byte changes and deleted once every byte is back.
enum class RecordKind : UINT8 { ThisBoot = 1, AcrossReset = 2 };
struct RestoreEntry {
  UINT8 Area; // 0 SER, 1 USR, 2 CON
  UINT8 Offset;
  UINT8 Original;
  UINT8 Written;
};
struct RestoreRecord {
  UINT8 Kind;
  UINT8 Count;
  RestoreEntry Entries[6];
};
static_assert(sizeof(RestoreRecord) == 26, "the variable's layout");
constinit RestoreRecord mRecord = {};

bool ReadRecord(RestoreRecord &Into) {
  UINTN Size = sizeof(Into);
  UINT32 Attributes = 0;
  const EFI_STATUS Status = mSystemTable->RuntimeServices->GetVariable(
      kRestoreVariable, &kPortCheckVariableGuid, &Attributes, &Size, &Into);
  return !EFI_ERROR(Status) && Size == sizeof(Into) && Into.Count <= 6;
}

EFI_STATUS WriteRecord(const RestoreRecord &Record) {
  return mSystemTable->RuntimeServices->SetVariable(kRestoreVariable, &kPortCheckVariableGuid,
                                                    kRestoreAttributes, sizeof(Record), &Record);
}

void DeleteRecord() {
  (VOID) mSystemTable->RuntimeServices->SetVariable(kRestoreVariable, &kPortCheckVariableGuid,
                                                    kRestoreAttributes, 0, nullptr);
}

// "SER[255] 0x00 -> 0x5B, ..." : where, what it held and what it gets.
void PrintEntries(ConsoleLine &Out, const RestoreRecord &Record) {
  for (UINTN Index = 0; Index < Record.Count; ++Index) {
    const RestoreEntry &E = Record.Entries[Index];
    Out.Text(Index == 0 ? "" : ", ")
        .Text(kAreaNames[E.Area])
        .Text("[")
        .Dec(E.Offset)
        .Text("] 0x")
        .Hex(E.Original, 2)
        .Text(" -> 0x")
        .Hex(E.Written, 2);
  }
}

// Said before the first byte changes, so that a run cut off leaves on the
// console, as in the record, exactly what is to be put back.
bool KeepRecord(const RestoreRecord &Record, const char *Until) {
  const EFI_STATUS Status = WriteRecord(Record);
  ConsoleLine Out = Line();
  Out.Text("changing ");
  PrintEntries(Out, Record);
  if (EFI_ERROR(Status)) {
    Out.Text(": NOT run, the restore record ").Text(kRestoreVariableText).Text(" cannot be kept (");
    Out.Status(Status).Text(")");
    return false;
  }
  Out.Text(" ").Text(Until).Text("; restore record ").Text(kRestoreVariableText);
  return true;
}

EFI_STATUS WriteAt(ASSET_DEVICE_PROTOCOL *Device, EFI_TPL Tpl, UINTN Area, UINTN Offset,
                   UINT8 Value) {
  const EFI_TPL Old = Tpl > TPL_APPLICATION ? mBootServices->RaiseTPL(Tpl) : TPL_APPLICATION;
  const EFI_STATUS Status = Device->WriteByte(Device, kAreas[Area], Offset, Value);
  if (Tpl > TPL_APPLICATION) {
    mBootServices->RestoreTPL(Old);
  }
  return Status;
}

bool ReadsAs(ASSET_DEVICE_PROTOCOL *Device, UINTN Area, UINTN Offset, UINT8 Expected,
             EFI_STATUS &Status) {
  UINT8 Value = static_cast<UINT8>(~Expected);
  Status = Device->ReadByte(Device, kAreas[Area], Offset, &Value);
  return !EFI_ERROR(Status) && Value == Expected;
}

// Puts every recorded byte back (each write tried up to three times, a
// write that does nothing may do something the next time), deletes the
// record once they all read back, and otherwise says what is left.
bool PutBack(ASSET_DEVICE_PROTOCOL *Device, const RestoreRecord &Record) {
  bool AllBack = true;
  for (UINTN Index = 0; Index < Record.Count; ++Index) {
    const RestoreEntry &E = Record.Entries[Index];
    bool Back = false;
    EFI_STATUS Status = EFI_SUCCESS;
    for (UINTN Try = 0; Try < 3 && !Back; ++Try) {
      (VOID) Device->WriteByte(Device, kAreas[E.Area], E.Offset, E.Original);
      Back = ReadsAs(Device, E.Area, E.Offset, E.Original, Status);
    }
    if (!Back) {
      AllBack = false;
      UINT8 Now = 0;
      const EFI_STATUS Read = Device->ReadByte(Device, kAreas[E.Area], E.Offset, &Now);
      ConsoleLine Out = Line();
      Out.Text("LEFT CHANGED: ").Text(kAreaNames[E.Area]).Text("[").Dec(E.Offset).Text("] ");
      if (EFI_ERROR(Read)) {
        Out.Text("cannot be read (").Status(Read).Text(")");
      } else {
        Out.Text("holds 0x").Hex(Now, 2);
      }
      Out.Text(", was 0x").Hex(E.Original, 2);
    }
  }
  if (AllBack) {
    DeleteRecord();
  } else {
    Line()
        .Text("the restore record ")
        .Text(kRestoreVariableText)
        .Text(" stays: AssetAreaPortCheck -c puts these bytes back once the port stores writes");
  }
  return AllBack;
}

// A value other than Held for round Round of area Area: the three areas
// always get three different values, so that a port answering one area's
// read with another area's data (a stale data register) cannot pass.
UINT8 ChangedValue(UINTN Round, UINTN Area, UINT8 Held) {
  static constexpr UINT8 kRounds[] = {0x5A, 0xA5, 0x0F, 0xF0};
  const UINT8 Value = static_cast<UINT8>(kRounds[Round] ^ (0x11 * (Area + 1)));
  return Value != Held ? Value : static_cast<UINT8>(Value ^ 0x80);
}

constexpr UINTN kChangedOffset = AREA_IMAGE_SIZE - 1;

// Byte 255 of each area changed, four times over, and put back each time.
// A port that drops every Nth write (N up to 24), or answers success for a
// write its store refused, does not read back.
void CheckChangedBytes(ASSET_DEVICE_PROTOCOL *Device, EFI_TPL Tpl, const char *What) {
  Check C(What);
  for (UINTN Round = 0; Round < 4; ++Round) {
    UINT8 Changed[ASSET_DEVICE_AREA_COUNT] = {};
    for (UINTN Area = 0; Area < ASSET_DEVICE_AREA_COUNT; ++Area) {
      Changed[Area] = ChangedValue(Round, Area, mFirst[Area * AREA_IMAGE_SIZE + kChangedOffset]);
      const EFI_STATUS Write = WriteAt(Device, Tpl, Area, kChangedOffset, Changed[Area]);
      if (EFI_ERROR(Write)) {
        C.Fail("a write that changes a byte failed", Area, kChangedOffset, Write);
      }
    }
    for (UINTN Area = 0; Area < ASSET_DEVICE_AREA_COUNT; ++Area) {
      EFI_STATUS Read = EFI_SUCCESS;
      if (!ReadsAs(Device, Area, kChangedOffset, Changed[Area], Read)) {
        C.Fail("a changed byte did not read back", Area, kChangedOffset, Read);
      }
    }
    for (UINTN Area = 0; Area < ASSET_DEVICE_AREA_COUNT; ++Area) {
      const UINT8 Held = mFirst[Area * AREA_IMAGE_SIZE + kChangedOffset];
      const EFI_STATUS Write = WriteAt(Device, Tpl, Area, kChangedOffset, Held);
      EFI_STATUS Read = EFI_SUCCESS;
      if (EFI_ERROR(Write)) {
        C.Fail("a write that puts a byte back failed", Area, kChangedOffset, Write);
      } else if (!ReadsAs(Device, Area, kChangedOffset, Held, Read)) {
        C.Fail("a byte put back did not read back", Area, kChangedOffset, Read);
      }
    }
  }
}

void RunChangingChecks(ASSET_DEVICE_PROTOCOL *Device) {
  RestoreRecord Left = {};
  if (ReadRecord(Left)) {
    if (Left.Kind != static_cast<UINT8>(RecordKind::ThisBoot)) {
      Check C("bytes changed and put back");
      C.Fail("NOT run: a check across a reset is under way (its restore record is kept): run "
             "AssetAreaPortCheck --after-reset first");
      return;
    }
    {
      ConsoleLine Out = Line();
      Out.Text("an earlier run was cut off with these bytes changed: ");
      PrintEntries(Out, Left);
      Out.Text("; putting them back");
    }
    Check C("the bytes a cut-off run left changed are put back");
    if (!PutBack(Device, Left)) {
      C.Fail("a byte could not be put back");
      return;
    }
    if (!ReadAll(Device, mFirst, C)) {
      return;
    }
  }
  mRecord = {};
  mRecord.Kind = static_cast<UINT8>(RecordKind::ThisBoot);
  mRecord.Count = ASSET_DEVICE_AREA_COUNT;
  for (UINTN Area = 0; Area < ASSET_DEVICE_AREA_COUNT; ++Area) {
    const UINT8 Held = mFirst[Area * AREA_IMAGE_SIZE + kChangedOffset];
    mRecord.Entries[Area] = {static_cast<UINT8>(Area), static_cast<UINT8>(kChangedOffset), Held,
                             ChangedValue(0, Area, Held)};
  }
  if (!KeepRecord(mRecord, "(and other values) and putting them back")) {
    return;
  }
  CheckChangedBytes(Device, TPL_APPLICATION,
                    "bytes changed at TPL_APPLICATION read back, and put back read back");
  CheckChangedBytes(Device, TPL_NOTIFY,
                    "bytes changed at TPL_NOTIFY read back, and put back read back");
  PutBack(Device, mRecord);
}

// Bytes 254 and 255 of each area for the check across a reset: 254 gains D
// and 255 loses it, so the area's sum, and every area checksum with it,
// still holds for the driver in the next boot. Each area is written at
// another level the driver may write from.
constexpr EFI_TPL kAcrossResetTpl[ASSET_DEVICE_AREA_COUNT] = {TPL_APPLICATION, TPL_CALLBACK,
                                                              TPL_NOTIFY};

void CheckBeforeReset(ASSET_DEVICE_PROTOCOL *Device) {
  RestoreRecord Left = {};
  if (ReadRecord(Left)) {
    Check C("bytes changed for the next boot");
    C.Fail("NOT run: a restore record of an earlier run is left: run AssetAreaPortCheck "
           "--after-reset (or -c, for a cut-off -c run) first");
    return;
  }
  mRecord = {};
  mRecord.Kind = static_cast<UINT8>(RecordKind::AcrossReset);
  mRecord.Count = 2 * ASSET_DEVICE_AREA_COUNT;
  for (UINTN Area = 0; Area < ASSET_DEVICE_AREA_COUNT; ++Area) {
    const UINT8 D = static_cast<UINT8>(0x5B + 0x22 * Area);
    const UINT8 Low = mFirst[Area * AREA_IMAGE_SIZE + 254];
    const UINT8 High = mFirst[Area * AREA_IMAGE_SIZE + 255];
    mRecord.Entries[2 * Area] = {static_cast<UINT8>(Area), 254, Low, static_cast<UINT8>(Low + D)};
    mRecord.Entries[2 * Area + 1] = {static_cast<UINT8>(Area), 255, High,
                                     static_cast<UINT8>(High - D)};
  }
  if (!KeepRecord(mRecord, "until AssetAreaPortCheck --after-reset in the next boot puts them "
                           "back")) {
    return;
  }
  bool Written = true;
  {
    Check C("bytes changed for the next boot (SER at TPL_APPLICATION, USR at TPL_CALLBACK, CON "
            "at TPL_NOTIFY) read back");
    for (UINTN Index = 0; Index < mRecord.Count; ++Index) {
      const RestoreEntry &E = mRecord.Entries[Index];
      const EFI_STATUS Write =
          WriteAt(Device, kAcrossResetTpl[E.Area], E.Area, E.Offset, E.Written);
      if (EFI_ERROR(Write)) {
        Written = false;
        C.Fail("a write that changes a byte failed", E.Area, E.Offset, Write);
      }
    }
    for (UINTN Index = 0; Index < mRecord.Count; ++Index) {
      const RestoreEntry &E = mRecord.Entries[Index];
      EFI_STATUS Read = EFI_SUCCESS;
      if (!ReadsAs(Device, E.Area, E.Offset, E.Written, Read)) {
        Written = false;
        C.Fail("a changed byte did not read back", E.Area, E.Offset, Read);
      }
    }
  }
  if (!Written) {
    PutBack(Device, mRecord); // nothing to check after a reset
    return;
  }
  Line().Text("these bytes stay changed: reset the machine (Shell: reset), then run "
              "AssetAreaPortCheck --after-reset, which checks them and puts them back");
}

void CheckAfterReset(ASSET_DEVICE_PROTOCOL *Device) {
  RestoreRecord Record = {};
  if (!ReadRecord(Record) || Record.Kind != static_cast<UINT8>(RecordKind::AcrossReset)) {
    Check C("bytes changed before the reset kept their values");
    C.Fail("no restore record of a run with --before-reset in an earlier boot");
    return;
  }
  {
    ConsoleLine Out = Line();
    Out.Text("restore record of the boot before: ");
    PrintEntries(Out, Record);
  }
  {
    Check C("bytes changed before the reset kept their values");
    for (UINTN Index = 0; Index < Record.Count; ++Index) {
      const RestoreEntry &E = Record.Entries[Index];
      EFI_STATUS Read = EFI_SUCCESS;
      if (!ReadsAs(Device, E.Area, E.Offset, E.Written, Read)) {
        C.Fail("a byte changed before the reset does not hold its value", E.Area, E.Offset, Read);
      }
    }
  }
  Check C("bytes changed before the reset are put back");
  if (!PutBack(Device, Record)) {
    C.Fail("a byte could not be put back");
  }
  (VOID) ReadAll(Device, mFirst, C); // what later checks put back is what is there now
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

void PrintUsage() {
  Line().Text("usage: AssetAreaPortCheck [-c] [--before-reset | --after-reset] [-h]");
  Line().Text("Holds the asset device, the error log and the settings service to the driver's");
  Line().Text("contract. Without options it changes nothing on the store.");
  Line().Text("  -c, --change     also change each area's byte 255 and put it back (a port that");
  Line().Text("                   drops writes fails)");
  Line().Text("  --before-reset   change bytes 254 and 255 of each area and leave them changed");
  Line().Text("  --after-reset    in the next boot: check they held across the reset, put back");
  Line().Text("  -h, --help       show this text");
  Line().Text("Bytes it changes are printed first and kept in the restore record");
  Line().Text(kRestoreVariableText);
  Line().Text("Exit status: EFI_SUCCESS; EFI_DEVICE_ERROR when a check failed; EFI_NOT_FOUND");
  Line().Text("when a service is missing; EFI_INVALID_PARAMETER for an unknown option.");
}

struct Options {
  bool Help = false;
  bool Change = false;
  bool BeforeReset = false;
  bool AfterReset = false;
  const CHAR16 *Unknown = nullptr;
};

Options ParseOptions(EFI_HANDLE ImageHandle) {
  Options Parsed;
  VOID *Interface = nullptr;
  // Started outside the Shell there are no arguments: the checks that change nothing.
  if (EFI_ERROR(
          mBootServices->HandleProtocol(ImageHandle, &kShellParametersProtocolGuid, &Interface))) {
    return Parsed;
  }
  const auto *Parameters = static_cast<const EFI_SHELL_PARAMETERS_PROTOCOL *>(Interface);
  for (UINTN Index = 1; Index < Parameters->Argc; ++Index) {
    const CHAR16 *Argument = Parameters->Argv[Index];
    if (SameText(Argument, "-h") || SameText(Argument, "--help") || SameText(Argument, "-?")) {
      Parsed.Help = true;
    } else if (SameText(Argument, "-c") || SameText(Argument, "--change")) {
      Parsed.Change = true;
    } else if (SameText(Argument, "--before-reset")) {
      Parsed.BeforeReset = true;
    } else if (SameText(Argument, "--after-reset")) {
      Parsed.AfterReset = true;
    } else if (Parsed.Unknown == nullptr) {
      Parsed.Unknown = Argument;
    }
  }
  return Parsed;
}

} // namespace

extern "C" EFI_STATUS EFIAPI AssetAreaPortCheckEntry(EFI_HANDLE ImageHandle,
                                                     EFI_SYSTEM_TABLE *SystemTable) {
  mSystemTable = SystemTable;
  mBootServices = SystemTable->BootServices;
  const Options Parsed = ParseOptions(ImageHandle);
  if (Parsed.Unknown != nullptr || (Parsed.BeforeReset && Parsed.AfterReset)) {
    ConsoleLine Out = Line();
    if (Parsed.Unknown != nullptr) {
      Out.Text("unknown option ").Text16(Parsed.Unknown, 32);
    } else {
      Out.Text("--before-reset and --after-reset are runs in two boots, not one");
    }
  }
  if (Parsed.Help || Parsed.Unknown != nullptr || (Parsed.BeforeReset && Parsed.AfterReset)) {
    PrintUsage();
    return Parsed.Help && Parsed.Unknown == nullptr && !(Parsed.BeforeReset && Parsed.AfterReset)
               ? EFI_SUCCESS
               : EFI_INVALID_PARAMETER;
  }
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
  if (Parsed.AfterReset) {
    CheckAfterReset(Device);
  }
  if (Parsed.Change) {
    RunChangingChecks(Device);
  }
  if (Parsed.BeforeReset) {
    CheckBeforeReset(Device);
  }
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
