// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware image with the port and the driver inside, booted by
// scripts/qemu-boot.sh straight into a Linux guest: OVMF's own DXE
// dispatcher starts both, its boot manager starts the kernel, and the
// guest's dmidecode and eaia read the SMBIOS table the driver published. No
// Shell is involved. Each test boots one machine (up to three times in a
// row); CTest runs the tests side by side. A boot that hangs or lacks a
// line fails its test with the console shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AssetAreaLayout.h"
#include "EaiaBuilder.h"
#include "RunCommand.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// About 12 s on an idle core; qemu-boot.sh gives up after this long.
constexpr const char *kBootTimeoutSeconds = "110";
constexpr const char *kGuestDone = "guest: powering off";
constexpr const char *kPort = "AssetAreaQemuPlatform: ";

std::string Quote(const std::string &Text) {
  std::string Out = "'";
  for (const char C : Text) {
    Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
  }
  return Out + "'";
}

std::string Sample(const char *Name) {
  return std::string(SAMPLES_DIR) + "/" + Name;
}

struct Boot {
  int ExitCode = -1;
  std::string Console;
  std::vector<std::string> Lines;

  std::string Shown() const {
    return "\n--- console (exit code " + std::to_string(ExitCode) + ") ---\n" + Console;
  }
  std::vector<std::string> With(const std::string &Part) const {
    std::vector<std::string> Out;
    for (const std::string &Line : Lines) {
      if (Line.find(Part) != std::string::npos) {
        Out.push_back(Line);
      }
    }
    return Out;
  }
  // The index of the first line that holds Part, or Lines.size().
  std::size_t IndexOf(const std::string &Part) const {
    for (std::size_t Index = 0; Index < Lines.size(); ++Index) {
      if (Lines[Index].find(Part) != std::string::npos) {
        return Index;
      }
    }
    return Lines.size();
  }
  // The lines after "guest: COMMAND" up to the next "guest: " line.
  std::vector<std::string> GuestOutput(const std::string &Command) const {
    std::vector<std::string> Out;
    std::size_t Index = IndexOf("guest: " + Command);
    for (++Index; Index < Lines.size() && Lines[Index].rfind("guest: ", 0) != 0; ++Index) {
      Out.push_back(Lines[Index]);
    }
    return Out;
  }
};

// The directory of one test's machines, fresh for each run.
fs::path WorkDir() {
  const testing::TestInfo *Info = testing::UnitTest::GetInstance()->current_test_info();
  const fs::path Dir = fs::path(LINUX_BOOT_WORK_DIR) / Info->name();
  return Dir;
}

void ResetWorkDir() {
  fs::remove_all(WorkDir());
  fs::create_directories(WorkDir());
}

Boot RunBoot(const std::string &Image, const std::vector<std::string> &Options,
             const std::string &Name) {
  std::string Command = Quote(QEMU_BOOT_SCRIPT) + " " + Quote(Image) + " --build " +
                        Quote(BUILD_DIR) + " --no-build --guest-cache " + Quote(GUEST_CACHE_DIR) +
                        " --timeout " + kBootTimeoutSeconds;
  bool Firmware = false;
  for (const std::string &Option : Options) {
    Command += " " + Quote(Option);
    Firmware = Firmware || Option == "--firmware";
  }
  if (!Firmware) {
    Command += " --firmware " + Quote(FIRMWARE_IMAGE);
  }
  const eaia_test::CommandResult Run = eaia_test::RunCommand(Command);
  Boot B;
  B.ExitCode = Run.ExitCode;
  B.Console = Run.Output;
  std::ofstream(WorkDir() / (Name + ".console.txt")) << B.Console;
  std::stringstream Text(B.Console);
  for (std::string Line; std::getline(Text, Line);) {
    B.Lines.push_back(Line);
  }
  return B;
}

// The guest ran its commands and powered the machine off.
testing::AssertionResult GuestRan(const Boot &B) {
  if (B.ExitCode == 0 && B.IndexOf(kGuestDone) != B.Lines.size()) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << "the guest did not run to \"" << kGuestDone << "\" with exit code 0" << B.Shown();
}

