// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the tool costs and survives on large or hostile inputs, run through
// the executable: the memory `eaia smbios` needs for a table of millions of
// structures, and boots of drivers that crash, loop or exhaust memory,
// which run apart from the tool and end in a report.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

#include "ToolTestSupport.h"
#include "Tools/eaia/Boot.h"
#include "Tools/eaia/BootRunChild.h"
#include "Tools/eaia/EaiaFormat.h"
#include "Tools/eaia/Errors.h"

extern char **environ;

namespace eaia::test {
namespace {

namespace fs = std::filesystem;

struct ExecutableRun {
  int status = -1; // exit status; -1 when a signal ended it
  int signal = 0;
  std::uint64_t peak_rss_bytes = 0;
  std::string err; // with `err_file`
};

// Runs the eaia executable with standard output thrown away (standard error
// too, or into `err_file`) and measures its peak resident memory.
ExecutableRun RunExecutable(const std::vector<std::string> &args,
                            const std::string &err_file = "/dev/null") {
  std::vector<std::string> full{EAIA_TEST_TOOL};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &arg : full) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  // AddressSanitizer keeps freed blocks in a quarantine of up to 256 MiB,
  // which would count as resident here; the bound is about live memory.
  std::vector<std::string> env_text;
  for (char **e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("ASAN_OPTIONS=", 0) != 0) {
      env_text.emplace_back(*e);
    }
  }
  const char *asan = std::getenv("ASAN_OPTIONS");
  env_text.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                     "quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
  std::vector<char *> envp;
  for (std::string &e : env_text) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = 0;
  ExecutableRun run;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return run;
  }
  int wait_status = 0;
  struct rusage usage {};
  if (wait4(pid, &wait_status, 0, &usage) != pid) {
    ADD_FAILURE() << "wait4 failed";
    return run;
  }
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  run.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
  run.peak_rss_bytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
  if (err_file != "/dev/null") {
    const std::vector<Byte> err = ReadBytes(err_file);
    run.err.assign(err.begin(), err.end());
  }
  return run;
}

// A dmidecode dump whose table holds `count` type 134 structures of 4 bytes
// (no data, no strings: 6 bytes each), then the end-of-table structure.
std::vector<Byte> DumpOfSmallestStructures(std::size_t count) {
  std::vector<Byte> table;
  table.reserve(count * 6 + 6);
  for (std::size_t i = 0; i < count; ++i) {
    table.insert(table.end(), {134, 4, static_cast<Byte>(i), static_cast<Byte>(i >> 8), 0, 0});
  }
  table.insert(table.end(), {127, 4, 0xFF, 0xFF, 0, 0});
  std::vector<Byte> dump{'_', 'S', 'M', '3', '_', 0, 0x18, 3, 0, 1, 1, 0};
  for (int i = 0; i < 4; ++i) {
    dump.push_back(static_cast<Byte>(table.size() >> (8 * i)));
  }
  for (int i = 0; i < 8; ++i) {
    dump.push_back(static_cast<Byte>(i == 0 ? 32 : 0));
  }
  Byte sum = 0;
  for (Byte b : dump) {
    sum = static_cast<Byte>(sum + b);
  }
  dump[5] = static_cast<Byte>(0x100 - sum);
  dump.resize(32, 0);
  dump.insert(dump.end(), table.begin(), table.end());
  return dump;
}

TEST(ToolSmbiosMemory, GrowsWithTheTableNotWithTheStructuresInIt) {
  // 8 MiB of 4-byte structures: about 1.4 million, every one shown. What the
  // tool needs beyond a one-structure table stays within a few times the
  // file it read (the file is held whole). The sanitizer tree reads 1 MiB
  // (EAIA_TEST_LARGE_TABLE_BYTES, Tests/Tool/CMakeLists.txt says why).
  ScratchDir dir;
  const std::vector<Byte> big = DumpOfSmallestStructures(EAIA_TEST_LARGE_TABLE_BYTES / 6);
  WriteBytes(dir.Path("big.dmi"), big);
  WriteBytes(dir.Path("one.dmi"), DumpOfSmallestStructures(1));
  for (const std::vector<std::string> &format :
       {std::vector<std::string>{}, std::vector<std::string>{"--json"}}) {
    std::vector<std::string> small_args{"smbios", dir.Path("one.dmi").string()};
    std::vector<std::string> big_args{"smbios", dir.Path("big.dmi").string()};
    small_args.insert(small_args.end(), format.begin(), format.end());
    big_args.insert(big_args.end(), format.begin(), format.end());
    const ExecutableRun small = RunExecutable(small_args);
    const ExecutableRun large = RunExecutable(big_args);
    ASSERT_EQ(small.status, 0);
    ASSERT_EQ(large.status, 0) << "signal " << large.signal;
    const std::uint64_t growth = large.peak_rss_bytes > small.peak_rss_bytes
                                     ? large.peak_rss_bytes - small.peak_rss_bytes
                                     : 0;
    EXPECT_LE(growth, 4 * big.size())
        << (format.empty() ? "text" : "JSON") << ": " << large.peak_rss_bytes << " bytes at peak";
  }
}

