// SPDX-License-Identifier: BSD-2-Clause-Patent
// The DEBUG flavour's reports: with ASSET_AREA_DEBUG_REPORTS (the image
// AssetAreaDxeDebug.efi and the host build AssetAreaDxeDebug.so) each
// decision of the driver is sent as one EFI debug status code through
// EFI_STATUS_CODE_PROTOCOL, located at each report: without the protocol the
// report is dropped. Without ASSET_AREA_DEBUG_REPORTS (the shipped
// AssetAreaDxe.efi) DEBUG_REPORT expands to nothing and its arguments are
// never compiled, so the RELEASE image holds no byte of this.
//
//   DEBUG_REPORT("SER load: ", DEBUG_STATUS(Status), " at offset ", DEBUG_DEC(Offset));
//
// Arguments: 8-bit strings, UTF-16 strings (ASCII kept), DEBUG_HEX(Value,
// Digits), DEBUG_DEC(Value), DEBUG_STATUS(Status) (its name) and
// DEBUG_AREA(Selector) (SER, USR, CON). Only name values inside the macro:
// a local kept for a report alone is unused in the RELEASE build.
#pragma once

#include "Uefi/UefiBaseTypes.h"

#if defined(ASSET_AREA_DEBUG_REPORTS) && ASSET_AREA_DEBUG_REPORTS

namespace debug_report {

struct HexValue {
  UINT64 Value;
  UINT8 Digits;
};
struct DecValue {
  UINT64 Value;
};
struct StatusValue {
  EFI_STATUS Value;
};
struct AreaValue {
  UINT32 Selector;
};

// One message, cut at kCapacity characters.
class DebugLine {
public:
  static constexpr UINTN kCapacity = 160;

  VOID Append(const CHAR8 *Text);
  VOID Append(const CHAR16 *Text);
  VOID Append(HexValue Value);
  VOID Append(DecValue Value);
  VOID Append(StatusValue Value);
  VOID Append(AreaValue Value);
  // ReportStatusCode(EFI_DEBUG_CODE, EFI_SOFTWARE_DXE_BS_DRIVER, ...) with
  // the driver's file GUID as the caller and the text as debug data.
  VOID Send() const;

private:
  VOID Put(CHAR8 Character);

  CHAR8 mText[kCapacity];
  UINTN mLength = 0;
};

template <typename... Parts>
VOID Report(const Parts &...Part) {
  DebugLine Line;
  Line.Append("AssetAreaDxe: ");
  (Line.Append(Part), ...);
  Line.Send();
}

} // namespace debug_report

#define DEBUG_HEX(Value, Digits)                                                                   \
  (::debug_report::HexValue{static_cast<UINT64>(Value), static_cast<UINT8>(Digits)})
#define DEBUG_DEC(Value) (::debug_report::DecValue{static_cast<UINT64>(Value)})
#define DEBUG_STATUS(Status) (::debug_report::StatusValue{Status})
#define DEBUG_AREA(Selector) (::debug_report::AreaValue{static_cast<UINT32>(Selector)})
#define DEBUG_REPORT(...) ::debug_report::Report(__VA_ARGS__)

#else

#define DEBUG_REPORT(...) ((VOID)0)

#endif
