// SPDX-License-Identifier: BSD-2-Clause-Patent
// The POST error log behind POST_ERROR_LOG_PROTOCOL: LogError (position 1)
// records its eight arguments; position 0 records an unexpected call.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "HostFirmware/Trace.h"
#include "Protocol/PostErrorLog.h"

namespace hostfw {

class PostErrorLog {
public:
  // LogError takes no instance pointer, so calls arriving through the table
  // go to the most recently constructed live PostErrorLog.
  explicit PostErrorLog(TraceLog &Trace);
  ~PostErrorLog();
  PostErrorLog(const PostErrorLog &) = delete;
  PostErrorLog &operator=(const PostErrorLog &) = delete;

  POST_ERROR_LOG_PROTOCOL *Protocol() { return &Protocol_; }

  // Every LogError call, in order.
  const std::vector<ErrorLogCall> &Calls() const { return Calls_; }
  // What LogError returns (EFI_SUCCESS unless set).
  void SetLogErrorStatus(EFI_STATUS Status) { Status_ = Status; }
  // Makes LogError call number N (1-based) answer Status; the call is still recorded.
  void FailLogErrorCall(std::uint64_t N, EFI_STATUS Status = EFI_DEVICE_ERROR) {
    FailCalls_[N] = Status;
  }

  // Longest string copied from LogTag and Message, in characters.
  static constexpr std::size_t kMaxStringLength = 4096;

  EFI_STATUS LogError(UINT32 CodeType, UINT32 CodeValue, UINT32 LogArg3, UINT32 LogArg4,
                      UINT64 Reserved, const CHAR8 *LogTag, const CHAR16 *Message, UINT64 LogExtra);

private:
  static EFI_STATUS EFIAPI LogErrorThunk(UINT32 CodeType, UINT32 CodeValue, UINT32 LogArg3,
                                         UINT32 LogArg4, UINT64 Reserved, const CHAR8 *LogTag,
                                         const CHAR16 *Message, UINT64 LogExtra);
  struct StubTag; // records calls of the positions the service does not offer

  TraceLog &Trace_;
  POST_ERROR_LOG_PROTOCOL Protocol_;
  std::vector<ErrorLogCall> Calls_;
  EFI_STATUS Status_ = EFI_SUCCESS;
  std::map<std::uint64_t, EFI_STATUS> FailCalls_;
  PostErrorLog *Previous_;
};

} // namespace hostfw
