// SPDX-License-Identifier: BSD-2-Clause-Patent
// Empty in the RELEASE build (DebugReport.h says why).
#include "DebugReport.h"

#if defined(ASSET_AREA_DEBUG_REPORTS) && ASSET_AREA_DEBUG_REPORTS

#include "AssetAreaLayout.h"
#include "BootContext.h"
#include "DriverSupport.h"
#include "Protocol/StatusCode.h"

// Only the DEBUG image holds these; Guids.cpp holds the GUIDs of both.
constinit EFI_GUID gEfiStatusCodeRuntimeProtocolGuid = EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID;

namespace debug_report {
namespace {

// The caller of every report: the driver's firmware file name.
constinit const EFI_GUID kAssetAreaDxeFileGuid = {
    0x178d4979, 0x0f87, 0x44ea, {0xb7, 0x65, 0x4d, 0x7c, 0x32, 0x08, 0x3c, 0x39}};
constinit const EFI_GUID kDebugDataGuid = EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID;

struct StatusName {
  EFI_STATUS Status;
  const CHAR8 *Name;
};
constinit const StatusName kStatusNames[] = {
    {EFI_SUCCESS, "EFI_SUCCESS"},
    {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
    {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
    {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
    {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
    {EFI_VOLUME_CORRUPTED, "EFI_VOLUME_CORRUPTED"},
    {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
    {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},
    {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
};

// The debug data as a report status code library's debug route sends it:
// the data header, EFI_DEBUG_INFO, the argument slots (all 0: the text has
// no conversions) and the NUL-terminated text.
constexpr UINTN kInfoOffset = sizeof(EFI_STATUS_CODE_DATA);
constexpr UINTN kSlotsOffset = kInfoOffset + sizeof(EFI_DEBUG_INFO);
constexpr UINTN kTextOffset = kSlotsOffset + EFI_DEBUG_INFO_ARGUMENT_SLOTS * sizeof(UINT64);

} // namespace

VOID DebugLine::Put(CHAR8 Character) {
  if (mLength < kCapacity) {
    mText[mLength++] = Character;
  }
}

VOID DebugLine::Append(const CHAR8 *Text) {
  for (; Text != nullptr && *Text != '\0'; ++Text) {
    Put(*Text);
  }
}

VOID DebugLine::Append(const CHAR16 *Text) {
  for (; Text != nullptr && *Text != u'\0'; ++Text) {
    Put(*Text < 0x80 ? static_cast<CHAR8>(*Text) : '?');
  }
}

VOID DebugLine::Append(HexValue Value) {
  Append("0x");
  for (UINTN Digit = Value.Digits; Digit > 0; --Digit) {
    const UINTN Nibble = static_cast<UINTN>((Value.Value >> ((Digit - 1) * 4)) & 0xF);
    Put("0123456789ABCDEF"[Nibble]);
  }
}

VOID DebugLine::Append(DecValue Value) {
  CHAR8 Digits[20];
  UINTN Count = 0;
  UINT64 Rest = Value.Value;
  do {
    Digits[Count++] = static_cast<CHAR8>('0' + Rest % 10);
    Rest /= 10;
  } while (Rest != 0);
  while (Count > 0) {
    Put(Digits[--Count]);
  }
}

VOID DebugLine::Append(StatusValue Value) {
  for (const StatusName &Known : kStatusNames) {
    if (Known.Status == Value.Value) {
      Append(Known.Name);
      return;
    }
  }
  Append("status ");
  Append(HexValue{Value.Value, 16});
}

VOID DebugLine::Append(AreaValue Value) {
  switch (Value.Selector) {
  case AREA_SER:
    Append("SER");
    return;
  case AREA_USR:
    Append("USR");
    return;
  case AREA_CON:
    Append("CON");
    return;
  default:
    Append("area ");
    Append(HexValue{Value.Selector, 2});
  }
}

VOID DebugLine::Send() const {
  EFI_STATUS_CODE_PROTOCOL *StatusCode = nullptr;
  if (mBootServices == nullptr ||
      EFI_ERROR(LocateService(gEfiStatusCodeRuntimeProtocolGuid, &StatusCode))) {
    return;
  }
  alignas(8) UINT8 Data[kTextOffset + kCapacity + 1];
  ZeroBytes(Data, sizeof(Data));
  EFI_STATUS_CODE_DATA Header;
  Header.HeaderSize = static_cast<UINT16>(sizeof(EFI_STATUS_CODE_DATA));
  Header.Size = static_cast<UINT16>(kTextOffset - kInfoOffset + mLength + 1);
  Header.Type = kDebugDataGuid;
  CopyBytes(Data, &Header, sizeof(Header));
  const EFI_DEBUG_INFO Info = {EFI_D_INFO};
  CopyBytes(Data + kInfoOffset, &Info, sizeof(Info));
  CopyBytes(Data + kTextOffset, mText, mLength);
  (VOID) StatusCode->ReportStatusCode(
      EFI_DEBUG_CODE, EFI_SOFTWARE_DXE_BS_DRIVER | EFI_DC_UNSPECIFIED, 0, &kAssetAreaDxeFileGuid,
      reinterpret_cast<const EFI_STATUS_CODE_DATA *>(Data));
}

} // namespace debug_report

#endif
