// SPDX-License-Identifier: BSD-2-Clause-Patent
// WipeSerRecord called directly: the status it gives for each way a wipe
// can end (the notification that calls it in a boot ignores it).
#include <gtest/gtest.h>

#include <functional>

#include "AreaFormat.h"
#include "AreaLoader.h"
#include "BootContext.h"
#include "EaiaBuilder.h"
#include "HostFirmware/HostFirmware.h"
#include "OutsideServices.h"
#include "SerWipe.h"

namespace {

using namespace eaia_test;

struct WipeCase {
  const char *Name;
  std::function<Area()> Ser;
  std::function<void(hostfw::Platform &)> Break; // after the load, before the wipe
  EFI_STATUS Status;
  size_t Writes; // tried, a failing one included (the data bytes go first, the tag last)
};

Area WithWipeSlot() {
  return SerArea(
      24, 10, 2,
      {{SER_TAG_MTM_SERIAL_V2, MtmSerial("4X7Q2ZK9000123ABCD")}, {SER_TAG_WIPE, Bytes(23, 0xA5)}});
}

const WipeCase kWipeCases[] = {
    {"Wiped", WithWipeSlot, [](hostfw::Platform &) {}, EFI_SUCCESS, 25},
    {"NoWipeSlot", [] { return SerArea(24, 10, 2, {}); }, [](hostfw::Platform &) {}, EFI_SUCCESS,
     0},
    {"SlotWriteFails", WithWipeSlot,
     [](hostfw::Platform &P) { P.Device().Faults().FailWriteAt(AREA_SER, 50); }, EFI_DEVICE_ERROR,
     10},
    {"ChecksumWriteFails", WithWipeSlot,
     [](hostfw::Platform &P) {
       P.Device().Faults().FailWriteAt(AREA_SER, AREA_OFFSET_AREA_CHECKSUM);
     },
     EFI_DEVICE_ERROR, 25},
    {"SerNotReadWhole",
     [] {
       Area A = WithWipeSlot();
       A[AREA_OFFSET_HEADER_CHECKSUM] ^= 1;
       return A;
     },
     [](hostfw::Platform &) {}, EFI_VOLUME_CORRUPTED, 0},
    {"DeviceGone", WithWipeSlot,
     [](hostfw::Platform &P) { P.SetServicePresent(hostfw::Service::AssetDevice, false); },
     EFI_NOT_FOUND, 0},
};

class SerWipeStatus : public testing::TestWithParam<WipeCase> {};

TEST_P(SerWipeStatus, IsThatOfHowTheWipeEnded) {
  const WipeCase &C = GetParam();
  hostfw::Platform Platform;
  mSystemTable = Platform.SystemTable();
  mBootServices = Platform.BootServices();
  mAssetDevice = Platform.Device().Protocol();
  mPlatformSettings = nullptr;
  Platform.Device().SetArea(AREA_SER, C.Ser());
  (void)LoadSerArea();
  C.Break(Platform);
  const auto Mark = Platform.Trace().Mark();
  EXPECT_EQ(WipeSerRecord(), C.Status);
  EXPECT_EQ(Platform.Trace().DeviceWrites(Mark).size(), C.Writes);
}

INSTANTIATE_TEST_SUITE_P(Cases, SerWipeStatus, testing::ValuesIn(kWipeCases),
                         [](const auto &Info) { return std::string(Info.param.Name); });

} // namespace
