// SPDX-License-Identifier: BSD-2-Clause-Patent
// AssetAreaInfo: a UEFI Shell application for service technicians. It
// lists what the asset area driver publishes through ASSET_AREA_PROTOCOL
// (the SER slots, the USR and CON records, the CON value, the machine UUID),
// the settings as the driver sees them and, when the platform's error log
// keeps a history (Protocol/PostErrorLogHistory.h), this boot's POST reports. With -w it signals
// the wipe event group and says what changed. With -d it reads the three areas from the asset
// device itself, byte by byte: what the store holds, not the driver's copy (after a wipe, the
// proof that it reached the store). Everything goes to the console; the exit status is
// EFI_NOT_FOUND when the driver's protocol is missing.
#include "AssetAreaLayout.h"
#include "AssetAreaServiceContract.h"
#include "ConsoleLine.h"
#include "Guid/EventGroups.h"
#include "Protocol/AssetArea.h"
#include "Protocol/AssetDevice.h"
#include "Protocol/PlatformSettings.h"
#include "Protocol/PostErrorLogHistory.h"
#include "ShellParameters.h"
#include "Uefi/UefiTables.h"

namespace {

using FirmwareSupport::ConsoleLine;

// A tag is one byte. The arrays of this size are indexed directly by tag, and entry 0 stays unused
// because the loops start at 1.
constexpr UINTN kTagCount = 256;
constexpr UINTN kRowBytes = 16;

// Both pointers are set first thing in AssetAreaInfoEntry; Line() and the service calls depend on
// them.
constinit EFI_SYSTEM_TABLE *mSystemTable = nullptr;
constinit EFI_BOOT_SERVICES *mBootServices = nullptr;

ConsoleLine Line() {
  return ConsoleLine(mSystemTable->ConOut);
}

// Writes the 8-4-4-4-12 digit form. The first two bytes of Data4 make the fourth group and the
// other six the last. Returns Out so that the caller can go on with the same line.
ConsoleLine &Guid(ConsoleLine &Out, const EFI_GUID &Value) {
  Out.Hex(Value.Data1, 8).Text("-").Hex(Value.Data2, 4).Text("-").Hex(Value.Data3, 4).Text("-");
  Out.Hex(Value.Data4[0], 2).Hex(Value.Data4[1], 2).Text("-");
  for (UINTN Index = 2; Index < 8; ++Index) {
    Out.Hex(Value.Data4[Index], 2);
  }
  return Out;
}

void PrintUsage() {
  Line().Text("usage: AssetAreaInfo [-w] [-d] [-h]");
  Line().Text("Lists what the asset area driver publishes through ASSET_AREA_PROTOCOL: the SER");
  Line().Text("slots, the USR and CON records (the first record of each tag), the CON value and");
  Line().Text("the machine UUID, the two platform settings and, where the platform's error log");
  Line().Text("keeps a history, the POST error reports of this boot.");
  Line().Text("  -w, --wipe   then signal the wipe event group and show what changed in SER");
  Line().Text("  -d, --device then read SER, USR and CON from the asset device itself (the");
  Line().Text("               store, not the driver's copy) and show every byte");
  Line().Text("  -h, --help   show this text");
  Line().Text("Exit status: EFI_SUCCESS; EFI_NOT_FOUND when ASSET_AREA_PROTOCOL is not");
  Line().Text("installed; EFI_INVALID_PARAMETER for an unknown option.");
}

struct Options {
  bool Help = false;
  bool Wipe = false;
  bool Device = false;
  // Points at the Shell's own argument string, not a copy; null when every option was recognised.
  const CHAR16 *Unknown = nullptr;
};

Options ParseOptions(EFI_HANDLE ImageHandle) {
  Options Parsed;
  VOID *Interface = nullptr;
  // Started outside the Shell there are no arguments: list only.
  if (EFI_ERROR(
          mBootServices->HandleProtocol(ImageHandle, &kShellParametersProtocolGuid, &Interface))) {
    return Parsed;
  }
  const auto *Parameters = static_cast<const EFI_SHELL_PARAMETERS_PROTOCOL *>(Interface);
  for (UINTN Index = 1; Index < Parameters->Argc; ++Index) {
    const CHAR16 *Argument = Parameters->Argv[Index];
    if (SameText(Argument, "-h") || SameText(Argument, "--help") || SameText(Argument, "-?")) {
      Parsed.Help = true;
    } else if (SameText(Argument, "-w") || SameText(Argument, "--wipe")) {
      Parsed.Wipe = true;
    } else if (SameText(Argument, "-d") || SameText(Argument, "--device")) {
      Parsed.Device = true;
    } else if (Parsed.Unknown == nullptr) {
      Parsed.Unknown = Argument;
    }
  }
  return Parsed;
}

// Data in rows of 16 bytes: hexadecimal, then the printable characters.
void PrintData(const UINT8 *Data, UINTN Count) {
  for (UINTN Row = 0; Row < Count; Row += kRowBytes) {
    // The last row may be short: 20 bytes give a row of 16 and one of 4. The short row then gets
    // 12 pads of three spaces, which keeps the character column aligned.
    const UINTN Bytes = Count - Row < kRowBytes ? Count - Row : kRowBytes;
    ConsoleLine Out = Line();
    Out.Text("      ").Bytes(Data + Row, Bytes);
    for (UINTN Pad = Bytes; Pad < kRowBytes; ++Pad) {
      Out.Text("   ");
    }
    Out.Text("  |").Ascii(Data + Row, Bytes).Text("|");
  }
}

enum class Area { Ser, Usr, Con };

EFI_STATUS Lookup(ASSET_AREA_PROTOCOL *Protocol, Area Which, UINT8 Tag, const UINT8 **Data,
                  UINTN *Size) {
  switch (Which) {
  case Area::Ser:
    return Protocol->GetSerRecord(Protocol, Tag, Data, Size);
  case Area::Usr:
    return Protocol->GetUsrRecord(Protocol, Tag, Data, Size);
  case Area::Con:
    return Protocol->GetConRecord(Protocol, Tag, Data, Size);
  }
  return EFI_UNSUPPORTED;
}

// Data bytes behind a lookup: a SER slot size counts its tag byte.
UINTN DataBytes(Area Which, UINTN Size) {
  // The test for 0 keeps Size - 1 from wrapping to a huge count. A SER slot of 16 bytes holds 15
  // data bytes; USR and CON sizes pass through unchanged.
  return Which == Area::Ser ? (Size == 0 ? 0 : Size - 1) : Size;
}

// Every tag the lookups find, in tag order. Tag 0 is no record: in SER it
// marks an empty slot (what a wiped slot becomes), in USR and CON the end of
// the list.
void PrintArea(ASSET_AREA_PROTOCOL *Protocol, Area Which, const char *Title) {
  Line().Text(Title);
  UINTN Found = 0;
  // Tag is wider than a byte on purpose: a UINT8 would wrap from 255 to 0 and never reach 256, so
  // the loop would not end.
  for (UINTN Tag = 1; Tag < kTagCount; ++Tag) {
    const UINT8 *Data = nullptr;
    UINTN Size = 0;
    const EFI_STATUS Status = Lookup(Protocol, Which, static_cast<UINT8>(Tag), &Data, &Size);
    if (Status == EFI_NOT_FOUND) {
      continue;
    }
    // Counted before the error check, so an area that printed an error line does not also print
    // "none".
    ++Found;
    if (EFI_ERROR(Status)) {
      if (Which == Area::Ser) {
        // The slot layout check comes before the tag: every tag fails alike.
        Line()
            .Text("  slot layout inconsistent (SlotCount * SlotSize + 16 > 256): ")
            .Status(Status);
        return;
      }
      // In USR and CON the failure concerns this tag alone, so the remaining tags are still tried.
      Line().Text("  tag 0x").Hex(Tag, 2).Text(": record without a usable length: ").Status(Status);
      continue;
    }
    const UINTN Count = DataBytes(Which, Size);
    {
      // The inner scope ends Header's lifetime before PrintData starts lines of its own.
      ConsoleLine Header = Line();
      Header.Text("  tag 0x").Hex(Tag, 2).Text(": ").Dec(Count).Text(" data bytes");
      if (Which == Area::Ser) {
        Header.Text(" (slot of ").Dec(Size).Text(" bytes)");
      }
    }
    PrintData(Data, Count);
  }
  if (Found == 0) {
    Line().Text("  none");
  }
}

// Prints the CON value and the UUID independently: a failure of GetConValue is reported on its own
// line and does not keep the UUID from being shown.
void PrintValueAndUuid(ASSET_AREA_PROTOCOL *Protocol) {
  UINT32 Value = 0;
  const EFI_STATUS Status = Protocol->GetConValue(Protocol, &Value);
  Line().Text("CON value (tag 0xAA): 0x").Hex(Value, 8).Text(" (").Dec(Value).Text(")");
  if (EFI_ERROR(Status)) {
    Line().Text("  GetConValue: ").Status(Status);
  }

  const UINT8 *Data = nullptr;
  UINTN Size = 0;
  const EFI_STATUS UuidStatus = Protocol->GetConRecord(Protocol, CON_TAG_UUID, &Data, &Size);
  if (EFI_ERROR(UuidStatus)) {
    Line().Text("Machine UUID (tag 0x90): none (").Status(UuidStatus).Text(")");
    return;
  }
  // The decoding below reads Data[0] to Data[15] without further checks, so any other size must
  // leave here.
  if (Size != sizeof(EFI_GUID)) {
    Line().Text("Machine UUID (tag 0x90): ").Dec(Size).Text(" data bytes, not 16");
    return;
  }
  // Stored as SMBIOS stores a UUID: the first three fields little-endian.
  EFI_GUID Uuid = {};
  // Built byte by byte, so the record needs no alignment: 33 22 11 00 gives 0x00112233. The casts
  // come before the shifts because a byte of 0x80 or more, promoted to int, would run into the
  // sign bit when shifted by 24.
  Uuid.Data1 = static_cast<UINT32>(Data[0]) | (static_cast<UINT32>(Data[1]) << 8) |
               (static_cast<UINT32>(Data[2]) << 16) | (static_cast<UINT32>(Data[3]) << 24);
  Uuid.Data2 = static_cast<UINT16>(Data[4] | (Data[5] << 8));
  Uuid.Data3 = static_cast<UINT16>(Data[6] | (Data[7] << 8));
  for (UINTN Index = 0; Index < 8; ++Index) {
    Uuid.Data4[Index] = Data[8 + Index];
  }
  ConsoleLine Out = Line();
  Out.Text("Machine UUID (tag 0x90): ");
  Guid(Out, Uuid).Text(" (registry form; the first three fields are stored little-endian)");
}

void PrintSettings() {
  VOID *Interface = nullptr;
  if (EFI_ERROR(
          mBootServices->LocateProtocol(&gPlatformSettingsProtocolGuid, nullptr, &Interface))) {
    Line().Text("Settings: no service at the settings GUID");
    return;
  }
  const auto *Settings = static_cast<const PLATFORM_SETTINGS_PROTOCOL *>(Interface);
  Line()
      .Text("Settings (through the settings service): serial-valid 0x227 = ")
      .Dec(Settings->GetSetting(SETTING_SERIAL_VALID))
      .Text(", skip identity checks 0x16D = ")
      .Dec(Settings->GetSetting(SETTING_SKIP_IDENTITY_CHECKS));
}

// This boot's reports, from the error log's optional history.
void PrintReports() {
  VOID *Interface = nullptr;
  if (EFI_ERROR(
          mBootServices->LocateProtocol(&gPostErrorLogHistoryProtocolGuid, nullptr, &Interface))) {
    Line().Text("POST reports: this platform keeps no report history");
    return;
  }
  auto *History = static_cast<POST_ERROR_LOG_HISTORY_PROTOCOL *>(Interface);
  // Count is the number of reports made, Kept the number that can still be fetched. With Count 40
  // and Kept 32, the loop asks for indexes 0 to 31 and the last line says 8 more were not kept.
  UINT32 Count = 0;
  UINT32 Kept = 0;
  if (EFI_ERROR(History->GetCount(History, &Count, &Kept))) {
    Line().Text("POST reports: the report history does not answer");
    return;
  }
  Line().Text("POST reports of this boot: ").Dec(Count);
  for (UINTN Index = 0; Index < Kept; ++Index) {
    POST_ERROR_REPORT Report = {};
    // The first report that cannot be fetched ends the list; the line about reports not kept is
    // still printed when it applies.
    if (EFI_ERROR(History->GetReport(History, Index, &Report))) {
      break;
    }
    Line()
        .Text("  code 0x")
        .Hex(Report.CodeValue, 8)
        .Text(" type 0x")
        .Hex(Report.CodeType, 8)
        .Text(": ")
        .Text16(Report.Message, POST_ERROR_REPORT_MESSAGE_CHARS);
  }
  if (Kept < Count) {
    Line().Text("  (").Dec(Count - Kept).Text(" more not kept)");
  }
}

// What the SER lookups find, tag by tag, to compare before and after a wipe.
struct SerSnapshot {
  bool Found[kTagCount];
  UINTN Size[kTagCount];
  UINT32 Digest[kTagCount]; // FNV-1a of the data bytes
};

void TakeSnapshot(ASSET_AREA_PROTOCOL *Protocol, SerSnapshot &Snapshot) {
  for (UINTN Tag = 1; Tag < kTagCount; ++Tag) {
    const UINT8 *Data = nullptr;
    UINTN Size = 0;
    // Any error counts as not found, so a SER area with an inconsistent layout gives a snapshot
    // without slots.
    Snapshot.Found[Tag] =
        !EFI_ERROR(Protocol->GetSerRecord(Protocol, static_cast<UINT8>(Tag), &Data, &Size));
    Snapshot.Size[Tag] = Snapshot.Found[Tag] ? Size : 0;
    UINT32 Digest = 2166136261U;
    // Index + 1 < Size leaves the tag byte out of the count and cannot underflow at Size 0: a slot
    // of 16 bytes hashes Data[0] to Data[14]. A tag that was not found keeps the starting digest.
    // The multiplication wraps at 32 bits, as FNV-1a requires.
    for (UINTN Index = 0; Snapshot.Found[Tag] && Index + 1 < Size; ++Index) {
      Digest = (Digest ^ Data[Index]) * 16777619U;
    }
    Snapshot.Digest[Tag] = Digest;
  }
}

// Static storage keeps the snapshots off the stack; with 8-byte UINTN each takes 256 + 2048 + 1024
// = 3328 bytes.
constinit SerSnapshot mBefore = {};
constinit SerSnapshot mAfter = {};

// CreateEventEx demands a notification function for EVT_NOTIFY_SIGNAL. This one has nothing to do,
// since the erasing is done by the other members of the group.
VOID EFIAPI IgnoreSignal(EFI_EVENT, VOID *) {}

// Compares SER before and after a signal, so it reports what the lookups show rather than what a
// handler claims. The two snapshots must enclose the signal.
void Wipe(ASSET_AREA_PROTOCOL *Protocol) {
  TakeSnapshot(Protocol, mBefore);
  EFI_EVENT Event = nullptr;
  // An event group is signalled through one of its members, so a temporary event joins the group,
  // is signalled and is closed again. The application runs at TPL_APPLICATION, so the
  // notifications, queued at higher levels, have run by the time SignalEvent returns and the
  // second snapshot sees their effect.
  EFI_STATUS Status = mBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreSignal,
                                                   nullptr, &gSerWipeEventGroupGuid, &Event);
  if (!EFI_ERROR(Status)) {
    Status = mBootServices->SignalEvent(Event);
    mBootServices->CloseEvent(Event);
  }
  {
    ConsoleLine Out = Line();
    // Status is that of CreateEventEx when the event could not be created, otherwise that of
    // SignalEvent.
    Out.Text("Wipe: signalled the wipe event group {");
    Guid(Out, gSerWipeEventGroupGuid).Text("}: ").Status(Status);
  }
  TakeSnapshot(Protocol, mAfter);

