// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Scenario.h"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>

#include "CliSupport.h"
#include "Errors.h"
#include "FileIo.h"
#include "HostFirmware/EfiValues.h"
#include "JsonInput.h"
#include "Model/Boot.h"

namespace eaia {

namespace fs = std::filesystem;

namespace {

// The POST codes of the driver's table, from the model.
std::vector<std::string> KnownPostCodes() {
  using eaia_model::PostCode;
  // The list is written out by hand, so a code added to the model's enum is refused in scenarios
  // until it is added here too.
  std::vector<std::string> codes;
  for (PostCode code : {PostCode::EaiaAccess, PostCode::SerInvalid, PostCode::ConInvalid,
                        PostCode::MtmSerial, PostCode::Uuid, PostCode::ProductName}) {
    codes.emplace_back(eaia_model::PostCodeText(code));
  }
  return codes;
}

// Looks the name up backwards, by asking StatusName for the text of 128 values: the codes 0 to 63,
// each without and with bit 63, which marks an error in a 64-bit EFI_STATUS. EFI_SUCCESS is
// matched at 0, EFI_NOT_FOUND at 14 with the high bit set. The EFI_ prefix is required as well, so
// any other text StatusName may return for a value is not accepted as a name.
bool KnownStatusName(const std::string &name) {
  for (std::uint64_t code = 0; code < 64; ++code) {
    for (std::uint64_t value : {code, code | (std::uint64_t{1} << 63)}) {
      if (hostfw::StatusName(value) == name && name.rfind("EFI_", 0) == 0) {
        return true;
      }
    }
  }
  return false;
}

// Each key is optional, and one that is left out leaves its expectation unset. "comment" is
// allowed but not read.
ScenarioExpect ReadExpect(const Json &expect, const JsonPath &at) {
  RequireObject(expect, at,
                {"entry_status", "reports", "serial_valid", "smbios_structures",
                 "device_writes_boot", "pool_outstanding", "protocol_installed", "comment"});
  ScenarioExpect out;
  // The contains() test has to come first, here and for the other keys: on a const Json,
  // operator[] with a key that is not there is undefined behaviour and does not yield null.
  if (expect.contains("entry_status")) {
    const std::string name = ReadString(expect["entry_status"], at.Key("entry_status"));
    if (!KnownStatusName(name)) {
      at.Key("entry_status")
          .Fail(fmt::format("\"{}\" is not an EFI_STATUS name (e.g. EFI_SUCCESS, EFI_NOT_FOUND)",
                            name));
    }
    out.entry_status = name;
  }
  if (expect.contains("reports")) {
    const JsonPath reports_at = at.Key("reports");
    if (!expect["reports"].is_array()) {
      reports_at.Fail("expected an array of report codes such as \"0187\"");
    }
    // Codes are collected in the order given, duplicates included, and assigned once all have
    // passed. They are strings because JSON allows no leading zero in a number, so 0187 could not
    // be written as one.
    std::vector<std::string> codes;
    for (std::size_t i = 0; i < expect["reports"].size(); ++i) {
      const std::string code = ReadString(expect["reports"][i], reports_at.Index(i));
      const auto known = KnownPostCodes();
      if (std::find(known.begin(), known.end(), code) == known.end()) {
        reports_at.Index(i).Fail(fmt::format("\"{}\" is not a POST error code of the driver ({})",
                                             code, fmt::join(known, ", ")));
      }
      codes.push_back(code);
    }
    out.reports = codes;
  }
  // An absent key gives nullopt and not 0, so "nothing expected" stays distinct from "expected to
  // be 0". The lower bound is 0 for all four counters; serial_valid takes 255 but refuses 256.
  const auto number = [&](const char *key, std::int64_t max) -> std::optional<std::int64_t> {
    if (!expect.contains(key)) {
      return std::nullopt;
    }
    return ReadInteger(expect[key], at.Key(key), 0, max);
  };
  out.serial_valid = number("serial_valid", 255);
  out.smbios_structures = number("smbios_structures", 1000);
  out.device_writes_boot = number("device_writes_boot", 1000000);
  out.pool_outstanding = number("pool_outstanding", 1000000);
  if (expect.contains("protocol_installed")) {
    out.protocol_installed = ReadBool(expect["protocol_installed"], at.Key("protocol_installed"));
  }
  return out;
}

// The folder a scenario's relative paths start from: the one the file
// really is in. A scenario reached through a link names the files beside
// it, not beside the link; a scenario named without links keeps the folder
// as written, so the paths it gives are shown as the user would write them.
fs::path ScenarioFolder(const std::string &path) {
  const fs::path written = fs::path(path).parent_path();
  // Standard input has no folder; the parent path of "-" is empty, so relative names are left as
  // written.
  if (path == "-") {
    return written;
  }
  // The error_code form keeps a path that cannot be resolved from throwing here; the folder as
  // written is used instead.
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec) {
    return written;
  }
  // A bare file name has an empty parent, which canonical() cannot resolve, so "." stands in for
  // the comparison only. If links/a.json points to /data/s/a.json, the folders differ and /data/s
  // is returned; a plain s/a.json gives back "s".
  const fs::path written_real = fs::canonical(written.empty() ? fs::path(".") : written, ec);
  return !ec && written_real == real.parent_path() ? written : real.parent_path();
}

} // namespace