testing::AssertionResult Count(const Boot &B, const std::string &Part, std::size_t Expected) {
  const std::size_t Found = B.With(Part).size();
  if (Found == Expected) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << Found << " console lines with \"" << Part << "\", not " << Expected << B.Shown();
}

std::string WriteImage(const eaia_test::Eaia &E, const std::string &Name) {
  const fs::path Path = WorkDir() / Name;
  std::ofstream Out(Path, std::ios::binary);
  for (const auto *Area : {&E.Ser, &E.Usr, &E.Con}) {
    Out.write(reinterpret_cast<const char *>(Area->data()),
              static_cast<std::streamsize>(Area->size()));
  }
  return Path.string();
}

Bytes ReadBytes(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// The data of the CON 0xF0 record of an EAIA image file.
Bytes ConSmbiosPayload(const std::string &Path) {
  const Bytes Image = ReadBytes(Path);
  const std::size_t Con = 2 * AREA_IMAGE_SIZE;
  const std::size_t Used = Image.at(Con + AREA_OFFSET_LENGTH);
  for (std::size_t At = AREA_HEADER_SIZE; At + TLV_RECORD_HEADER_SIZE <= Used;) {
    const std::size_t Length = Image.at(Con + At + 1);
    if (Length < TLV_RECORD_HEADER_SIZE) {
      break;
    }
    if (Image.at(Con + At) == CON_TAG_SMBIOS_OEM) {
      return Bytes(Image.begin() + static_cast<std::ptrdiff_t>(Con + At + TLV_RECORD_HEADER_SIZE),
                   Image.begin() + static_cast<std::ptrdiff_t>(Con + At + Length));
    }
    At += Length;
  }
  return {};
}

std::string Hex(const Bytes &Data) {
  std::string Out;
  for (const std::uint8_t Byte : Data) {
    char Text[4];
    std::snprintf(Text, sizeof(Text), "%s%02X", Out.empty() ? "" : " ", Byte);
    Out += Text;
  }
  return Out;
}

// The image `eaia device read` took from the SMBus EEPROMs in the guest:
// the od -tx1 lines after "guest: device image"; empty when a word is not
// a byte.
Bytes GuestDeviceImage(const Boot &B) {
  Bytes Out;
  for (const std::string &Line : B.GuestOutput("device image")) {
    std::stringstream Words(Line);
    for (std::string Word; Words >> Word;) {
      if (Word.size() != 2 || !std::isxdigit(static_cast<unsigned char>(Word[0])) ||
          !std::isxdigit(static_cast<unsigned char>(Word[1]))) {
        return {};
      }
      Out.push_back(static_cast<std::uint8_t>(std::stoul(Word, nullptr, 16)));
    }
  }
  return Out;
}

// The device bytes the driver leaves after a boot of Image, as the host
// firmware runs it (eaia boot --save), with these boot options.
Bytes DriverLeft(const std::string &Image, const std::string &Options, const std::string &Name) {
  const std::string Out = (WorkDir() / Name).string();
  const eaia_test::CommandResult Run = eaia_test::RunCommand(
      Quote(EAIA_TOOL) + " boot " + Quote(Image) + " " + Options + " --save " + Quote(Out));
  EXPECT_EQ(Run.ExitCode, 0) << Run.Output;
  return ReadBytes(Out);
}

class LinuxGuest : public testing::Test {
protected:
  void SetUp() override { ResetWorkDir(); }
};

// The port's first line comes from its entry; the driver's first call at
// its entry is the serial-valid setting's write of 0, which the port shows.
constexpr const char *kPortStarted = "AssetAreaQemuPlatform: EAIA device made from QEMU's image";
constexpr const char *kDriverStarted = "AssetAreaQemuPlatform: settings: SetSetting(0x227, 0)";

// One boot of the healthy sample: dispatch, then what the guest reads.
TEST_F(LinuxGuest, HealthySampleDispatchedOnceAndReadByDmidecodeAndEaia) {
  const Boot B = RunBoot(Sample("healthy.bin"), {}, "boot1");
  ASSERT_TRUE(GuestRan(B));
  EXPECT_TRUE(Count(B, kPortStarted, 1));
  EXPECT_TRUE(Count(B, kDriverStarted, 1));
  EXPECT_LT(B.IndexOf(kPortStarted), B.IndexOf(kDriverStarted)) << "the port first" << B.Shown();
  EXPECT_LT(B.IndexOf(kDriverStarted), B.IndexOf("guest: dmidecode -t 134")) << B.Shown();
  EXPECT_TRUE(Count(B, "POST error", 0));

  const Bytes Payload = ConSmbiosPayload(Sample("healthy.bin"));
  ASSERT_EQ(Payload.size(), 9U) << "the sample's CON 0xF0 record";
  const std::vector<std::string> Dmidecode = B.GuestOutput("dmidecode -t 134");
  EXPECT_EQ(B.With("DMI type 134, 13 bytes").size(), 1U) << B.Shown();
  // "Header and Data:", then the 13 bytes: type, length, handle, payload.
  const auto Header = std::find_if(Dmidecode.begin(), Dmidecode.end(), [](const std::string &L) {
    return L.find("Header and Data:") != std::string::npos;
  });
  ASSERT_TRUE(Header != Dmidecode.end() && Header + 1 != Dmidecode.end()) << B.Shown();
  std::string Data = Header[1];
  Data.erase(0, Data.find_first_not_of(" \t"));
  ASSERT_EQ(Data.size(), 13U * 3 - 1) << B.Shown();
  EXPECT_EQ(Data.substr(0, 5), "86 0D") << "type 134, length 13";
  EXPECT_EQ(Data.substr(12), Hex(Payload)) << "the payload behind the 4-byte header";
  EXPECT_EQ(B.With("Image /eaia.bin: matches").size(), 1U) << B.Shown();
  EXPECT_EQ(B.With("guest: eaia exit status: 0").size(), 1U) << B.Shown();
}

TEST_F(LinuxGuest, ConWithoutSmbiosRecordPublishesNoType134) {
  eaia_test::Eaia E;
  E.Con = eaia_test::TlvArea(AREA_CON_SIGNATURE,
                             {{CON_TAG_UUID, eaia_test::kUuid},
                              {CON_TAG_PRODUCT_NAME, eaia_test::Text("Example Workstation 7")}});
  const Boot B = RunBoot(WriteImage(E, "no-smbios-record.bin"), {}, "boot1");
  ASSERT_TRUE(GuestRan(B));
  EXPECT_TRUE(Count(B, "DMI type 134", 0));
  EXPECT_TRUE(Count(B, "0 of type 134", 1));
  // Nothing published where the image publishes nothing: the two agree.
  EXPECT_TRUE(Count(B, "Image /eaia.bin: matches: the image publishes nothing", 1));
  EXPECT_TRUE(Count(B, "guest: eaia exit status: 0", 1));
}

// Stock firmware without the driver, the integrator's mistake of a missing
// driver or port: the guest's eaia check fails, and so does the boot, with
// the reason. The 2 MiB image boots with its own 2 MiB variable store (with
// the 4 MiB one it would hang until the timeout).
TEST_F(LinuxGuest, StockOvmfPublishesNoType134AndTheBootFails) {
  const Boot B = RunBoot(Sample("healthy.bin"), {"--firmware", STOCK_2MIB_IMAGE}, "boot1");
  EXPECT_EQ(B.ExitCode, 1) << B.Shown();
  ASSERT_TRUE(Count(B, kGuestDone, 1)) << "the guest ran";
  EXPECT_TRUE(Count(B, "DMI type 134", 0));
  EXPECT_TRUE(Count(B, kPort, 0)) << "no port in the stock image";
  EXPECT_TRUE(Count(B, "guest: eaia exit status: 7", 1)) << "published something else";
  EXPECT_TRUE(Count(B,
                    "qemu-boot.sh: the guest's check failed: eaia smbios --image /eaia.bin exited "
                    "7: Image /eaia.bin: DOES NOT MATCH",
                    1));
}

TEST_F(LinuxGuest, CorruptSerReportsItsPostErrorAndLinuxStillBoots) {
  const Boot B = RunBoot(Sample("corrupt-ser.bin"), {}, "boot1");
  ASSERT_TRUE(GuestRan(B));
  EXPECT_TRUE(Count(B, "POST error code 0x00800188", 1));
  EXPECT_TRUE(Count(B, ": 0188: Invalid RFID Serialization Information Area.", 1));
  EXPECT_LT(B.IndexOf("0188"), B.IndexOf("guest: dmidecode -t 134")) << B.Shown();
  EXPECT_TRUE(Count(B, "AssetAreaDxe: ", 0)) << "the RELEASE driver said something";
}

// The DEBUG driver (build-firmware.sh --debug) says why: the port shows its
// debug status codes on the console, the SER area's rejection among them.
TEST_F(LinuxGuest, DebugDriverSaysWhyTheSerAreaIsRejected) {
  const Boot B = RunBoot(Sample("corrupt-ser.bin"), {"--firmware", DEBUG_FIRMWARE_IMAGE}, "boot1");
  ASSERT_TRUE(GuestRan(B));
  const std::size_t Why =
      B.IndexOf("AssetAreaDxe: SER: header bytes 0-7 sum to 0x27, not 0 (header checksum)");
  const std::size_t Result = B.IndexOf("AssetAreaDxe: SER load: EFI_VOLUME_CORRUPTED");
  const std::size_t Report =
      B.IndexOf("AssetAreaDxe: report 0188: Invalid RFID Serialization Information Area.");
  ASSERT_LT(Why, B.Lines.size()) << B.Shown();
  EXPECT_LT(Why, Result) << B.Shown();
  EXPECT_LT(Result, Report) << B.Shown();
  EXPECT_TRUE(Count(B, ": 0188: Invalid RFID Serialization Information Area.", 1))
      << "the port's error log line, as in the RELEASE boot";
  EXPECT_TRUE(Count(B, "AssetAreaDxe: ReadyToBoot: wipe-group event closed: EFI_SUCCESS", 1));
  EXPECT_LT(Report, B.IndexOf("guest: dmidecode -t 134")) << B.Shown();
}

TEST_F(LinuxGuest, FreshBoardWritesItsFiveConBytesOnTheFirstBootOnly) {
  const std::string Machine = (WorkDir() / "machine").string();
  const Boot First = RunBoot(Sample("fresh-board.bin"), {"--machine", Machine}, "boot1");
  ASSERT_TRUE(GuestRan(First));
  EXPECT_TRUE(Count(First, "EAIA write CON[", 5));
  EXPECT_TRUE(Count(First, "EAIA write", 5)) << "nothing but the five CON bytes";
  const Boot Second = RunBoot(Sample("fresh-board.bin"), {"--machine", Machine}, "boot2");
  ASSERT_TRUE(GuestRan(Second));
  EXPECT_TRUE(Count(Second, "EAIA device kept from earlier boots of this machine", 1));
  EXPECT_TRUE(Count(Second, "EAIA write", 0));
}

constexpr const char *kEndOfManufacturing =
    "AssetAreaQemuPlatform: end of manufacturing at EndOfDxe: signalled the wipe event group "
    "(EFI_SUCCESS): ";
constexpr const char *kAtExitBootServices =
    "AssetAreaQemuPlatform: wipe request at ExitBootServices, after ReadyToBoot: signalled the "
    "wipe event group (EFI_SUCCESS): ";

// The wipe-slot sample with its 0xCC slot copied into the next, free slot.
std::string TwoWipeSlots() {
  Bytes Image = ReadBytes(Sample("wipe-slot.bin"));
  constexpr std::size_t kSlot = 24, kFirst = 40;
  std::copy(Image.begin() + kFirst, Image.begin() + kFirst + kSlot, Image.begin() + kFirst + kSlot);
  std::uint8_t Sum = 0;
  for (std::size_t At = 0; At < AREA_IMAGE_SIZE; ++At) {
    Sum = static_cast<std::uint8_t>(Sum + Image[At]);
  }
  Image[AREA_OFFSET_AREA_CHECKSUM] =
      static_cast<std::uint8_t>(Image[AREA_OFFSET_AREA_CHECKSUM] - Sum);
  const fs::path Path = WorkDir() / "two-wipe-slots.bin";
  std::ofstream(Path, std::ios::binary)
      .write(reinterpret_cast<const char *>(Image.data()),
             static_cast<std::streamsize>(Image.size()));
  return Path.string();
}

// Three boots of one machine whose SER area holds two wipe slots, each with
// the end-of-manufacturing request. The first also signals the wipe group
// at ExitBootServices: EndOfDxe's signal wipes the first slot before
// ReadyToBoot, and the later one reaches nothing, since the driver closed
// its wipe event at ReadyToBoot (the second slot would give it 25 writes).
// The second boot wipes that slot, the machine's only one left, as a board
// with one slot (samples/wipe-slot.bin) is wiped; the third finds no slot.
TEST_F(LinuxGuest, EndOfManufacturingWipesBeforeReadyToBootAndALaterSignalReachesNothing) {
  const std::string Image = TwoWipeSlots();
  const std::string Machine = (WorkDir() / "machine").string();
  const Boot First = RunBoot(
      Image, {"--machine", Machine, "--end-of-manufacturing", "--wipe-at-exit-boot-services"},
      "boot1");
  ASSERT_TRUE(GuestRan(First));
  // SlotSize 24: the slot's 24 bytes and the area checksum.
  EXPECT_TRUE(Count(First, std::string(kEndOfManufacturing) + "25 EAIA writes", 1));
  EXPECT_LT(First.IndexOf(kEndOfManufacturing), First.IndexOf("guest: dmidecode")) << First.Shown();
  EXPECT_TRUE(Count(First, std::string(kAtExitBootServices) + "0 EAIA writes", 1));
  EXPECT_TRUE(Count(First, "EAIA write SER[", 25));
  // The device still holds the second slot: the next boot's request wipes it.
  const Boot Second = RunBoot(Image, {"--machine", Machine, "--end-of-manufacturing"}, "boot2");
  ASSERT_TRUE(GuestRan(Second));
  EXPECT_TRUE(Count(Second, "EAIA device kept from earlier boots of this machine", 1));
  EXPECT_TRUE(Count(Second, "POST error", 0)) << "SER valid after the wipe";
  EXPECT_TRUE(Count(Second, std::string(kEndOfManufacturing) + "25 EAIA writes", 1));
  EXPECT_TRUE(Count(Second, "EAIA write SER[", 25));
  // No slot left: a new request finds nothing to wipe.
  const Boot Third = RunBoot(Image, {"--machine", Machine, "--end-of-manufacturing"}, "boot3");
  ASSERT_TRUE(GuestRan(Third));
  EXPECT_TRUE(Count(Third, "EAIA device kept from earlier boots of this machine", 1));
  EXPECT_TRUE(Count(Third, "POST error", 0)) << "SER valid after both wipes";
  EXPECT_TRUE(Count(Third, std::string(kEndOfManufacturing) + "0 EAIA writes", 1));
  EXPECT_TRUE(Count(Third, "EAIA write SER[", 0));
}

// The built image under the UEFI Shell (qemu-shell.sh --firmware): nothing
// is loaded by hand, and AssetAreaInfo.efi finds the dispatched driver.
TEST_F(LinuxGuest, ShellOnTheBuiltImageFindsTheDispatchedDriver) {
  const eaia_test::CommandResult Run =
      eaia_test::RunCommand(Quote(QEMU_SHELL_SCRIPT) + " " + Quote(Sample("healthy.bin")) +
                            " --build " + Quote(BUILD_DIR) + " --no-build --timeout " +
                            kBootTimeoutSeconds + " --firmware " + Quote(FIRMWARE_IMAGE));
  Boot B;
  B.ExitCode = Run.ExitCode;
  B.Console = Run.Output;
  std::stringstream Text(B.Console);
  for (std::string Line; std::getline(Text, Line);) {
    B.Lines.push_back(Line);
  }
  EXPECT_EQ(B.ExitCode, 0) << B.Shown();
  EXPECT_TRUE(Count(B, "> load ", 0));
  EXPECT_TRUE(Count(B, kPortStarted, 1));
  EXPECT_TRUE(Count(B, kDriverStarted, 1));
  EXPECT_LT(B.IndexOf(kDriverStarted), B.IndexOf("UEFI Interactive Shell")) << B.Shown();
  EXPECT_TRUE(Count(B, "AssetAreaInfo exit status: 0x0", 1));
}

// The SMBus machine's firmware image: OVMF dispatches the station stand-in
// (its dependency expression is BEFORE the port's file), then the SMBus
// port, then the driver. One boot shows the record published from bytes read over
// the bus, the fault switch's device error and the wipe at end of
// manufacturing written over the bus at TPL_NOTIFY.
TEST_F(LinuxGuest, SmbusMachinePublishesWhatItReadsOverTheBus) {
  const std::string Image = Sample("wipe-slot.bin");
  const Boot B = RunBoot(Image,
                         {"--firmware", SMBUS_FIRMWARE_IMAGE, "--port", "smbus",
                          "--smbus-missing-area", "USR", "--end-of-manufacturing"},
                         "boot1");
  ASSERT_TRUE(GuestRan(B));
  const std::string Station = "AssetAreaSmbusStation: programmed the blank EEPROMs";
  const std::string Port = "AssetAreaSmbusPlatform: SMBus host controller 8086:2930 at PCI 00:1f.3";
  const std::string Driver = "AssetAreaSmbusPlatform: settings: SetSetting(0x227, 0)";
  EXPECT_TRUE(Count(B, Station, 1));
  EXPECT_TRUE(Count(B, Port, 1));
  EXPECT_TRUE(Count(B, Driver, 1));
  EXPECT_LT(B.IndexOf(Station), B.IndexOf(Port)) << B.Shown();
  EXPECT_LT(B.IndexOf(Port), B.IndexOf(Driver)) << B.Shown();
  EXPECT_TRUE(Count(B, kPort, 0)) << "no QEMU port in this image";
  // Dispatched before PCI enumeration: the port's own I/O range, then the
  // BAR the enumeration assigned, followed by the next transaction.
  EXPECT_TRUE(
      Count(B, std::string(Port) + ", I/O 0x0700 (the port's own range: no BAR assigned)", 1));
  const std::vector<std::string> Moved =
      B.With("AssetAreaSmbusPlatform: SMBus host controller moved from I/O 0x0700 to I/O 0x");
  ASSERT_EQ(Moved.size(), 1U) << B.Shown();
  EXPECT_NE(Moved[0].find("(its BAR)"), std::string::npos) << B.Shown();

  // The fault switch: USR is off the bus, and only USR.
  EXPECT_TRUE(Count(
      B,
      "AssetAreaSmbusPlatform: EAIA read USR[0] at SMBus 0x58: no acknowledge (EFI_DEVICE_ERROR)",
      1));
  EXPECT_TRUE(Count(B, "POST error code 0x00800187", 1));
  EXPECT_TRUE(Count(B, "POST error", 1));

  // The wipe at EndOfDxe: 25 writes over the bus at TPL_NOTIFY.
  EXPECT_TRUE(Count(B,
                    "AssetAreaSmbusPlatform: end of manufacturing at EndOfDxe: signalled the wipe "
                    "event group (EFI_SUCCESS): 25 EAIA writes",
                    1));
  EXPECT_TRUE(Count(B, "at SMBus 0x54, TPL 16: on the part", 25));
  EXPECT_TRUE(Count(B, "AssetAreaSmbusPlatform: EAIA write ", 25)) << "the wipe's only";

  // dmidecode shows the CON 0xF0 payload the port read from the part.
  const Bytes Payload = ConSmbiosPayload(Image);
  ASSERT_EQ(Payload.size(), 9U);
  const std::vector<std::string> Dmidecode = B.GuestOutput("dmidecode -t 134");
  const auto Header = std::find_if(Dmidecode.begin(), Dmidecode.end(), [](const std::string &L) {
    return L.find("Header and Data:") != std::string::npos;
  });
  ASSERT_TRUE(Header != Dmidecode.end() && Header + 1 != Dmidecode.end()) << B.Shown();
  std::string Data = Header[1];
  Data.erase(0, Data.find_first_not_of(" \t"));
  EXPECT_EQ(Data.substr(0, 5), "86 0D") << B.Shown();
  EXPECT_EQ(Data.substr(12), Hex(Payload)) << B.Shown();
  EXPECT_TRUE(Count(B, "Image /eaia.bin: matches", 1));

  // Linux reads the EEPROMs themselves (eaia device read over i2c-dev): the
  // image the station programmed, with the slot the driver wiped. USR is
  // only off the driver's bus (the fault switch), not off Linux's.
  const Bytes Left = DriverLeft(Image, "--signal-wipe 1", "wiped.bin");
  ASSERT_EQ(Left.size(), 3U * AREA_IMAGE_SIZE);
  EXPECT_NE(Left, ReadBytes(Image)) << "the wipe changed the image";
  EXPECT_TRUE(Count(B, "guest: eaia device read exit status: 0", 1));
  EXPECT_EQ(Hex(GuestDeviceImage(B)), Hex(Left)) << B.Shown();
  EXPECT_TRUE(Count(B, "guest: eaia device check exit status: 0", 1));
  // The record dmidecode shows is the one the image read publishes.
  EXPECT_TRUE(Count(B, "Image /device.bin: matches", 1));
  EXPECT_TRUE(Count(B, "guest: eaia smbios --image /device.bin exit status: 0", 1));
}

// A fresh board on the SMBus machine: the driver writes its empty-CON
// initialisation over the bus, and Linux reads the initialised area.
TEST_F(LinuxGuest, SmbusFreshBoardLinuxReadsTheConAreaTheDriverInitialised) {
  const std::string Image = Sample("fresh-board.bin");
  const Boot B = RunBoot(Image, {"--firmware", SMBUS_FIRMWARE_IMAGE, "--port", "smbus"}, "boot1");
  ASSERT_TRUE(GuestRan(B));
  EXPECT_TRUE(Count(B, "AssetAreaSmbusPlatform: EAIA write ", 5)) << "the initialisation's only";
  const Bytes Left = DriverLeft(Image, "", "initialised.bin");
  ASSERT_EQ(Left.size(), 3U * AREA_IMAGE_SIZE);
  EXPECT_NE(Left, ReadBytes(Image)) << "the initialisation changed the image";
  EXPECT_TRUE(Count(B, "guest: eaia device read exit status: 0", 1));
  EXPECT_EQ(Hex(GuestDeviceImage(B)), Hex(Left)) << B.Shown();
  // eaia device check says of the bus what eaia check says of the image.
  const eaia_test::CommandResult Host = eaia_test::RunCommand(
      Quote(EAIA_TOOL) + " check " + Quote((WorkDir() / "initialised.bin").string()));
  const std::string HostLine = Host.Output.substr(Host.Output.find(": "));
  ASSERT_NE(HostLine.find("1 problem: CON: record 0x90"), std::string::npos) << Host.Output;
  const std::vector<std::string> Checked = B.GuestOutput("eaia device check");
  ASSERT_EQ(Checked.size(), 1U) << B.Shown();
  EXPECT_EQ(Checked[0] + "\n", "/dev/i2c-0" + HostLine) << B.Shown();
  EXPECT_TRUE(Count(B, "guest: eaia device check exit status: 7", 1));
  EXPECT_TRUE(Count(B, "Image /device.bin: matches: the image publishes nothing", 1));
  EXPECT_TRUE(Count(B, "guest: eaia smbios --image /device.bin exit status: 0", 1));
}

} // namespace
