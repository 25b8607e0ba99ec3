// SPDX-License-Identifier: BSD-2-Clause-Patent
// Values the firmware test application reports (statuses, area selectors,
// task priority levels, settings, memory types) and the hex spelling of
// bytes in scenarios and reports: shared by the scenarios, the queries on a
// boot's result and the tests.
#pragma once

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdint>
#include <string>

#include "EaiaBuilder.h"

namespace FirmwareTests {

using eaia_test::Area;
using eaia_test::Bytes;

inline constexpr uint64_t kSuccess = 0;
inline constexpr uint64_t kInvalidParameter = 0x8000000000000002ULL;
inline constexpr uint64_t kDeviceError = 0x8000000000000007ULL;
inline constexpr uint64_t kNotFound = 0x800000000000000EULL;

inline constexpr unsigned kSer = 0x54;
inline constexpr unsigned kUsr = 0x55;
inline constexpr unsigned kCon = 0x56;
inline constexpr unsigned kTplApplication = 4;
inline constexpr unsigned kTplCallback = 8;
inline constexpr unsigned kTplNotify = 16;
inline constexpr unsigned kSettingSkipChecks = 0x16D;
inline constexpr unsigned kSettingSerialValid = 0x227;
inline constexpr unsigned kEvtNotifySignal = 0x200;
inline constexpr unsigned kEfiBootServicesCode = 3;
inline constexpr unsigned kEfiBootServicesData = 4;

inline std::string HexOf(const uint8_t *Data, size_t Count) {
  return fmt::format("{:02x}", fmt::join(Data, Data + Count, ""));
}
inline std::string HexOf(const Bytes &Data) {
  return HexOf(Data.data(), Data.size());
}
inline std::string HexOf(const Area &Data) {
  return HexOf(Data.data(), Data.size());
}

inline Bytes FromHex(const std::string &Hex) {
  Bytes Out;
  for (size_t Index = 0; Index + 1 < Hex.size(); Index += 2) {
    Out.push_back(static_cast<uint8_t>(std::stoul(Hex.substr(Index, 2), nullptr, 16)));
  }
  return Out;
}

} // namespace FirmwareTests
