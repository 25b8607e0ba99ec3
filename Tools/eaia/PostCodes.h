// The POST error codes the driver reports, in the order of its table
// (0187 access, 0188 SER, 0189 CON, 2200 serial, 2201 UUID, 2202 product
// name), for checking what a scenario expects.
#pragma once

#include <array>
#include <string_view>

namespace eaia {

inline constexpr std::array<std::string_view, 6> kPostCodes = {"0187", "0188", "0189",
                                                               "2200", "2201", "2202"};
inline constexpr const std::array<std::string_view, 6> &KnownPostCodes() {
  return kPostCodes;
}

} // namespace eaia
