// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reading the non-volatile variables out of a firmware's variable store file
// (an OVMF_VARS copy a QEMU machine keeps): a PI firmware volume (the PI
// standard, volume 3, "Firmware Volume Header") whose body begins with
// the variable store header, then the variables one after another, each a
// header, its UCS-2 name and its data, 4-byte aligned, then erased free
// space (0xFF) to the store's end. Every field is read through a bounds
// check; a damaged store (a header that is neither a variable's nor free
// space, free space that is not erased) is refused, never read outside.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Uefi/UefiBaseTypes.h"

namespace eaia {

struct StoredVariable {
  std::size_t offset = 0; // of its header, in the file
  std::u16string name;
  EFI_GUID vendor{};
  std::uint32_t attributes = 0;
  std::uint8_t state = 0;
  std::span<const std::uint8_t> data; // into the file's bytes
  bool live = false;                  // the copy the firmware reads (added, not deleted)
};

struct VariableStore {
  bool authenticated = false; // the header layout with counter, time stamp and key index
  std::size_t store_offset = 0;
  std::size_t store_size = 0;
  std::vector<StoredVariable> variables; // in the order they lie in the store
};

// Parses the store; ToolError(kExitInput, "SOURCE: what is wrong") when the
// bytes are not a variable store or the store is damaged (where, and how).
VariableStore ReadVariableStore(std::span<const std::uint8_t> file, const std::string &source);

// The copy of a variable the firmware would read: the last one added and not
// deleted, else the last one caught in the middle of being replaced; null
// when there is none.
const StoredVariable *FindVariable(const VariableStore &store, std::u16string_view name,
                                   const EFI_GUID &vendor);

// Copies of a variable in the store, replaced ones included.
std::size_t CountVariable(const VariableStore &store, std::u16string_view name,
                          const EFI_GUID &vendor);

} // namespace eaia
