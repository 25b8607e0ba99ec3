// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reading SMBIOS tables as a machine publishes them (SMBIOS 3.x, sections
// 5.2 and 6.1): the 2.1 ("_SM_") or 3.0
// ("_SM3_") entry point, then the structures, each checked against the
// bounds of the table before it is read. The walk hands each structure to
// a visitor as a view into the table, so a table of millions of structures
// costs no more memory than its own bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace eaia {

struct SmbiosEntryPoint {
  std::string anchor;  // "_SM_" or "_SM3_"
  std::string version; // "3.0"
  std::uint64_t table_address = 0;
  std::uint64_t table_size = 0; // 3.0: maximum size
  bool checksum_valid = false;
};

// One structure, valid while the table's bytes are.
struct SmbiosStructureView {
  std::size_t offset = 0; // in the table
  std::uint8_t type = 0;
  std::uint8_t length = 0;
  std::uint16_t handle = 0;
  std::span<const std::uint8_t> formatted; // header included
  std::vector<std::string_view> strings;
};

// A table found through its entry point; `bytes` points into what was read.
struct SmbiosTable {
  SmbiosEntryPoint entry;
  std::span<const std::uint8_t> bytes;
  std::vector<std::string> problems; // found before the walk (size, entry point checksum)
};

using SmbiosVisitor = std::function<void(const SmbiosStructureView &)>;

// Why a file holds no table FindDumpTable reads; the message is made only
// when asked for (a fuzzer's inputs are mostly refused).
struct DumpRefusal {
  enum class Reason { NoEntryPoint, Short30, Short21, PastEnd };
  Reason reason = Reason::NoEntryPoint;
  std::size_t file_size = 0;
  std::uint64_t table_address = 0; // PastEnd
  std::string Message(const std::string &source) const;
};

// What ended a walk before the end-of-table structure.
struct WalkStop {
  enum class Reason { DoesNotFit, NoStringSetEnd, NoEndOfTable };
  Reason reason = Reason::NoEndOfTable;
  std::size_t offset = 0; // of the structure, in the table
  std::uint8_t type = 0;
  std::uint8_t length = 0;
  std::string Message() const;
};

// Parses an entry point; ToolError(kExitInput) when there is none.
SmbiosEntryPoint ParseEntryPoint(std::span<const std::uint8_t> bytes, const std::string &source);
// The same, returning the refusal.
std::variant<SmbiosEntryPoint, DumpRefusal> ReadEntryPoint(std::span<const std::uint8_t> bytes);
// Walks the structures of a table up to the end-of-table structure (type
// 127), in order; returns what stopped the walk early, if anything.
std::optional<WalkStop> WalkStructures(std::span<const std::uint8_t> table,
                                       const SmbiosVisitor &visit);
// A `dmidecode --dump-bin` file (or the host firmware's dump): the entry
// point at offset 0, the table at the offset its address field gives.
// Throws ToolError(kExitInput) with the refusal's message.
SmbiosTable FindDumpTable(std::span<const std::uint8_t> file, const std::string &source);
// The same, returning the refusal.
std::variant<SmbiosTable, DumpRefusal> LocateDumpTable(std::span<const std::uint8_t> file);

} // namespace eaia