  UINTN Changes = 0;
  for (UINTN Tag = 1; Tag < kTagCount; ++Tag) {
    // Each tag falls into at most one case: gone, appeared, or present both times with another
    // size or digest. A wiped slot of 16 bytes with tag 0xCC lands here, because its tag became 0
    // and the lookup no longer finds it. Tags absent both times match no case.
    if (mBefore.Found[Tag] && !mAfter.Found[Tag]) {
      Line()
          .Text("  SER slot 0x")
          .Hex(Tag, 2)
          .Text(" (")
          .Dec(mBefore.Size[Tag])
          .Text(" bytes) erased: no such slot any more");
      ++Changes;
    } else if (!mBefore.Found[Tag] && mAfter.Found[Tag]) {
      Line().Text("  SER slot 0x").Hex(Tag, 2).Text(" appeared");
      ++Changes;
    } else if (mBefore.Found[Tag] && (mBefore.Size[Tag] != mAfter.Size[Tag] ||
                                      mBefore.Digest[Tag] != mAfter.Digest[Tag])) {
      Line().Text("  SER slot 0x").Hex(Tag, 2).Text(" changed");
      ++Changes;
    }
  }
  if (Changes == 0) {
    Line().Text("  nothing changed in SER (no 0xCC slot, or the wipe is no longer armed)");
  }
}

