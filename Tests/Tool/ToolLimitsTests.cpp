// What the tool costs and survives on large or hostile inputs, run through
// the executable: the memory `eaia smbios` needs for a table of millions of
// structures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

#include "EaiaFormat.h"
#include "ToolTestSupport.h"

extern char **environ;

namespace eaia::test {
namespace {

namespace fs = std::filesystem;

struct ExecutableRun {
  int status = -1; // exit status; -1 when a signal ended it
  int signal = 0;
  std::uint64_t peak_rss_bytes = 0;
};

// Runs the eaia executable with standard output and error thrown away and
// measures its peak resident memory.
ExecutableRun RunExecutable(const std::vector<std::string> &args) {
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
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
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
  // file it read (the file is held whole).
  ScratchDir dir;
  const std::vector<Byte> big = DumpOfSmallestStructures(8 * 1024 * 1024 / 6);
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

} // namespace
} // namespace eaia::test
