// SPDX-License-Identifier: BSD-2-Clause-Patent
// eaia's boot options as the firmware test application reads them: each
// fault the tool's translator writes is parsed back by the application's own
// parser (built for the host here) into the rule the OVMF boot applies, and
// what OVMF cannot do is refused in one line.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FirmwareTest/Scenario.h"
#include "Tools/eaia/Cli.h"
#include "Tools/eaia/Commands.h"
#include "Tools/eaia/Errors.h"
#include "Tools/eaia/FirmwareScenario.h"

namespace {

using FirmwareTest::FaultRule;
using FirmwareTest::kAnyValue;

// Area numbers that the names ser, usr and con in the options must turn into.
constexpr UINT32 kSer = 0x54;
constexpr UINT32 kUsr = 0x55;
constexpr UINT32 kCon = 0x56;

// Builds the request from a scenario made in memory on the healthy sample image, so cases differ
// only in their arguments and HOB. The path matters to the refusal tests, which expect it at the
// start of the message.
eaia::BootRequest RequestOf(const std::vector<std::string> &Args,
                            std::optional<std::string> Hob = std::nullopt) {
  eaia::Scenario Scenario;
  Scenario.path = "test.boot.json";
  Scenario.image = std::string(ASSET_AREA_SAMPLES_DIR) + "/healthy.bin";
  Scenario.hob = std::move(Hob);
  Scenario.args = Args;
  return eaia::ScenarioBootRequest(Scenario, {ASSET_AREA_SAMPLES_DIR, "driver.efi", ""});
}

// The directives parsed as the application parses them.
FirmwareTest::Scenario Parsed(const std::string &Text) {
  // The object outlives the call, so it is cleared before each parse to keep rules of an earlier
  // case out. A parse error is recorded as a failure but does not stop the test; the caller still
  // gets whatever was parsed.
  static FirmwareTest::Scenario Out;
  Out = {};
  EXPECT_EQ(FirmwareTest::ParseScenario(Text.c_str(), Out), 0U) << Text;
  return Out;
}

// Compares all the fields the cases set, including those a rule leaves at 0, so a stray offset or
// call number counts as a difference.
bool SameRule(const FaultRule &A, const FaultRule &B) {
  return A.Write == B.Write && A.Area == B.Area && A.Offset == B.Offset && A.Call == B.Call &&
         A.From == B.From;
}

// Numbers print in decimal, so a wildcard area or offset shows as the number behind kAnyValue.
std::string Show(const FaultRule &R) {
  return std::string(R.Write ? "write" : "read") + " area " + std::to_string(R.Area) + " offset " +
         std::to_string(R.Offset) + " call " + std::to_string(R.Call) +
         (R.From ? " and later" : "");
}

// One command line and the complete list of rules it must become. The name becomes part of the
// test's name, so it may hold only letters, digits and underscores and must be unique.
struct TranslationCase {
  const char *name;
  std::vector<std::string> args;
  std::vector<FaultRule> rules; // in the translator's order
};

class FaultTranslation : public ::testing::TestWithParam<TranslationCase> {};

TEST_P(FaultTranslation, ReachesTheApplicationAsItsRule) {
  const TranslationCase &C = GetParam();
  const FirmwareTest::Scenario S = Parsed(eaia::FirmwareScenarioText(RequestOf(C.args)));
  // Must stop the test on a mismatch, since the loop below indexes the parsed rules by the
  // expected count.
  ASSERT_EQ(S.FaultCount, C.rules.size());
  for (std::size_t I = 0; I < C.rules.size(); ++I) {
    EXPECT_TRUE(SameRule(S.Faults[I], C.rules[I]))
        << "rule " << I << ": " << Show(S.Faults[I]) << ", expected " << Show(C.rules[I]);
  }
}

// Rule fields are write, area, offset, call and from. Rules that pick a call by number leave area
// and offset at 0, and rules that pick a place leave the call at 0. An option that covers both
// directions gives two rules, the read before the write.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaultTranslation,
    ::testing::Values(
        TranslationCase{"NthRead", {"--fail-read", "30"}, {{false, 0, 0, 30, false}}},
        TranslationCase{"FailAtIsAReadAndAWrite",
                        {"--fail-at", "con:40"},
                        {{false, kCon, 40, 0, false}, {true, kCon, 40, 0, false}}},
        TranslationCase{"ReadAt", {"--fail-read-at", "ser:255"}, {{false, kSer, 255, 0, false}}},
        TranslationCase{"WriteAt", {"--fail-write-at", "usr:0"}, {{true, kUsr, 0, 0, false}}},
        TranslationCase{"ReadsFrom", {"--fail-reads-from", "300"}, {{false, 0, 0, 300, true}}},
        TranslationCase{"WholeArea",
                        {"--fail-area", "usr"},
                        {{false, kUsr, kAnyValue, 0, false}, {true, kUsr, kAnyValue, 0, false}}},
        TranslationCase{"EveryWrite", {"--fail-writes"}, {{true, kAnyValue, kAnyValue, 0, false}}}),
    [](const auto &Info) { return std::string(Info.param.name); });

