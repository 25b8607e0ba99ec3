// SPDX-License-Identifier: BSD-2-Clause-Patent
// The check of a boot's reports against the one expected POST error table
// (PostErrorTable.h), for GoogleTest suites.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostFirmware/Trace.h"
#include "PostErrorTable.h"

namespace eaia_test {

// The codes of the reports, in order, each checked argument by argument.
inline std::vector<std::string> CheckedReportCodes(const std::vector<hostfw::ErrorLogCall> &Calls) {
  std::vector<std::string> Codes;
  for (const hostfw::ErrorLogCall &Call : Calls) {
    const ExpectedReport *Match = FindExpectedReport(std::u16string_view(Call.Message));
    if (Match == nullptr) {
      ADD_FAILURE() << "a report that is not in the POST error table";
      Codes.push_back("????");
      continue;
    }
    EXPECT_EQ(Call.CodeType, Match->CodeType) << Match->Code;
    EXPECT_EQ(Call.CodeValue, Match->CodeValue) << Match->Code;
    EXPECT_EQ(Call.LogArg3, kExpectedLogArg3) << Match->Code;
    EXPECT_EQ(Call.LogArg4, Match->LogArg4) << Match->Code;
    EXPECT_EQ(Call.Reserved, kExpectedReserved) << Match->Code;
    EXPECT_EQ(Call.LogTag, kExpectedLogTag) << Match->Code;
    EXPECT_EQ(Call.LogExtra, kExpectedLogExtra) << Match->Code;
    Codes.push_back(Match->Code);
  }
  return Codes;
}

} // namespace eaia_test
