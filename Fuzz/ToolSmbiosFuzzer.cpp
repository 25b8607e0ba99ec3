// SPDX-License-Identifier: BSD-2-Clause-Patent
// The SMBIOS table reader of `eaia smbios` on any bytes, as a dump file
// (entry point, then the table where it says) and as a bare table: it
// refuses (FindDumpTable throws the refusal as the tool's input error) or
// walks structures that each lie inside the table, in order, without
// overlapping.
//
// Input: the file's bytes.
#include <cstdint>
#include <span>
#include <variant>

#include "FuzzSupport.h"
#include "Tools/eaia/SmbiosTables.h"

namespace {

struct WalkState {
  std::span<const std::uint8_t> table;
  std::size_t next = 0;
};

// Walks a table, checking each structure the walk hands out. The visitor
// holds one pointer, so std::function keeps it without an allocation.
void CheckWalk(std::span<const std::uint8_t> table) {
  WalkState state{table};
  eaia::WalkStructures(table, [walk = &state](const eaia::SmbiosStructureView &s) {
    FUZZ_CHECK(s.offset >= walk->next);
    FUZZ_CHECK(s.length >= 4 && s.formatted.size() == s.length);
    FUZZ_CHECK(s.formatted.data() == walk->table.data() + s.offset);
    FUZZ_CHECK(s.offset + s.length <= walk->table.size());
    std::size_t strings = 0;
    for (std::string_view text : s.strings) {
      FUZZ_CHECK(!text.empty());
      strings += text.size() + 1;
    }
    walk->next = s.offset + s.length + strings + 1;
    FUZZ_CHECK(walk->next <= walk->table.size() + 1);
  });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *input, std::size_t size) {
  const std::span<const std::uint8_t> bytes(input, size);
  // FindDumpTable is this and a throw of the refusal; the throw's unwind
  // would be most of an input's time.
  const auto found = eaia::LocateDumpTable(bytes);
  if (const auto *table = std::get_if<eaia::SmbiosTable>(&found)) {
    FUZZ_CHECK(table->bytes.data() == input + table->entry.table_address);
    FUZZ_CHECK(table->bytes.size() <= size - table->entry.table_address);
    CheckWalk(table->bytes);
  }
  CheckWalk(bytes);
  return 0;
}