constinit UINT8 mAreaBytes[AREA_IMAGE_SIZE] = {};

// Every byte of the three areas through ReadByte, each area up to its first
// failing read.
void PrintDevice() {
  VOID *Interface = nullptr;
  const EFI_STATUS Located =
      mBootServices->LocateProtocol(&gAssetDeviceProtocolGuid, nullptr, &Interface);
  if (EFI_ERROR(Located)) {
    Line().Text("Device: no ASSET_DEVICE_PROTOCOL (").Status(Located).Text(")");
    return;
  }
  auto *Device = static_cast<ASSET_DEVICE_PROTOCOL *>(Interface);
  Line().Text("Device: the areas as the asset device reads them (ReadByte, byte by byte)");
  constexpr struct {
    UINT32 Selector;
    const char *Name;
  } kAreas[] = {{AREA_SER, "SER"}, {AREA_USR, "USR"}, {AREA_CON, "CON"}};
  for (const auto &Area : kAreas) {
    UINTN Read = 0;
    EFI_STATUS Status = EFI_SUCCESS;
    for (; Read < AREA_IMAGE_SIZE; ++Read) {
      Status = Device->ReadByte(Device, Area.Selector, Read, &mAreaBytes[Read]);
      if (EFI_ERROR(Status)) {
        break;
      }
    }
    {
      ConsoleLine Header = Line();
      Header.Text("  ").Text(Area.Name).Text(" (selector 0x").Hex(Area.Selector, 2).Text("):");
      if (Read < AREA_IMAGE_SIZE) {
        Header.Text(" read failed at offset ").Dec(Read).Text(": ").Status(Status);
      }
    }
    PrintData(mAreaBytes, Read);
  }
}

} // namespace

