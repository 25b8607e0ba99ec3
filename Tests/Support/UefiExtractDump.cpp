// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "UefiExtractDump.h"

#include <algorithm>
#include <fstream>

namespace eaia_test {

namespace fs = std::filesystem;

// One read of the whole file: a dump holds tens of megabytes, which a
// character iterator read for tens of seconds in the sanitizer build.
std::vector<std::uint8_t> ReadFileBytes(const fs::path &Path) {
  // Opening at the end lets tellg give the size for a single allocation. A file that cannot be
  // opened yields an empty vector, the same result as an empty file.
  std::ifstream In(Path, std::ios::binary | std::ios::ate);
  if (!In) {
    return {};
  }
  std::vector<std::uint8_t> Bytes(static_cast<std::size_t>(In.tellg()));
  In.seekg(0);
  In.read(reinterpret_cast<char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  // Keeps only the bytes that were really read if the read came up short.
  Bytes.resize(static_cast<std::size_t>(In.gcount()));
  return Bytes;
}

std::string DumpNode::Get(const std::string &Key, std::size_t Occurrence) const {
  const auto Found = Info.find(Key);
  // A missing key or occurrence gives readable text instead of an exception, so a failed
  // comparison names the key.
  return Found == Info.end() || Found->second.size() <= Occurrence ? "(no " + Key + ")"
                                                                   : Found->second[Occurrence];
}

std::vector<std::uint8_t> DumpNode::Body() const {
  return ReadFileBytes(Dir / "body.bin");
}

std::vector<std::uint8_t> DumpNode::Whole() const {
  std::vector<std::uint8_t> All = ReadFileBytes(Dir / "header.bin");
  const std::vector<std::uint8_t> Rest = Body();
  All.insert(All.end(), Rest.begin(), Rest.end());
  return All;
}

DumpNode ReadDump(const fs::path &Dir) {
  DumpNode Node{Dir, {}, {}};
  std::ifstream Info(Dir / "info.txt");
  std::string Line;
  while (std::getline(Info, Line)) {
    // Only the first ": " splits the line, so a value may contain another one. Lines without it
    // are skipped.
    const std::size_t Colon = Line.find(": ");
    if (Colon != std::string::npos) {
      Node.Info[Line.substr(0, Colon)].push_back(Line.substr(Colon + 2));
    }
  }
  std::vector<std::pair<int, fs::path>> Children;
  for (const fs::directory_entry &Entry : fs::directory_iterator(Dir)) {
    if (Entry.is_directory()) {
      // stoi takes the leading number of the directory name and throws if there is none.
      Children.emplace_back(std::stoi(Entry.path().filename().string()), Entry.path());
    }
  }
  // Directory iteration has no set order, and sorting names as text would put "10" before "2".
  std::sort(Children.begin(), Children.end());
  for (const auto &[Index, Path] : Children) {
    Node.Children.push_back(ReadDump(Path));
  }
  return Node;
}

void CollectFiles(const DumpNode &Node, std::vector<const DumpNode *> &Files) {
  if (Node.Get("Type") == "File") {
    // The pointers refer into the caller's tree, so it must outlive Files and stay unchanged.
    // Parents come before their children.
    Files.push_back(&Node);
  }
  for (const DumpNode &Child : Node.Children) {
    CollectFiles(Child, Files);
  }
}

} // namespace eaia_test
