// SPDX-License-Identifier: BSD-2-Clause-Patent
// The SMBIOS table reader of `eaia smbios` on any bytes, as a dump file
// (entry point, then the table where it says) and as a bare table: it
// refuses with the tool's error or walks structures that each lie inside
// the table, in order, without overlapping.
//
// Input: the file's bytes.
#include <cstdint>
#include <span>

#include "FuzzSupport.h"
#include "Tools/eaia/Errors.h"
#include "Tools/eaia/SmbiosTables.h"

namespace {

// Walks a table, checking each structure the walk hands out.
void CheckWalk(std::span<const std::uint8_t> table) {
  std::size_t next = 0;
  eaia::WalkStructures(table, [&next, table](const eaia::SmbiosStructureView &s) {
    FUZZ_CHECK(s.offset >= next);
    FUZZ_CHECK(s.length >= 4 && s.formatted.size() == s.length);
    FUZZ_CHECK(s.formatted.data() == table.data() + s.offset);
    FUZZ_CHECK(s.offset + s.length <= table.size());
    std::size_t strings = 0;
    for (std::string_view text : s.strings) {
      FUZZ_CHECK(!text.empty());
      strings += text.size() + 1;
    }
    next = s.offset + s.length + strings + 1;
    FUZZ_CHECK(next <= table.size() + 1);
  });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *input, std::size_t size) {
  const std::span<const std::uint8_t> bytes(input, size);
  try {
    const eaia::SmbiosTable table = eaia::FindDumpTable(bytes, "fuzz");
    FUZZ_CHECK(table.bytes.data() == input + table.entry.table_address);
    FUZZ_CHECK(table.bytes.size() <= size - table.entry.table_address);
    CheckWalk(table.bytes);
  } catch (const eaia::ToolError &error) {
    FUZZ_CHECK(error.ExitStatus() == eaia::kExitInput);
  }
  CheckWalk(bytes);
  return 0;
}
