// SPDX-License-Identifier: BSD-2-Clause-Patent
// Boot scenario files (docs/eaia-description.md): the image, the HOB, the
// options of the boot and what it must show. A scenario is data: it names
// no driver and no output file, its paths are relative to the folder the
// scenario file really is in (a link to it followed), and every expectation
// is checked when the file is read.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Cli.h"
#include "Errors.h"

namespace eaia {

// What the boot must show; each field is checked only when given.
struct ScenarioExpect {
  std::optional<std::string> entry_status;         // "EFI_SUCCESS"
  std::optional<std::vector<std::string>> reports; // POST codes in order: "0187"
  std::optional<std::int64_t> serial_valid;
  std::optional<std::int64_t> smbios_structures;
  std::optional<std::int64_t> device_writes_boot;
  std::optional<std::int64_t> pool_outstanding;
  std::optional<bool> protocol_installed;
};

struct Scenario {
  std::string path;
  std::optional<std::string> image; // resolved against the scenario file's folder
  std::optional<std::string> hob;
  std::vector<std::string> args; // boot options, already checked to be allowed
  std::optional<ScenarioExpect> expect;
};

// The options a scenario's "args" may not hold: they would load code, write
// a file, name a file outside the scenario's own keys, or take the boot out
// of its child process and its limits.
inline constexpr const char *kScenarioRefusedOptions[] = {"--driver", "--save",     "--save-smbios",
                                                          "--hob",    "--scenario", "--in-process"};

// Reads and checks a scenario: its keys, its expectations, and that its args
// hold none of kScenarioRefusedOptions (CheckScenarioArgs in Commands.h
// then parses them as boot options). Throws ToolError(kExitInput, "FILE:
// PATH: what is wrong").
Scenario ReadScenario(const std::string &path);
// The same for the text of a scenario file at `path`: ReadScenarioJson,
// then ScenarioFromDocument, the refusal of either thrown.
Scenario ParseScenarioText(const std::string &text, const std::string &path);
// The text as a JSON document, or the refusal of text that is no scenario
// (an image, a JSON syntax error), returned rather than thrown.
std::variant<nlohmann::json, ToolError> ReadScenarioJson(const std::string &text,
                                                         const std::string &path);
// The scenario a document holds; throws as ReadScenario.
Scenario ScenarioFromDocument(const nlohmann::json &doc, const std::string &path);

// Checks a scenario's args as boot options on their own: they must parse,
// and must not name the image (the scenario's "image" key does). Throws
// ToolError(kExitInput, "SCENARIO: args: what is wrong"). (BootOptions.cpp,
// with the options.)
void CheckScenarioArgs(const Scenario &scenario, const ToolPaths &paths);

} // namespace eaia
