// SPDX-License-Identifier: BSD-2-Clause-Patent
// The tree UEFIExtract (Debian package uefitool-cli) writes with
// `UEFIExtract IMAGE all`: one directory per element of the image, named
// "<index> <what>", each with an info.txt ("Key: value" lines), header.bin
// and body.bin. The suites that check firmware images with this parser
// nobody here wrote read it through DumpNode.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace eaia_test {

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path &Path);

struct DumpNode {
  std::filesystem::path Dir;
  // A key may come twice, as "Type" does for the element and for the PI type.
  std::map<std::string, std::vector<std::string>> Info;
  std::vector<DumpNode> Children; // in the parser's order

  // "(no KEY)" when the element has no such key.
  std::string Get(const std::string &Key, std::size_t Occurrence = 0) const;
  std::vector<std::uint8_t> Body() const;
  std::vector<std::uint8_t> Whole() const; // header, then body
};

DumpNode ReadDump(const std::filesystem::path &Dir);

// Every element of type File below Node (Node included), in the parser's order.
void CollectFiles(const DumpNode &Node, std::vector<const DumpNode *> &Files);

} // namespace eaia_test
