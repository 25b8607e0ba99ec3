// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot scenario reader on any text: it accepts or refuses with the
// tool's error (no other exception, no crash), and an accepted scenario
// holds no option that loads code or writes a file, and args that parse as
// boot options without naming a file.
//
// ParseScenarioText is ReadScenarioJson, then ScenarioFromDocument; the
// harness calls the two, so the refusal of text that is no JSON document
// comes back without a throw (whose unwind would be most of such an
// input's time).
//
// Input: the scenario's text.
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "FuzzSupport.h"
#include "Tools/eaia/Cli.h"
#include "Tools/eaia/Errors.h"
#include "Tools/eaia/JsonInput.h"
#include "Tools/eaia/Scenario.h"

namespace {

const eaia::ToolPaths kPaths{"samples", "driver.efi", "driver.so"};

// CheckScenarioArgs reads the args alone, so its answer for args already
// checked is known: each distinct list is parsed once (the first time, with
// the sanitizers watching), and a repeat, most inputs with args (the
// mutations mostly change the rest of the text), costs a lookup instead of
// building the boot options' parser, four tenths of such an input's time.
// True: accepted; false: refused with the input exit status.
std::map<std::vector<std::string>, bool> &CheckedArgs() {
  static std::map<std::vector<std::string>, bool> checked;
  return checked;
}

// Whether CheckScenarioArgs accepts the scenario's args; a refusal must
// be the input exit status.
bool ArgsAccepted(const eaia::Scenario &scenario) {
  auto &checked = CheckedArgs();
  if (const auto known = checked.find(scenario.args); known != checked.end()) {
    return known->second;
  }
  if (checked.size() >= 65536) {
    checked.clear(); // bounded: a long campaign meets many lists
  }
  bool accepted = true;
  try {
    eaia::CheckScenarioArgs(scenario, kPaths);
  } catch (const eaia::ToolError &error) {
    FUZZ_CHECK(error.ExitStatus() == eaia::kExitInput);
    accepted = false;
  }
  checked.emplace(scenario.args, accepted);
  return accepted;
}

// A scenario without args passes CheckScenarioArgs whatever else it holds
// (the check reads the args alone): checked once, on the first input, then
// only scenarios with args pay for the check's command-line parser. (On an
// input rather than at start-up: the check defines the boot options' parser
// once for the process, and the first input's run counts its coverage.)
void CheckNoArgsOnce() {
  static const bool checked = [] {
    eaia::Scenario no_args;
    no_args.path = "dir/fuzz.boot.json";
    eaia::CheckScenarioArgs(no_args, kPaths);
    return true;
  }();
  FUZZ_CHECK(checked);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *input, std::size_t size) {
  CheckNoArgsOnce();
  const std::string text(reinterpret_cast<const char *>(input), size);
  std::variant<eaia::Json, eaia::ToolError> doc =
      eaia::ReadScenarioJson(text, "dir/fuzz.boot.json");
  if (const auto *error = std::get_if<eaia::ToolError>(&doc)) {
    FUZZ_CHECK(error->ExitStatus() == eaia::kExitInput);
    return 0;
  }
  eaia::Scenario scenario;
  try {
    scenario = eaia::ScenarioFromDocument(std::get<eaia::Json>(doc), "dir/fuzz.boot.json");
  } catch (const eaia::ToolError &error) {
    FUZZ_CHECK(error.ExitStatus() == eaia::kExitInput);
    return 0;
  }
  if (!scenario.args.empty() && !ArgsAccepted(scenario)) {
    return 0;
  }
  for (const std::string &arg : scenario.args) {
    for (const char *refused : eaia::kScenarioRefusedOptions) {
      const std::string name(refused);
      FUZZ_CHECK(arg != name && arg.rfind(name + "=", 0) != 0);
    }
  }
  for (const auto &path : {scenario.image, scenario.hob}) {
    // Relative paths are the scenario folder's.
    FUZZ_CHECK(!path || path->empty() || (*path)[0] == '/' || path->rfind("dir/", 0) == 0);
  }
  return 0;
}
