// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "HostFirmware/PostErrorLog.h"

#include <fmt/format.h>

#include "HostFirmware/Internal/Stubs.h"

namespace hostfw {
namespace {

// Brings protocol calls that carry no instance pointer to an object through gCurrentErrorLog,
// which the constructor sets and the destructor puts back. A call through the table's LogError
// slot enters LogErrorThunk, which marks it as the driver's, and goes on to LogError, which copies
// the strings, picks the status and stores the call in both Calls_ and the trace. StubTag leaves
// only an UnexpectedCall in the trace.
PostErrorLog *gCurrentErrorLog = nullptr;

} // namespace

struct PostErrorLog::StubTag {
  static void Record(unsigned Position) {
    if (gCurrentErrorLog != nullptr) {
      TraceLog::ActorScope Scope(gCurrentErrorLog->Trace_, Actor::Driver);
      gCurrentErrorLog->Trace_.Record(
          UnexpectedCall{"PostErrorLog", Position, fmt::format("Position {}", Position)});
    }
  }
};

PostErrorLog::PostErrorLog(TraceLog &Trace)
    : Trace_(Trace), Protocol_{}, Previous_(gCurrentErrorLog) {
  detail::FillWithStubs<StubTag, 1>(&Protocol_.Unused0);
  Protocol_.LogError = &LogErrorThunk;
  gCurrentErrorLog = this;
}

PostErrorLog::~PostErrorLog() {
  // With logs A and then B alive, destroying B makes A current again.
  if (gCurrentErrorLog == this) {
    gCurrentErrorLog = Previous_;
  }
}

EFI_STATUS EFIAPI PostErrorLog::LogErrorThunk(UINT32 CodeType, UINT32 CodeValue, UINT32 LogArg3,
                                              UINT32 LogArg4, UINT64 Reserved, const CHAR8 *LogTag,
                                              const CHAR16 *Message, UINT64 LogExtra) {
  if (gCurrentErrorLog == nullptr) {
    return EFI_UNSUPPORTED;
  }
  TraceLog::ActorScope Scope(gCurrentErrorLog->Trace_, Actor::Driver);
  return gCurrentErrorLog->LogError(CodeType, CodeValue, LogArg3, LogArg4, Reserved, LogTag,
                                    Message, LogExtra);
}

EFI_STATUS PostErrorLog::LogError(UINT32 CodeType, UINT32 CodeValue, UINT32 LogArg3, UINT32 LogArg4,
                                  UINT64 Reserved, const CHAR8 *LogTag, const CHAR16 *Message,
                                  UINT64 LogExtra) {
  ErrorLogCall Call{CodeType, CodeValue, LogArg3,  LogArg4, Reserved,
                    {},       {},        LogExtra, LogTag,  Message};
  if (LogTag != nullptr) {
    for (std::size_t I = 0; I < kMaxStringLength && LogTag[I] != '\0'; ++I) {
      Call.LogTag += LogTag[I];
    }
  }
  if (Message != nullptr) {
    for (std::size_t I = 0; I < kMaxStringLength && Message[I] != u'\0'; ++I) {
      Call.Message += Message[I];
    }
  }
  // Calls_ does not hold this call yet, so size() + 1 is its 1-based number: after two stored
  // calls this one looks up entry 3, and falls back to Status_ when there is none.
  const auto Injected = FailCalls_.find(Calls_.size() + 1);
  Call.Status = Injected != FailCalls_.end() ? Injected->second : Status_;
  // Read out before Call is moved into the trace.
  const EFI_STATUS Status = Call.Status;
  Calls_.push_back(Call);
  Trace_.Record(std::move(Call));
  return Status;
}

} // namespace hostfw
