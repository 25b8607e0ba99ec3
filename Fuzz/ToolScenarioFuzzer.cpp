// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot scenario reader on any text: it accepts or refuses with the
// tool's error (no other exception, no crash), and an accepted scenario
// holds no option that loads code or writes a file, and args that parse as
// boot options without naming a file.
//
// Input: the scenario's text.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "Tools/eaia/Commands.h"
#include "Tools/eaia/Errors.h"
#include "Tools/eaia/Scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *input, std::size_t size) {
  const std::string text(reinterpret_cast<const char *>(input), size);
  eaia::Scenario scenario;
  try {
    scenario = eaia::ParseScenarioText(text, "dir/fuzz.boot.json");
    eaia::CheckScenarioArgs(scenario, {"samples", "driver.efi", "driver.so"});
  } catch (const eaia::ToolError &error) {
    FUZZ_CHECK(error.ExitStatus() == eaia::kExitInput);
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
