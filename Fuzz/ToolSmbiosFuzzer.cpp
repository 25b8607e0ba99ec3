// The SMBIOS table reader of `eaia smbios` on any bytes, as a dump file
// (entry point, then the table where it says) and as a bare table: it
// refuses with the tool's error or walks structures that each lie inside
// the table, in order, without overlapping.
//
// Input: the file's bytes.
#include <cstdint>
#include <span>

#include "Errors.h"
#include "FuzzSupport.h"
#include "SmbiosTables.h"

namespace {

void CheckWalk(const eaia::SmbiosTableView &view, std::size_t table_size) {
  std::size_t next = 0;
  for (const eaia::SmbiosStructureView &s : view.structures) {
    FUZZ_CHECK(s.offset >= next);
    FUZZ_CHECK(s.length >= 4 && s.formatted.size() == s.length);
    FUZZ_CHECK(s.offset + s.length <= table_size);
    std::size_t strings = 0;
    for (const std::string &text : s.strings) {
      FUZZ_CHECK(!text.empty());
      strings += text.size() + 1;
    }
    next = s.offset + s.length + strings + 1;
    FUZZ_CHECK(next <= table_size + 1);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *input, std::size_t size) {
  const std::span<const std::uint8_t> bytes(input, size);
  try {
    const eaia::SmbiosTableView view = eaia::ReadDumpFile(bytes, "fuzz");
    CheckWalk(view, size - view.entry.table_address);
  } catch (const eaia::ToolError &error) {
    FUZZ_CHECK(error.ExitStatus() == eaia::kExitInput);
  }
  eaia::SmbiosTableView bare;
  eaia::WalkStructures(bytes, bare);
  CheckWalk(bare, size);
  return 0;
}
