// SPDX-License-Identifier: BSD-2-Clause-Patent
// The POST error log of our ports: every report becomes one console
// line with the code and message the caller passed, and the reports of this
// boot are kept (as copies: a caller may pass strings it frees later) for
// the AssetAreaInfo Shell application, through the optional report history
// (Protocol/PostErrorLogHistory.h). A board port would record them in its
// own event log and show them at POST. With the fw_cfg file
// opt/asset-area/no-report-history the history is left out, as on a platform
// whose log keeps nothing.
#include "FwCfg.h"
#include "PlatformPort.h"
#include "Protocol/PostErrorLog.h"
#include "Protocol/PostErrorLogHistory.h"

namespace PlatformPort {
namespace {

constexpr UINTN kKeptReports = 32;

constinit POST_ERROR_REPORT mReports[kKeptReports] = {};
constinit UINT32 mReportCount = 0;

template <class Char, UINTN Size>
void CopyString(Char (&To)[Size], const Char *From) {
  UINTN Index = 0;
  for (; From != nullptr && Index + 1 < Size && From[Index] != 0; ++Index) {
    To[Index] = From[Index];
  }
  To[Index] = 0;
}

EFI_STATUS EFIAPI LogError(UINT32 CodeType, UINT32 CodeValue, UINT32 LogArg3, UINT32 LogArg4,
                           UINT64 Reserved, const CHAR8 *LogTag, const CHAR16 *Message,
                           UINT64 LogExtra) {
  POST_ERROR_REPORT Report = {};
  Report.CodeType = CodeType;
  Report.CodeValue = CodeValue;
  Report.LogArg3 = LogArg3;
  Report.LogArg4 = LogArg4;
  Report.Reserved = Reserved;
  Report.LogExtra = LogExtra;
  CopyString(Report.LogTag, LogTag);
  CopyString(Report.Message, Message);
  if (mReportCount < kKeptReports) {
    mReports[mReportCount] = Report;
  }
  if (mReportCount != UINT32{0xFFFFFFFFU}) {
    ++mReportCount;
  }
  Say()
      .Text("POST error code 0x")
      .Hex(CodeValue, 8)
      .Text(" type 0x")
      .Hex(CodeType, 8)
      .Text(" tag ")
      .Text(Report.LogTag)
      .Text(": ")
      .Text16(Report.Message, POST_ERROR_REPORT_MESSAGE_CHARS);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Unused() {
  return EFI_UNSUPPORTED;
}

constinit POST_ERROR_LOG_PROTOCOL mErrorLog = {Unused, LogError};

UINT32 ReportsKept() {
  return mReportCount < kKeptReports ? mReportCount : static_cast<UINT32>(kKeptReports);
}

EFI_STATUS EFIAPI GetCount(POST_ERROR_LOG_HISTORY_PROTOCOL *, UINT32 *Count, UINT32 *Kept) {
  if (Count == nullptr || Kept == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = mReportCount;
  *Kept = ReportsKept();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetReport(POST_ERROR_LOG_HISTORY_PROTOCOL *, UINTN Index,
                            POST_ERROR_REPORT *Report) {
  if (Report == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Index >= ReportsKept()) {
    return EFI_NOT_FOUND;
  }
  *Report = mReports[Index];
  return EFI_SUCCESS;
}

constinit POST_ERROR_LOG_HISTORY_PROTOCOL mHistory = {POST_ERROR_LOG_HISTORY_REVISION, GetCount,
                                                      GetReport};

} // namespace

EFI_STATUS StartErrorLog() {
  EFI_HANDLE Handle = nullptr;
  const EFI_STATUS Status = mBootServices->InstallProtocolInterface(
      &Handle, &gPostErrorLogProtocolGuid, EFI_NATIVE_INTERFACE, &mErrorLog);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FirmwareSupport::FwCfgFile NoHistory = {};
  if (!EFI_ERROR(FirmwareSupport::FindFwCfgFile(kNoReportHistoryFwCfgName, &NoHistory))) {
    Say()
        .Text("error log without its report history (fw_cfg ")
        .Text(kNoReportHistoryFwCfgName)
        .Text(")");
    return Status;
  }
  // On the same handle: the history belongs to this log.
  (VOID) mBootServices->InstallProtocolInterface(&Handle, &gPostErrorLogHistoryProtocolGuid,
                                                 EFI_NATIVE_INTERFACE, &mHistory);
  return Status;
}

} // namespace PlatformPort
