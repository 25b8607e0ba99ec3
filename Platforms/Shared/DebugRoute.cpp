// SPDX-License-Identifier: BSD-2-Clause-Patent
// Shows the DEBUG driver's reports on the console, for every port. The DEBUG
// flavour of the asset area driver reports each decision as an EFI debug
// status code; Debian's OVMF routes status codes to the handlers registered
// with EFI_RSC_HANDLER_PROTOCOL, but none of its own shows debug data, so
// the port registers one that prints the driver's debug codes, one line each.
// The RELEASE driver reports nothing, and every other module's codes are
// left alone.
#include "PlatformPort.h"
#include "Protocol/StatusCode.h"

namespace PlatformPort {
namespace {

constinit EFI_GUID kRscHandlerProtocolGuid = EFI_RSC_HANDLER_PROTOCOL_GUID;
constinit const EFI_GUID kDebugDataGuid = EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID;
// The driver's firmware file name, the CallerId of its reports.
constinit const EFI_GUID kAssetAreaDxeFileGuid = {
    0x178d4979, 0x0f87, 0x44ea, {0xb7, 0x65, 0x4d, 0x7c, 0x32, 0x08, 0x3c, 0x39}};

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) {
  const UINT8 *Pa = reinterpret_cast<const UINT8 *>(&A);
  const UINT8 *Pb = reinterpret_cast<const UINT8 *>(&B);
  for (UINTN I = 0; I < sizeof(EFI_GUID); ++I) {
    if (Pa[I] != Pb[I]) {
      return false;
    }
  }
  return true;
}

EFI_STATUS EFIAPI ShowDriverDebugCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                      UINT32 Instance, const EFI_GUID *CallerId,
                                      const EFI_STATUS_CODE_DATA *Data) {
  (VOID) Value;
  (VOID) Instance;
  if ((Type & EFI_STATUS_CODE_TYPE_MASK) != EFI_DEBUG_CODE || CallerId == nullptr ||
      !SameGuid(*CallerId, kAssetAreaDxeFileGuid) || Data == nullptr ||
      !SameGuid(Data->Type, kDebugDataGuid)) {
    return EFI_SUCCESS;
  }
  // EFI_DEBUG_INFO and the argument slots, then the text, which must end
  // inside the data.
  constexpr UINTN kTextOffset =
      sizeof(EFI_DEBUG_INFO) + EFI_DEBUG_INFO_ARGUMENT_SLOTS * sizeof(UINT64);
  if (Data->Size <= kTextOffset) {
    return EFI_SUCCESS;
  }
  const UINT8 *Text = reinterpret_cast<const UINT8 *>(Data) + Data->HeaderSize + kTextOffset;
  const UINTN Room = Data->Size - kTextOffset;
  for (UINTN Length = 0; Length < Room; ++Length) {
    if (Text[Length] == 0) {
      FirmwareSupport::ConsoleLine(mSystemTable->ConOut).Ascii(Text, Length);
      break;
    }
  }
  return EFI_SUCCESS;
}

} // namespace

void StartDebugRoute() {
  EFI_RSC_HANDLER_PROTOCOL *Router = nullptr;
  EFI_STATUS Status = mBootServices->LocateProtocol(&kRscHandlerProtocolGuid, nullptr,
                                                    reinterpret_cast<VOID **>(&Router));
  if (EFI_ERROR(Status) || Router == nullptr) {
    return; // no status code router: the DEBUG driver's reports go nowhere
  }
  // At TPL_CALLBACK, where the console may be written: a report made at
  // TPL_NOTIFY (the wipe) is shown once the level drops, in order.
  Status = Router->Register(ShowDriverDebugCode, TPL_CALLBACK);
  if (EFI_ERROR(Status)) {
    Say()
        .Text("the DEBUG driver's reports are not shown: status code handler not registered (")
        .Status(Status)
        .Text(")");
  }
}

} // namespace PlatformPort
