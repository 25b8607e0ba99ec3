// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "OvmfRunner.h"

#include "FirmwareLayout.h"

#include <fmt/format.h>

#include <algorithm>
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

extern char **environ;

namespace FirmwareTests {
namespace {

namespace fs = std::filesystem;

// A boot takes about 5 s; a hung firmware is cut off after this many
// seconds (ASSET_AREA_OVMF_TIMEOUT overrides it).
constexpr const char *kBootTimeoutSeconds = "60";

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

std::optional<fs::path> FindProgram(std::string_view Name) {
  std::string Path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  // mkfs.fat lives in sbin, which an ordinary user's PATH may lack.
  Path += ":/usr/local/sbin:/usr/sbin:/sbin";
  std::stringstream Directories(Path);
  std::string Directory;
  while (std::getline(Directories, Directory, ':')) {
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

std::string ReadFile(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Content;
  Content << In.rdbuf();
  return Content.str();
}

// Runs Arguments with stdout and stderr into LogPath; returns the exit code.
int Run(const std::vector<std::string> &Arguments, const fs::path &LogPath) {
  std::vector<char *> Argv;
  for (const std::string &Argument : Arguments) {
    Argv.push_back(const_cast<char *>(Argument.c_str()));
  }
  Argv.push_back(nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, LogPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&Actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t Child = 0;
  const int Error = posix_spawnp(&Child, Argv[0], &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  if (Error != 0) {
    return 127;
  }
  int Status = 0;
  while (waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

// The boot disk: a FAT file system with the application as the removable
// media boot file, so OVMF's boot manager starts it without any boot entry.
fs::path MakeBootDisk(const fs::path &WorkDir) {
  const fs::path Disk = WorkDir / "boot.img";
  const fs::path Log = WorkDir / "boot-disk.log";
  fs::remove(Disk);
  const std::string DiskName = Disk.string();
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
  std::ofstream(Volume, std::ios::binary)
      .write(reinterpret_cast<const char *>(Bytes.data()),
             static_cast<std::streamsize>(Bytes.size()));
  return Volume;
}

BootResult BootOne(const BootRequest &Request, const fs::path &Disk, const fs::path &Volume,
                   const fs::path &WorkDir) {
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
  // The disk is shared by all boots: snapshot=on keeps every boot's writes
  // in a temporary overlay of its own.
  Result.ExitCode = Run({"timeout",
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
                         "file:" + Serial.string(),
                         "-debugcon",
                         "file:" + Debug.string(),
                         "-global",
                         "isa-debugcon.iobase=0x402",
                         "-drive",
                         "format=raw,if=ide,snapshot=on,file=" + Disk.string(),
                         "-fw_cfg",
                         "name=opt/assetarea/scenario,file=" + Scenario.string(),
                         "-fw_cfg",
                         "name=opt/assetarea/driver,file=" + DriverImage(),
                         "-fw_cfg",
                         "name=opt/assetarea/volume,file=" + Volume.string()},
                        Dir / "qemu.log");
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
  if (const auto Program = FindProgram(Arguments.at(0))) {
    Resolved[0] = Program->string();
  }
  const fs::path WorkDir = fs::path(FIRMWARE_TEST_WORK_DIR);
  fs::create_directories(WorkDir);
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
        Results[Index] = BootOne(Requests[Index], Disk, Volume, WorkDir);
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
