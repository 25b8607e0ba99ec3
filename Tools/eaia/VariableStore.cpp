// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "VariableStore.h"

#include <cstring>
#include <fmt/format.h>

#include "Errors.h"

namespace eaia {

namespace {

// Firmware volume header (PI specification, volume 3, section 3.2.1).
constexpr std::size_t kFvLength = 0x20;
constexpr std::size_t kFvSignature = 0x28;
constexpr std::size_t kFvHeaderLength = 0x30;
constexpr std::size_t kFvMinimumHeader = 0x48; // with one block map entry and its terminator
// The bytes 5F 46 56 48 ("_FVH") read as a little-endian number.
constexpr std::uint32_t kFvSignatureValue = 0x4856465F; // "_FVH"

// The variable store header: the store's GUID, Size, Format, State and 5
// reserved bytes.
constexpr std::size_t kStoreHeaderSize = 28;
constexpr std::uint8_t kStoreFormatted = 0x5A;
constexpr EFI_GUID kAuthenticatedStoreGuid = {
    0xAAF32C78, 0x947B, 0x439A, {0xA1, 0x80, 0x2E, 0x14, 0x4E, 0xC3, 0x77, 0x92}};
constexpr EFI_GUID kPlainStoreGuid = {
    0xDDCF3616, 0x3275, 0x4164, {0x98, 0xB6, 0xFE, 0x85, 0x70, 0x7F, 0xFE, 0x7D}};

// A variable header: StartId, State, a reserved byte, Attributes; then, in
// the authenticated layout, a monotonic count (8), a time stamp (16) and a
// public key index (4); then NameSize, DataSize and the vendor GUID.
constexpr std::uint16_t kStartId = 0x55AA;
// Flash erases to 0xFF: the free space after the last variable.
constexpr std::uint8_t kErased = 0xFF;
constexpr std::uint16_t kErasedStartId = 0xFFFF;
// 8 bytes up to Attributes, 28 for count, time stamp and key index, 8 for the two sizes and 16 for
// the GUID; the plain layout lacks the 28.
constexpr std::size_t kAuthenticatedHeaderSize = 60;
constexpr std::size_t kPlainHeaderSize = 32;
// State bits are cleared one by one as a variable is written and replaced.
constexpr std::uint8_t kStateAdded = 0x3F;
constexpr std::uint8_t kStateInDeletedTransition = 0x3E; // added, being replaced
constexpr std::size_t kAlignment = 4;

// Little-endian, without a bounds check of its own: the callers' size checks must come first.
std::uint64_t Read(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) {
    value = value << 8 | bytes[offset + i];
  }
  return value;
}

// The first three fields are little-endian numbers, while the last eight bytes are copied in
// stored order.
EFI_GUID ReadGuid(std::span<const std::uint8_t> bytes, std::size_t offset) {
  EFI_GUID guid{};
  guid.Data1 = static_cast<UINT32>(Read(bytes, offset, 4));
  guid.Data2 = static_cast<UINT16>(Read(bytes, offset + 4, 2));
  guid.Data3 = static_cast<UINT16>(Read(bytes, offset + 6, 2));
  std::memcpy(guid.Data4, bytes.data() + offset + 8, 8);
  return guid;
}

bool SameGuid(const EFI_GUID &a, const EFI_GUID &b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, 8) == 0;
}

[[noreturn]] void Refuse(const std::string &source, const std::string &what) {
  throw ToolError(kExitInput, fmt::format("{}: {}", source, what));
}

} // namespace

