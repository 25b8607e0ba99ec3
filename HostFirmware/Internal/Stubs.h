// SPDX-License-Identifier: BSD-2-Clause-Patent
// Stubs for the slots of a C table the platform does not implement: one
// distinct function per slot, so a call tells which slot the caller used.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

#include "Uefi/UefiBaseTypes.h"

namespace hostfw::detail {

using StubFunction = EFI_STATUS(EFIAPI *)();

// A stub is called through whatever function type its slot has. Without
// function-type sanitizer data the callee cannot be flagged for that.
#if defined(__clang__)
#define HOSTFW_ANY_SIGNATURE __attribute__((no_sanitize("function")))
#else
#define HOSTFW_ANY_SIGNATURE
#endif

// Tag::Record(Position) records the call; the stub then answers EFI_UNSUPPORTED.
template <class Tag, unsigned Position>
HOSTFW_ANY_SIGNATURE EFI_STATUS EFIAPI UnexpectedStub() {
  Tag::Record(Position);
  return EFI_UNSUPPORTED;
}

template <class Tag, std::size_t... Positions>
constexpr std::array<StubFunction, sizeof...(Positions)>
MakeStubs(std::index_sequence<Positions...>) {
  return {&UnexpectedStub<Tag, static_cast<unsigned>(Positions)>...};
}

// Stubs for positions 0 .. Count-1 of a table.
template <class Tag, std::size_t Count>
constexpr std::array<StubFunction, Count>
    kStubs = MakeStubs<Tag>(std::make_index_sequence<Count>{});

// Fills Count pointer-sized slots starting at Slots with the stubs.
template <class Tag, std::size_t Count>
void FillWithStubs(void *Slots) {
  // The slots have assorted function pointer types of one size: copy bytes.
  std::memcpy(Slots, kStubs<Tag, Count>.data(), Count * sizeof(StubFunction));
}

} // namespace hostfw::detail
