// The three area loaders over the simulated EAIA, with the device bytes and
// one fault from the input. Every load is held to the loading rules: which
// offsets are read and in what order, which bytes may be written back (CON
// initialisation only: offsets 4, 7, 8, 16, 17), the status, and the image
// left behind, byte for byte.
//
// Input: [flags] [fault, 3 bytes] [SER 256] [USR 256] [CON 256]
//   flags: see fuzz::PrepareAreas; fault: see FaultInput.h.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "AreaFormat.h"
#include "AreaLoader.h"
#include "FaultInput.h"
#include "FuzzSupport.h"
#include "HostFirmware/AssetDevice.h"
#include "LoadModel.h"
#include "OutsideServices.h"

namespace {

using fuzz::kArea;
using fuzz::kHeader;
using hostfw::AccessKind;
using hostfw::DeviceAccess;

using fuzz::kSelectors;
constexpr std::size_t kConInitOffsets[] = {AREA_OFFSET_LENGTH, AREA_OFFSET_HEADER_CHECKSUM,
                                           AREA_OFFSET_AREA_CHECKSUM, AREA_HEADER_SIZE,
                                           AREA_HEADER_SIZE + 1};

// What one loader did to the device.
struct LoadRun {
  std::uint32_t Selector;
  const std::uint8_t *Device; // the area as it was before the boot
  std::vector<DeviceAccess> Accesses;
  EFI_STATUS Status;
  const std::uint8_t *Image;
};

void CheckLoad(const LoadRun &Run) {
  const std::uint8_t *Dev = Run.Device;
  const bool HeaderOk = fuzz::AreaHeaderOk(Run.Selector, Dev);
  const std::size_t Expected = fuzz::ExpectedReads(Run.Selector, Dev);

  // The access sequence: reads of 0, 1, 2, ... then (CON only) the
  // initialisation writes in their fixed order; nothing after a failure.
  std::size_t Reads = 0;
  std::size_t Writes = 0;
  bool Failed = false;
  bool FailedOnRead = false;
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
      FUZZ_CHECK(Writes < std::size(kConInitOffsets));
      FUZZ_CHECK(A.Offset == kConInitOffsets[Writes]);
      ++Writes;
    }
    if (EFI_ERROR(A.Status)) {
      Failed = true;
      FailedOnRead = A.Kind == AccessKind::Read;
    }
  }
  FUZZ_CHECK(Reads <= Expected);
  if (!Failed) {
    FUZZ_CHECK(Reads == Expected);
  }
  FUZZ_CHECK(Failed == (Run.Status == EFI_DEVICE_ERROR));

  // The image: what was read, the empty-CON Length, the initialisation.
  const std::size_t Stored = FailedOnRead ? Reads - 1 : Reads;
  std::array<std::uint8_t, kArea> Image{};
  std::copy(Dev, Dev + Stored, Image.begin());
  const bool BodyStarted = HeaderOk && Stored >= kHeader;
  if (Run.Selector == AREA_CON && BodyStarted && Dev[AREA_OFFSET_LENGTH] == kHeader) {
    Image[AREA_OFFSET_LENGTH] = CON_EMPTY_AREA_LENGTH;
  }
  const bool ReadAll = !FailedOnRead && Reads == Expected;
  const bool Initialise = Run.Selector == AREA_CON && ReadAll && fuzz::ConNeedsInitialising(Dev);
  if (Initialise) {
    Image[AREA_OFFSET_HEADER_CHECKSUM] = 0;
    Image[AREA_OFFSET_AREA_CHECKSUM] = 0;
    Image[kHeader] = CON_TAG_UUID;
    Image[kHeader + 1] = CON_UUID_RECORD_LENGTH;
    Image[AREA_OFFSET_HEADER_CHECKSUM] =
        static_cast<std::uint8_t>(0x100 - fuzz::Sum(Image.data(), AREA_HEADER_CHECKSUM_SPAN));
    Image[AREA_OFFSET_AREA_CHECKSUM] =
        static_cast<std::uint8_t>(0x100 - fuzz::Sum(Image.data(), fuzz::ConLoadLength(Dev)));
    // Every write that was made carries the initialised byte.
    for (const DeviceAccess &A : Run.Accesses) {
      if (A.Kind == AccessKind::Write) {
        FUZZ_CHECK(A.Value == Image[A.Offset]);
      }
    }
    if (!Failed) {
      FUZZ_CHECK(Writes == std::size(kConInitOffsets));
    }
  } else {
    FUZZ_CHECK(Writes == 0);
  }
  FUZZ_CHECK(std::equal(Image.begin(), Image.end(), Run.Image));

  if (!Failed) {
    FUZZ_CHECK(Run.Status == fuzz::ExpectedLoadStatus(Run.Selector, Dev));
  }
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
  for (unsigned I = 0; I < 3; ++I) {
    const std::uint64_t Mark = Trace.Mark();
    Statuses[I] = Loaders[I]();
    LoadRun Run{kSelectors[I], Areas[I], Trace.Of<DeviceAccess>(Mark), Statuses[I], Images[I]};
    CheckLoad(Run);
  }
  // The wipe trusts the SER image only after a whole, valid load.
  FUZZ_CHECK(IsSerImageLoaded() == (Statuses[0] == EFI_SUCCESS));
  // Nothing but CON is ever written, and the device holds what was written.
  for (unsigned I = 0; I < 2; ++I) {
    FUZZ_CHECK(std::equal(Areas[I], Areas[I] + kArea, Device.Area(kSelectors[I]).begin()));
  }
  mAssetDevice = nullptr;
  return 0;
}