TEST(ToolSmbiosMemory, EveryStructureOfALargeTableIsShownInTableOrder) {
  ScratchDir dir;
  std::vector<Byte> dump = DumpOfSmallestStructures(3000);
  // The first structure gets two strings: its string set replaces its "\0\0".
  const std::vector<Byte> strings{'a', 'b', 0, 'c', 0, 0};
  dump.erase(dump.begin() + 32 + 4, dump.begin() + 32 + 6);
  dump.insert(dump.begin() + 32 + 4, strings.begin(), strings.end());
  const std::uint32_t table_size = static_cast<std::uint32_t>(dump.size() - 32);
  for (int i = 0; i < 4; ++i) {
    dump[12 + i] = static_cast<Byte>(table_size >> (8 * i));
  }
  dump[5] = 0;
  Byte sum = 0;
  for (int i = 0; i < 0x18; ++i) {
    sum = static_cast<Byte>(sum + dump[i]);
  }
  dump[5] = static_cast<Byte>(0x100 - sum);
  WriteBytes(dir.Path("many.dmi"), dump);

  const RunResult json = RunTool({"smbios", dir.Path("many.dmi").string(), "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const Json doc = Json::parse(json.out);
  EXPECT_EQ(doc["structures_total"], 3001);
  EXPECT_TRUE(doc["problems"].empty()) << doc["problems"].dump();
  ASSERT_EQ(doc["type134"].size(), 3000U);
  EXPECT_EQ(doc["type134"][0]["strings"], Json::array({"ab", "c"}));
  EXPECT_FALSE(doc["type134"][0]["driver_layout"].get<bool>());
  for (std::size_t i = 0; i < 3000; ++i) {
    ASSERT_EQ(doc["type134"][i]["handle"], i) << i;
    ASSERT_EQ(doc["type134"][i]["length"], 4) << i;
  }
  EXPECT_EQ(doc["type134"][2999]["table_offset"], 10 + 2998 * 6);

  const RunResult text = RunTool({"smbios", dir.Path("many.dmi").string()});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.rfind("SMBIOS 3.0 table (_SM3_ entry point) from ", 0), 0U) << text.out;
  EXPECT_NE(text.out.find(": 3001 structures, 3000 of type 134\n"), std::string::npos);
  EXPECT_NE(text.out.find("\n  Handle 0x0BB7, length 4: "), std::string::npos);
}

// --- boots of drivers that misbehave ---------------------------------------

// The shipped driver with one byte changed, as a damaged file or a bad
// download would be: some copies are refused by the loader, some boot with
// errors, some crash or stop in the middle of the driver. The tool runs in
// this process (its boot still apart, in a child): an executable's start
// for each of the 150 copies was a third of the case under the sanitizers.
// A tool that died itself would take this test with it; ToolBootHostile
// holds the executable to surviving its driver. The copies come in three
// runs of 50, side by side under ctest -j (each a test of its own).
struct FlippedCopies {
  const char *name;
  std::size_t first, end; // copies [first, end) of the 150
};

class ToolBootApart : public ::testing::TestWithParam<FlippedCopies> {};

TEST_P(ToolBootApart, EveryByteFlippedShippedDriverEndsInAReport) {
  ScratchDir dir;
  const std::vector<Byte> shipped = ReadBytes(DefaultToolPaths().driver_efi);
  ASSERT_GT(shipped.size(), 1024U);
  std::map<int, std::size_t> statuses;
  for (std::size_t i = GetParam().first; i < GetParam().end; ++i) {
    // Offsets spread over the whole file, headers to relocations; a
    // different flip pattern for each.
    const std::size_t offset = (i * 7919) % shipped.size();
    std::vector<Byte> copy = shipped;
    copy[offset] = static_cast<Byte>(copy[offset] ^ (1U << (i % 8)) ^ (i % 3 == 0 ? 0xFF : 0));
    const fs::path path = dir.Path("flip.efi");
    WriteBytes(path, copy);
    const RunResult run = RunTool({"boot", "--driver", path.string(), "--time-limit", "2"});
    ++statuses[run.status];
    // Booted (0), the entry failed (3), refused by the loader (4), or died apart (8).
    ASSERT_TRUE(run.status == 0 || run.status == 3 || run.status == 4 || run.status == 8)
        << "offset " << offset << ": exit " << run.status << "\n"
        << run.err;
    if (run.status == 8) {
      EXPECT_TRUE(run.err.find("the driver died with SIG") != std::string::npos ||
                  run.err.find("the driver ran past the time limit of 2 s") != std::string::npos)
          << "offset " << offset << "\n"
          << run.err;
    }
  }
  std::cout << "exit statuses of copies " << GetParam().first << " to " << GetParam().end - 1
            << ":";
  for (const auto &[status, count] : statuses) {
    std::cout << " " << status << ": " << count;
  }
  std::cout << "\n";
  // Each run reaches the deaths the sweep is about.
  EXPECT_GT(statuses[8], 0U);
}

INSTANTIATE_TEST_SUITE_P(Copies, ToolBootApart,
                         ::testing::Values(FlippedCopies{"First50", 0, 50},
                                           FlippedCopies{"Second50", 50, 100},
                                           FlippedCopies{"Third50", 100, 150}),
                         [](const auto &info) { return info.param.name; });

struct HostileCase {
  const char *name;
  const char *driver;
  std::vector<std::string> options;
  std::vector<const char *> report;  // one of these must be in it
  std::vector<const char *> reasons; // the JSON document's death.reason: one of these
};

class ToolBootHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(ToolBootHostile, TheToolReportsTheDriverAndExits8) {
  const HostileCase &c = GetParam();
  ScratchDir dir;
  std::vector<std::string> args{"boot", "--driver", c.driver};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const ExecutableRun run = RunExecutable(args, dir.Path("err.txt").string());
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, 8) << run.err;
  const bool named = std::any_of(c.report.begin(), c.report.end(), [&run](const char *text) {
    return run.err.find(text) != std::string::npos;
  });
  EXPECT_TRUE(named) << run.err;
  EXPECT_NE(run.err.find(std::string("eaia: ") + c.driver + ": "), std::string::npos) << run.err;
}

