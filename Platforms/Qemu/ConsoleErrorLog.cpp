// The POST error log of the QEMU machine: every report becomes one console
// line with the code and message the caller passed, and the reports of this
// boot are kept (as copies: a caller may pass strings it frees later) for
// the AssetAreaInfo Shell application. A board port would record them in
// its own event log and show them at POST.
#include "Protocol/PostErrorLog.h"
#include "QemuPlatform.h"

namespace QemuPlatform {
namespace {

constexpr UINTN kKeptReports = 32;

constinit QEMU_PLATFORM_REPORT mReports[kKeptReports] = {};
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
  QEMU_PLATFORM_REPORT Report = {};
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
      .Text16(Report.Message, QEMU_PLATFORM_REPORT_MESSAGE_CHARS);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Unused() {
  return EFI_UNSUPPORTED;
}

constinit POST_ERROR_LOG_PROTOCOL mErrorLog = {Unused, LogError};

} // namespace

EFI_STATUS StartErrorLog() {
  EFI_HANDLE Handle = nullptr;
  return mBootServices->InstallProtocolInterface(&Handle, &gPostErrorLogProtocolGuid,
                                                 EFI_NATIVE_INTERFACE, &mErrorLog);
}

UINT32 ReportCount() {
  return mReportCount;
}

UINT32 ReportsKept() {
  return mReportCount < kKeptReports ? mReportCount : static_cast<UINT32>(kKeptReports);
}

const QEMU_PLATFORM_REPORT *KeptReport(UINTN Index) {
  return Index < ReportsKept() ? &mReports[Index] : nullptr;
}

} // namespace QemuPlatform
