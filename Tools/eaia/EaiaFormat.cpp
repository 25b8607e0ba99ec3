#include "EaiaFormat.h"

#include <fmt/format.h>

namespace eaia {

std::string HexBytes(std::span<const Byte> bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) {
      out += ' ';
    }
    out += fmt::format("{:02X}", bytes[i]);
  }
  return out;
}

std::string PrintableText(std::span<const Byte> bytes) {
  std::string out;
  for (Byte b : bytes) {
    out += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
  }
  return out;
}

} // namespace eaia
