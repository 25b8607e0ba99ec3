// SPDX-License-Identifier: BSD-2-Clause-Patent
// Stock OVMF booted into its UEFI Shell, once per machine and boot, by
// scripts/qemu-shell.sh: the Shell's own `load` starts the QEMU platform port
// and the driver, its own `smbiosview` shows the SMBIOS table, and
// AssetAreaInfo.efi reads the driver's protocol. The tests read nothing but
// the console. Every boot of every machine runs once, in parallel, before
// the tests (a machine's first boot resumes OVMF saved at the Shell's
// prompt); a boot that hangs, times out or lacks a line fails its test with
// the console shown.
#include <gtest/gtest.h>

#include "RunCommand.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace {

namespace fs = std::filesystem;

// A full boot takes about 6 CPU s, a resumed one about 1; many share two
// cores in CI. The save and three boots in a row stay below the ctest timeout.
constexpr const char *kBootTimeoutSeconds = "90";

struct Boot {
  Boot(std::string BootName, std::vector<std::string> BootArguments, int Expected = 0)
      : Name(std::move(BootName)), Arguments(std::move(BootArguments)), ExpectedExit(Expected) {}
  std::string Name;
  std::vector<std::string> Arguments; // for qemu-shell.sh, after the image
  // qemu-shell.sh exits 1 when the port published no device, the driver did
  // not start or AssetAreaInfo.efi failed.
  int ExpectedExit;
  int ExitCode = -1;
  std::string Console;
  std::vector<std::string> Lines;
};

// The boots of one machine, run one after the other.
struct Machine {
  std::string Name;
  std::vector<Boot> Boots;
  std::string BrokenPort = {}; // a broken copy of the port booted instead of the port
};

std::string Quote(const std::string &Text) {
  std::string Out = "'";
  for (const char C : Text) {
    Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
  }
  return Out + "'";
}

// A tree that looks like the build tree to qemu-shell.sh, with the broken
// port Name (PORT-fault) in the place of PORT.
std::string TreeWithBrokenPort(const std::string &Name, const fs::path &Dir) {
  const fs::path Build = BUILD_DIR;
  const bool Smbus = Name.rfind("AssetAreaSmbusPlatform-", 0) == 0;
  const fs::path Port = Smbus ? "Platforms/Smbus/AssetAreaSmbusPlatform.efi"
                              : "Platforms/Qemu/AssetAreaQemuPlatform.efi";
  std::vector<std::pair<fs::path, fs::path>> Files = {
      {fs::path(BROKEN_PORTS_DIR) / (Name + ".efi"), Port},
      {Build / "AssetAreaDxe/AssetAreaDxe.efi", "AssetAreaDxe/AssetAreaDxe.efi"},
      {Build / "AssetAreaInfo/AssetAreaInfo.efi", "AssetAreaInfo/AssetAreaInfo.efi"},
      {Build / "AssetAreaInfo/AssetAreaPortCheck.efi", "AssetAreaInfo/AssetAreaPortCheck.efi"},
  };
  if (Smbus) { // the SMBus machine's station stand-in, as it is
    const fs::path Station = "Platforms/SmbusStation/AssetAreaSmbusStation.efi";
    Files.emplace_back(Build / Station, Station);
  }
  for (const auto &[From, To] : Files) {
    fs::create_directories((Dir / To).parent_path());
    fs::copy_file(From, Dir / To, fs::copy_options::overwrite_existing);
  }
  return Dir.string();
}

// Stock OVMF booted once to the Shell's prompt and saved there (the test
// Shell.SavedStart, which CTest runs first): each machine's first boot
// resumes it with the boot's own image, options and disk (qemu-shell.sh
// --start); a later boot, whose variable store holds what the earlier ones
// wrote, boots in full. Run alone, the executable saves the start when
// there is none.
eaia_test::CommandResult SaveStartIfMissing(const fs::path &StartDir) {
  if (fs::exists(StartDir / "machine.state")) {
    return {0, ""};
  }
  return eaia_test::RunCommand(Quote(QEMU_SHELL_SCRIPT) + " --build " + Quote(BUILD_DIR) +
                               " --no-build --timeout " + kBootTimeoutSeconds + " --save-start " +
                               Quote(StartDir.string()));
}

void RunBoot(Boot &B, const fs::path &MachineDir, const std::string &BuildDir,
             const fs::path &StartDir) {
  std::string Command = Quote(QEMU_SHELL_SCRIPT) + " --build " + Quote(BuildDir) +
                        " --no-build --timeout " + kBootTimeoutSeconds + " --machine " +
                        Quote(MachineDir.string()) + " --start " + Quote(StartDir.string());
  for (const std::string &Argument : B.Arguments) {
    Command += " " + Quote(Argument);
  }
  const eaia_test::CommandResult Run = eaia_test::RunCommand(Command);
  B.Console = Run.Output;
  B.ExitCode = Run.ExitCode;
  std::ofstream(MachineDir / (B.Name + ".console.txt")) << B.Console;
  std::stringstream Text(B.Console);
  std::string Line;
  while (std::getline(Text, Line)) {
    B.Lines.push_back(Line);
  }
}

std::string Sample(const char *Name) {
  return std::string(SAMPLES_DIR) + "/" + Name;
}

// A file of the first 256 bytes of the healthy sample: one area, not an EAIA.
std::string ShortImage(const fs::path &Dir) {
  std::ifstream In(Sample("healthy.bin"), std::ios::binary);
  std::string Bytes(256, '\0');
  In.read(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  const fs::path Out = Dir / "one-area.bin";
  std::ofstream(Out, std::ios::binary) << Bytes;
  return Out.string();
}

// A `setvar` of the port's source record for the image File, as the port
// writes it (the image and its CRC-32, little-endian) but with byte 300
// flipped afterwards: damage that leaves its size and attributes sound.
std::string DamagedSourceRecord(const std::string &File, const std::string &Guid) {
  std::ifstream In(Sample(File.c_str()), std::ios::binary);
  std::vector<unsigned char> Record((std::istreambuf_iterator<char>(In)),
                                    std::istreambuf_iterator<char>());
  const uLong Crc = crc32(0L, Record.data(), static_cast<uInt>(Record.size()));
  for (int Shift = 0; Shift < 32; Shift += 8) {
    Record.push_back(static_cast<unsigned char>(Crc >> Shift));
  }
  Record.at(300) ^= 0x01;
  std::string Hex;
  for (const unsigned char Byte : Record) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    Hex += kDigits[Byte >> 4];
    Hex += kDigits[Byte & 15];
  }
  return "setvar AssetAreaEaiaSource -guid " + Guid + " -bs -nv =" + Hex;
}

