// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "IdentityChecks.h"

#include "AreaFormat.h"
#include "DebugReport.h"
#include "ManufacturingMarker.h"
#include "OutsideServices.h"
#include "RecordLookup.h"

namespace {

// Last byte read from SER offset 6 (LayoutVersion) by the two SER checks.
constinit UINT8 mSerLayoutVersion = 0;

constexpr UINTN kMarkerSize = 16;
constexpr UINTN kMarkerTextSize = 12;

consteval bool IsMarkerText(const char (&Text)[kMarkerTextSize + 1]) {
  for (UINTN I = 0; I < kMarkerTextSize; ++I) {
    if (!((Text[I] >= 'A' && Text[I] <= 'Z') || Text[I] == '_')) {
      return false;
    }
  }
  return Text[kMarkerTextSize] == '\0';
}
static_assert(IsMarkerText(MANUFACTURING_MARKER_TEXT),
              "MANUFACTURING_MARKER must be twelve characters, each A-Z or _");

// Byte I of the marker: 0xB1 'S' 0x02, the twelve characters, 0x03.
consteval UINT8 MarkerByte(UINTN I) {
  constexpr char kText[] = MANUFACTURING_MARKER_TEXT;
  if (I == 0) {
    return MTM_SERIAL_PREFIX0;
  }
  if (I == 1) {
    return MTM_SERIAL_PREFIX1;
  }
  if (I == 2) {
    return 0x02;
  }
  if (I == kMarkerSize - 1) {
    return 0x03;
  }
  return static_cast<UINT8>(kText[I - 3]);
}

consteval UINT32 MarkerWord(UINTN Word) {
  return static_cast<UINT32>(MarkerByte(Word * 4)) |
         (static_cast<UINT32>(MarkerByte(Word * 4 + 1)) << 8) |
         (static_cast<UINT32>(MarkerByte(Word * 4 + 2)) << 16) |
         (static_cast<UINT32>(MarkerByte(Word * 4 + 3)) << 24);
}

// The word's value, hidden from the optimiser: an empty asm may have changed
// it. Without this the compiler folds the four stores of the marker into one
// 16-byte constant, and the whole marker would sit in the image for a search
// of the firmware to find.
UINT32 OpaqueWord(UINT32 Word) {
  __asm__ volatile("" : "+r"(Word));
  return Word;
}

// A failed read leaves the version read before (0 when none succeeded).
VOID ReadSerLayoutVersion() {
  UINT8 Value = 0;
  if (!EFI_ERROR(
          mAssetDevice->ReadByte(mAssetDevice, AREA_SER, AREA_OFFSET_LAYOUT_VERSION, &Value))) {
    mSerLayoutVersion = Value;
  }
}

bool IsAsciiDigitOrCapital(UINT8 Byte) {
  return (Byte >= '0' && Byte <= '9') || (Byte >= 'A' && Byte <= 'Z');
}

VOID CheckConField(POST_ERROR_LOG_PROTOCOL *ErrorLog, UINT8 Tag, const ERROR_LOG_ENTRY *Entry) {
  const UINT8 *Data = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(GetConRecord(DriverAssetArea(), Tag, &Data, &Size)) || IsBlankField(Data, Size)) {
    ReportPostError(ErrorLog, Entry);
  }
}

} // namespace

bool IsMtmSerialValid() {
  ReadSerLayoutVersion();
  if (mSerLayoutVersion != SER_LAYOUT_VERSION_CURRENT) {
    return false;
  }
  const UINT8 *Data = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(GetSerRecord(DriverAssetArea(), SER_TAG_MTM_SERIAL_V2, &Data, &Size))) {
    return false;
  }
  // Twenty data bytes are read whatever the slot size says, but never past the image.
  constexpr UINTN kRecordSize = 2 + MTM_SERIAL_CHARACTERS;
  if (BytesLeftInImage(mSerImage, Data) < kRecordSize) {
    return false;
  }
  if (Data[0] != MTM_SERIAL_PREFIX0 || Data[1] != MTM_SERIAL_PREFIX1) {
    return false;
  }
  for (UINTN I = 2; I < kRecordSize; ++I) {
    if (!IsAsciiDigitOrCapital(Data[I])) {
      return false;
    }
  }
  return true;
}

bool IsManufacturingMarkerPresent() {
  ReadSerLayoutVersion();
  const UINT8 *Data = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (mSerLayoutVersion == SER_LAYOUT_VERSION_CURRENT) {
    Status = GetSerRecord(DriverAssetArea(), SER_TAG_MTM_SERIAL_V2, &Data, &Size);
  }
  if (EFI_ERROR(Status)) {
    Status = GetSerRecord(DriverAssetArea(), SER_TAG_MTM_SERIAL, &Data, &Size);
    if (EFI_ERROR(Status)) {
      return false;
    }
  }
  if (BytesLeftInImage(mSerImage, Data) < kMarkerSize) {
    return false;
  }
  // Assembled on the stack from four 32-bit constants; the image holds no
  // more than one word of it in one piece.
  const UINT32 Words[4] = {OpaqueWord(MarkerWord(0)), OpaqueWord(MarkerWord(1)),
                           OpaqueWord(MarkerWord(2)), OpaqueWord(MarkerWord(3))};
  for (UINTN I = 0; I < kMarkerSize; ++I) {
    const UINT8 Expected = static_cast<UINT8>(Words[I / 4] >> (8 * (I % 4)));
    if (Data[I] != Expected) {
      return false;
    }
  }
  return true;
}

bool IsBlankField(const UINT8 *Data, UINTN Size) {
  if (Size < 2) {
    return false;
  }
  if (Data[0] != 0x00 && Data[0] != 0xFF) {
    return false;
  }
  for (UINTN I = 1; I < Size; ++I) {
    if (Data[I] != Data[0]) {
      return false;
    }
  }
  return true;
}

VOID RunIdentityChecks(POST_ERROR_LOG_PROTOCOL *ErrorLog) {
  const bool Skip = GetPlatformSetting(SETTING_SKIP_IDENTITY_CHECKS) != 0;
  // Looked for even when the setting already skips the checks.
  const bool Marker = IsManufacturingMarkerPresent();
  if (Skip || Marker) {
    DEBUG_REPORT("identity checks skipped: ",
                 Skip ? "setting 0x16D is set" : "the manufacturing marker is in SER");
    return;
  }
  if (IsMtmSerialValid()) {
    DEBUG_REPORT("identity: machine type and serial valid, setting 0x227 = 1");
    SetPlatformSetting(SETTING_SERIAL_VALID, 1);
  } else {
    ReportPostError(ErrorLog, &mErrMtmSerial);
  }
  CheckConField(ErrorLog, CON_TAG_UUID, &mErrUuid);
  CheckConField(ErrorLog, CON_TAG_PRODUCT_NAME, &mErrProductName);
}
