// SPDX-License-Identifier: BSD-2-Clause-Patent
// Whole boots of the driver in the host firmware, against both images: the
// host build (a shared object) and the shipped PE32+ image. Every scenario
// ends with the same checks: no pool left allocated, no call of a service
// the platform does not offer, no misuse of the boot services.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DriverBuilds.h"
#include "EaiaBuilder.h"
#include "ExpectedReports.h"
#include "HostFirmware/HostFirmware.h"

namespace boot_test {

using namespace eaia_test;

class BootTest : public testing::TestWithParam<DriverBuild> {
protected:
  void SetEaia(const Eaia &E) {
    Platform->Device().SetArea(AREA_SER, E.Ser);
    Platform->Device().SetArea(AREA_USR, E.Usr);
    Platform->Device().SetArea(AREA_CON, E.Con);
  }

  EFI_STATUS Boot() {
    Image = LoadDriver(GetParam());
    return Platform->StartImage(*Image);
  }

  EFI_STATUS Boot(const Eaia &E) {
    SetEaia(E);
    return Boot();
  }

  void TearDown() override { CheckPlatform(); }

  // What every scenario must leave behind: no pool, no call of a service the
  // platform does not offer, no misuse of the boot services.
  void CheckPlatform() {
    EXPECT_TRUE(Platform->OutstandingAllocations().empty()) << "pool left allocated";
    for (const auto &Call : Trace().UnexpectedCalls()) {
      ADD_FAILURE() << "unexpected call of " << Call.Table << "." << Call.Name;
    }
    for (const auto &F : Trace().Faults()) {
      ADD_FAILURE() << "boot services misuse: " << F.What;
    }
  }

  // For tests that boot several cases: checks the platform of the last one,
  // then drops it before its driver image, which its events and protocol
  // still point into, and starts a fresh platform.
  void NewPlatform() {
    CheckPlatform();
    Platform.reset();
    Image.reset();
    SecondImage.reset();
    Platform = std::make_unique<hostfw::Platform>();
  }

  const hostfw::TraceLog &Trace() const { return Platform->Trace(); }

  // The codes reported so far, in order, each checked argument by argument.
  std::vector<std::string> Reports(std::uint64_t Since = 0) const {
    return CheckedReportCodes(Trace().ErrorLogCalls(Since));
  }

  // Device accesses of one kind and area, in order.
  std::vector<hostfw::DeviceAccess> Accesses(hostfw::AccessKind Kind, UINT32 Area,
                                             std::uint64_t Since = 0) const {
    std::vector<hostfw::DeviceAccess> Out;
    for (const hostfw::DeviceAccess &A : Trace().Of<hostfw::DeviceAccess>(Since)) {
      if (A.Kind == Kind && A.Area == Area) {
        Out.push_back(A);
      }
    }
    return Out;
  }
  std::vector<UINTN> ReadOffsets(UINT32 Area, std::uint64_t Since = 0) const {
    std::vector<UINTN> Offsets;
    for (const auto &A : Accesses(hostfw::AccessKind::Read, Area, Since)) {
      Offsets.push_back(A.Offset);
    }
    return Offsets;
  }
  // Writes as (offset, value) pairs.
  std::vector<std::pair<UINTN, UINT8>> Writes(UINT32 Area, std::uint64_t Since = 0) const {
    std::vector<std::pair<UINTN, UINT8>> Out;
    for (const auto &A : Accesses(hostfw::AccessKind::Write, Area, Since)) {
      Out.emplace_back(A.Offset, A.Value);
    }
    return Out;
  }

  // The values written to a setting, in order.
  std::vector<UINT8> SettingValues(UINT32 Id) const {
    std::vector<UINT8> Values;
    for (const hostfw::SettingWrite &W : Trace().SettingWrites()) {
      if (W.Id == Id) {
        Values.push_back(W.Value);
      }
    }
    return Values;
  }

  // The published lookups, as another firmware component finds them.
  ASSET_AREA_PROTOCOL *AssetArea() {
    return Platform->LocateProtocol<ASSET_AREA_PROTOCOL>(hostfw::kAssetAreaProtocolGuid);
  }

  // Declared before the platform so that the platform goes first.
  std::unique_ptr<hostfw::DriverImage> Image;
  std::unique_ptr<hostfw::DriverImage> SecondImage; // a second copy started in the same boot
  std::unique_ptr<hostfw::Platform> Platform = std::make_unique<hostfw::Platform>();
};

inline std::vector<UINTN> Join(std::vector<UINTN> A, const std::vector<UINTN> &B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

inline std::string BuildName(const testing::TestParamInfo<DriverBuild> &Info) {
  return Info.param.Name;
}

#define BOOT_TEST_SUITE(Suite)                                                                     \
  INSTANTIATE_TEST_SUITE_P(BothImages, Suite, testing::ValuesIn(eaia_test::kDriverBuilds),         \
                           boot_test::BuildName)

} // namespace boot_test
