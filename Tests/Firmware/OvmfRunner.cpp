// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "OvmfRunner.h"

#include "FirmwareLayout.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <semaphore>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawnp, so child programs inherit the test's environment.
extern char **environ;

namespace FirmwareTests {
namespace {

namespace fs = std::filesystem;

// A boot takes about 5 s; a hung firmware is cut off after this many
// seconds (ASSET_AREA_OVMF_TIMEOUT overrides it).
constexpr const char *kBootTimeoutSeconds = "60";

// Name is what FindProgram looks for; Package only appears in the message of MissingTools.
struct Tool {
  const char *Name;
  const char *Package;
};

constexpr Tool kTools[] = {
    {"qemu-system-x86_64", "qemu-system-x86"},
    {"mkfs.fat", "dosfstools"},
    {"mmd", "mtools"},
    {"mcopy", "mtools"},
    {"timeout", "coreutils"},
    {"dmidecode", "dmidecode"},
};

// The compiled-in paths, unless the environment names other files (to boot
// another build of the driver, or another OVMF).
std::string FromEnvironment(const char *Variable, const char *Default) {
  const char *Value = std::getenv(Variable);
  // A variable that is set but empty counts as unset.
  return Value != nullptr && *Value != '\0' ? Value : Default;
}
std::string DriverImage() {
  return FromEnvironment("ASSET_AREA_OVMF_DRIVER", ASSET_AREA_DXE_IMAGE);
}
// The driver as integrators ship it, for the scenario that boots it from a
// firmware volume.
std::string DriverFirmwareFile() {
  return FromEnvironment("ASSET_AREA_OVMF_FFS", ASSET_AREA_DXE_FFS);
}
std::string FirmwareFile() {
  return FromEnvironment("ASSET_AREA_OVMF_FIRMWARE", OVMF_FIRMWARE_FILE);
}

// Returns the first executable match; the sbin directories come after PATH, so PATH wins.
std::optional<fs::path> FindProgram(std::string_view Name) {
  std::string Path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  // mkfs.fat lives in sbin, which an ordinary user's PATH may lack.
  Path += ":/usr/local/sbin:/usr/sbin:/sbin";
  std::stringstream Directories(Path);
  std::string Directory;
  while (std::getline(Directories, Directory, ':')) {
    // An unset PATH leaves a leading ':' and thus an empty first entry; skipping it avoids a
    // lookup in the current directory.
    if (Directory.empty()) {
      continue;
    }
    const fs::path Candidate = fs::path(Directory) / Name;
    if (access(Candidate.c_str(), X_OK) == 0) {
      return Candidate;
    }
  }
  return std::nullopt;
}

// A file that cannot be opened yields an empty string, so a log that was never created needs no
// special case.
std::string ReadFile(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Content;
  Content << In.rdbuf();
  return Content.str();
}

// Starts Arguments with standard input from the pipe end InputFd (or
// /dev/null when it is -1) and stdout and stderr into LogPath; returns the
// child's pid, or -1.
pid_t Start(const std::vector<std::string> &Arguments, const fs::path &LogPath, int InputFd) {
  std::vector<char *> Argv;
  for (const std::string &Argument : Arguments) {
    Argv.push_back(const_cast<char *>(Argument.c_str()));
  }
  Argv.push_back(nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  if (InputFd < 0) {
    posix_spawn_file_actions_addopen(&Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&Actions, InputFd, STDIN_FILENO);
  }
  posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, LogPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&Actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t Child = 0;
  const int Error = posix_spawnp(&Child, Argv[0], &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  return Error == 0 ? Child : -1;
}

int Wait(pid_t Child) {
  int Status = 0;
  while (waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

// Runs Arguments with stdout and stderr into LogPath; returns the exit code.
int Run(const std::vector<std::string> &Arguments, const fs::path &LogPath) {
  const pid_t Child = Start(Arguments, LogPath, -1);
  return Child < 0 ? 127 : Wait(Child);
}

// The boot disk: a FAT file system with the application as the removable
// media boot file, so OVMF's boot manager starts it without any boot entry.
fs::path MakeBootDisk(const fs::path &WorkDir) {
  const fs::path Disk = WorkDir / "boot.img";
  const fs::path Log = WorkDir / "boot-disk.log";
  // mkfs.fat -C refuses to overwrite an existing file, so the disk of an earlier run has to go
  // first.
  fs::remove(Disk);
  const std::string DiskName = Disk.string();
  // A program that is not found keeps its bare name; the spawn then fails and the step ends in the
  // exception below.
  const auto Tool = [](const char *Name) { return FindProgram(Name).value_or(Name).string(); };
  if (Run({Tool("mkfs.fat"), "-C", "-n", "ASSETTEST", DiskName, "8192"}, Log) != 0 ||
      Run({Tool("mmd"), "-i", DiskName, "::/EFI", "::/EFI/BOOT"}, Log) != 0 ||
      Run({Tool("mcopy"), "-i", DiskName, FIRMWARE_TEST_APP_IMAGE, "::/EFI/BOOT/BOOTX64.EFI"},
          Log) != 0) {
    throw std::runtime_error("could not build the boot disk: " + ReadFile(Log));
  }
  return Disk;
}

// A firmware volume holding the driver's firmware file, built here by the
// project's one volume builder; the application hands it to the DXE
// dispatcher as it is.
fs::path MakeDriverVolume(const fs::path &WorkDir) {
  const fs::path Volume = WorkDir / "driver.fv";
  std::ifstream In(DriverFirmwareFile(), std::ios::binary);
  const fwlayout::Bytes File{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  const fwlayout::Bytes Bytes = fwlayout::FirmwareVolume({File});
  // The temporary stream closes at the end of the statement, so the volume is fully written before
  // a boot can open it.
  std::ofstream(Volume, std::ios::binary)
      .write(reinterpret_cast<const char *>(Bytes.data()),
             static_cast<std::streamsize>(Bytes.size()));
  return Volume;
}

// QEMU's machine for every boot: OVMF, the boot disk, the serial and the
// debug console into Dir. The disk is shared by all boots: snapshot=on keeps
// every boot's writes in a temporary overlay of its own.
std::vector<std::string> QemuCommand(const fs::path &Disk, const fs::path &Dir) {
  return {"timeout",
          "--kill-after=5",
          FromEnvironment("ASSET_AREA_OVMF_TIMEOUT", kBootTimeoutSeconds),
          "qemu-system-x86_64",
          "-nodefaults",
          "-machine",
          "q35",
          "-accel",
          "tcg",
          "-m",
          "256",
          "-display",
          "none",
          "-no-reboot",
          "-bios",
          OVMF_FIRMWARE_FILE,
          "-serial",
          "file:" + (Dir / "serial.log").string(),
          "-debugcon",
          "file:" + (Dir / "debugcon.log").string(),
          "-global",
          "isa-debugcon.iobase=0x402",
          "-drive",
          "format=raw,if=ide,snapshot=on,file=" + Disk.string()};
}

// The firmware's boot is the same for every scenario, up to the moment the
// application reads its scenario: it is booted once, without a scenario,
// and saved there (QEMU's migration to a file); every scenario's boot is
// that machine restored with the scenario's files, so it runs from the
// application's start on. Returns the saved machine, or throws with the
// reason.
fs::path SaveMachine(const fs::path &Disk, const fs::path &WorkDir) {
  const fs::path Dir = WorkDir / "saved-machine";
  fs::remove_all(Dir);
  fs::create_directories(Dir);
  const fs::path State = Dir / "machine.state";
  const fs::path Debug = Dir / "debugcon.log";
  std::vector<std::string> Command = QemuCommand(Disk, Dir);
  Command.insert(Command.end(),
                 {"-monitor", "stdio", "-fw_cfg", "name=opt/assetarea/wait-for-scenario,string=1"});
  int Monitor[2];
  if (pipe(Monitor) != 0) {
    throw std::runtime_error("saving the machine: no pipe");
  }
  const pid_t Child = Start(Command, Dir / "qemu.log", Monitor[0]);
  close(Monitor[0]);
  if (Child < 0) {
    close(Monitor[1]);
    throw std::runtime_error("saving the machine: could not start QEMU");
  }
  // The application says on the debug console that it waits; QEMU's
  // monitor then saves the machine (complete once renamed) and quits.
  bool Waiting = false;
  int Status = 0;
  bool Exited = false;
  while (!Waiting) {
    if (waitpid(Child, &Status, WNOHANG) == Child) {
      Exited = true;
      break;
    }
    Waiting = ReadFile(Debug).find("\"waiting_for_scenario\"") != std::string::npos;
    if (!Waiting) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (Waiting) {
    const std::string Part = (Dir / "machine.state.part").string();
    const std::string Commands = "migrate \"exec:cat > '" + Part + "' && mv '" + Part + "' '" +
                                 State.string() + "'\"\nquit\n";
    if (write(Monitor[1], Commands.data(), Commands.size()) !=
        static_cast<ssize_t>(Commands.size())) {
      Waiting = false;
    }
  }
  close(Monitor[1]);
  const int Exit =
      Exited ? (WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status)) : Wait(Child);
  // The rename follows the last byte QEMU wrote; QEMU does not wait for it.
  for (int Tries = 0; Waiting && Exit == 0 && !fs::exists(State) && Tries < 500; ++Tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!Waiting || Exit != 0 || !fs::exists(State)) {
    throw std::runtime_error(fmt::format(
        "could not save the booted machine (QEMU exit code {}):\n{}\n--- serial console ---\n{}",
        Exit, ReadFile(Dir / "qemu.log"), ReadFile(Dir / "serial.log")));
  }
  return State;
}

BootResult BootOne(const BootRequest &Request, const fs::path &Disk, const fs::path &Volume,
                   const fs::path &State, const fs::path &WorkDir) {
  BootResult Result;
  Result.Name = Request.Name;
  const fs::path Dir = WorkDir / Request.Name;
  fs::create_directories(Dir);
  const fs::path Scenario = Dir / "scenario.txt";
  const fs::path Serial = Dir / "serial.log";
  const fs::path Debug = Dir / "debugcon.log";
  std::ofstream(Scenario) << Request.ScenarioText;
  fs::remove(Serial);
  fs::remove(Debug);
  std::vector<std::string> Command = QemuCommand(Disk, Dir);
  Command.insert(Command.end(), {"-incoming", "exec:cat '" + State.string() + "'", "-fw_cfg",
                                 "name=opt/assetarea/scenario,file=" + Scenario.string(), "-fw_cfg",
                                 "name=opt/assetarea/driver,file=" + DriverImage(), "-fw_cfg",
                                 "name=opt/assetarea/volume,file=" + Volume.string()});
  Result.ExitCode = Run(Command, Dir / "qemu.log");
  Result.SerialLog = ReadFile(Serial) + ReadFile(Dir / "qemu.log");
  Result.DebugLog = ReadFile(Debug);
  std::stringstream Lines(Result.DebugLog);
  std::string Line;
  while (std::getline(Lines, Line)) {
    if (Line.empty()) {
      continue;
    }
    nlohmann::json Event = nlohmann::json::parse(Line, nullptr, false);
    if (Event.is_discarded() || !Event.is_object()) {
      Result.UnreadableLines.push_back(Line);
    } else {
      Result.Events.push_back(std::move(Event));
    }
  }
  return Result;
}

// The serial console carries terminal control sequences; keep the text.
std::string Printable(const std::string &Text) {
  std::string Out;
  for (size_t Index = 0; Index < Text.size(); ++Index) {
    const char C = Text[Index];
    if (C == '\x1b') {
      // Skips up to the letter that ends the sequence: for ESC [ 2 J the loop passes "[2", and the
      // increment after it lands on J, which the for loop then leaves behind.
      while (Index + 1 < Text.size() &&
             !std::isalpha(static_cast<unsigned char>(Text[Index + 1]))) {
        ++Index;
      }
      ++Index;
    } else if (C == '\n' || (C >= 0x20 && C < 0x7f)) {
      Out += C;
    }
  }
  return Out;
}

} // namespace

bool BootResult::Completed() const {
  // The Events.empty() test must precede back(), which is undefined on an empty vector.
  return ExitCode == 0 && UnreadableLines.empty() && !Events.empty() &&
         Events.back().value("ev", "") == "done" && First("fatal").is_null();
}

std::string BootResult::Diagnostics() const {
  std::string Tail =
      DebugLog.size() > 4000 ? "..." + DebugLog.substr(DebugLog.size() - 4000) : DebugLog;
  return fmt::format("boot '{}': exit code {}{}\n--- serial console ---\n{}\n--- debug console "
                     "(tail) ---\n{}\n--- unreadable lines: {} ---",
                     Name, ExitCode, ExitCode == 124 ? " (timed out)" : "", Printable(SerialLog),
                     Tail, UnreadableLines.size());
}

std::vector<nlohmann::json> BootResult::Select(std::string_view Event,
                                               std::optional<std::string_view> Phase) const {
  std::vector<nlohmann::json> Out;
  for (const nlohmann::json &Entry : Events) {
    // An event without a "phase" compares as an empty string, so it drops out when a non-empty
    // Phase is asked for.
    if (Entry.value("ev", "") == Event && (!Phase || Entry.value("phase", "") == *Phase)) {
      Out.push_back(Entry);
    }
  }
  return Out;
}

nlohmann::json BootResult::First(std::string_view Event,
                                 std::optional<std::string_view> Phase) const {
  const std::vector<nlohmann::json> All = Select(Event, Phase);
  return All.empty() ? nlohmann::json() : All.front();
}

// Goes through every check instead of stopping at the first failure, so one call reports all that
// is absent, including the firmware and driver files.
std::string MissingTools() {
  std::string Missing;
  for (const Tool &Entry : kTools) {
    if (!FindProgram(Entry.Name)) {
      Missing +=
          fmt::format("{} not found: install the Debian package {}\n", Entry.Name, Entry.Package);
    }
  }
  if (!fs::exists(FirmwareFile())) {
    Missing += fmt::format("{} not found: install the Debian package ovmf\n", FirmwareFile());
  }
  if (!fs::exists(DriverFirmwareFile())) {
    Missing += fmt::format("{} not found: build the target AssetAreaDxe\n", DriverFirmwareFile());
  }
  if (!fs::exists(DriverImage())) {
    Missing += fmt::format("{} not found: build the target AssetAreaDxe\n", DriverImage());
  }
  return Missing;
}

std::string RunProgram(const std::vector<std::string> &Arguments, int &ExitCode) {
  std::vector<std::string> Resolved = Arguments;
  // posix_spawnp searches only PATH, so the full path is needed for programs in sbin. An empty
  // Arguments makes at(0) throw.
  if (const auto Program = FindProgram(Arguments.at(0))) {
    Resolved[0] = Program->string();
  }
  const fs::path WorkDir = fs::path(FIRMWARE_TEST_WORK_DIR);
  fs::create_directories(WorkDir);
  // The process id keeps parallel test processes apart. Calls within one process share the name,
  // so they must not overlap.
  const fs::path Log = WorkDir / fmt::format("program-{}.log", getpid());
  ExitCode = Run(Resolved, Log);
  std::string Output = ReadFile(Log);
  fs::remove(Log);
  return Output;
}

std::vector<BootResult> BootAll(const std::vector<BootRequest> &Requests) {
  const fs::path WorkDir = fs::path(FIRMWARE_TEST_WORK_DIR);
  fs::create_directories(WorkDir);
  const fs::path Disk = MakeBootDisk(WorkDir);
  const fs::path Volume = MakeDriverVolume(WorkDir);
  fs::path State;
  std::string Unsaved;
  try {
    State = SaveMachine(Disk, WorkDir);
  } catch (const std::exception &Error) {
    Unsaved = Error.what();
  }

  unsigned Jobs = std::max(2U, std::min(8U, std::thread::hardware_concurrency()));
  if (const char *Override = std::getenv("ASSET_AREA_OVMF_JOBS"); Override != nullptr) {
    Jobs = std::max(1, std::atoi(Override));
  }
  std::counting_semaphore<64> Slots(std::min(Jobs, 64U));
  std::vector<BootResult> Results(Requests.size());
  std::vector<std::thread> Threads;
  for (size_t Index = 0; Index < Requests.size(); ++Index) {
    Threads.emplace_back([&, Index] {
      Slots.acquire();
      try {
        if (!Unsaved.empty()) {
          throw std::runtime_error(Unsaved);
        }
        Results[Index] = BootOne(Requests[Index], Disk, Volume, State, WorkDir);
      } catch (const std::exception &Error) {
        Results[Index].Name = Requests[Index].Name;
        Results[Index].SerialLog = std::string("could not boot: ") + Error.what();
      }
      Slots.release();
    });
  }
  for (std::thread &Thread : Threads) {
    Thread.join();
  }
  return Results;
}

} // namespace FirmwareTests
