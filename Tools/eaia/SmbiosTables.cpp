// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "SmbiosTables.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

#include "Errors.h"

namespace eaia {

namespace {

// Reads raw SMBIOS bytes in two stages: an entry point gives the table's place and size, and
// WalkStructures then steps through the structures and hands each to a visitor. Reading functions
// return a refusal or a stop as a value, and the Message methods turn it into text.
// ParseEntryPoint and FindDumpTable wrap them for callers that want a ToolError instead. Damage
// that still leaves something to read, such as a bad checksum, is recorded in the result. The
// tables and views returned point into the caller's bytes, which must outlive them.
std::uint64_t LittleEndian(std::span<const std::uint8_t> bytes, std::size_t offset,
                           std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) {
    value = value << 8 | bytes[offset + i];
  }
  return value;
}

// The sum is cut to eight bits at each step, so bytes adding up to 256 count as zero: 0xF0 and
// 0x10 pass, 0xF0 and 0x11 leave 1.
bool SumsToZero(std::span<const std::uint8_t> bytes) {
  std::uint8_t sum = 0;
  for (std::uint8_t b : bytes) {
    sum = static_cast<std::uint8_t>(sum + b);
  }
  return sum == 0;
}

bool StartsWith(std::span<const std::uint8_t> bytes, const char *anchor) {
  const std::size_t n = std::strlen(anchor);
  // The size is tested first so that memcmp does not read past a short input.
  return bytes.size() >= n && std::memcmp(bytes.data(), anchor, n) == 0;
}

} // namespace

// NoEntryPoint leaves the switch for the return at the end, which gives the function a result on
// each path. A new reason needs its own case, or it would get that last message.
std::string DumpRefusal::Message(const std::string &source) const {
  switch (reason) {
  case Reason::Short30:
    return fmt::format("{}: an SMBIOS 3.0 entry point of {} bytes; it has 24", source, file_size);
  case Reason::Short21:
    return fmt::format("{}: an SMBIOS 2.1 entry point that is cut short or has no \"_DMI_\" "
                       "anchor",
                       source);
  case Reason::PastEnd:
    return fmt::format("{}: the entry point puts the table at offset {}, past the end of the file "
                       "({} bytes); is this a 'dmidecode --dump-bin' file?",
                       source, table_address, file_size);
  case Reason::NoEntryPoint:
    break;
  }
  return fmt::format("{}: no SMBIOS entry point (\"_SM3_\" or \"_SM_\") at offset 0", source);
}

std::string WalkStop::Message() const {
  switch (reason) {
  case Reason::DoesNotFit:
    return fmt::format("structure at table offset {} (type {}) has length {} and does not fit "
                       "the table",
                       offset, type, length);
  case Reason::NoStringSetEnd:
    return fmt::format("structure at table offset {} (type {}) has no end of its string set "
                       "inside the table",
                       offset, type);
  case Reason::NoEndOfTable:
    break;
  }
  // Uses neither offset, type nor length, because at this point no structure is at fault; the walk
  // just ran out of bytes.
  return "the table ends without an end-of-table structure (type 127)";
}

