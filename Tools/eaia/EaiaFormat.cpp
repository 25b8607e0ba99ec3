#include "EaiaFormat.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace eaia {

std::string HexBytes(std::span<const Byte> bytes) {
  return fmt::format("{:02X}", fmt::join(bytes, " "));
}

std::string PrintableText(std::span<const Byte> bytes) {
  std::string out;
  for (Byte b : bytes) {
    out += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
  }
  return out;
}

} // namespace eaia
