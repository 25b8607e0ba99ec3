// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "EaiaFormat.h"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>

namespace eaia {

// Turns area bytes into text for display and tests their content, keeping no state between calls.
// Here the bytes 0x0A 0xFF give "0A FF".
std::string HexBytes(std::span<const Byte> bytes) {
  return fmt::format("{:02X}", fmt::join(bytes, " "));
}

std::string Hex2(unsigned value) {
  return fmt::format("0x{:02X}", value);
}

namespace {

bool IsPrintable(Byte b) {
  return b >= 0x20 && b < 0x7F;
}

} // namespace

bool HasSignature(Area area, std::span<const Byte> bytes) {
  const std::string_view signature = AreaSignature(area);
  // The size test comes first because std::equal is bounded only by the signature and would read
  // past a shorter span.
  return bytes.size() >= signature.size() &&
         std::equal(signature.begin(), signature.end(), bytes.begin());
}

std::string PrintableText(std::span<const Byte> bytes) {
  std::string out;
  for (Byte b : bytes) {
    out += IsPrintable(b) ? static_cast<char>(b) : '.';
  }
  return out;
}

bool AllPrintable(std::span<const Byte> bytes) {
  // An empty span counts as printable.
  return std::all_of(bytes.begin(), bytes.end(), IsPrintable);
}

} // namespace eaia
