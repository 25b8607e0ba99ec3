// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "PostErrors.h"

#include "DebugReport.h"

namespace {
// PI status code types and classes (PI specification, volume 3, "Status Codes").
constexpr UINT32 kEfiErrorCode = 0x00000002;
constexpr UINT32 kEfiErrorMinor = 0x40000000;
constexpr UINT32 kEfiErrorUnrecovered = 0x90000000;
constexpr UINT32 kEfiComputingUnit = 0x00000000;
constexpr UINT32 kEfiPeripheral = 0x01000000;
constexpr UINT32 kSubclassAssetArea = 0x00800000;

constexpr CHAR8 kLogTag[] = "1010";
constexpr UINT32 kLogArg3 = 2;

// The two kinds of report: an area the driver could not load (0187-0189, a
// minor error of the computing unit) and an identity check that failed
// (2200-2202, an unrecovered error of a peripheral).
constexpr ERROR_LOG_ENTRY LoadFailure(UINT32 Number, const CHAR16 *Message) {
  return {kEfiErrorMinor | kEfiErrorCode,
          kEfiComputingUnit | kSubclassAssetArea | Number,
          kLogArg3,
          0x184,
          kLogTag,
          Message,
          0};
}
constexpr ERROR_LOG_ENTRY IdentityFailure(UINT32 Number, UINT32 LogArg4, const CHAR16 *Message) {
  return {kEfiErrorUnrecovered | kEfiErrorCode,
          kEfiPeripheral | kSubclassAssetArea | Number,
          kLogArg3,
          LogArg4,
          kLogTag,
          Message,
          0};
}
} // namespace

// The POST error table: one row per message.
constinit const ERROR_LOG_ENTRY mErrEaiaAccess =
    LoadFailure(0x0187, u"0187: EAIA data access error.");
constinit const ERROR_LOG_ENTRY mErrSerInvalid =
    LoadFailure(0x0188, u"0188: Invalid RFID Serialization Information Area.");
constinit const ERROR_LOG_ENTRY mErrConInvalid =
    LoadFailure(0x0189, u"0189: Invalid RFID Configuration Information Area.");
constinit const ERROR_LOG_ENTRY mErrMtmSerial =
    IdentityFailure(0x2200, 0x0C, u"2200: Machine Type and Serial Number are invalid.");
constinit const ERROR_LOG_ENTRY mErrUuid =
    IdentityFailure(0x2201, 0x0C, u"2201: Machine UUID is invalid.");
constinit const ERROR_LOG_ENTRY mErrProductName =
    IdentityFailure(0x2202, 0x84, u"2202: Product Name is invalid.");

VOID ReportPostError(POST_ERROR_LOG_PROTOCOL *ErrorLog, const ERROR_LOG_ENTRY *Entry) {
  DEBUG_REPORT("report ", Entry->Message);
  (VOID) ErrorLog->LogError(Entry->CodeType, Entry->CodeValue, Entry->LogArg3, Entry->LogArg4, 0,
                            Entry->LogTag, Entry->Message, Entry->LogExtra);
}
