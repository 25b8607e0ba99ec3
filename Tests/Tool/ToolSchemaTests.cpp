// SPDX-License-Identifier: BSD-2-Clause-Patent
// Boot documents of several kinds validate against docs/eaia-boot.schema.json.
// The validator is Debian's python3-jsonschema (draft 2020-12), run by
// check-json-schema.py beside this file.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "RunCommand.h"
#include "ToolTestSupport.h"
#include "Tools/eaia/FileIo.h"

namespace eaia::test {
namespace {

class SchemaValidator {
public:
  explicit SchemaValidator(const Json &root) { WriteText(schema_, root.dump()); }

  // The violations of a document, "<where>: <what>" each; none when it conforms.
  std::vector<std::string> Validate(const Json &value) {
    WriteText(document_, value.dump());
    const std::string command = std::string("'") + EAIA_TEST_PYTHON + "' '" +
                                EAIA_TEST_SCHEMA_CHECKER + "' '" + schema_.string() + "' '" +
                                document_.string() + "'";
    const eaia_test::CommandResult run = eaia_test::RunCommand(command);
    const std::string &output = run.Output;
    if (run.ExitCode != 0) {
      throw std::runtime_error("schema check failed to run:\n" + output);
    }
    std::vector<std::string> errors;
    std::size_t start = 0;
    while (start < output.size()) {
      const std::size_t end = output.find('\n', start);
      const std::string line = output.substr(start, end - start);
      if (line.rfind("0 ", 0) == 0) {
        errors.push_back(line.substr(2));
      }
      start = end == std::string::npos ? output.size() : end + 1;
    }
    return errors;
  }

private:
  ScratchDir dir_;
  std::filesystem::path schema_ = dir_.Path("schema.json");
  std::filesystem::path document_ = dir_.Path("document.json");
};

SchemaValidator Schema(const std::string &name) {
  return SchemaValidator(Json::parse(ReadFileText(std::string(EAIA_TEST_DOCS_DIR) + "/" + name)));
}

SchemaValidator BootSchema() {
  return Schema("eaia-boot.schema.json");
}

TEST(ToolSchema, ValidatorCatchesViolations) {
  SchemaValidator validator = BootSchema();
  Json doc = BootJson({});
  ASSERT_TRUE(validator.Validate(doc).empty());
  Json missing = doc;
  missing.erase("reports");
  EXPECT_EQ(validator.Validate(missing),
            std::vector<std::string>{"$: misses required key \"reports\""});
  Json extra = doc;
  extra["entry"]["surprise"] = 1;
  EXPECT_EQ(validator.Validate(extra),
            std::vector<std::string>{"$.entry: has undocumented key \"surprise\""});
  Json wrong = doc;
  wrong["device"]["accesses"][0]["value"] = 300;
  EXPECT_EQ(validator.Validate(wrong).size(), 1U);
}

struct SchemaCase {
  const char *name;
  std::vector<std::string> args;
  int status;
};

class BootDocument : public ::testing::TestWithParam<SchemaCase> {};

TEST_P(BootDocument, MatchesTheSchema) {
  const SchemaCase &c = GetParam();
  std::vector<std::string> args;
  for (const std::string &arg : c.args) {
    args.push_back(arg.rfind("@SAMPLE:", 0) == 0 ? Sample(arg.substr(8)) : arg);
  }
  const Json doc = BootJson(args, c.status);
  EXPECT_EQ(BootSchema().Validate(doc), std::vector<std::string>{});
  EXPECT_EQ(doc["schema_version"], 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BootDocument,
    ::testing::Values(SchemaCase{"Healthy", {}, 0},
                      SchemaCase{"ActionsTraceAndHob",
                                 {"@SAMPLE:wipe-slot.bin", "--hob", "@SAMPLE:con-hob.bin",
                                  "--signal-wipe", "1", "--ready-to-boot", "--get", "ser:0xC0",
                                  "--get", "usr:0x77", "--get-value", "--trace", "--stats"},
                                 0},
                      SchemaCase{"FaultsAndMissingServices",
                                 {"--fail-reads", "--no-smbios", "--pool-fail", "all", "--revision",
                                  "2.0"},
                                 0},
                      SchemaCase{"EntryFails", {"--install-fails", "--get", "con:0x90"}, 3},
                      SchemaCase{"Scenario", {"--scenario", "@SAMPLE:fails-mid-read.boot.json"}, 0},
                      // Boots that did not finish: a crash, the time limit.
                      SchemaCase{"DriverCrashes", {"--driver", EAIA_TEST_HOSTILE_CRASH}, 8},
                      SchemaCase{"DriverRunsPastTheTimeLimit",
                                 {"--driver", EAIA_TEST_HOSTILE_LOOP, "--time-limit", "1"},
                                 8},
                      // A driver that cannot be loaded: the boot never ran.
                      SchemaCase{"DriverCannotBeLoaded", {"--driver", "@SAMPLE:healthy.bin"}, 4},
                      SchemaCase{"DriverCannotBeLoadedInProcess",
                                 {"--driver", "@SAMPLE:healthy.bin", "--in-process"},
                                 4}),
    [](const auto &info) { return info.param.name; });

// Every sample, decoded whole and area by area, matches the show schema.
TEST(ToolSchema, ShowDocumentsMatchTheSchema) {
  SchemaValidator validator = Schema("eaia-show.schema.json");
  std::size_t checked = 0;
  for (const auto &entry : std::filesystem::directory_iterator(DefaultToolPaths().samples_dir)) {
    if (entry.path().extension() != ".bin") {
      continue;
    }
    const RunResult whole = RunTool({"show", entry.path().string(), "--json"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(validator.Validate(Json::parse(whole.out)), std::vector<std::string>{})
        << entry.path();
    const RunResult one = RunTool({"show", entry.path().string(), "--json", "--area", "con"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(validator.Validate(Json::parse(one.out)), std::vector<std::string>{}) << entry.path();
    ++checked;
  }
  EXPECT_GE(checked, 6U);
}

} // namespace
} // namespace eaia::test
