// SPDX-License-Identifier: BSD-2-Clause-Patent
// The six POST errors as the driver must hand them to LogError, written out
// independently of the driver's own table: the one copy every test, fuzzer
// and the firmware test's host side check reports against. Free of
// GoogleTest. The order is that of the driver's table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Model/Boot.h"

namespace eaia_test {

struct ExpectedReport {
  const char *Code;
  uint32_t CodeType;
  uint32_t CodeValue;
  uint32_t LogArg4;
  const char16_t *Message;
};

// The arguments every report shares: LogArg3, the reserved argument, the tag
// and LogExtra.
inline constexpr uint32_t kExpectedLogArg3 = 2;
inline constexpr uint64_t kExpectedReserved = 0;
inline constexpr std::string_view kExpectedLogTag = "1010";
inline constexpr uint64_t kExpectedLogExtra = 0;

inline constexpr ExpectedReport kExpectedReports[] = {
    {"0187", 0x40000002, 0x00800187, 0x184, u"0187: EAIA data access error."},
    {"0188", 0x40000002, 0x00800188, 0x184, u"0188: Invalid RFID Serialization Information Area."},
    {"0189", 0x40000002, 0x00800189, 0x184, u"0189: Invalid RFID Configuration Information Area."},
    {"2200", 0x90000002, 0x01802200, 0x0C, u"2200: Machine Type and Serial Number are invalid."},
    {"2201", 0x90000002, 0x01802201, 0x0C, u"2201: Machine UUID is invalid."},
    {"2202", 0x90000002, 0x01802202, 0x84, u"2202: Product Name is invalid."},
};

// The entry of a report the model predicts, found by its code.
inline const ExpectedReport *ExpectedReportFor(eaia_model::PostCode Code) {
  for (const ExpectedReport &R : kExpectedReports) {
    if (eaia_model::PostCodeText(Code) == R.Code) {
      return &R;
    }
  }
  return nullptr;
}

// The entry whose message this is, or null. The 8-bit form compares the
// ASCII text a firmware log prints.
inline const ExpectedReport *FindExpectedReport(std::u16string_view Message) {
  for (const ExpectedReport &R : kExpectedReports) {
    if (Message == R.Message) {
      return &R;
    }
  }
  return nullptr;
}

inline const ExpectedReport *FindExpectedReport(std::string_view Message) {
  for (const ExpectedReport &R : kExpectedReports) {
    const std::u16string_view Wide = R.Message;
    bool Same = Wide.size() == Message.size();
    for (size_t I = 0; Same && I < Wide.size(); ++I) {
      Same = Wide[I] == static_cast<unsigned char>(Message[I]);
    }
    if (Same) {
      return &R;
    }
  }
  return nullptr;
}

} // namespace eaia_test
