// SPDX-License-Identifier: BSD-2-Clause-Patent
// The POST error table and the one routine every report goes through.
#pragma once

#include "Protocol/PostErrorLog.h"

// One POST error as handed to POST_ERROR_LOG_PROTOCOL.LogError.
struct ERROR_LOG_ENTRY {
  UINT32 CodeType;  // PI status code type: EFI_ERROR_CODE with a severity
  UINT32 CodeValue; // class, subclass 0x80, and the message number as hex digits
  UINT32 LogArg3;
  UINT32 LogArg4;
  const CHAR8 *LogTag;
  const CHAR16 *Message;
  UINT64 LogExtra;
};

extern const ERROR_LOG_ENTRY mErrEaiaAccess;  // 0187
extern const ERROR_LOG_ENTRY mErrSerInvalid;  // 0188
extern const ERROR_LOG_ENTRY mErrConInvalid;  // 0189
extern const ERROR_LOG_ENTRY mErrMtmSerial;   // 2200
extern const ERROR_LOG_ENTRY mErrUuid;        // 2201
extern const ERROR_LOG_ENTRY mErrProductName; // 2202

// Logs Entry; the log's answer is ignored and a report never stops start-up.
VOID ReportPostError(POST_ERROR_LOG_PROTOCOL *ErrorLog, const ERROR_LOG_ENTRY *Entry);