// SER and USR of the wipe-slot sample (a 0xCC slot) with the fresh board's
// empty CON: the SMBus machine's one boot shows the wipe and the empty-CON
// initialisation on the parts.
std::string WipeSlotWithEmptyCon(const fs::path &Dir) {
  std::ifstream Wipe(Sample("wipe-slot.bin"), std::ios::binary);
  std::ifstream Fresh(Sample("fresh-board.bin"), std::ios::binary);
  std::string Bytes(768, '\0');
  std::string Con(768, '\0');
  Wipe.read(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  Fresh.read(Con.data(), static_cast<std::streamsize>(Con.size()));
  Bytes.replace(512, 256, Con, 512, 256);
  const fs::path Out = Dir / "wipe-slot-empty-con.bin";
  std::ofstream(Out, std::ios::binary) << Bytes;
  return Out.string();
}

std::vector<Machine> &Machines() {
  static std::vector<Machine> All;
  return All;
}

const Boot &Find(const std::string &MachineName, size_t BootIndex) {
  for (const Machine &M : Machines()) {
    if (M.Name == MachineName) {
      return M.Boots.at(BootIndex);
    }
  }
  throw std::runtime_error("no machine " + MachineName);
}

class ShellBoots : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    const fs::path Work = SHELL_BOOT_WORK_DIR;
    fs::remove_all(Work);
    fs::create_directories(Work);
    const std::string Guid = "7A263406-55D0-4F31-8950-F17A1130C9F3"; // the port's variables
    const std::string PortCheck[] = {"--shell-command", "AssetAreaPortCheck.efi", "--shell-command",
                                     "echo \"port check exit status: %lasterror%\""};
    // The port check with options, and its exit status.
    const auto Checked = [](std::vector<std::string> Arguments, const std::string &Options) {
      Arguments.insert(Arguments.end(),
                       {"--shell-command", "AssetAreaPortCheck.efi " + Options, "--shell-command",
                        "echo \"port check exit status: %lasterror%\""});
      return Arguments;
    };
    Machines() = {
        // After the usual boot: a second copy of the port and of the driver,
        // the SMBIOS table again, and the port check. Then the machine's
        // EAIA cut to 100 bytes: the next boot publishes no device.
        {"healthy",
         {{"boot1",
           [&] {
             std::vector<std::string> Arguments =
                 Checked({Sample("healthy.bin"), "--shell-command",
                          "load AssetAreaQemuPlatform.efi", "--shell-command",
                          "load AssetAreaDxe.efi", "--shell-command", "smbiosview -t 134"},
                         "-c");
             Arguments.insert(Arguments.end(),
                              {"--shell-command", "setvar AssetAreaEaia -guid " + Guid +
                                                      " -bs -nv =" + std::string(200, 'C')});
             return Arguments;
           }()},
          {"boot2", {Sample("healthy.bin")}, 1}}},
        // Broken copies of the port (Tests/Shell/BrokenPorts): each must
        // fail the port check, in the check that names its fault.
        {"drops-writes",
         {{"boot1", Checked({Sample("healthy.bin")}, "-c")}},
         "AssetAreaQemuPlatform-dropseverythirdwrite"},
        {"refusals-answer-success",
         {{"boot1", Checked({Sample("healthy.bin")}, "-c")}},
         "AssetAreaQemuPlatform-refusalsanswersuccess"},
        {"writes-in-memory",
         {{"boot1", Checked({Sample("healthy.bin")}, "-c --before-reset")},
          {"boot2", Checked({Sample("healthy.bin")}, "--after-reset")}},
         "AssetAreaQemuPlatform-keepswritesinmemory"},
        // On the SMBus machine, single-boot checks only: its station
        // programs the EEPROMs anew at every power-on. The broken copy runs
        // with the fault switch, so that the bus refuses SER.
        // (Its own boot: the SMBus boot below takes USR off the bus.)
        {"smbus-port-check",
         {{"boot1", Checked({Sample("healthy.bin"), "--port", "smbus"}, "-c")}}},
        {"smbus-refusals-answer-success",
         {{"boot1",
           Checked({Sample("healthy.bin"), "--port", "smbus", "--smbus-missing-area", "SER"},
                   "-c")}},
         "AssetAreaSmbusPlatform-refusalsanswersuccess"},
        // A corrupt SER area, then a healthy image on the same machine (a
        // new machine: the script resets it). That boot ends with a setting
        // recreated with other attributes (the EAIA cut is the healthy
        // machine's): the next boot publishes no device.
        {"replaced",
         {{"boot1", {Sample("corrupt-ser.bin")}},
          {"boot2",
           {Sample("healthy.bin"), "--shell-command", "setvar Setting0227 -guid " + Guid + " =",
            "--shell-command", "setvar Setting0227 -guid " + Guid + " -bs -rt -nv =01"}},
          {"boot3", {Sample("healthy.bin")}, 1}}},
        // An empty CON area; the second boot also asks to skip the identity checks.
        // And the port check across the reset, on the real port.
        {"fresh",
         {{"boot1", Checked({Sample("fresh-board.bin")}, "--before-reset")},
          {"boot2",
           Checked({Sample("fresh-board.bin"), "--skip-identity-checks", "1"}, "--after-reset")}}},
        // The wipe, then the machine's source record damaged: the next
        // boot publishes nothing, and the way out it names (that record
        // deleted alone) keeps the erased slot erased.
        {"wipe",
         {{"boot1",
           {Sample("wipe-slot.bin"), "--wipe", "--shell-command",
            DamagedSourceRecord("wipe-slot.bin", Guid)}},
          {"boot2",
           {Sample("wipe-slot.bin"), "--shell-command",
            "dmpstore -d AssetAreaEaiaSource -guid " + Guid},
           1},
          {"boot3", {Sample("wipe-slot.bin")}}}},
        // The application's usage and its answer to an unknown option, too,
        // on an error log without a report history. Then the port check
        // against a deliberately broken asset device (the port without an
        // image publishes the error log and the settings).
        {"no-image",
         {{"boot1",
           {"--no-image",      "--no-report-history",
            "--shell-command", "AssetAreaInfo.efi -h",
            "--shell-command", "echo \"exit status of -h: %lasterror%\"",
            "--shell-command", "AssetAreaInfo.efi -x",
            "--shell-command", "echo \"exit status of -x: %lasterror%\"",
            "--shell-command", "AssetAreaPortCheck.efi --before-reset --after-reset",
            "--shell-command", "echo \"port check exit status: %lasterror%\"",
            "--add-file",      BROKEN_DEVICE_EFI,
            "--shell-command", "load AssetAreaBrokenDevice.efi",
            PortCheck[0],      PortCheck[1],
            PortCheck[2],      PortCheck[3]},
           1}}},
        // The SMBus machine: the station stand-in programs the parts, the
        // fault switch takes USR off the bus, the wipe and the empty-CON
        // initialisation go over the bus, and AssetAreaInfo -d reads the
        // parts back afterwards.
        {"smbus",
         {{"boot1",
           {WipeSlotWithEmptyCon(Work), "--port", "smbus", "--smbus-missing-area", "USR", "--wipe",
            "--shell-command", "AssetAreaInfo.efi -d"}}}},
        // And the port check, which finds no asset device.
        {"one-area",
         {{"boot1",
           {"--unchecked-image", ShortImage(Work), PortCheck[0], PortCheck[1], PortCheck[2],
            PortCheck[3]},
           1}}},
    };
    // Without a saved start no boot runs: each test shows why.
    const fs::path Start = SHELL_SAVED_START_DIR;
    const eaia_test::CommandResult Saved = SaveStartIfMissing(Start);
    // All machines at once: a boot spends part of its time waiting (the
    // disk, the restore), so even two cores take them all in less time than
    // two at a time would.
    std::vector<std::thread> Threads;
    for (Machine &M : Machines()) {
      Threads.emplace_back([&M, &Work, &Start, &Saved] {
        const std::string Build =
            M.BrokenPort.empty() ? std::string(BUILD_DIR)
                                 : TreeWithBrokenPort(M.BrokenPort, Work / (M.Name + "-build"));
        for (Boot &B : M.Boots) {
          if (Saved.ExitCode != 0) {
            B.Console = "no saved start (qemu-shell.sh --save-start exit code " +
                        std::to_string(Saved.ExitCode) + "):\n" + Saved.Output;
            continue;
          }
          RunBoot(B, Work / M.Name, Build, Start);
        }
      });
    }
    for (std::thread &T : Threads) {
      T.join();
    }
  }
};