Scenario ReadScenario(const std::string &path) {
  // The user named this file (or '-'); only the files it names must be regular.
  return ParseScenarioText(ReadFileText(path, {.max_bytes = kMaxJsonInput,
                                               .accepts = "a boot scenario is a small JSON file"}),
                           path);
}

std::variant<Json, ToolError> ReadScenarioJson(const std::string &text, const std::string &path) {
  // Checked before parsing, so that an image given by mistake is named as such and not reported as
  // a JSON syntax error.
  if (LooksLikeImage(text)) {
    return ToolError(kExitInput, fmt::format("{}: is not a boot scenario: it {}", path,
                                             KindHint(FileKind::Image)));
  }
  return ReadJsonText(text, path);
}

// The throwing counterpart of ReadScenarioJson: the refusal returned there is raised here, and
// otherwise the document goes on to ScenarioFromDocument.
Scenario ParseScenarioText(const std::string &text, const std::string &path) {
  std::variant<Json, ToolError> doc = ReadScenarioJson(text, path);
  if (const ToolError *error = std::get_if<ToolError>(&doc)) {
    throw *error;
  }
  return ScenarioFromDocument(std::get<Json>(doc), path);
}

// Works on a document that is already parsed; path serves the messages and the folder for relative
// names. The image and hob files are only named here, not opened.
Scenario ScenarioFromDocument(const Json &doc, const std::string &path) {
  const JsonPath at(path);
  RequireObject(doc, at, {"image", "hob", "args", "expect", "comment"});
  Scenario scenario;
  scenario.path = path;
  const fs::path dir = ScenarioFolder(path);
  // Relative to the scenario's folder; an absolute path as it stands.
  const auto resolve = [&dir, &at](const char *key, const Json &value) {
    const std::string file = ReadString(value, at.Key(key));
    if (file.empty()) {
      at.Key(key).Fail("the file name is empty");
    }
    // For boots/x.json, "a.bin" becomes boots/a.bin, while /tmp/a.bin is kept.
    const fs::path p(file);
    return (p.is_absolute() || dir.empty() ? p : dir / p).string();
  };
  if (doc.contains("image")) {
    scenario.image = resolve("image", doc["image"]);
  }
  if (doc.contains("hob")) {
    scenario.hob = resolve("hob", doc["hob"]);
  }
  if (doc.contains("args")) {
    if (!doc["args"].is_array()) {
      at.Key("args").Fail("expected an array of command-line arguments such as [\"--fail-read\", "
                          "\"40\"]");
    }
    for (std::size_t i = 0; i < doc["args"].size(); ++i) {
      const std::string arg = ReadString(doc["args"][i], at.Key("args").Index(i));
      for (const char *refused : kScenarioRefusedOptions) {
        const std::string name(refused);
        // Matches the option alone or with "=value" attached: "--hob" and "--hob=x" are refused,
        // "--hobby" is not.
        if (arg == name || arg.rfind(name + "=", 0) == 0) {
          at.Key("args").Index(i).Fail(
              name == "--scenario" ? std::string("a scenario cannot name another scenario")
              : name == "--in-process"
                  ? std::string("--in-process is refused in a scenario: a scenario cannot take "
                                "the boot out of its child process and its limits; give "
                                "--in-process on the command line")
                  : fmt::format("{} is refused in a scenario: a scenario cannot load a driver or "
                                "write a file; give {} on the command line{}",
                                name, name,
                                name == "--hob" ? " or use the scenario's \"hob\" key" : ""));
        }
      }
      // Fail does not return, so an argument gets here only after passing every refused option.
      scenario.args.push_back(arg);
    }
  }
  if (doc.contains("expect")) {
    // The extended path makes messages point inside the block, as in expect.reports[1].
    scenario.expect = ReadExpect(doc["expect"], at.Key("expect"));
  }
  return scenario;
}

} // namespace eaia
