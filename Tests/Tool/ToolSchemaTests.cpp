// SPDX-License-Identifier: BSD-2-Clause-Patent
// Boot documents of several kinds validate against docs/eaia-boot.schema.json,
// show documents against docs/eaia-show.schema.json.
// The validator is Debian's python3-jsonschema (draft 2020-12), run by
// check-json-schema.py beside this file, once for all the documents of a test
// (its start-up, the interpreter and the validator, is most of its time).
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
  std::vector<std::string> Validate(const Json &value) { return ValidateEach({value})[0]; }

  // The violations of each document, in one run of the checker (the
  // interpreter and the validator start once for all of them).
  std::vector<std::vector<std::string>> ValidateEach(const std::vector<Json> &values) {
    std::string command = std::string("'") + EAIA_TEST_PYTHON + "' '" + EAIA_TEST_SCHEMA_CHECKER +
                          "' '" + schema_.string() + "'";
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::filesystem::path document = dir_.Path("document-" + std::to_string(i) + ".json");
      WriteText(document, values[i].dump());
      command += " '" + document.string() + "'";
    }
    const eaia_test::CommandResult run = eaia_test::RunCommand(command);
    const std::string &output = run.Output;
    if (run.ExitCode != 0) {
      throw std::runtime_error("schema check failed to run:\n" + output);
    }
    // One line per violation: "<document index> <where>: <what>".
    std::vector<std::vector<std::string>> errors(values.size());
    std::size_t start = 0;
    while (start < output.size()) {
      const std::size_t end = output.find('\n', start);
      const std::string line = output.substr(start, end - start);
      const std::size_t space = line.find(' ');
      if (space == std::string::npos || space == 0 ||
          line.find_first_not_of("0123456789") != space ||
          std::stoul(line.substr(0, space)) >= values.size()) {
        throw std::runtime_error("schema check printed an unexpected line: " + line);
      }
      errors[std::stoul(line.substr(0, space))].push_back(line.substr(space + 1));
      start = end == std::string::npos ? output.size() : end + 1;
    }
    return errors;
  }

private:
  ScratchDir dir_;
  std::filesystem::path schema_ = dir_.Path("schema.json");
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
  Json missing = doc;
  missing.erase("reports");
  Json extra = doc;
  extra["entry"]["surprise"] = 1;
  Json wrong = doc;
  wrong["device"]["accesses"][0]["value"] = 300;
  const std::vector<std::vector<std::string>> errors =
      validator.ValidateEach({doc, missing, extra, wrong});
  EXPECT_TRUE(errors[0].empty());
  EXPECT_EQ(errors[1], std::vector<std::string>{"$: misses required key \"reports\""});
  EXPECT_EQ(errors[2], std::vector<std::string>{"$.entry: has undocumented key \"surprise\""});
  EXPECT_EQ(errors[3].size(), 1U);
}

// Boot documents of every kind: actions, faults, a scenario, boots that did
// not finish, drivers that could not be loaded; validated in one run.
TEST(ToolSchema, BootDocumentsMatchTheSchema) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {"Healthy", {}, 0},
      {"ActionsTraceAndHob",
       {"@SAMPLE:wipe-slot.bin", "--hob", "@SAMPLE:con-hob.bin", "--signal-wipe", "1",
        "--ready-to-boot", "--get", "ser:0xC0", "--get", "usr:0x77", "--get-value", "--trace",
        "--stats"},
       0},
      {"FaultsAndMissingServices",
       {"--fail-reads", "--no-smbios", "--pool-fail", "all", "--revision", "2.0"},
       0},
      {"EntryFails", {"--install-fails", "--get", "con:0x90"}, 3},
      {"Scenario", {"--scenario", "@SAMPLE:fails-mid-read.boot.json"}, 0},
      // Boots that did not finish: a crash, the time limit.
      {"DriverCrashes", {"--driver", EAIA_TEST_HOSTILE_CRASH}, 8},
      {"DriverRunsPastTheTimeLimit", {"--driver", EAIA_TEST_HOSTILE_LOOP, "--time-limit", "1"}, 8},
      // A driver that cannot be loaded: the boot never ran.
      {"DriverCannotBeLoaded", {"--driver", "@SAMPLE:healthy.bin"}, 4},
      {"DriverCannotBeLoadedInProcess", {"--driver", "@SAMPLE:healthy.bin", "--in-process"}, 4},
  };
  std::vector<Json> documents;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args;
    for (const std::string &arg : c.args) {
      args.push_back(arg.rfind("@SAMPLE:", 0) == 0 ? Sample(arg.substr(8)) : arg);
    }
    documents.push_back(BootJson(args, c.status));
    EXPECT_EQ(documents.back()["schema_version"], 1);
  }
  const std::vector<std::vector<std::string>> errors = BootSchema().ValidateEach(documents);
  for (std::size_t i = 0; i < documents.size(); ++i) {
    EXPECT_EQ(errors[i], std::vector<std::string>{}) << cases[i].name;
  }
}

// Every sample, decoded whole and area by area, matches the show schema.
TEST(ToolSchema, ShowDocumentsMatchTheSchema) {
  std::vector<std::string> names;
  std::vector<Json> documents;
  for (const auto &entry : std::filesystem::directory_iterator(DefaultToolPaths().samples_dir)) {
    if (entry.path().extension() != ".bin") {
      continue;
    }
    for (const bool whole : {true, false}) {
      std::vector<std::string> args = {"show", entry.path().string(), "--json"};
      if (!whole) {
        args.insert(args.end(), {"--area", "con"});
      }
      const RunResult run = RunTool(args);
      ASSERT_EQ(run.status, 0) << run.err;
      names.push_back(entry.path().filename().string() + (whole ? "" : " --area con"));
      documents.push_back(Json::parse(run.out));
    }
  }
  EXPECT_GE(documents.size(), 12U);
  const std::vector<std::vector<std::string>> errors =
      Schema("eaia-show.schema.json").ValidateEach(documents);
  for (std::size_t i = 0; i < documents.size(); ++i) {
    EXPECT_EQ(errors[i], std::vector<std::string>{}) << names[i];
  }
}

} // namespace
} // namespace eaia::test
