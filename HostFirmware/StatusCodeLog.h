// SPDX-License-Identifier: BSD-2-Clause-Patent
// The status code router behind EFI_STATUS_CODE_PROTOCOL: ReportStatusCode
// records each report, with the text of a debug code's debug data (the
// DEBUG flavour of the driver reports its decisions this way).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "HostFirmware/Trace.h"
#include "Protocol/StatusCode.h"

namespace hostfw {

inline constexpr EFI_GUID kStatusCodeRuntimeProtocolGuid = EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID;
inline constexpr EFI_GUID kStatusCodeDataTypeDebugGuid = EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID;
// The driver's firmware file name: the CallerId of its reports.
inline constexpr EFI_GUID kAssetAreaDxeFileGuid = {
    0x178d4979, 0x0f87, 0x44ea, {0xb7, 0x65, 0x4d, 0x7c, 0x32, 0x08, 0x3c, 0x39}};

class StatusCodeLog {
public:
  // ReportStatusCode takes no instance pointer, so calls arriving through
  // the table go to the most recently constructed live StatusCodeLog.
  explicit StatusCodeLog(TraceLog &Trace);
  ~StatusCodeLog();
  StatusCodeLog(const StatusCodeLog &) = delete;
  StatusCodeLog &operator=(const StatusCodeLog &) = delete;

  EFI_STATUS_CODE_PROTOCOL *Protocol() { return &Protocol_; }

  // Every report, in order.
  const std::vector<StatusCodeReport> &Reports() const { return Reports_; }
  // The debug texts of the driver's debug codes, in order.
  std::vector<std::string> DriverDebugLines() const;

  EFI_STATUS ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                              UINT32 Instance, const EFI_GUID *CallerId,
                              const EFI_STATUS_CODE_DATA *Data);

private:
  static EFI_STATUS EFIAPI ReportThunk(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                       UINT32 Instance, const EFI_GUID *CallerId,
                                       const EFI_STATUS_CODE_DATA *Data);

  TraceLog &Trace_;
  EFI_STATUS_CODE_PROTOCOL Protocol_;
  std::vector<StatusCodeReport> Reports_;
  StatusCodeLog *Previous_;
};

// The text of a debug code's data (EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID:
// EFI_DEBUG_INFO, the argument slots, the NUL-terminated text), or nothing
// when the data is not of that kind or its text does not end inside it.
std::optional<std::string> DebugText(const EFI_STATUS_CODE_DATA *Data);

} // namespace hostfw
