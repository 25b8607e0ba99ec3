// SPDX-License-Identifier: BSD-2-Clause-Patent
// Helpers of the eaia tool tests: running the tool in-process, scratch
// directories, files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Tools/eaia/Cli.h"
#include "Tools/eaia/JsonInput.h"

namespace eaia::test {

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `eaia ARGS...` in-process with the compiled-in paths.
RunResult RunTool(const std::vector<std::string> &args);
// Runs `eaia boot ARGS... --json` and parses the document (the run must not fail to parse).
Json BootJson(const std::vector<std::string> &args, int expected_status = 0);

// A fresh directory removed at the end of the test.
class ScratchDir {
public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  std::filesystem::path Path(const std::string &name) const { return dir_ / name; }
  const std::filesystem::path &Dir() const { return dir_; }
  // Names of the files in the directory, sorted.
  std::vector<std::string> Files() const;

private:
  std::filesystem::path dir_;
};

std::string Sample(const std::string &name);
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path &path);
void WriteText(const std::filesystem::path &path, const std::string &text);
void WriteBytes(const std::filesystem::path &path, const std::vector<std::uint8_t> &bytes);

} // namespace eaia::test