// Tries the two anchors in turn. They cannot be confused, as the fourth character is '3' in one
// and '_' in the other. The checksum result is stored and not enforced, so the caller decides what
// a wrong one means.
std::variant<SmbiosEntryPoint, DumpRefusal> ReadEntryPoint(std::span<const std::uint8_t> bytes) {
  SmbiosEntryPoint entry;
  // 3.0 entry point, SMBIOS 3.x section 5.2.2.
  if (StartsWith(bytes, "_SM3_")) {
    constexpr std::size_t kSize = 0x18;
    if (bytes.size() < kSize) {
      return DumpRefusal{.reason = DumpRefusal::Reason::Short30, .file_size = bytes.size()};
    }
    // The length to sum comes from the input, so it is held between the fixed size and the bytes
    // at hand. In a 64-byte input, a stated 0 becomes 24 and a stated 200 becomes 64. The size
    // check above keeps the lower bound from exceeding the upper, which clamp requires.
    const std::size_t length = std::clamp<std::size_t>(bytes[6], kSize, bytes.size());
    entry.anchor = "_SM3_";
    entry.version = fmt::format("{}.{}", bytes[7], bytes[8]);
    entry.table_size = LittleEndian(bytes, 12, 4);
    entry.table_address = LittleEndian(bytes, 16, 8);
    entry.checksum_valid = SumsToZero(bytes.first(length));
    return entry;
  }
  // 2.1 entry point, section 5.2.1.
  if (StartsWith(bytes, "_SM_")) {
    constexpr std::size_t kSize = 0x1F;
    // The size is tested before the second anchor at offset 16 is read. Both failures share one
    // reason, whose message names both.
    if (bytes.size() < kSize || std::memcmp(bytes.data() + 16, "_DMI_", 5) != 0) {
      return DumpRefusal{.reason = DumpRefusal::Reason::Short21, .file_size = bytes.size()};
    }
    const std::size_t length = std::clamp<std::size_t>(bytes[5], kSize, bytes.size());
    entry.anchor = "_SM_";
    entry.version = fmt::format("{}.{}", bytes[6], bytes[7]);
    entry.table_size = LittleEndian(bytes, 22, 2);
    entry.table_address = LittleEndian(bytes, 24, 4);
    entry.checksum_valid = SumsToZero(bytes.first(length));
    return entry;
  }
  return DumpRefusal{.reason = DumpRefusal::Reason::NoEntryPoint, .file_size = bytes.size()};
}

// The source is used just for the message; it says which file the bytes came from.
SmbiosEntryPoint ParseEntryPoint(std::span<const std::uint8_t> bytes, const std::string &source) {
  auto entry = ReadEntryPoint(bytes);
  if (const auto *refusal = std::get_if<DumpRefusal>(&entry)) {
    throw ToolError(kExitInput, refusal->Message(source));
  }
  return std::get<SmbiosEntryPoint>(std::move(entry));
}

namespace {

// The list of a structure's strings, kept from one walk to the next (its
// room kept): a walk of structures with strings allocates nothing once a
// walk as large was made. A walk started by a visitor finds it taken and
// starts its own.
class StringListLoan {
public:
  explicit StringListLoan(std::vector<std::string_view> &list) : list_(list) {
    // After the swap the walk's list has the room of the spare one, and the spare is left with the
    // walk's own empty list. A nested walk on the same thread therefore gets an empty list and not
    // the strings in use.
    list_.swap(Spare());
  }
  ~StringListLoan() {
    // Cleared before it goes back, so no views into a table that may be gone are kept; clear
    // leaves the capacity in place.
    list_.clear();
    list_.swap(Spare());
  }
  StringListLoan(const StringListLoan &) = delete;
  StringListLoan &operator=(const StringListLoan &) = delete;

private:
  static std::vector<std::string_view> &Spare() {
    // One per thread, so walks on different threads do not share a list and need no lock.
    thread_local std::vector<std::string_view> spare;
    return spare;
  }
  std::vector<std::string_view> &list_;
};

} // namespace