struct RefusalCase {
  const char *name;
  std::vector<std::string> args;
  const char *why;
};

class OvmfCannot : public ::testing::TestWithParam<RefusalCase> {};

// Compares the whole message, so added text or a second line fails as well. An exception of
// another type is not caught here and fails the test through GoogleTest.
TEST_P(OvmfCannot, RefuseInOneLine) {
  const RefusalCase &C = GetParam();
  try {
    eaia::FirmwareScenarioText(RequestOf(C.args));
    FAIL() << "translated";
  } catch (const eaia::ToolError &E) {
    EXPECT_EQ(std::string(E.what()),
              std::string("test.boot.json: cannot be replayed in OVMF: ") + C.why);
  }
}

// 4294967296 is 2^32, one more than a 32-bit call counter can hold, so it is the smallest number
// that must be refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, OvmfCannot,
    ::testing::Values(RefusalCase{"ShortBootTable",
                                  {"--short-boot-table"},
                                  "--short-boot-table (OVMF's boot services table is 2.70's)"},
                      RefusalCase{"Revision",
                                  {"--revision", "2.0"},
                                  "--revision 2.0 (OVMF's system table is 2.70)"},
                      RefusalCase{"CallBeyond32Bits",
                                  {"--fail-reads-from", "4294967296"},
                                  "call number 4294967296 (the application counts to 4294967295)"}),
    [](const auto &Info) { return std::string(Info.param.name); });

// The CON image HOB follows another GUID HOB, as in the host's list.
TEST(FirmwareScenario, TheHobComesAfterAnotherGuidHob) {
  // The sample fills a whole 256-byte area. The other HOB appears in the parsed scenario as the
  // decoy, with its own size.
  const FirmwareTest::Scenario S = Parsed(eaia::FirmwareScenarioText(
      RequestOf({}, std::string(ASSET_AREA_SAMPLES_DIR) + "/con-hob.bin")));
  EXPECT_TRUE(S.HasHob);
  EXPECT_EQ(S.HobDataSize, 256U);
  EXPECT_TRUE(S.HasDecoy);
  EXPECT_EQ(S.DecoyDataSize, 5U);
}

// The application's parser on its own: what the translator never writes
// is refused with the line's number.
TEST(FirmwareScenarioParser, RefusesMalformedFaultLines) {
  // In turn: call number zero, no number, one number too many, an unknown access kind, and a
  // wildcard where a number is needed.
  for (const char *Line : {"fail read from 0", "fail read from", "fail read from 1 2",
                           "fail erase from 3", "fail read from *"}) {
    FirmwareTest::Scenario Out{};
    const std::string Text = std::string("device ser 00\n") + Line + "\n";
    EXPECT_EQ(FirmwareTest::ParseScenario(Text.c_str(), Out), 2U) << Line;
  }
  // Numbers in the directives are hexadecimal, so "a" is call 10. The translator has to convert
  // from the decimal of the command line: 300 in the ReadsFrom case must be written as 12c.
  const FirmwareTest::Scenario S = Parsed("fail write from a\n");
  ASSERT_EQ(S.FaultCount, 1U);
  EXPECT_TRUE(SameRule(S.Faults[0], {true, 0, 0, 10, true}));
}

} // namespace