extern "C" EFI_STATUS EFIAPI AssetAreaInfoEntry(EFI_HANDLE ImageHandle,
                                                EFI_SYSTEM_TABLE *SystemTable) {
  mSystemTable = SystemTable;
  mBootServices = SystemTable->BootServices;
  const Options Parsed = ParseOptions(ImageHandle);
  if (Parsed.Unknown != nullptr) {
    Line().Text("AssetAreaInfo: unknown option ").Text16(Parsed.Unknown, 64);
    PrintUsage();
    return EFI_INVALID_PARAMETER;
  }
  if (Parsed.Help) {
    PrintUsage();
    return EFI_SUCCESS;
  }

  VOID *Interface = nullptr;
  const EFI_STATUS Status =
      mBootServices->LocateProtocol(&gAssetAreaProtocolGuid, nullptr, &Interface);
  if (EFI_ERROR(Status)) {
    {
      ConsoleLine Out = Line();
      Out.Text("AssetAreaInfo: ASSET_AREA_PROTOCOL {");
      Guid(Out, gAssetAreaProtocolGuid)
          .Text("} is not installed (")
          .Status(Status)
          .Text("): the asset area driver is not running");
    }
    PrintReports();
    return EFI_NOT_FOUND;
  }
  auto *Protocol = static_cast<ASSET_AREA_PROTOCOL *>(Interface);
  Line().Text("AssetAreaInfo: records through ASSET_AREA_PROTOCOL (the first record of each tag)");
  PrintArea(Protocol, Area::Ser, "SER slots:");
  PrintArea(Protocol, Area::Usr, "USR records:");
  PrintArea(Protocol, Area::Con, "CON records:");
  PrintValueAndUuid(Protocol);
  PrintSettings();
  PrintReports();
  if (Parsed.Wipe) {
    Wipe(Protocol);
  }
  if (Parsed.Device) {
    PrintDevice();
  }
  return EFI_SUCCESS;
}