std::optional<WalkStop> WalkStructures(std::span<const std::uint8_t> table,
                                       const SmbiosVisitor &visit) {
  constexpr std::uint8_t kEndOfTable = 127;
  std::size_t offset = 0;
  SmbiosStructureView s;
  // Declared after s so that it is destroyed first, while s.strings still exists to be swapped
  // back. This also happens on an early return or when a visitor throws.
  const StringListLoan strings(s.strings);
  while (offset + 4 <= table.size()) {
    s.offset = offset;
    s.type = table[offset];
    s.length = table[offset + 1];
    s.handle = static_cast<std::uint16_t>(LittleEndian(table, offset + 2, 2));
    // The same view object serves each structure, so its strings are dropped here. A visitor that
    // wants to keep anything must copy it before it returns.
    s.strings.clear();
    // A length below 4 would not even cover the header, and one that runs past the table would
    // make subspan go out of range. Stopping is the one choice, as the next structure is found
    // through this length.
    if (s.length < 4 || offset + s.length > table.size()) {
      return WalkStop{WalkStop::Reason::DoesNotFit, offset, s.type, s.length};
    }
    s.formatted = table.subspan(offset, s.length);
    // The string set: NUL-terminated strings ended by an empty one; a
    // structure without strings has two NULs.
    std::size_t p = offset + s.length;
    bool ended = false;
    // The plain case of no strings takes both NULs. For a length of 13 at offset 0, p starts at 13
    // and the next structure begins at 15.
    if (p + 1 < table.size() && table[p] == 0 && table[p + 1] == 0) {
      p += 2;
      ended = true;
    } else {
      // Each string is found by its NUL. For "AB", NUL, NUL the first pass stores two characters
      // and moves p by 3, the second finds length 0, takes that NUL and ends the set. If no NUL is
      // left, ended stays false.
      while (p < table.size()) {
        const auto *begin = table.data() + p;
        const auto *nul =
            static_cast<const std::uint8_t *>(std::memchr(begin, 0, table.size() - p));
        if (nul == nullptr) {
          break;
        }
        const std::size_t n = static_cast<std::size_t>(nul - begin);
        if (n == 0) {
          p += 1;
          ended = true;
          break;
        }
        s.strings.emplace_back(reinterpret_cast<const char *>(begin), n);
        p += n + 1;
      }
    }
    if (!ended) {
      return WalkStop{WalkStop::Reason::NoStringSetEnd, offset, s.type, s.length};
    }
    // Called just for a structure whose string set is complete. The end-of-table structure is
    // visited too, before the walk returns.
    visit(s);
    if (s.type == kEndOfTable) {
      return std::nullopt;
    }
    offset = p;
  }
  return WalkStop{WalkStop::Reason::NoEndOfTable, offset, 0, 0};
}

// The table address is taken as an offset into the file. A table that starts outside the file is
// refused, while one that is cut short is returned with a problem noted.
std::variant<SmbiosTable, DumpRefusal> LocateDumpTable(std::span<const std::uint8_t> file) {
  auto entry = ReadEntryPoint(file);
  if (const auto *refusal = std::get_if<DumpRefusal>(&entry)) {
    return *refusal;
  }
  SmbiosTable table;
  table.entry = std::get<SmbiosEntryPoint>(std::move(entry));
  // Must come before the subtraction below, which is unsigned and would wrap for an address past
  // the end. An address equal to the file size is refused too, as no byte is left there.
  if (table.entry.table_address >= file.size()) {
    return DumpRefusal{.reason = DumpRefusal::Reason::PastEnd,
                       .file_size = file.size(),
                       .table_address = table.entry.table_address};
  }
  std::uint64_t size = table.entry.table_size;
  const std::uint64_t available = file.size() - table.entry.table_address;
  // In a file of 4096 bytes with the table at 32, 4064 bytes are available; a stated 5000 is noted
  // as a problem and cut to 4064, so the view stays inside the file.
  if (size > available) {
    table.problems.push_back(fmt::format("the entry point gives a table of {} bytes; the file "
                                         "holds {}",
                                         size, available));
    size = available;
  }
  if (!table.entry.checksum_valid) {
    table.problems.push_back("the entry point checksum does not validate");
  }
  table.bytes = file.subspan(table.entry.table_address, size);
  return table;
}

// The throwing form of LocateDumpTable: a refusal becomes a ToolError with kExitInput, while
// problems stay in the returned table.
SmbiosTable FindDumpTable(std::span<const std::uint8_t> file, const std::string &source) {
  auto table = LocateDumpTable(file);
  if (const auto *refusal = std::get_if<DumpRefusal>(&table)) {
    throw ToolError(kExitInput, refusal->Message(source));
  }
  return std::get<SmbiosTable>(std::move(table));
}

} // namespace eaia
