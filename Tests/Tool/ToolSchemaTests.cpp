// Boot documents of several kinds validate against docs/eaia-boot.schema.json.
// The validator covers exactly the JSON Schema keywords that file uses and
// refuses any other, so a keyword can never be skipped silently.
#include <gtest/gtest.h>
#include <regex>

#include "FileIo.h"
#include "ToolTestSupport.h"

namespace eaia::test {
namespace {

class SchemaValidator {
public:
  explicit SchemaValidator(Json root) : root_(std::move(root)) {}

  std::vector<std::string> Validate(const Json &value) {
    errors_.clear();
    Check(root_, value, "$");
    return errors_;
  }

private:
  static bool HasType(const Json &value, const std::string &type) {
    if (type == "object") {
      return value.is_object();
    }
    if (type == "array") {
      return value.is_array();
    }
    if (type == "string") {
      return value.is_string();
    }
    if (type == "integer") {
      return value.is_number_integer();
    }
    if (type == "number") {
      return value.is_number();
    }
    if (type == "boolean") {
      return value.is_boolean();
    }
    if (type == "null") {
      return value.is_null();
    }
    throw std::runtime_error("unknown type in schema: " + type);
  }

  const Json &Resolve(const std::string &ref) const {
    const std::string prefix = "#/$defs/";
    if (ref.rfind(prefix, 0) != 0) {
      throw std::runtime_error("only local $defs references are supported: " + ref);
    }
    return root_.at("$defs").at(ref.substr(prefix.size()));
  }

  void Fail(const std::string &where, const std::string &what) {
    errors_.push_back(where + ": " + what);
  }

  void Check(const Json &schema, const Json &value, const std::string &where) {
    for (const auto &[keyword, arg] : schema.items()) {
      if (keyword == "$schema" || keyword == "$id" || keyword == "title" ||
          keyword == "description" || keyword == "$defs") {
        continue;
      }
      if (keyword == "$ref") {
        Check(Resolve(arg.get<std::string>()), value, where);
      } else if (keyword == "type") {
        const std::vector<std::string> types =
            arg.is_array() ? arg.get<std::vector<std::string>>()
                           : std::vector<std::string>{arg.get<std::string>()};
        if (std::none_of(types.begin(), types.end(),
                         [&value](const std::string &t) { return HasType(value, t); })) {
          Fail(where, "has type " + std::string(value.type_name()) + ", expected " + arg.dump());
        }
      } else if (keyword == "const") {
        if (value != arg) {
          Fail(where, value.dump() + " is not " + arg.dump());
        }
      } else if (keyword == "enum") {
        if (std::find(arg.begin(), arg.end(), value) == arg.end()) {
          Fail(where, value.dump() + " is not one of " + arg.dump());
        }
      } else if (keyword == "pattern") {
        if (value.is_string() &&
            !std::regex_search(value.get<std::string>(), std::regex(arg.get<std::string>()))) {
          Fail(where, value.dump() + " does not match " + arg.get<std::string>());
        }
      } else if (keyword == "minimum") {
        if (value.is_number() && value.get<double>() < arg.get<double>()) {
          Fail(where, value.dump() + " is below " + arg.dump());
        }
      } else if (keyword == "maximum") {
        if (value.is_number() && value.get<double>() > arg.get<double>()) {
          Fail(where, value.dump() + " is above " + arg.dump());
        }
      } else if (keyword == "required") {
        if (value.is_object()) {
          for (const Json &key : arg) {
            if (!value.contains(key.get<std::string>())) {
              Fail(where, "misses required key " + key.dump());
            }
          }
        }
      } else if (keyword == "properties") {
        if (value.is_object()) {
          for (const auto &[key, sub] : arg.items()) {
            if (value.contains(key)) {
              Check(sub, value[key], where + "." + key);
            }
          }
        }
      } else if (keyword == "additionalProperties") {
        if (value.is_object() && arg == false) {
          const Json &known = schema.contains("properties") ? schema["properties"] : Json::object();
          for (const auto &item : value.items()) {
            if (!known.contains(item.key())) {
              Fail(where, "has undocumented key \"" + item.key() + "\"");
            }
          }
        }
      } else if (keyword == "items") {
        if (value.is_array()) {
          for (std::size_t i = 0; i < value.size(); ++i) {
            Check(arg, value[i], where + "[" + std::to_string(i) + "]");
          }
        }
      } else {
        throw std::runtime_error("schema keyword the validator does not know: " + keyword);
      }
    }
  }

  Json root_;
  std::vector<std::string> errors_;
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
    ::testing::Values(
        SchemaCase{"Healthy", {}, 0},
        SchemaCase{"ActionsTraceAndHob",
                   {"@SAMPLE:wipe-slot.bin", "--hob", "@SAMPLE:con-hob.bin", "--signal-wipe", "1",
                    "--ready-to-boot", "--get", "ser:0xC0", "--get", "usr:0x77", "--get-value",
                    "--trace", "--stats"},
                   0},
        SchemaCase{"FaultsAndMissingServices",
                   {"--fail-reads", "--no-smbios", "--pool-fail", "all", "--revision", "2.0"},
                   0},
        SchemaCase{"EntryFails", {"--install-fails", "--get", "con:0x90"}, 3},
        SchemaCase{"Scenario", {"--scenario", "@SAMPLE:fails-mid-read.boot.json"}, 0}),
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
