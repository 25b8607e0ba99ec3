// The six POST errors as the driver must hand them to LogError, written out
// independently of the driver's own table, and the check of a boot's
// reports against them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostFirmware/Trace.h"

namespace eaia_test {

struct ExpectedReport {
  const char *Code;
  UINT32 CodeType;
  UINT32 CodeValue;
  UINT32 LogArg4;
  const char16_t *Message;
};

inline const ExpectedReport kExpectedReports[] = {
    {"0187", 0x40000002, 0x00800187, 0x184, u"0187: EAIA data access error."},
    {"0188", 0x40000002, 0x00800188, 0x184, u"0188: Invalid RFID Serialization Information Area."},
    {"0189", 0x40000002, 0x00800189, 0x184, u"0189: Invalid RFID Configuration Information Area."},
    {"2200", 0x90000002, 0x01802200, 0x0C, u"2200: Machine Type and Serial Number are invalid."},
    {"2201", 0x90000002, 0x01802201, 0x0C, u"2201: Machine UUID is invalid."},
    {"2202", 0x90000002, 0x01802202, 0x84, u"2202: Product Name is invalid."},
};

// The codes of the reports, in order, each checked argument by argument.
inline std::vector<std::string> CheckedReportCodes(const std::vector<hostfw::ErrorLogCall> &Calls) {
  std::vector<std::string> Codes;
  for (const hostfw::ErrorLogCall &Call : Calls) {
    const ExpectedReport *Match = nullptr;
    for (const ExpectedReport &R : kExpectedReports) {
      if (Call.Message == R.Message) {
        Match = &R;
      }
    }
    if (Match == nullptr) {
      ADD_FAILURE() << "a report that is not in the POST error table";
      Codes.push_back("????");
      continue;
    }
    EXPECT_EQ(Call.CodeType, Match->CodeType) << Match->Code;
    EXPECT_EQ(Call.CodeValue, Match->CodeValue) << Match->Code;
    EXPECT_EQ(Call.LogArg3, 2u) << Match->Code;
    EXPECT_EQ(Call.LogArg4, Match->LogArg4) << Match->Code;
    EXPECT_EQ(Call.Reserved, 0u) << Match->Code;
    EXPECT_EQ(Call.LogTag, "1010") << Match->Code;
    EXPECT_EQ(Call.LogExtra, 0u) << Match->Code;
    Codes.push_back(Match->Code);
  }
  return Codes;
}

} // namespace eaia_test
