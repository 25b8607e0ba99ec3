// SPDX-License-Identifier: BSD-2-Clause-Patent
// The three area loaders over the simulated EAIA, with the device bytes and
// one fault from the input. Every load is held to the loading rules of
// Model/: which offsets are read and in what order, which bytes may be
// written back (CON initialisation only: offsets 17, 8, 4, 7, 16), the
// status, and the image left behind, byte for byte.
//
// Input: [flags] [fault, 3 bytes] [SER 256] [USR 256] [CON 256]
//   flags: see fuzz::PrepareAreas; fault: see FaultInput.h.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "AreaFormat.h"
#include "AreaLoader.h"
#include "FaultInput.h"
#include "FuzzSupport.h"
#include "HostFirmware/AssetDevice.h"
#include "Model/Load.h"
#include "OutsideServices.h"
#include "TraceAccesses.h"

namespace {

using fuzz::kArea;
using fuzz::kHeader;
using hostfw::AccessKind;
using hostfw::DeviceAccess;

using fuzz::kSelectors;

// What one loader did to the device.
struct LoadRun {
  std::uint32_t Selector;
  const std::uint8_t *Device; // the area as it was before the boot
  std::vector<DeviceAccess> Accesses;
  EFI_STATUS Status;
  const std::uint8_t *Image;
};

void CheckLoad(const LoadRun &Run) {
  const eaia_model::Area Which = *eaia_model::AreaFromSelector(Run.Selector);
  const eaia_model::AreaBytes Dev = fuzz::ToArea(Run.Device);
  // The failing access, if one failed, is the fault the model is asked about.
  const std::optional<eaia_model::AccessFault> Fault = eaia_test::FailedAccess(Run.Accesses);
  const eaia_model::LoadOutcome Want = eaia_model::LoadArea(Which, Dev, Fault);
  const std::size_t Expected = Fault ? eaia_model::LoadArea(Which, Dev).Reads() : Want.Reads();

  // The access sequence: reads of 0, 1, 2, ... then (CON only) the
  // initialisation writes in their fixed order; nothing after a failure.
  std::size_t Reads = 0;
  std::size_t Writes = 0;
  bool Failed = false;
  for (const DeviceAccess &A : Run.Accesses) {
    FUZZ_CHECK(!Failed);
    FUZZ_CHECK(A.Area == Run.Selector);
    if (A.Kind == AccessKind::Read) {
      FUZZ_CHECK(Writes == 0);
      FUZZ_CHECK(A.Offset == Reads);
      ++Reads;
    } else {
      FUZZ_CHECK(Run.Selector == AREA_CON);
      FUZZ_CHECK(Reads == Expected);
      FUZZ_CHECK(Writes < std::size(eaia_model::kConInitOffsets));
      FUZZ_CHECK(A.Offset == eaia_model::kConInitOffsets[Writes]);
      ++Writes;
    }
    Failed = EFI_ERROR(A.Status);
  }
  FUZZ_CHECK(Reads <= Expected);
  if (!Failed) {
    FUZZ_CHECK(Reads == Expected);
  }
  FUZZ_CHECK(Failed == (Run.Status == EFI_DEVICE_ERROR));

  // Every access with its value (each write carries the initialised byte),
  // the status and the image left behind, byte for byte, are the model's.
  FUZZ_CHECK(eaia_test::ToModel(Run.Accesses) == Want.accesses);
  FUZZ_CHECK(Run.Status == eaia_model::ToEfiStatus(Want.status));
  FUZZ_CHECK(std::equal(Want.image.begin(), Want.image.end(), Run.Image));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *Data, std::size_t Size) {
  fuzz::Input In(Data, Size);
  const std::uint8_t Flags = In.Byte();
  hostfw::FaultPlan Plan = fuzz::FaultPlanFrom(In);
  std::uint8_t Areas[3][kArea];
  for (auto &Area : Areas) {
    In.Bytes(Area, kArea);
  }
  fuzz::PrepareAreas(Flags, Areas);

  hostfw::TraceLog Trace;
  hostfw::AssetDevice Device(Trace);
  for (unsigned I = 0; I < 3; ++I) {
    Device.SetArea(kSelectors[I], Areas[I]);
  }
  Device.SetFaults(Plan);

  // The driver's start state: zero images, the device service located.
  std::memset(mSerImage, 0, kArea);
  std::memset(mUsrImage, 0, kArea);
  std::memset(mConImage, 0, kArea);
  mAssetDevice = Device.Protocol();

  EFI_STATUS (*const Loaders[3])() = {LoadSerArea, LoadUsrArea, LoadConArea};
  const std::uint8_t *Images[3] = {mSerImage, mUsrImage, mConImage};
  EFI_STATUS Statuses[3];
  bool SerReadWhole = false;
  for (unsigned I = 0; I < 3; ++I) {
    const std::uint64_t Mark = Trace.Mark();
    Statuses[I] = Loaders[I]();
    LoadRun Run{kSelectors[I], Areas[I], Trace.Of<DeviceAccess>(Mark), Statuses[I], Images[I]};
    CheckLoad(Run);
    if (I == 0) {
      SerReadWhole = Run.Accesses.size() == kArea &&
                     std::none_of(Run.Accesses.begin(), Run.Accesses.end(),
                                  [](const DeviceAccess &A) { return EFI_ERROR(A.Status); });
    }
  }
  // What the wipe may write follows from how far the SER load got.
  const SER_IMAGE_STATE SerState = SerImageState();
  FUZZ_CHECK((SerState == SER_IMAGE_STATE::Validated) == (Statuses[0] == EFI_SUCCESS));
  FUZZ_CHECK((SerState == SER_IMAGE_STATE::NotReadWhole) == !SerReadWhole);
  // Nothing but CON is ever written, and the device holds what was written.
  for (unsigned I = 0; I < 2; ++I) {
    FUZZ_CHECK(std::equal(Areas[I], Areas[I] + kArea, Device.Area(kSelectors[I]).begin()));
  }
  mAssetDevice = nullptr;
  return 0;
}
