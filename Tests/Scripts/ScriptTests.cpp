// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the scripts answer before they build or boot anything. qemu-shell.sh
// and qemu-boot.sh parse the options they share in one place
// (scripts/qemu-options.sh), so a mistake in one of those gets the same line
// and status 2 from both; and a script's --build DIR names a tree relative
// to where the user stands, configured there on the first run
// (scripts/deps.sh release_tree).
#include <gtest/gtest.h>

#include "RunCommand.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Quote(const std::string &Text) {
  std::string Out = "'";
  for (const char C : Text) {
    Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
  }
  return Out + "'";
}

std::string Script(const char *Name) {
  return std::string(SOURCE_DIR) + "/scripts/" + Name;
}

std::string ReadFile(const fs::path &Path) {
  std::ifstream In(Path);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

fs::path WorkDir(const char *Name) {
  const fs::path Dir = fs::path(SCRIPT_TESTS_WORK_DIR) / Name;
  fs::remove_all(Dir);
  fs::create_directories(Dir);
  return Dir;
}

// Which of the two QEMU scripts a refusal applies to.
enum class Scripts { Both, ShellOnly, BootOnly };

TEST(QemuScripts, RefuseWhatTheyCannotBoot) {
  const fs::path Dir = WorkDir("refusals");
  const std::string Healthy = std::string(SAMPLES_DIR) + "/healthy.bin";
  const std::string Short = (Dir / "767.bin").string();
  std::ofstream(Short, std::ios::binary) << std::string(767, '\0');
  const std::string NotADirectory = (Dir / "a-file").string();
  std::ofstream(NotADirectory) << "not a machine\n";
  // A saved start of another OVMF code image than the boot's.
  const fs::path OtherStart = Dir / "other-start";
  fs::create_directories(OtherStart);
  std::ofstream(OtherStart / "machine.state") << "saved\n";
  std::ofstream(OtherStart / "console.raw") << "Shell> ";
  std::ofstream(OtherStart / "code") << "/usr/share/OVMF/OVMF_CODE.fd\n";
  struct Case {
    std::vector<std::string> Arguments;
    std::string Message;
    Scripts Which = Scripts::Both;
  };
  const Case Cases[] = {
      // The image, checked before QEMU would hand the port any file.
      {{(Dir / "missing.bin").string()}, "no such file: "},
      {{Dir.string()}, "is a directory, not an EAIA image"},
      {{Short}, "is 767 bytes; an EAIA image is 768"},
      {{}, "no image given"},
      {{Healthy, Healthy}, "one image only"},
      {{Healthy, "--no-image"}, "an image and --no-image"},
      // The shared options' values: missing, or the next option taken for one.
      {{Healthy, "--machine"}, "--machine needs a directory"},
      {{Healthy, "--machine", "--raw"}, "--machine needs a directory"},
      {{Healthy, "--machine", NotADirectory}, "exists and is not a directory"},
      {{Healthy, "--reset"}, "--reset needs --machine DIR"},
      {{Healthy, "--firmware"}, "--firmware needs a file"},
      {{Healthy, "--firmware", (Dir / "none.fd").string()}, "is not a file"},
      // A firmware image with no variable store of its own flash size.
      {{Healthy, "--firmware", "/usr/share/ovmf/OVMF.fd"},
       "holds the code and the variables in one file (like OVMF.fd)"},
      {{Healthy, "--firmware", "/usr/share/OVMF/OVMF_VARS.fd"}, "is a variable store"},
      {{Healthy, "--firmware", Short},
       "is 767 bytes: not an OVMF code image of a 2 or 4 MiB flash"},
      {{Healthy, "--skip-identity-checks", "2"}, "--skip-identity-checks takes 0 or 1"},
      {{Healthy, "--port", "i2c"}, "--port takes qemu or smbus"},
      {{Healthy, "--smbus-missing-area", "SER"}, "--smbus-missing-area needs --port smbus"},
      {{Healthy, "--port", "smbus", "--smbus-missing-area", "ser"},
       "--smbus-missing-area takes SER, USR or CON"},
      {{Healthy, "--timeout", "0"}, "--timeout takes a whole number of seconds"},
      {{Healthy, "--timeout"}, "--timeout needs a number of seconds"},
      {{Healthy, "--build"}, "--build needs a directory"},
      {{Healthy, "--bogus"}, "unknown option --bogus"},
      // Each script's own options; the other does not know them.
      {{Healthy, "--wipe", "--add-file", (Dir / "none.efi").string()},
       "is not a file",
       Scripts::ShellOnly},
      {{Healthy, "--unchecked-image", Short},
       "--unchecked-image replaces IMAGE.bin",
       Scripts::ShellOnly},
      {{Healthy, "--shell-command"}, "--shell-command needs a Shell command", Scripts::ShellOnly},
      // A saved start is stock OVMF at the prompt, nothing of a boot in it,
      // and resumes only as it was saved.
      {{"--save-start"}, "--save-start needs a directory", Scripts::ShellOnly},
      {{"--save-start", (Dir / "start").string(), Healthy},
       "--save-start takes no image, machine, firmware or boot options",
       Scripts::ShellOnly},
      {{"--save-start", (Dir / "start").string(), "--port", "smbus"},
       "--save-start takes no image, machine, firmware or boot options",
       Scripts::ShellOnly},
      {{Healthy, "--start", (Dir / "no-start").string()}, "no saved start in ", Scripts::ShellOnly},
      {{Healthy, "--start", OtherStart.string(), "--firmware", "/usr/share/OVMF/OVMF_CODE_4M.fd"},
       "--start resumes stock OVMF: not with --firmware",
       Scripts::ShellOnly},
      {{Healthy, "--start", OtherStart.string()},
       "is not of /usr/share/OVMF/OVMF_CODE_4M.fd",
       Scripts::ShellOnly},
      {{Healthy, "--fw-cfg", "no-file"}, "--fw-cfg takes NAME=FILE", Scripts::BootOnly},
      {{Healthy, "--wipe"}, "unknown option --wipe", Scripts::BootOnly},
      {{Healthy, "--end-of-manufacturing"},
       "unknown option --end-of-manufacturing",
       Scripts::ShellOnly},
  };
  for (const Case &C : Cases) {
    for (const char *Name : {"qemu-shell.sh", "qemu-boot.sh"}) {
      const bool Shell = std::string(Name) == "qemu-shell.sh";
      if ((C.Which == Scripts::ShellOnly && !Shell) || (C.Which == Scripts::BootOnly && Shell)) {
        continue;
      }
      std::string Command = Quote(Script(Name)) + " --no-build --build " + Quote(BUILD_DIR);
      for (const std::string &Argument : C.Arguments) {
        Command += " " + Quote(Argument);
      }
      SCOPED_TRACE(Command);
      const eaia_test::CommandResult Run = eaia_test::RunCommand(Command);
      EXPECT_EQ(Run.ExitCode, 2) << Run.Output;
      EXPECT_NE(Run.Output.find(std::string(Name) + ": "), std::string::npos) << Run.Output;
      EXPECT_NE(Run.Output.find(C.Message), std::string::npos) << Run.Output;
      EXPECT_EQ(Run.Output.find("BdsDxe"), std::string::npos) << "it booted: " << Run.Output;
    }
  }
}

// release_tree configures a tree named as a user names --build DIR: relative
// to the caller's working directory (`cd /tmp && src/scripts/build-firmware.sh
// --build relbuild` builds /tmp/relbuild, so that is where it is configured),
// nested folders made on the way; a tree already configured is taken as it is.
// The cmake it runs is a stand-in on PATH that records where it stands and
// what it was asked, and makes the tree's build.ninja where -B names it, as
// cmake resolves -B (against its own working directory): the fault is in
// which tree the script names, not in cmake, and the first commands of the
// test run configure a real tree through the same function.
TEST(ReleaseTree, LandsWhereTheCallerNamesIt) {
  const fs::path Dir = WorkDir("release-trees");
  const fs::path Caller = Dir / "caller";
  const fs::path Bin = Dir / "bin";
  const fs::path Calls = Dir / "cmake-calls";
  fs::create_directories(Caller);
  fs::create_directories(Bin);
  {
    std::ofstream Fake(Bin / "cmake");
    Fake << "#!/bin/sh\n"
            "printf '%s|%s\\n' \"$PWD\" \"$*\" >>\"$CMAKE_CALLS\"\n"
            "tree=''\n"
            "while [ $# -gt 0 ]; do\n"
            "  case \"$1\" in -B) tree=\"$2\"; shift ;; -B*) tree=\"${1#-B}\" ;; esac\n"
            "  shift\n"
            "done\n"
            "[ -n \"$tree\" ] || { echo 'cmake stand-in: no -B' >&2; exit 1; }\n"
            "mkdir -p \"$tree\" && : >\"$tree/build.ninja\"\n";
  }
  fs::permissions(Bin / "cmake", fs::perms::owner_all, fs::perm_options::add);
  struct Case {
    std::string Argument; // --build DIR as given
    fs::path Expected;    // the tree it must name
  };
  const Case Cases[] = {
      {"relbuild", Caller / "relbuild"},
      {"nested/relbuild", Caller / "nested" / "relbuild"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Argument);
    fs::remove(Calls);
    const std::string Call = "cd " + Quote(Caller.string()) +
                             " && CMAKE_CALLS=" + Quote(Calls.string()) +
                             " PATH=" + Quote(Bin.string()) + ":\"$PATH\" bash -c " +
                             Quote(". " + Quote(Script("deps.sh")) + " && release_tree " +
                                   Quote(SOURCE_DIR) + " " + Quote(C.Argument));
    const eaia_test::CommandResult First = eaia_test::RunCommand(Call);
    ASSERT_EQ(First.ExitCode, 0) << First.Output;
    EXPECT_NE(First.Output.find("configuring " + C.Expected.string()), std::string::npos)
        << First.Output;
    // The last line is the tree's absolute path, what the scripts build in.
    EXPECT_NE(First.Output.rfind(C.Expected.string() + "\n"), std::string::npos) << First.Output;
    EXPECT_TRUE(fs::exists(C.Expected / "build.ninja"));
    EXPECT_FALSE(fs::exists(fs::path(SOURCE_DIR) / C.Argument / "build.ninja"))
        << "configured in the source tree";
    // One configure, of the preset release, from the source tree.
    const std::string Recording = ReadFile(Calls);
    EXPECT_EQ(Recording,
              std::string(SOURCE_DIR) + "|--preset release -B " + C.Expected.string() + "\n");

    const eaia_test::CommandResult Again = eaia_test::RunCommand(Call);
    ASSERT_EQ(Again.ExitCode, 0) << Again.Output;
    EXPECT_EQ(Again.Output, C.Expected.string() + "\n") << "configured twice";
    EXPECT_EQ(ReadFile(Calls), Recording) << "cmake ran again for a configured tree";
  }
}

} // namespace