VariableStore ReadVariableStore(std::span<const std::uint8_t> file, const std::string &source) {
  if (file.size() < kFvMinimumHeader + kStoreHeaderSize ||
      Read(file, kFvSignature, 4) != kFvSignatureValue) {
    Refuse(source, "not a firmware variable store (no \"_FVH\" firmware volume header at offset "
                   "0x28; an OVMF_VARS file is one)");
  }
  const std::uint64_t fv_length = Read(file, kFvLength, 8);
  const std::size_t header_length = Read(file, kFvHeaderLength, 2);
  if (fv_length > file.size() || header_length < kFvMinimumHeader ||
      header_length + kStoreHeaderSize > fv_length) {
    Refuse(source, fmt::format("the firmware volume header gives a length of {} and a header of "
                               "{} bytes; the file holds {}",
                               fv_length, header_length, file.size()));
  }
  VariableStore store;
  store.store_offset = header_length;
  const EFI_GUID kind = ReadGuid(file, header_length);
  if (SameGuid(kind, kAuthenticatedStoreGuid)) {
    store.authenticated = true;
  } else if (!SameGuid(kind, kPlainStoreGuid)) {
    Refuse(source, fmt::format("the firmware volume at offset 0 holds no variable store (its "
                               "body starts with {:08X}-..., not a variable store GUID)",
                               kind.Data1));
  }
  store.store_size = static_cast<std::size_t>(Read(file, header_length + 16, 4));
  if (store.store_size < kStoreHeaderSize || store.store_size > fv_length - header_length) {
    Refuse(source, fmt::format("the variable store gives a size of {} bytes, past its firmware "
                               "volume",
                               store.store_size));
  }
  if (file[header_length + 20] != kStoreFormatted) {
    Refuse(source, "the variable store is not formatted");
  }
  const std::size_t header_size = store.authenticated ? kAuthenticatedHeaderSize : kPlainHeaderSize;
  const std::size_t end = header_length + store.store_size;
  std::size_t offset = header_length + kStoreHeaderSize;
  while (offset + header_size <= end && Read(file, offset, 2) == kStartId) {
    StoredVariable v;
    v.offset = offset;
    v.state = file[offset + 2];
    v.attributes = static_cast<std::uint32_t>(Read(file, offset + 4, 4));
    const std::size_t sizes = offset + header_size - 24;
    const std::uint64_t name_size = Read(file, sizes, 4);
    const std::uint64_t data_size = Read(file, sizes + 4, 4);
    v.vendor = ReadGuid(file, sizes + 8);
    const std::size_t body = offset + header_size;
    if (name_size > end - body || data_size > end - body - name_size || name_size % 2 != 0) {
      Refuse(source, fmt::format("the variable at offset 0x{:X} gives a name of {} and data of "
                                 "{} bytes, past the end of the store",
                                 offset, name_size, data_size));
    }
    for (std::size_t i = 0; i + 1 < name_size; i += 2) {
      const auto c = static_cast<char16_t>(Read(file, body + i, 2));
      if (c == u'\0') {
        break;
      }
      v.name += c;
    }
    v.data = file.subspan(body + name_size, data_size);
    v.live = v.state == kStateAdded || v.state == kStateInDeletedTransition;
    store.variables.push_back(std::move(v));
    const std::size_t next = body + name_size + data_size;
    offset = (next + kAlignment - 1) / kAlignment * kAlignment;
  }
  // Where the variables end the free space begins: erased flash (0xFF) to
  // the end of the store. Anything else is damage, and a newer copy of a
  // variable may lie beyond it: the copy found before it is not "the" copy.
  if (offset + 2 <= end && Read(file, offset, 2) != kErasedStartId) {
    Refuse(source, fmt::format("the variable store is damaged at offset 0x{:X}: a variable header "
                               "starts with 0x{:04X}, not 0x{:04X} (a variable) or 0x{:04X} (the "
                               "free space); the variables after it cannot be read",
                               offset, Read(file, offset, 2), kStartId, kErasedStartId));
  }
  for (std::size_t i = offset; i < end; ++i) {
    if (file[i] != kErased) {
      Refuse(source, fmt::format("the variable store is damaged at offset 0x{:X}: the free space "
                                 "after the last variable (from offset 0x{:X}) is not erased "
                                 "(0x{:02X}, not 0x{:02X}); a variable written there cannot be "
                                 "read",
                                 i, offset, file[i], kErased));
    }
  }
  return store;
}

// Later matches overwrite earlier ones, so the last of each state wins, and an added copy beats
// one in transition wherever they lie. The pointer refers into store.variables and is valid only
// while that vector is unchanged.
const StoredVariable *FindVariable(const VariableStore &store, std::u16string_view name,
                                   const EFI_GUID &vendor) {
  const StoredVariable *added = nullptr;
  const StoredVariable *in_transition = nullptr;
  for (const StoredVariable &v : store.variables) {
    if (v.name != name || !SameGuid(v.vendor, vendor)) {
      continue;
    }
    if (v.state == kStateAdded) {
      added = &v;
    } else if (v.state == kStateInDeletedTransition) {
      in_transition = &v;
    }
  }
  return added != nullptr ? added : in_transition;
}

std::size_t CountVariable(const VariableStore &store, std::u16string_view name,
                          const EFI_GUID &vendor) {
  std::size_t count = 0;
  for (const StoredVariable &v : store.variables) {
    count += v.name == name && SameGuid(v.vendor, vendor) ? 1 : 0;
  }
  return count;
}

} // namespace eaia