std::string Shown(const Boot &B) {
  return "\n--- console of " + B.Name + " (exit code " + std::to_string(B.ExitCode) + ") ---\n" +
         B.Console;
}

// The boot ran to the Shell's `reset -s` and QEMU powered off by itself.
::testing::AssertionResult Completed(const Boot &B) {
  const bool Reset = std::any_of(B.Lines.begin(), B.Lines.end(), [](const std::string &Line) {
    return Line.find("> reset -s") != std::string::npos;
  });
  if (B.ExitCode == B.ExpectedExit && Reset) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "the boot did not end with reset -s and exit code " << B.ExpectedExit << Shown(B);
}

std::vector<std::string> LinesWith(const Boot &B, const std::string &Part) {
  std::vector<std::string> Out;
  for (const std::string &Line : B.Lines) {
    if (Line.find(Part) != std::string::npos) {
      Out.push_back(Line);
    }
  }
  return Out;
}

::testing::AssertionResult HasLine(const Boot &B, const std::string &Line) {
  if (std::find(B.Lines.begin(), B.Lines.end(), Line) != B.Lines.end()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "no console line \"" << Line << "\"" << Shown(B);
}

::testing::AssertionResult HasNoLineWith(const Boot &B, const std::string &Part) {
  const std::vector<std::string> Found = LinesWith(B, Part);
  if (Found.empty()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "unexpected console line \"" << Found.front() << "\"" << Shown(B);
}

// The console lines from the one starting with First up to (not including)
// the next Shell prompt: what one Shell command printed.
std::vector<std::string> CommandOutput(const Boot &B, const std::string &Command) {
  std::vector<std::string> Out;
  bool In = false;
  for (const std::string &Line : B.Lines) {
    if (In && Line.rfind("FS0:\\> ", 0) == 0) {
      break;
    }
    if (In) {
      Out.push_back(Line);
    }
    if (Line == "FS0:\\> " + Command) {
      In = true;
    }
  }
  return Out;
}

// The bytes of the first structure smbiosview printed after "Type=N,":
// the hex dump lines ("00000000: 86 0D 01 00 ...-... *text*").
std::vector<unsigned> SmbiosDump(const std::vector<std::string> &Output, size_t Index) {
  std::vector<unsigned> Bytes;
  size_t Seen = 0;
  bool In = false;
  for (const std::string &Line : Output) {
    if (Line.rfind("Type=", 0) == 0) {
      In = Seen++ == Index;
      continue;
    }
    if (!In || Line.size() < 10 || Line[8] != ':') {
      continue;
    }
    std::string Hex = Line.substr(10, Line.find('*') == std::string::npos ? std::string::npos
                                                                          : Line.find('*') - 10);
    std::replace(Hex.begin(), Hex.end(), '-', ' ');
    std::stringstream Words(Hex);
    std::string Word;
    while (Words >> Word) {
      Bytes.push_back(static_cast<unsigned>(std::stoul(Word, nullptr, 16)));
    }
  }
  return Bytes;
}

// The data bytes of the CON record Tag in an EAIA image file.
std::vector<unsigned> ConRecord(const std::string &File, unsigned Tag) {
  std::ifstream In(File, std::ios::binary);
  std::vector<unsigned char> Eaia((std::istreambuf_iterator<char>(In)),
                                  std::istreambuf_iterator<char>());
  const size_t Con = 512;
  const size_t Length = Eaia.at(Con + 4);
  for (size_t At = 16; At + 1 < Length && Eaia.at(Con + At + 1) >= 2; At += Eaia.at(Con + At + 1)) {
    if (Eaia.at(Con + At) == Tag) {
      return {Eaia.begin() + static_cast<std::ptrdiff_t>(Con + At + 2),
              Eaia.begin() + static_cast<std::ptrdiff_t>(Con + At + Eaia.at(Con + At + 1))};
    }
  }
  return {};
}

constexpr const char *kPort = "AssetAreaQemuPlatform: ";

// The port's lines for the writes the driver made while it started (the
// port check's writes come later).
std::vector<std::string> DriverWrites(const Boot &B) {
  std::vector<std::string> Out;
  for (const std::string &Line : CommandOutput(B, "load AssetAreaDxe.efi")) {
    if (Line.find("EAIA write") != std::string::npos) {
      Out.push_back(Line);
    }
  }
  return Out;
}

// What AssetAreaPortCheck printed, without its prefix.
std::vector<std::string> PortCheckLines(const Boot &B) {
  std::vector<std::string> Out;
  for (const std::string &Line : B.Lines) {
    if (Line.rfind("AssetAreaPortCheck: ", 0) == 0) {
      Out.push_back(Line.substr(std::string("AssetAreaPortCheck: ").size()));
    }
  }
  return Out;
}

TEST_F(ShellBoots, HealthySamplePublishesTheCon0xF0PayloadAsOneType134Structure) {
  const Boot &B = Find("healthy", 0);
  ASSERT_TRUE(Completed(B));
  EXPECT_TRUE(HasLine(B, std::string(kPort) +
                             "EAIA device made from QEMU's image (first boot of this machine)"));
  // The driver reports nothing (the port check's own report comes later).
  for (const std::string &Line : CommandOutput(B, "load AssetAreaDxe.efi")) {
    EXPECT_EQ(Line.find("POST error"), std::string::npos) << Line << Shown(B);
    EXPECT_EQ(Line.find("error in StartImage"), std::string::npos) << Line << Shown(B);
  }
  EXPECT_TRUE(HasLine(B, "POST reports of this boot: 0"));

  const std::vector<std::string> Smbios = CommandOutput(B, "smbiosview -t 134");
  const auto Structures = std::count_if(Smbios.begin(), Smbios.end(), [](const std::string &L) {
    return L.rfind("Type=134,", 0) == 0;
  });
  ASSERT_EQ(Structures, 1) << Shown(B);
  const std::vector<unsigned> Dump = SmbiosDump(Smbios, 0);
  const std::vector<unsigned> Payload = ConRecord(Sample("healthy.bin"), 0xF0);
  ASSERT_EQ(Payload.size(), 9u);
  // Type 134, length 13, the handle smbiosview names, the payload, no strings.
  const auto HandleLine = std::find_if(Smbios.begin(), Smbios.end(), [](const std::string &L) {
    return L.rfind("Type=134, Handle=0x", 0) == 0;
  });
  const unsigned Handle = static_cast<unsigned>(std::stoul(HandleLine->substr(19), nullptr, 16));
  std::vector<unsigned> Expected = {0x86, 0x0D, Handle & 0xFF, Handle >> 8};
  Expected.insert(Expected.end(), Payload.begin(), Payload.end());
  Expected.insert(Expected.end(), {0x00, 0x00});
  EXPECT_EQ(Dump, Expected) << Shown(B);

  // The application reads the records through the driver's protocol.
  EXPECT_TRUE(HasLine(B, "  tag 0xF0: 9 data bytes"));
  EXPECT_TRUE(HasLine(B, "      01 02 00 10 20 30 40 50 60                       |.... 0@P`|"));
  EXPECT_TRUE(HasLine(B, "CON value (tag 0xAA): 0x00001234 (4660)"));
  EXPECT_TRUE(HasLine(B, "Machine UUID (tag 0x90): 3E2C1D6B-4F8A-714C-9E05-2D7A3B9C1F64 "
                         "(registry form; the first three fields are stored little-endian)"));
  EXPECT_TRUE(HasLine(B, "AssetAreaInfo exit status: 0x0"));
  // The console's last line ends, so the caller's next output starts a line.
  EXPECT_TRUE(B.Console.ends_with("\n")) << Shown(B);
}

TEST_F(ShellBoots, SettingsAreThePortsAndNoCallWithTheDriversIdsReachesTheFirmware) {
  for (const auto &[MachineName, Serial] : {std::pair{"healthy", 1}, std::pair{"replaced", 0}}) {
    const Boot &B = Find(MachineName, 0);
    ASSERT_TRUE(Completed(B));
    EXPECT_TRUE(HasLine(B, std::string(kPort) +
                               "settings: SetSetting(0x227, 0) kept by the port: EFI_SUCCESS"));
    EXPECT_TRUE(HasLine(B, "Settings (through the settings service): serial-valid 0x227 = " +
                               std::to_string(Serial) + ", skip identity checks 0x16D = 0"));
    // The port's record of every call it hands to the firmware's service:
    // none carries 0x16D or 0x227 (the firmware has no such tokens).
    for (const std::string &Line : LinesWith(B, "forwarded to the firmware's service")) {
      EXPECT_EQ(Line.find("(0x16D"), std::string::npos) << Line << Shown(B);
      EXPECT_EQ(Line.find("(0x227"), std::string::npos) << Line << Shown(B);
    }
  }
  // The record is kept: the broken device's start reads token 0x01, which
  // the port hands on.
  const Boot &Broken = Find("no-image", 0);
  EXPECT_TRUE(
      HasLine(Broken, std::string(kPort) +
                          "settings: GetSetting(0x001) forwarded to the firmware's service"));
  for (const std::string &Line : LinesWith(Broken, "forwarded to the firmware's service")) {
    EXPECT_EQ(Line.find("(0x16D"), std::string::npos) << Line << Shown(Broken);
    EXPECT_EQ(Line.find("(0x227"), std::string::npos) << Line << Shown(Broken);
  }
  // Every settings call the driver made while it started reached the port's
  // store, none the firmware's.
  const Boot &B = Find("healthy", 0);
  std::vector<std::string> Calls;
  for (const std::string &Line : CommandOutput(B, "load AssetAreaDxe.efi")) {
    if (Line.rfind(std::string(kPort) + "settings: ", 0) == 0) {
      Calls.push_back(Line.substr(std::string(kPort).size()));
    }
  }
  const std::vector<std::string> Expected = {
      "settings: SetSetting(0x227, 0) kept by the port: EFI_SUCCESS",
      "settings: GetSetting(0x16D) -> 0 from the port's own store",
      "settings: SetSetting(0x227, 1) kept by the port: EFI_SUCCESS",
  };
  EXPECT_EQ(Calls, Expected) << Shown(B);
}

// A second `load` of the port or of the driver starts nothing: one type 134
// structure, no second report, no second device.
TEST_F(ShellBoots, ASecondLoadOfThePortOrTheDriverIsRefused) {
  const Boot &B = Find("healthy", 0);
  ASSERT_TRUE(Completed(B));
  EXPECT_TRUE(HasLine(B, std::string(kPort) +
                             "an asset device or an error log is already installed (a port "
                             "runs): not started again (EFI_ALREADY_STARTED)"));
  const std::vector<std::string> Refused = LinesWith(B, "error in StartImage");
  EXPECT_EQ(Refused,
            (std::vector<std::string>{
                "Image 'FS0:\\AssetAreaQemuPlatform.efi' error in StartImage: Already started",
                "Image 'FS0:\\AssetAreaDxe.efi' error in StartImage: Already started"}))
      << Shown(B);
  const auto Structures = LinesWith(B, "Type=134,");
  EXPECT_EQ(Structures.size(), 2u) << "one structure, shown by each smbiosview" << Shown(B);
  // The only report after the first copy's start is the port check's own.
  const std::vector<std::string> Reports = LinesWith(B, "POST error");
  ASSERT_EQ(Reports.size(), 1u) << Shown(B);
  EXPECT_NE(Reports[0].find("AssetAreaPortCheck: a check of the error log"), std::string::npos);
}

// The checks every run makes, in order.
const std::vector<std::string> kCheckedWithoutChanges = {
    "PASS the asset device, the error log and the settings service are installed",
    "PASS all 768 bytes read twice, equal",
    "PASS invalid selectors, offsets 256 and above and a NULL buffer answered "
    "EFI_INVALID_PARAMETER, with no side effect",
    "PASS a byte written back at TPL_APPLICATION reads back",
    "PASS a byte written back at TPL_NOTIFY reads back",
};
const std::vector<std::string> kCheckedServices = {
    "PASS LogError returns",
    "PASS settings 0x16D and 0x227 answer, round-trip and are restored",
};
const std::string kRestoreRecord =
    "restore record AssetAreaPortCheckRestore {E28EDCA1-11D6-4430-A512-6EF744AC50C4}";
const std::string kChangedAcrossReset =
    "SER[254] 0x00 -> 0x5B, SER[255] 0x00 -> 0xA5, USR[254] 0x00 -> 0x7D, USR[255] 0x00 -> 0x83, "
    "CON[254] 0x00 -> 0x9F, CON[255] 0x00 -> 0x61";

std::vector<std::string> Joined(std::vector<std::vector<std::string>> Parts) {
  std::vector<std::string> All;
  for (const std::vector<std::string> &Part : Parts) {
    All.insert(All.end(), Part.begin(), Part.end());
  }
  return All;
}

TEST_F(ShellBoots, ThePortCheckPassesOnTheQemuPortAndFailsOnABrokenDevice) {
  // With -c: the bytes it changes printed first, then put back.
  const Boot &Port = Find("healthy", 0);
  ASSERT_TRUE(Completed(Port));
  EXPECT_EQ(PortCheckLines(Port),
            Joined({kCheckedWithoutChanges,
                    {"changing SER[255] 0x00 -> 0x4B, USR[255] 0x00 -> 0x78, CON[255] 0x00 -> 0x69 "
                     "(and other values) and putting them back; " +
                         kRestoreRecord,
                     "PASS bytes changed at TPL_APPLICATION read back, and put back read back",
                     "PASS bytes changed at TPL_NOTIFY read back, and put back read back"},
                    kCheckedServices,
                    {"9 checks, 0 failed: the services hold to the driver's contract"}}))
      << Shown(Port);
  EXPECT_TRUE(HasLine(Port, "port check exit status: 0x0"));
  // Its write at TPL_NOTIFY went through the port's queue.
  EXPECT_TRUE(HasLine(Port, std::string(kPort) + "EAIA write SER[255] = 0x00 queued at TPL 16: "
                                                 "stored when the TPL drops to TPL_CALLBACK"));
  EXPECT_TRUE(HasNoLineWith(Port, "LEFT CHANGED"));
  // The same on the SMBus port, whose writes go over the bus at every level.
  const Boot &Smbus = Find("smbus-port-check", 0);
  ASSERT_TRUE(Completed(Smbus));
  EXPECT_EQ(PortCheckLines(Smbus), PortCheckLines(Port)) << Shown(Smbus);
  EXPECT_TRUE(HasLine(Smbus, "port check exit status: 0x0"));

  const Boot &Broken = Find("no-image", 0);
  ASSERT_TRUE(Completed(Broken));
  EXPECT_TRUE(HasLine(Broken, "AssetAreaPortCheck: FAIL invalid selectors, offsets 256 and above "
                              "and a NULL buffer answered EFI_INVALID_PARAMETER, with no side "
                              "effect: an invalid selector was not refused"));
  EXPECT_TRUE(HasLine(Broken, "AssetAreaPortCheck: FAIL a byte written back at TPL_NOTIFY reads "
                              "back: the write failed (SER offset 255, EFI_DEVICE_ERROR)"));
  EXPECT_TRUE(HasLine(Broken, "AssetAreaPortCheck: 7 checks, 2 failed: the services do NOT hold "
                              "to the driver's contract"));
  EXPECT_TRUE(HasLine(Broken, "port check exit status: 0x7"));

  // Without an asset device it checks nothing more.
  const Boot &Missing = Find("one-area", 0);
  ASSERT_TRUE(Completed(Missing));
  EXPECT_EQ(LinesWith(Missing, "AssetAreaPortCheck: "),
            (std::vector<std::string>{
                "AssetAreaPortCheck: FAIL the asset device, the error log and the settings service "
                "are installed: no asset device",
                "AssetAreaPortCheck: 1 check, 1 failed"}))
      << Shown(Missing);
  EXPECT_TRUE(HasLine(Missing, "port check exit status: 0xE"));
}

// Across a reset, on the real port: the bytes changed in one boot hold in
// the next, and are put back there.
TEST_F(ShellBoots, ThePortCheckAcrossAResetPassesOnTheQemuPort) {
  const Boot &Before = Find("fresh", 0);
  const Boot &After = Find("fresh", 1);
  ASSERT_TRUE(Completed(Before));
  ASSERT_TRUE(Completed(After));
  EXPECT_EQ(
      PortCheckLines(Before),
      Joined({kCheckedWithoutChanges,
              {"changing " + kChangedAcrossReset +
                   " until AssetAreaPortCheck --after-reset in the next boot puts them back; " +
                   kRestoreRecord,
               "PASS bytes changed for the next boot (SER at TPL_APPLICATION, USR at "
               "TPL_CALLBACK, CON at TPL_NOTIFY) read back",
               "these bytes stay changed: reset the machine (Shell: reset), then run "
               "AssetAreaPortCheck --after-reset, which checks them and puts them back"},
              kCheckedServices,
              {"8 checks, 0 failed: the services hold to the driver's contract"}}))
      << Shown(Before);
  EXPECT_EQ(PortCheckLines(After),
            Joined({kCheckedWithoutChanges,
                    {"restore record of the boot before: " + kChangedAcrossReset,
                     "PASS bytes changed before the reset kept their values",
                     "PASS bytes changed before the reset are put back"},
                    kCheckedServices,
                    {"9 checks, 0 failed: the services hold to the driver's contract"}}))
      << Shown(After);
  EXPECT_TRUE(HasLine(After, "port check exit status: 0x0"));
}

// Each broken copy of the port fails the check that names its fault, and
// only that one; every byte the port check changed is put back.
TEST_F(ShellBoots, ThePortCheckFailsEachBrokenCopyOfThePort) {
  struct Case {
    const char *Machine;
    size_t Boot;
    std::string Fault;
    std::vector<std::string> Failed;
  };
  const std::string Changed = "bytes changed at TPL_APPLICATION read back, and put back read back";
  const Case Cases[] = {
      {"drops-writes",
       0,
       "every third write answers EFI_SUCCESS and does nothing",
       {"FAIL " + Changed + ": a changed byte did not read back (CON offset 255, EFI_SUCCESS)",
        "FAIL bytes changed at TPL_NOTIFY read back, and put back read back: a changed byte did "
        "not read back (CON offset 255, EFI_SUCCESS)"}},
      {"refusals-answer-success",
       0,
       "a transaction the store or the bus refused answers EFI_SUCCESS",
       {"FAIL " + Changed + ": a changed byte did not read back (SER offset 255, EFI_SUCCESS)"}},
      // The bus refuses every SER transaction; SER reads as 0xFF throughout.
      {"smbus-refusals-answer-success",
       0,
       "a transaction the store or the bus refused answers EFI_SUCCESS",
       {"FAIL " + Changed + ": a changed byte did not read back (SER offset 255, EFI_SUCCESS)",
        "FAIL bytes changed at TPL_NOTIFY read back, and put back read back: a changed byte did "
        "not read back (SER offset 255, EFI_SUCCESS)"}},
      // Writes kept in memory pass everything within one boot...
      {"writes-in-memory", 0, "writes are kept in memory only, never stored", {}},
      // ...and fail across the reset.
      {"writes-in-memory",
       1,
       "writes are kept in memory only, never stored",
       {"FAIL bytes changed before the reset kept their values: a byte changed before the reset "
        "does not hold its value (SER offset 254, EFI_SUCCESS)"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::string(C.Machine) + " boot " + std::to_string(C.Boot + 1));
    const Boot &B = Find(C.Machine, C.Boot);
    ASSERT_TRUE(Completed(B));
    EXPECT_TRUE(
        HasLine(B, "BrokenPort: a port built broken for the port check's tests: " + C.Fault));
    std::vector<std::string> Failed;
    for (const std::string &Line : PortCheckLines(B)) {
      if (Line.rfind("FAIL ", 0) == 0) {
        Failed.push_back(Line);
      }
    }
    EXPECT_EQ(Failed, C.Failed) << Shown(B);
    EXPECT_TRUE(
        HasLine(B, "port check exit status: " + std::string(C.Failed.empty() ? "0x0" : "0x7")));
    EXPECT_TRUE(HasNoLineWith(B, "LEFT CHANGED"));
  }
}

TEST_F(ShellBoots, ADamagedMachinePublishesNoDeviceAndNamesAWayOut) {
  const std::string Guid = "7A263406-55D0-4F31-8950-F17A1130C9F3";
  struct Case {
    const char *Machine;
    size_t Boot; // the boot after the damage
    std::string Damage;
    std::string WayOut;
  };
  const Case Cases[] = {
      {"healthy", 1, "variable AssetAreaEaia is of the wrong size (100 bytes)",
       "The EAIA itself is lost: to start the machine over from QEMU's image (any bytes the "
       "driver erased come back), delete its variables (Shell: dmpstore -d -guid " +
           Guid + ") or reset it (scripts/qemu-shell.sh --reset)"},
      {"replaced", 2, "variable Setting0227 is stored with other attributes (0x7, not 0x3)",
       "AssetAreaEaia is intact; to go on with it, delete this variable alone (Shell: dmpstore -d "
       "Setting0227 -guid " +
           Guid + "): the setting then reads 0, the EAIA kept"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Machine);
    ASSERT_TRUE(Completed(Find(C.Machine, C.Boot - 1)));
    const Boot &B = Find(C.Machine, C.Boot);
    ASSERT_TRUE(Completed(B));
    EXPECT_TRUE(HasLine(B, std::string(kPort) + "the machine is damaged: " + C.Damage +
                               ": no asset device. " + C.WayOut));
    EXPECT_TRUE(HasNoLineWith(B, "made from QEMU's image"));
    EXPECT_TRUE(HasLine(B, "Image 'FS0:\\AssetAreaDxe.efi' error in StartImage: Not Found"));
  }
}

TEST_F(ShellBoots, CorruptSerIsReportedAndTheServiceStillPublished) {
  const Boot &B = Find("replaced", 0);
  ASSERT_TRUE(Completed(B));
  EXPECT_TRUE(HasLine(B, std::string(kPort) +
                             "POST error code 0x00800188 type 0x40000002 tag 1010: 0188: Invalid "
                             "RFID Serialization Information Area."));
  EXPECT_EQ(LinesWith(B, "Image 'FS0:\\AssetAreaDxe.efi' loaded at ").size(), 1u) << Shown(B);
  EXPECT_TRUE(HasLine(B, "AssetAreaInfo: records through ASSET_AREA_PROTOCOL (the first record "
                         "of each tag)"));
  EXPECT_TRUE(HasLine(B, "  code 0x00800188 type 0x40000002: 0188: Invalid RFID Serialization "
                         "Information Area."));
  EXPECT_TRUE(HasLine(B, "AssetAreaInfo exit status: 0x0"));
}

// The port never takes a new image for a machine it made; the script makes
// the new image a new machine, and says so.
TEST_F(ShellBoots, ADifferentImageIsANewMachineByAnExplicitReset) {
  const Boot &B = Find("replaced", 1);
  ASSERT_TRUE(Completed(B));
  EXPECT_EQ(LinesWith(B, "is not the image machine ").size(), 1u) << Shown(B);
  EXPECT_TRUE(HasLine(B, "qemu-shell.sh: " + Sample("healthy.bin") + " is not the image machine " +
                             std::string(SHELL_BOOT_WORK_DIR) +
                             "/replaced was made from: a new image needs a new machine, so the "
                             "machine is reset"));
  EXPECT_TRUE(HasLine(B, std::string(kPort) +
                             "EAIA device made from QEMU's image (first boot of this machine)"));
  EXPECT_TRUE(HasNoLineWith(B, "POST error"));
  EXPECT_TRUE(HasLine(B, "  tag 0xC0: 20 data bytes (slot of 21 bytes)"));
}

TEST_F(ShellBoots, FreshBoardBootedTwiceWritesTheFiveConBytesOnce) {
  const Boot &First = Find("fresh", 0);
  const Boot &Second = Find("fresh", 1);
  ASSERT_TRUE(Completed(First));
  ASSERT_TRUE(Completed(Second));
  // The empty-CON initialisation, as the host boot of fresh-board.bin shows it.
  const std::vector<std::string> Writes = {
      std::string(kPort) + "EAIA write CON[17] = 0x12",
      std::string(kPort) + "EAIA write CON[8] = 0x5E",
      std::string(kPort) + "EAIA write CON[4] = 0x22",
      std::string(kPort) + "EAIA write CON[7] = 0xDB",
      std::string(kPort) + "EAIA write CON[16] = 0x90",
  };
  EXPECT_EQ(DriverWrites(First), Writes) << Shown(First);
  EXPECT_TRUE(HasLine(First, "  code 0x01802201 type 0x90000002: 2201: Machine UUID is invalid."));

  EXPECT_TRUE(
      HasLine(Second, std::string(kPort) + "EAIA device kept from earlier boots of this machine"));
  EXPECT_TRUE(DriverWrites(Second).empty()) << Shown(Second);
  EXPECT_TRUE(HasLine(Second, "  tag 0x90: 16 data bytes"));
  // The machine's skip setting, set through the script for this boot.
  EXPECT_TRUE(HasLine(Second, std::string(kPort) +
                                  "settings: GetSetting(0x16D) -> 1 from the port's own store"));
  EXPECT_TRUE(HasNoLineWith(Second, "POST error code 0x018")) << "the driver reports nothing";
}

TEST_F(ShellBoots, WipeFromTheApplicationIsGoneAtTheNextBoot) {
  const Boot &First = Find("wipe", 0);
  const Boot &Second = Find("wipe", 1);
  ASSERT_TRUE(Completed(First));
  ASSERT_TRUE(Completed(Second));
  EXPECT_TRUE(HasLine(First, "  tag 0xCC: 23 data bytes (slot of 24 bytes)"));
  EXPECT_TRUE(HasLine(First, "Wipe: signalled the wipe event group "
                             "{7A300B1F-8F4A-451D-9878-5983EC255E83}: EFI_SUCCESS"));
  EXPECT_TRUE(HasLine(First, "  SER slot 0xCC (24 bytes) erased: no such slot any more"));
  // At TPL_NOTIFY every write is queued, said so, and stored once the level drops.
  const std::vector<std::string> Wipe = CommandOutput(First, "AssetAreaInfo.efi -w");
  const auto Queued = std::count_if(Wipe.begin(), Wipe.end(), [](const std::string &L) {
    return L.find("queued at TPL 16: stored when the TPL drops to TPL_CALLBACK") !=
           std::string::npos;
  });
  EXPECT_EQ(Queued, 25) << Shown(First);
  EXPECT_TRUE(HasLine(First, std::string(kPort) + "EAIA write SER[8] = 0x3B queued at TPL 16: "
                                                  "stored when the TPL drops to TPL_CALLBACK"));
  EXPECT_TRUE(
      HasLine(First, std::string(kPort) +
                         "EAIA: 25 queued writes stored (the TPL dropped to TPL_CALLBACK)"));
  EXPECT_TRUE(HasNoLineWith(First, "EAIA ERROR"));

  // The source record damaged after the wipe: named as damage, not taken
  // for another image, and no device rather than the image brought back.
  EXPECT_TRUE(HasLine(
      Second, std::string(kPort) +
                  "the machine is damaged: variable AssetAreaEaiaSource is not the bytes "
                  "written: its CRC-32 does not match them: no asset device. AssetAreaEaia is "
                  "intact; to go on with it, delete this variable alone (Shell: dmpstore -d "
                  "AssetAreaEaiaSource -guid 7A263406-55D0-4F31-8950-F17A1130C9F3): the next "
                  "boot records QEMU's image as the source and keeps the EAIA"));
  EXPECT_TRUE(HasNoLineWith(Second, "QEMU hands in an image"));
  EXPECT_TRUE(HasLine(Second, "Image 'FS0:\\AssetAreaDxe.efi' error in StartImage: Not Found"));

  const Boot &Third = Find("wipe", 2);
  ASSERT_TRUE(Completed(Third));
  EXPECT_TRUE(HasLine(Third, std::string(kPort) +
                                 "EAIA device kept from earlier boots of this machine; its source "
                                 "record was deleted, and now records the image QEMU hands in"));
  EXPECT_TRUE(HasNoLineWith(Third, "tag 0xCC"));
  EXPECT_TRUE(HasLine(Third, "  tag 0xC0: 23 data bytes (slot of 24 bytes)"));
  // SER loads valid: the wipe repaired the area checksum on the device.
  EXPECT_TRUE(HasNoLineWith(Third, "POST error"));
}

TEST_F(ShellBoots, WithoutAUsableImageThereIsNoAssetDeviceAndTheApplicationSaysSo) {
  struct Case {
    const char *Machine;
    std::string PortLine;
    std::string ReportsLine; // the error log is there, with or without its history
  };
  const Case Cases[] = {
      {"no-image",
       std::string(kPort) + "no EAIA image from QEMU (fw_cfg file "
                            "opt/asset-area/eaia.bin): no asset device",
       "POST reports: this platform keeps no report history"},
      {"one-area",
       std::string(kPort) +
           "the EAIA image from QEMU (opt/asset-area/eaia.bin) is 256 bytes, not 768 "
           "(SER, USR and CON of 256 bytes each): no asset device",
       "POST reports of this boot: 0"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Machine);
    const Boot &B = Find(C.Machine, 0);
    ASSERT_TRUE(Completed(B));
    EXPECT_TRUE(HasLine(B, C.PortLine));
    EXPECT_TRUE(HasLine(B, C.ReportsLine));
    EXPECT_TRUE(HasLine(B, "Image 'FS0:\\AssetAreaDxe.efi' error in StartImage: Not Found"));
    EXPECT_TRUE(HasLine(B, "AssetAreaInfo: ASSET_AREA_PROTOCOL "
                           "{82B3BC5B-1F92-499A-895F-9EC92C9DD808} is not installed "
                           "(EFI_NOT_FOUND): the asset area driver is not running"));
    EXPECT_TRUE(HasLine(B, "AssetAreaInfo exit status: 0xE"));
  }
  EXPECT_TRUE(HasLine(Find("no-image", 0), std::string(kPort) +
                                               "error log without its report history (fw_cfg "
                                               "opt/asset-area/no-report-history)"));
  EXPECT_TRUE(HasNoLineWith(Find("one-area", 0), "without its report history"));
}

TEST_F(ShellBoots, ApplicationUsageAndAnUnknownOption) {
  const Boot &B = Find("no-image", 0);
  ASSERT_TRUE(Completed(B));
  const std::vector<std::string> Help = CommandOutput(B, "AssetAreaInfo.efi -h");
  ASSERT_FALSE(Help.empty()) << Shown(B);
  EXPECT_EQ(Help.front(), "usage: AssetAreaInfo [-w] [-d] [-h]") << Shown(B);
  EXPECT_TRUE(HasLine(B, "exit status of -h: 0x0"));
  const std::vector<std::string> Unknown = CommandOutput(B, "AssetAreaInfo.efi -x");
  ASSERT_GE(Unknown.size(), 2u) << Shown(B);
  EXPECT_EQ(Unknown[0], "AssetAreaInfo: unknown option -x") << Shown(B);
  EXPECT_EQ(Unknown[1], "usage: AssetAreaInfo [-w] [-d] [-h]") << Shown(B);
  EXPECT_TRUE(HasLine(B, "exit status of -x: 0x2"));
  // The port check refuses to change bytes for two boots in one run, and checks nothing.
  const std::vector<std::string> Refused =
      CommandOutput(B, "AssetAreaPortCheck.efi --before-reset --after-reset");
  ASSERT_GE(Refused.size(), 2u) << Shown(B);
  EXPECT_EQ(Refused[0], "AssetAreaPortCheck: --before-reset and --after-reset are runs in two "
                        "boots, not one");
  EXPECT_EQ(Refused[1], "AssetAreaPortCheck: usage: AssetAreaPortCheck [-c] [--before-reset | "
                        "--after-reset] [-h]");
  EXPECT_TRUE(std::none_of(Refused.begin(), Refused.end(), [](const std::string &Line) {
    return Line.find("PASS") != std::string::npos;
  })) << Shown(B);
  EXPECT_TRUE(HasLine(B, "port check exit status: 0x2"));
}

} // namespace

namespace {

// `eaia machine` takes each machine's EAIA back out of its variable store,
// holding what a boot of the same image in the host firmware leaves behind.
TEST_F(ShellBoots, TheToolTakesEachMachinesEaiaBackOut) {
#ifndef EAIA_TOOL
  GTEST_SKIP() << "built without the tool (ASSET_AREA_TOOLS)";
#else
  const fs::path Work = SHELL_BOOT_WORK_DIR;
  struct Case {
    const char *Machine;
    std::string HostBoot; // eaia boot arguments giving the same EAIA
  };
  const Case Cases[] = {
      {"fresh", Quote(Sample("fresh-board.bin"))},
      {"wipe", Quote(Sample("wipe-slot.bin")) + " --signal-wipe 1"},
      {"replaced", Quote(Sample("healthy.bin"))},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Machine);
    const fs::path Now = Work / (std::string(C.Machine) + "-now.bin");
    const fs::path Expected = Work / (std::string(C.Machine) + "-expected.bin");
    const eaia_test::CommandResult Taken =
        eaia_test::RunCommand(Quote(EAIA_TOOL) + " machine " + Quote((Work / C.Machine).string()) +
                              " -o " + Quote(Now.string()));
    ASSERT_EQ(Taken.ExitCode, 0) << Taken.Output;
    const eaia_test::CommandResult Booted = eaia_test::RunCommand(
        Quote(EAIA_TOOL) + " boot " + C.HostBoot + " --save " + Quote(Expected.string()));
    ASSERT_EQ(Booted.ExitCode, 0) << Booted.Output;
    const eaia_test::CommandResult Same = eaia_test::RunCommand(
        Quote(EAIA_TOOL) + " diff " + Quote(Expected.string()) + " " + Quote(Now.string()));
    EXPECT_EQ(Same.ExitCode, 0) << Same.Output;
  }
#endif
}

} // namespace

namespace {

// The rows AssetAreaInfo -d printed for one area (after "  NAME (selector 0x..):").
std::vector<unsigned> DeviceDump(const Boot &B, const std::string &Area) {
  std::vector<unsigned> Bytes;
  bool In = false;
  for (const std::string &Line : B.Lines) {
    if (Line.rfind("  " + Area + " (selector 0x", 0) == 0) {
      In = true;
      continue;
    }
    if (!In) {
      continue;
    }
    if (Line.rfind("      ", 0) != 0) {
      break;
    }
    std::stringstream Words(Line.substr(6, Line.find("  |") - 6));
    std::string Word;
    while (Words >> Word) {
      Bytes.push_back(static_cast<unsigned>(std::stoul(Word, nullptr, 16)));
    }
  }
  return Bytes;
}

std::vector<unsigned> SampleArea(const char *Name, size_t Area) {
  std::ifstream In(Sample(Name), std::ios::binary);
  std::vector<unsigned char> Eaia((std::istreambuf_iterator<char>(In)),
                                  std::istreambuf_iterator<char>());
  return {Eaia.begin() + static_cast<std::ptrdiff_t>(Area * 256),
          Eaia.begin() + static_cast<std::ptrdiff_t>(Area * 256 + 256)};
}

constexpr const char *kSmbusPort = "AssetAreaSmbusPlatform: ";

TEST_F(ShellBoots, SmbusPortReadsAndWritesTheEepromsOverTheBus) {
  const Boot &B = Find("smbus", 0);
  ASSERT_TRUE(Completed(B));
  // The station programs the blank parts before the port starts.
  const auto Station = std::find_if(B.Lines.begin(), B.Lines.end(), [](const std::string &L) {
    return L.rfind("AssetAreaSmbusStation: programmed the blank EEPROMs SER 0x54, USR 0x55, CON "
                   "0x56 from fw_cfg opt/asset-area/eaia.bin over the SMBus",
                   0) == 0;
  });
  const auto Port = std::find_if(B.Lines.begin(), B.Lines.end(),
                                 [](const std::string &L) { return L.rfind(kSmbusPort, 0) == 0; });
  ASSERT_NE(Station, B.Lines.end()) << Shown(B);
  EXPECT_LT(Station, Port) << Shown(B);
  EXPECT_TRUE(HasNoLineWith(B, "AssetAreaQemuPlatform"));

  // The fault switch: USR has no device, the driver reports 0187.
  EXPECT_TRUE(HasLine(B, std::string(kSmbusPort) + "EEPROMs: SER 0x54 USR 0x58 CON 0x56"));
  EXPECT_TRUE(HasLine(B, std::string(kSmbusPort) +
                             "EAIA read USR[0] at SMBus 0x58: no acknowledge (EFI_DEVICE_ERROR)"));
  EXPECT_TRUE(HasLine(B, "  code 0x00800187 type 0x40000002: 0187: EAIA data access error."));

  // The empty-CON initialisation, then the wipe at TPL_NOTIFY, each byte
  // on the part before WriteByte returned (no queue).
  std::vector<std::string> Expected;
  for (const auto &[Offset, Value] : std::vector<std::pair<int, const char *>>{
           {17, "12"}, {8, "5E"}, {4, "22"}, {7, "DB"}, {16, "90"}}) {
    Expected.push_back(std::string(kSmbusPort) + "EAIA write CON[" + std::to_string(Offset) +
                       "] = 0x" + Value +
                       " at SMBus 0x56, TPL 4: on the part (read back after 1 "
                       "poll)");
  }
  for (int Offset = 41; Offset <= 63; ++Offset) {
    Expected.push_back(std::string(kSmbusPort) + "EAIA write SER[" + std::to_string(Offset) +
                       "] = 0x00 at SMBus 0x54, TPL 16: on the part (read back after 1 poll)");
  }
  for (const auto &[Offset, Value] :
       std::vector<std::pair<int, const char *>>{{40, "00"}, {8, "3B"}}) {
    Expected.push_back(std::string(kSmbusPort) + "EAIA write SER[" + std::to_string(Offset) +
                       "] = 0x" + Value +
                       " at SMBus 0x54, TPL 16: on the part (read back after 1 "
                       "poll)");
  }
  EXPECT_EQ(LinesWith(B, "EAIA write"), Expected) << Shown(B);
  EXPECT_TRUE(HasLine(B, "  SER slot 0xCC (24 bytes) erased: no such slot any more"));

  // Read back from the parts afterwards: the wiped slot and the repaired
  // checksum in SER, the initialised CON, and USR still off the bus.
  std::vector<unsigned> Ser = SampleArea("wipe-slot.bin", 0);
  std::fill(Ser.begin() + 40, Ser.begin() + 64, 0U);
  Ser[8] = 0x3B;
  EXPECT_EQ(DeviceDump(B, "SER"), Ser) << Shown(B);
  std::vector<unsigned> Con = SampleArea("fresh-board.bin", 2);
  Con[4] = 0x22;
  Con[7] = 0xDB;
  Con[8] = 0x5E;
  Con[16] = 0x90;
  Con[17] = 0x12;
  EXPECT_EQ(DeviceDump(B, "CON"), Con) << Shown(B);
  EXPECT_TRUE(HasLine(B, "  USR (selector 0x55): read failed at offset 0: EFI_DEVICE_ERROR"));
  EXPECT_TRUE(DeviceDump(B, "USR").empty());
}

} // namespace
