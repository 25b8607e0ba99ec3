// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "HostFirmware/StatusCodeLog.h"

#include <cstring>

namespace hostfw {
namespace {

// Keeps the status codes reported through a protocol whose calls carry no instance pointer.
// ReportThunk finds the live log through gCurrentStatusCodeLog, marks the call as the driver's and
// passes it to ReportStatusCode, which copies the fields, has DebugText extract any debug message
// and stores the report in Reports_ and the trace. DriverDebugLines later filters Reports_ for the
// driver's own messages.
StatusCodeLog *gCurrentStatusCodeLog = nullptr;

} // namespace

StatusCodeLog::StatusCodeLog(TraceLog &Trace)
    : Trace_(Trace), Protocol_{}, Previous_(gCurrentStatusCodeLog) {
  Protocol_.ReportStatusCode = &ReportThunk;
  gCurrentStatusCodeLog = this;
}

StatusCodeLog::~StatusCodeLog() {
  if (gCurrentStatusCodeLog == this) {
    gCurrentStatusCodeLog = Previous_;
  }
}

EFI_STATUS EFIAPI StatusCodeLog::ReportThunk(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                             UINT32 Instance, const EFI_GUID *CallerId,
                                             const EFI_STATUS_CODE_DATA *Data) {
  if (gCurrentStatusCodeLog == nullptr) {
    return EFI_UNSUPPORTED;
  }
  TraceLog::ActorScope Scope(gCurrentStatusCodeLog->Trace_, Actor::Driver);
  return gCurrentStatusCodeLog->ReportStatusCode(Type, Value, Instance, CallerId, Data);
}

std::optional<std::string> DebugText(const EFI_STATUS_CODE_DATA *Data) {
  if (Data == nullptr || !SameGuid(Data->Type, kStatusCodeDataTypeDebugGuid)) {
    return std::nullopt;
  }
  constexpr std::size_t kTextOffset =
      sizeof(EFI_DEBUG_INFO) + EFI_DEBUG_INFO_ARGUMENT_SLOTS * sizeof(UINT64);
  // With Size equal to the offset there is no room even for a terminating NUL.
  if (Data->Size <= kTextOffset) {
    return std::nullopt;
  }
  // Size counts the bytes after the header, so the text starts at HeaderSize + kTextOffset and has
  // Size - kTextOffset bytes of room.
  const char *Text = reinterpret_cast<const char *>(Data) + Data->HeaderSize + kTextOffset;
  const std::size_t Room = Data->Size - kTextOffset;
  const void *End = std::memchr(Text, '\0', Room);
  // Without a NUL inside that room the text is dropped, not cut.
  if (End == nullptr) {
    return std::nullopt;
  }
  return std::string(Text, static_cast<const char *>(End));
}

EFI_STATUS StatusCodeLog::ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                           UINT32 Instance, const EFI_GUID *CallerId,
                                           const EFI_STATUS_CODE_DATA *Data) {
  StatusCodeReport Report;
  Report.Type = Type;
  Report.Value = Value;
  Report.Instance = Instance;
  // A null CallerId leaves the field empty, and DriverDebugLines then skips the report.
  if (CallerId != nullptr) {
    Report.CallerId = *CallerId;
  }
  if (Data != nullptr) {
    Report.DataType = Data->Type;
    Report.DataSize = Data->Size;
    Report.Text = DebugText(Data);
  }
  // Copied here before the next line moves Report away.
  Reports_.push_back(Report);
  Trace_.Record(std::move(Report));
  return EFI_SUCCESS;
}

std::vector<std::string> StatusCodeLog::DriverDebugLines() const {
  std::vector<std::string> Lines;
  for (const StatusCodeReport &R : Reports_) {
    // The mask strips the other bits of Type before the comparison.
    if ((R.Type & EFI_STATUS_CODE_TYPE_MASK) == EFI_DEBUG_CODE && R.CallerId &&
        SameGuid(*R.CallerId, kAssetAreaDxeFileGuid) && R.Text) {
      Lines.push_back(*R.Text);
    }
  }
  return Lines;
}

} // namespace hostfw