// With --json the boot that did not finish is still one document on
// standard output, saying so and why; the error line and the status stay.
TEST_P(ToolBootHostile, WithJsonTheDocumentSaysTheBootDidNotFinishAndWhy) {
  const HostileCase &c = GetParam();
  std::vector<std::string> args{"boot", "--driver", c.driver, "--json"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const RunResult run = RunTool(args);
  EXPECT_EQ(run.status, 8) << run.err;
  Json doc;
  ASSERT_NO_THROW(doc = Json::parse(run.out)) << run.out;
  EXPECT_EQ(doc["command"], "boot");
  EXPECT_EQ(doc["finished"], false);
  EXPECT_EQ(doc["inputs"]["driver"], c.driver);
  EXPECT_FALSE(doc.contains("entry")) << "an entry that never returned has no status";
  const Json &death = doc["death"];
  const std::string reason = death.value("reason", "");
  EXPECT_TRUE(std::find(c.reasons.begin(), c.reasons.end(), reason) != c.reasons.end()) << reason;
  // The whole report; the error line keeps a long one's start and end.
  EXPECT_EQ(run.err, "eaia: " + CapMessage(death.value("message", std::string("?"))) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, ToolBootHostile,
    ::testing::Values(
        HostileCase{"Crash",
                    EAIA_TEST_HOSTILE_CRASH,
                    {},
                    {"the driver died with SIGSEGV at its offset 0x"},
                    {"crash"}},
        HostileCase{"Loop",
                    EAIA_TEST_HOSTILE_LOOP,
                    {"--time-limit", "1"},
                    {"the driver ran past the time limit of 1 s and was stopped at its offset 0x"},
                    {"time-limit"}},
        // Pool is granted until the limit, then refused; the driver asks
        // on, and the platform's own records exhaust what is left.
        HostileCase{"Greed",
                    EAIA_TEST_HOSTILE_GREED,
                    {"--memory-limit", "64", "--time-limit", "20"},
                    {"the boot exhausted its memory limit of 64 MiB", "the driver died"},
                    {"memory-limit", "crash"}},
        HostileCase{
            "Stack", EAIA_TEST_HOSTILE_STACK, {}, {"the driver died with SIGSEGV"}, {"crash"}}),
    [](const ::testing::TestParamInfo<HostileCase> &info) { return std::string(info.param.name); });

TEST(ToolBootHostile, ACrashReportShowsTheCallsBeforeItAndTheAddress) {
  const RunResult run = RunTool({"boot", "--driver", EAIA_TEST_HOSTILE_CRASH});
  EXPECT_EQ(run.status, 8);
  EXPECT_NE(run.err.find(", after these calls:\n  #"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("driver   LocateProtocol gAssetDeviceProtocolGuid"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("(the faulting access was to address 0x10)"), std::string::npos)
      << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;

  // The same, field by field, in the document.
  const RunResult json = RunTool({"boot", "--driver", EAIA_TEST_HOSTILE_CRASH, "--json"});
  EXPECT_EQ(json.status, 8);
  const Json death = Json::parse(json.out).at("death");
  EXPECT_EQ(death["signal"], "SIGSEGV");
  EXPECT_EQ(death["fault_address"], "0x10");
  ASSERT_TRUE(death["image_offset"].is_number()) << death.dump();
  EXPECT_NE(
      run.err.find(fmt::format("at its offset 0x{:X},", death["image_offset"].get<unsigned>())),
      std::string::npos)
      << run.err;
  EXPECT_TRUE(death["address"].is_null());
  EXPECT_EQ(death["calls_total"], 1);
  ASSERT_EQ(death["calls"].size(), 1U);
  EXPECT_NE(death["calls"][0].get<std::string>().find("LocateProtocol gAssetDeviceProtocolGuid"),
            std::string::npos);
  EXPECT_EQ(death["time_limit_s"], 10);
  EXPECT_EQ(death["memory_limit_mib"], 1024);

  // --save - and --json cannot share standard output: refused before the
  // boot, rather than the document dropped.
  const RunResult saved =
      RunTool({"boot", "--driver", EAIA_TEST_HOSTILE_CRASH, "--json", "--save", "-"});
  EXPECT_EQ(saved.status, kExitUsage);
  EXPECT_TRUE(saved.out.empty()) << saved.out;
}

TEST(ToolBootHostile, TheDriverFileIsReadWithABound) {
  for (const char *device : {"/dev/zero", "/dev/null"}) {
    const RunResult run = RunTool({"boot", "--driver", device});
    EXPECT_EQ(run.status, 4) << device;
    EXPECT_NE(run.err.find("is not a regular file"), std::string::npos) << run.err;
  }
  ScratchDir dir;
  const fs::path big = dir.Path("big.efi");
  fs::resize_file((WriteBytes(big, {'M', 'Z'}), big), (64U << 20) + 1);
  const RunResult run = RunTool({"boot", "--driver", big.string()});
  EXPECT_EQ(run.status, 4);
  EXPECT_NE(run.err.find("a driver image is at most 64 MiB"), std::string::npos) << run.err;
}

// A boot run apart gives what the same boot gives in the tool's own process:
// every part of the outcome crosses the pipe.
TEST(ToolBootApart, TheOutcomeIsTheSameAsInProcess) {
  for (const bool host : {false, true}) {
    BootRequest request;
    request.image_path = Sample("wipe-slot.bin");
    request.image = ReadBytes(request.image_path);
    request.hob_path = Sample("con-hob.bin");
    request.hob = ReadBytes(*request.hob_path);
    request.driver_path = host ? DefaultToolPaths().driver_host : DefaultToolPaths().driver_efi;
    request.driver_kind = host ? DriverKind::Host : DriverKind::Efi;
    request.settings = {{0x16D, 0}};
    request.faults.fail_write_numbers = {2};
    request.actions = {{PostBootAction::Kind::Get, Area::Con, 0x90, 1},
                       {PostBootAction::Kind::GetValue, Area::Con, 0, 1},
                       {PostBootAction::Kind::SignalWipe, Area::Ser, 0, 2},
                       {PostBootAction::Kind::ReadyToBoot, Area::Ser, 0, 1}};
    request.want_trace = true;
    const BootResult here = RunBoot(request);
    const BootResult apart = RunBootApart(request, {});
    EXPECT_EQ(DumpJson(BootDocument(request, apart.outcome)),
              DumpJson(BootDocument(request, here.outcome)));
    EXPECT_EQ(
        RenderBootText(request, apart.outcome, {.verbose = true, .trace = true, .stats = true}),
        RenderBootText(request, here.outcome, {.verbose = true, .trace = true, .stats = true}));
    EXPECT_EQ(apart.final_image, here.final_image);
    EXPECT_EQ(apart.smbios_dump, here.smbios_dump);
  }
}

} // namespace
} // namespace eaia::test
