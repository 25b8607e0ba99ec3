// SPDX-License-Identifier: BSD-2-Clause-Patent
// A boot the whole-boot fuzzer makes and the eaia scenario FuzzBootScenario
// writes of it are the same boot: for each input of the table (every fault
// kind, old firmware tables, pool and install failures, HOBs, signals around
// ReadyToBoot) the host firmware's whole trace of the harness's platform
// (BootPlatform.h) equals the trace of `eaia boot --scenario` on the files
// the program wrote, and so does the EAIA left behind. A fault either side
// drops or reads differently shows as a device access whose status differs.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "BootInput.h"
#include "BootPlatform.h"
#include "HostFirmware/HostFirmware.h"
#include "Tools/eaia/Boot.h"
#include "Tools/eaia/BootRunChild.h"
#include "Tools/eaia/Commands.h"
#include "Tools/eaia/Scenario.h"

namespace {

namespace fs = std::filesystem;
using fuzz::BootInput;

// Makes one boot in two ways from the same bytes and compares the results. A table row is encoded
// as a fuzzer input; those bytes are decoded and booted in this process, and also handed to an
// external program whose scenario file eaia then boots. Each way yields the same three things: a
// snapshot of the platform, the trace, and the areas at the end. The test first checks that the
// row's fault had the effect the row claims, then compares these three in that order.
std::vector<std::uint8_t> ReadAll(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// The defaults ask for no fault, no signal and no HOB bytes, so a row names only what it changes.
// The table uses designated initializers, which must follow the order of these members.
struct Row {
  const char *name;
  const char *sample; // the image the areas come from
  std::uint8_t area_flags = 0;
  std::uint8_t platform = 0;
  std::uint8_t firmware = 0;
  std::array<std::uint8_t, 3> fault{}; // kind, A, B
  std::uint8_t pool = 0;
  std::uint8_t signals = 0;
  std::uint16_t hob_size = 0; // with fuzz::kConHob
  bool device_fails = false;  // some device access fails: the fault did something
};

// The input's bytes, as a finding would hold them.
std::vector<std::uint8_t> Encoded(const Row &R) {
  BootInput B;
  B.AreaFlags = R.area_flags;
  B.Platform = R.platform;
  B.Firmware = R.firmware;
  B.Fault = R.fault;
  B.Pool = R.pool;
  B.Signals = R.signals;
  const std::vector<std::uint8_t> Image = ReadAll(fs::path(ASSET_AREA_SAMPLES_DIR) / R.sample);
  EXPECT_EQ(Image.size(), 768U);
  // A sample holds three areas of 256 bytes back to back: I = 2 copies bytes 512 to 767, the CON
  // area.
  for (std::size_t I = 0; I < 3; ++I) {
    std::copy_n(Image.begin() + static_cast<std::ptrdiff_t>(I * 256), 256, B.Areas[I]);
  }
  B.HobSize = R.hob_size;
  // The HOB starts as a copy of the sample's CON area and goes on with a byte pattern. A size of
  // 37 takes just the first 37 bytes; a size of 300 adds 44 pattern bytes, from 0x00 at I = 256
  // (1792 cut to a byte) to 0x2D at I = 299 (2093).
  for (std::size_t I = 0; I < R.hob_size; ++I) {
    B.Hob.push_back(I < 256 ? B.Areas[2][I] : static_cast<std::uint8_t>(I * 7));
  }
  return B.Encode();
}

// The platform as the driver finds it, where the trace would not show it
// (a revision of 2.0 or 2.70 boots alike).
struct PlatformBefore {
  UINT32 Revision = 0;
  UINT32 BootServicesHeaderSize = 0;
  std::map<UINT32, UINT8> Settings;
  std::vector<bool> Services;
  std::vector<std::uint8_t> HobList; // up to its end HOB
  // Compares member by member, so a field added to this struct takes part in the test without
  // further code.
  bool operator==(const PlatformBefore &) const = default;
};

PlatformBefore Before(const hostfw::Platform &P) {
  PlatformBefore Out{P.SystemTable()->Hdr.Revision,
                     P.BootServices()->Hdr.HeaderSize,
                     P.Settings().Values(),
                     {},
                     {}};
  for (const hostfw::Service S : {hostfw::Service::AssetDevice, hostfw::Service::PostErrorLog,
                                  hostfw::Service::PlatformSettings, hostfw::Service::Smbios}) {
    Out.Services.push_back(P.IsServicePresent(S));
  }
  // Each HOB's length leads to the next one. The header is copied out rather than read in place,
  // so the walk needs no alignment of the list. The end HOB is appended too before the loop stops,
  // and a null list address leaves HobList empty.
  for (auto *Hob = static_cast<const std::uint8_t *>(P.HobListAddress()); Hob != nullptr;) {
    EFI_HOB_GENERIC_HEADER Header;
    std::memcpy(&Header, Hob, sizeof(Header));
    Out.HobList.insert(Out.HobList.end(), Hob, Hob + Header.HobLength);
    Hob = Header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST ? nullptr : Hob + Header.HobLength;
  }
  return Out;
}

struct Boot {
  PlatformBefore Platform;
  std::vector<eaia::TraceLine> Trace;
  std::vector<std::uint8_t> Eaia;
};

// The sequence number takes part, so equal events at different positions count as different. This
// operator is not in the namespace of TraceLine, where the comparison of std::vector would look
// for it; the test therefore compares the entries one at a time.
bool operator==(const eaia::TraceLine &A, const eaia::TraceLine &B) {
  return A.seq == B.seq && A.by_driver == B.by_driver && A.kind == B.kind && A.text == B.text;
}

// The boot as the harness makes it (without its lookups, which read only
// the driver's memory).
Boot FuzzerBoot(const std::vector<std::uint8_t> &Bytes) {
  fuzz::Input In(Bytes.data(), Bytes.size());
  BootInput B = fuzz::DecodeBootInput(In);
  // Comes before BootPlatformSetup, which builds the platform from B and so has to get the
  // prepared areas.
  fuzz::PrepareAreas(B.AreaFlags, B.Areas);
  hostfw::SharedObjectImage Image(ASSET_AREA_DXE_SO); // outlives the platform
  hostfw::Platform P;
  hostfw::ApplySetup(P, fuzz::BootPlatformSetup(B));
  Boot Out;
  // Taken between setup and start: any later, and the snapshot could include changes the driver
  // made itself.
  Out.Platform = Before(P);
  P.StartImage(Image);
  for (const fuzz::BootSignal Which : fuzz::BootSignals(B)) {
    P.SignalGroup(Which == fuzz::BootSignal::ReadyToBoot ? hostfw::kReadyToBootEventGroupGuid
                                                         : hostfw::kSerWipeEventGroupGuid);
  }
  // Brings the host firmware's entries into the form of eaia's trace lines, with the event reduced
  // to its kind and description, so that both boots can be compared field by field.
  for (const hostfw::TraceEntry &E : P.Trace().Entries()) {
    Out.Trace.push_back({E.Seq, E.By == hostfw::Actor::Driver, hostfw::KindName(E.Event),
                         hostfw::Describe(E.Event)});
  }
  // The areas are joined as SER, USR, CON because the test compares the result with eaia's final
  // image as one run of bytes.
  for (const UINT32 Area : {AREA_SER, AREA_USR, AREA_CON}) {
    const auto &Bytes = P.Device().Area(Area);
    Out.Eaia.insert(Out.Eaia.end(), Bytes.begin(), Bytes.end());
  }
  return Out;
}

// FuzzBootScenario on the input's file; returns the scenario it wrote.
fs::path WriteScenario(const std::vector<std::uint8_t> &Bytes, const fs::path &Dir) {
  const fs::path Input = Dir / "input";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the command below reads it.
  std::ofstream(Input, std::ios::binary)
      .write(reinterpret_cast<const char *>(Bytes.data()),
             static_cast<std::streamsize>(Bytes.size()));
  const std::string Command = std::string("'") + FUZZ_BOOT_SCENARIO + "' '" + Input.string() +
                              "' '" + Dir.string() + "' found";
  // If the pipe can't be opened, the loop is skipped and Printed stays empty, which fails the
  // check below. Closing the pipe on return waits for the program to exit, so its files are
  // complete before the caller boots the scenario.
  std::unique_ptr<FILE, int (*)(FILE *)> Pipe(popen(Command.c_str(), "r"), pclose);
  std::string Printed;
  char Buffer[512];
  while (Pipe && std::fgets(Buffer, sizeof(Buffer), Pipe.get()) != nullptr) {
    Printed += Buffer;
  }
  const fs::path Scenario = Dir / "found.boot.json";
  EXPECT_EQ(Printed, "eaia boot --scenario " + Scenario.string() + "\n");
  return Scenario;
}

Boot EaiaBoot(const fs::path &ScenarioPath) {
  const eaia::ToolPaths Paths{ASSET_AREA_SAMPLES_DIR, "", ASSET_AREA_DXE_SO};
  eaia::BootRequest Request =
      eaia::ScenarioBootRequest(eaia::ReadScenario(ScenarioPath.string()), Paths);
  // Set after the scenario is translated, so that this boot runs the same shared object as
  // FuzzerBoot whatever driver the request held.
  Request.driver_path = ASSET_AREA_DXE_SO;
  Request.driver_kind = eaia::DriverKind::Host;
  // The return below dereferences the optional trace, so it has to be asked for.
  Request.want_trace = true;
  PlatformBefore Platform;
  eaia::BootResult Result = eaia::RunBootWatched(
      Request, [&Platform](const hostfw::Platform &P, const hostfw::DriverImage &) {
        Platform = Before(P);
      });
  return {Platform, *Result.outcome.trace, Result.final_image};
}

class FuzzerInputAsScenario : public ::testing::TestWithParam<Row> {};

TEST_P(FuzzerInputAsScenario, IsTheSameBoot) {
  const Row &R = GetParam();
  // The process id keeps two runs of the suite (two trees) out of each other's folder.
  const fs::path Dir = fs::path(::testing::TempDir()) /
                       ("fuzz-scenario-" + std::to_string(::getpid()) + "-" + std::string(R.name));
  // Process ids are reused; a scenario left by an earlier run must not stand in for one this run
  // failed to write.
  fs::remove_all(Dir);
  fs::create_directories(Dir);
  const std::vector<std::uint8_t> Bytes = Encoded(R);
  const Boot Fuzzer = FuzzerBoot(Bytes);
  const Boot Eaia = EaiaBoot(WriteScenario(Bytes, Dir));

  // Guards the row itself: if a fault never took effect, two equal boots without failures would
  // pass the comparison and prove nothing. Counting on the fuzzer's side is enough, since the
  // traces must be equal anyway.
  std::size_t Failed = 0;
  for (const eaia::TraceLine &L : Fuzzer.Trace) {
    Failed += (L.kind == "ReadByte" || L.kind == "WriteByte") &&
                      L.text.find("EFI_DEVICE_ERROR") != std::string::npos
                  ? 1
                  : 0;
  }
  EXPECT_EQ(Failed != 0, R.device_fails) << Failed << " device accesses failed";
  EXPECT_TRUE(Fuzzer.Platform == Eaia.Platform)
      << "revision 0x" << std::hex << Fuzzer.Platform.Revision << "/0x" << Eaia.Platform.Revision
      << ", boot services HeaderSize " << std::dec << Fuzzer.Platform.BootServicesHeaderSize << "/"
      << Eaia.Platform.BootServicesHeaderSize << ", HOB list " << Fuzzer.Platform.HobList.size()
      << "/" << Eaia.Platform.HobList.size() << " bytes (fuzzer/eaia)";
  // Runs to the end of the longer trace, so a trace that merely stops early fails too. With 120
  // and 118 entries that otherwise agree, I = 118 fails as entry 119 and the shorter side prints
  // "(ends)". The test stops at the first difference.
  for (std::size_t I = 0; I < std::max(Fuzzer.Trace.size(), Eaia.Trace.size()); ++I) {
    const auto Line = [I](const Boot &B) {
      return I < B.Trace.size() ? B.Trace[I].kind + " " + B.Trace[I].text : "(ends)";
    };
    ASSERT_TRUE(I < Fuzzer.Trace.size() && I < Eaia.Trace.size() &&
                Fuzzer.Trace[I] == Eaia.Trace[I])
        << "trace entry " << I + 1 << "\n  fuzzer: " << Line(Fuzzer)
        << "\n  eaia:   " << Line(Eaia);
  }
  EXPECT_EQ(Fuzzer.Eaia, Eaia.Eaia);
  // A failed trace comparison returns before this line, so the input and the scenario stay on disk
  // for a look.
  fs::remove_all(Dir);
}

using fuzz::kConHob;
// Area indices for the fault bytes of the rows, not device selectors; the constants of the same
// names in OvmfValues.h are 0x54 to 0x56.
constexpr std::uint8_t kSer = 0;
constexpr std::uint8_t kUsr = 1;
constexpr std::uint8_t kCon = 2;

// Each name becomes part of a test name and of a folder name, so it has to be unique and made of
// characters GoogleTest accepts. A row without device_fails also claims something:
// NthReadZeroIsNoFault fails if even one device access reports an error.
INSTANTIATE_TEST_SUITE_P(
    Rows, FuzzerInputAsScenario,
    ::testing::Values(
        Row{.name = "Healthy", .sample = "healthy.bin"},
        Row{.name = "NthRead",
            .sample = "healthy.bin",
            .fault = {fuzz::kNthRead, 30, 0},
            .device_fails = true},
        Row{.name = "NthReadZeroIsNoFault",
            .sample = "healthy.bin",
            .fault = {fuzz::kNthRead, 0, 0}},
        Row{.name = "KindReadFromTheLowBits",
            .sample = "healthy.bin",
            .fault = {0xF8 | fuzz::kNthRead, 0x02, 0x01},
            .device_fails = true},
        Row{.name = "NthWrite",
            .sample = "fresh-board.bin",
            .fault = {fuzz::kNthWrite, 2, 0},
            .device_fails = true},
        Row{.name = "ReadAt",
            .sample = "healthy.bin",
            .fault = {fuzz::kReadAt, kSer, 40},
            .device_fails = true},
        Row{.name = "WriteAtDuringTheConInitialisation",
            .sample = "fresh-board.bin",
            .fault = {fuzz::kWriteAt, kCon, 17},
            .device_fails = true},
        Row{.name = "WriteAtDuringTheWipe",
            .sample = "wipe-slot.bin",
            .fault = {fuzz::kWriteAt, 3 + kSer, 50},
            .signals = 0x02,
            .device_fails = true},
        Row{.name = "ReadsFrom",
            .sample = "healthy.bin",
            .fault = {fuzz::kReadsFrom, 3, 1},
            .device_fails = true},
        Row{.name = "ReadsFromZeroIsTheFirst",
            .sample = "healthy.bin",
            .fault = {fuzz::kReadsFrom, 0, 0},
            .device_fails = true},
        Row{.name = "EveryWrite",
            .sample = "wipe-slot.bin",
            .fault = {fuzz::kEveryWrite, 0, 0},
            .signals = 0x01,
            .device_fails = true},
        Row{.name = "WholeArea",
            .sample = "healthy.bin",
            .fault = {fuzz::kWholeArea, 3 + kUsr, 0},
            .device_fails = true},
        Row{.name = "ShortBootTable",
            .sample = "wipe-slot.bin",
            .firmware = fuzz::kShortBootTable,
            .signals = 0x05},
        Row{.name = "Revision110",
            .sample = "wipe-slot.bin",
            .firmware = fuzz::kRevision110,
            .signals = 0x04},
        Row{.name = "Revision200",
            .sample = "wipe-slot.bin",
            .firmware = fuzz::kRevision200,
            .signals = 0x05},
        Row{.name = "PoolFailsFirst", .sample = "healthy.bin", .pool = 1},
        Row{.name = "PoolFailsAll", .sample = "healthy.bin", .pool = fuzz::kFailEveryAllocation},
        Row{.name = "InstallFails",
            .sample = "wipe-slot.bin",
            .platform = fuzz::kInstallFails,
            .signals = 0x01},
        Row{.name = "ServicesAbsent",
            .sample = "healthy.bin",
            .platform = fuzz::kNoSettings | fuzz::kNoSmbios},
        Row{.name = "NoErrorLog", .sample = "healthy.bin", .platform = fuzz::kNoErrorLog},
        Row{.name = "NoAssetDevice", .sample = "healthy.bin", .platform = fuzz::kNoAssetDevice},
        Row{.name = "SkipChecksAndSerialValidSet",
            .sample = "corrupt-ser.bin",
            .platform = fuzz::kSkipChecks | fuzz::kSerialValidSet},
        Row{.name = "AreasPrepared", .sample = "corrupt-ser.bin", .area_flags = 0x3F},
        Row{.name = "Hob", .sample = "fresh-board.bin", .platform = kConHob, .hob_size = 256},
        Row{.name = "HobOfOddSize", .sample = "healthy.bin", .platform = kConHob, .hob_size = 37},
        Row{.name = "HobTooLong", .sample = "healthy.bin", .platform = kConHob, .hob_size = 300},
        Row{.name = "HobEmpty", .sample = "healthy.bin", .platform = kConHob, .hob_size = 0},
        Row{.name = "SignalsBeforeAndAfterReadyToBootTwice",
            .sample = "wipe-slot.bin",
            .signals = 0x1F}),
    [](const auto &Info) { return std::string(Info.param.name); });

} // namespace
