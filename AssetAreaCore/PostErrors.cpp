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

constexpr UINT32 kLoadFailureType = kEfiErrorMinor | kEfiErrorCode;
constexpr UINT32 kIdentityFailureType = kEfiErrorUnrecovered | kEfiErrorCode;
constexpr UINT32 kLogArg3 = 2;

constexpr CHAR8 kLogTag[] = "1010";
} // namespace

constinit const ERROR_LOG_ENTRY mErrEaiaAccess = {kLoadFailureType,
                                                  kEfiComputingUnit | kSubclassAssetArea | 0x0187,
                                                  kLogArg3,
                                                  0x184,
                                                  kLogTag,
                                                  u"0187: EAIA data access error.",
                                                  0};
constinit const ERROR_LOG_ENTRY mErrSerInvalid = {
    kLoadFailureType, kEfiComputingUnit | kSubclassAssetArea | 0x0188,       kLogArg3, 0x184,
    kLogTag,          u"0188: Invalid RFID Serialization Information Area.", 0};
constinit const ERROR_LOG_ENTRY mErrConInvalid = {
    kLoadFailureType, kEfiComputingUnit | kSubclassAssetArea | 0x0189,       kLogArg3, 0x184,
    kLogTag,          u"0189: Invalid RFID Configuration Information Area.", 0};
constinit const ERROR_LOG_ENTRY mErrMtmSerial = {
    kIdentityFailureType,
    kEfiPeripheral | kSubclassAssetArea | 0x2200,
    kLogArg3,
    0x0C,
    kLogTag,
    u"2200: Machine Type and Serial Number are invalid.",
    0};
constinit const ERROR_LOG_ENTRY mErrUuid = {kIdentityFailureType,
                                            kEfiPeripheral | kSubclassAssetArea | 0x2201,
                                            kLogArg3,
                                            0x0C,
                                            kLogTag,
                                            u"2201: Machine UUID is invalid.",
                                            0};
constinit const ERROR_LOG_ENTRY mErrProductName = {kIdentityFailureType,
                                                   kEfiPeripheral | kSubclassAssetArea | 0x2202,
                                                   kLogArg3,
                                                   0x84,
                                                   kLogTag,
                                                   u"2202: Product Name is invalid.",
                                                   0};

VOID ReportPostError(POST_ERROR_LOG_PROTOCOL *ErrorLog, const ERROR_LOG_ENTRY *Entry) {
  DEBUG_REPORT("report ", Entry->Message);
  (VOID) ErrorLog->LogError(Entry->CodeType, Entry->CodeValue, Entry->LogArg3, Entry->LogArg4, 0,
                            Entry->LogTag, Entry->Message, Entry->LogExtra);
}
