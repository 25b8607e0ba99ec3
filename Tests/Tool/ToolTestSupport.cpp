// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "ToolTestSupport.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>

namespace eaia::test {

RunResult RunTool(const std::vector<std::string> &args) {
  std::ostringstream out;
  std::ostringstream err;
  RunResult result;
  result.status = RunEaia(args, out, err);
  result.out = out.str();
  result.err = err.str();
  return result;
}

Json BootJson(const std::vector<std::string> &args, int expected_status) {
  std::vector<std::string> full{"boot"};
  full.insert(full.end(), args.begin(), args.end());
  full.push_back("--json");
  const RunResult result = RunTool(full);
  EXPECT_EQ(result.status, expected_status) << result.err;
  try {
    return Json::parse(result.out);
  } catch (const std::exception &error) {
    ADD_FAILURE() << "boot --json printed no JSON: " << error.what() << "\n" << result.out;
    return Json::object();
  }
}

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "eaia-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  dir_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::vector<std::string> ScratchDir::Files() const {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Sample(const std::string &name) {
  return (std::filesystem::path(DefaultToolPaths().samples_dir) / name).string();
}

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const std::filesystem::path &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

void WriteBytes(const std::filesystem::path &path, const std::vector<std::uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

} // namespace eaia::test
