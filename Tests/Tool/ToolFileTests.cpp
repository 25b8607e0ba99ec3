// SPDX-License-Identifier: BSD-2-Clause-Patent
// Files the tool reads and writes: outputs go through links and into FIFOs
// without replacing what the path is, modes are kept, reads are bounded,
// '-' is a standard stream, and no file name or input ends the tool with
// an exception.
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "RunCommand.h"
#include "ToolTestSupport.h"
#include "Tools/eaia/Errors.h"
#include "Tools/eaia/FileIo.h"

namespace eaia::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> MakeArgs(const ScratchDir &dir, const std::string &output) {
  WriteText(dir.Path("area.json"), R"({"format": "area", "con": {}})");
  return {"make", dir.Path("area.json").string(), "-o", output};
}

TEST(ToolFiles, OutputThroughASymbolicLinkReplacesItsTargetAndKeepsTheLink) {
  ScratchDir dir;
  fs::create_directory(dir.Path("real"));
  WriteBytes(dir.Path("real/target.bin"), {1, 2, 3});
  ::chmod(dir.Path("real/target.bin").c_str(), 0640);
  fs::create_symlink("real/target.bin", dir.Path("link.bin"));
  const RunResult result = RunTool(MakeArgs(dir, dir.Path("link.bin").string()));
  ASSERT_EQ(result.status, kExitOk) << result.err;
  EXPECT_TRUE(fs::is_symlink(dir.Path("link.bin")));
  EXPECT_EQ(ReadBytes(dir.Path("real/target.bin")).size(), 256U);
  struct stat st {};
  ASSERT_EQ(::stat(dir.Path("real/target.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640U) << "an overwritten file keeps its mode";
  // The temporary file was made next to the target, and is gone.
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"area.json", "link.bin", "real"}));
  EXPECT_EQ(fs::directory_iterator(dir.Path("real"))->path().filename(), "target.bin");
}

TEST(ToolFiles, OutputIntoAFifoIsStreamedAndTheFifoStays) {
  ScratchDir dir;
  const std::string fifo = dir.Path("pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::future<std::vector<std::uint8_t>> reader =
      std::async(std::launch::async, [&] { return ReadFileBytes(fifo, {.max_bytes = 4096}); });
  const RunResult result = RunTool(MakeArgs(dir, fifo));
  ASSERT_EQ(result.status, kExitOk) << result.err;
  EXPECT_EQ(reader.get().size(), 256U);
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced by a regular file";
}

// /dev/stdout and /dev/fd/N of a pipe link to "pipe:[...]", which names no
// file: the bytes go into the pipe.
TEST(ToolFiles, OutputIntoADescriptorsPipeGoesThroughIt) {
  ScratchDir dir;
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe(ends), 0);
  for (const char *name : {"/dev/fd/", "/proc/self/fd/"}) {
    SCOPED_TRACE(name);
    const RunResult result = RunTool(MakeArgs(dir, std::string(name) + std::to_string(ends[1])));
    EXPECT_EQ(result.status, kExitOk) << result.err;
    std::string got(512, '\0');
    const int flags = ::fcntl(ends[0], F_GETFL);
    ::fcntl(ends[0], F_SETFL, flags | O_NONBLOCK);
    const ssize_t n = ::read(ends[0], got.data(), got.size());
    ::fcntl(ends[0], F_SETFL, flags);
    ASSERT_EQ(n, 256) << "the area went into the pipe";
    EXPECT_EQ(got.substr(0, 4), "CON#");
  }
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"area.json"});
}

// Runs the tool with the test process's own standard input redirected from
// `path` for the call.
void RunToolReading(const fs::path &path, const std::vector<std::string> &args, RunResult &result) {
  const int in = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(in, 0) << path;
  const int saved = ::dup(STDIN_FILENO);
  ::dup2(in, STDIN_FILENO);
  ::close(in);
  result = RunTool(args);
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
}

TEST(ToolFiles, DashIsStandardOutputAndStandardInput) {
  ScratchDir dir;
  const RunResult made = RunTool(MakeArgs(dir, "-"));
  ASSERT_EQ(made.status, kExitOk) << made.err;
  ASSERT_EQ(made.out.size(), 256U) << "standard output carries the area alone";
  EXPECT_EQ(made.out.substr(0, 4), "CON#");
  EXPECT_FALSE(fs::exists(dir.Path("-")));

  WriteText(dir.Path("in.bin"), made.out);
  RunResult shown;
  ASSERT_NO_FATAL_FAILURE(RunToolReading(dir.Path("in.bin"), {"show", "-", "--json"}, shown));
  ASSERT_EQ(shown.status, kExitOk) << shown.err;
  EXPECT_EQ(Json::parse(shown.out)["areas"][0]["area"], "con");

  // A scenario from standard input; the image it names is found from the current directory.
  WriteText(dir.Path("s.boot.json"),
            "{\"image\": \"" + Sample("healthy.bin") + "\", \"expect\": {\"reports\": []}}");
  RunResult booted;
  ASSERT_NO_FATAL_FAILURE(
      RunToolReading(dir.Path("s.boot.json"), {"boot", "--scenario", "-"}, booted));
  EXPECT_EQ(booted.status, kExitOk) << booted.err;
  EXPECT_NE(booted.out.find("Expectations of the scenario: met"), std::string::npos);
}

TEST(ToolFiles, AFileLargerThanAnImageIsRefusedFromItsSizeUnread) {
  ScratchDir dir;
  // A sparse 2 GB file: refusing it must not read (or allocate) it.
  const std::string big = dir.Path("big.bin").string();
  const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{2} * 1024 * 1024 * 1024), 0);
  ::close(fd);
  for (const char *command : {"show", "boot", "describe", "check"}) {
    const RunResult result = RunTool({command, big});
    EXPECT_EQ(result.status, kExitInput) << command;
    EXPECT_NE(result.err.find("big.bin: 2147483648 bytes;"), std::string::npos) << result.err;
  }
}

TEST(ToolFiles, AFifoNamedByAScenarioIsRefusedWithoutWaitingForAWriter) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo(dir.Path("image.bin").c_str(), 0600), 0);
  WriteText(dir.Path("s.boot.json"), R"({"image": "image.bin"})");
  std::future<RunResult> run = std::async(std::launch::async, [&] {
    return RunTool({"boot", "--scenario", dir.Path("s.boot.json").string()});
  });
  if (run.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Unblock the tool so the test can end, then fail.
    const int fd = ::open(dir.Path("image.bin").c_str(), O_WRONLY);
    ::close(fd);
    run.wait();
    FAIL() << "boot waited for a writer of the scenario's FIFO";
  }
  const RunResult result = run.get();
  EXPECT_EQ(result.status, kExitInput);
  EXPECT_NE(result.err.find("image.bin: is not a regular file"), std::string::npos) << result.err;
}

TEST(ToolFiles, AFileNameThatIsNotUtf8IsPrintedInJson) {
  ScratchDir dir;
  const std::string name = dir.Path("board-\xff\xfe.bin").string();
  fs::copy_file(Sample("healthy.bin"), name);
  for (const std::vector<std::string> &args : {std::vector<std::string>{"show", name, "--json"},
                                               std::vector<std::string>{"boot", name, "--json"},
                                               std::vector<std::string>{"check", name, "--json"}}) {
    const RunResult result = RunTool(args);
    ASSERT_EQ(result.status, kExitOk) << args[0] << ": " << result.err;
    EXPECT_NE(result.out.find("board-\xef\xbf\xbd\xef\xbf\xbd.bin"), std::string::npos)
        << "the bytes are shown as U+FFFD";
  }
}

TEST(ToolFiles, ABootSavedToStandardOutputPrintsOnlyTheImage) {
  const RunResult result =
      RunTool({"boot", Sample("wipe-slot.bin"), "--signal-wipe", "1", "--save", "-"});
  ASSERT_EQ(result.status, kExitOk) << result.err;
  ASSERT_EQ(result.out.size(), 768U);
  EXPECT_NE(std::vector<std::uint8_t>(result.out.begin(), result.out.end()),
            ReadBytes(Sample("wipe-slot.bin")))
      << "the saved image is the one after the wipe";
}

} // namespace
} // namespace eaia::test

namespace eaia::test {
namespace {

TEST(ToolFiles, AReplacedFileKeepsItsOwnerWhenRootWritesIt) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only root can give a file to another user";
  }
  ScratchDir dir;
  const fs::path image = dir.Path("board.bin");
  fs::copy_file(Sample("healthy.bin"), image);
  ASSERT_EQ(::chown(image.c_str(), 4242, 4343), 0);
  const RunResult result = RunTool({"set", image.string(), "usr:0x11=text:X", "--in-place"});
  ASSERT_EQ(result.status, kExitOk) << result.err;
  struct stat st {};
  ASSERT_EQ(::stat(image.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4242U);
  EXPECT_EQ(st.st_gid, 4343U);
}

} // namespace
} // namespace eaia::test

namespace eaia::test {
namespace {

// Lost standard output is no success (as coreutils): a full disk gives a
// message and a nonzero status for every command that prints.
TEST(ToolFiles, AWriteErrorOnStandardOutputFailsTheCommand) {
  const std::string tool = EAIA_TEST_TOOL;
  const std::vector<std::string> commands = {"describe " + Sample("healthy.bin"),
                                             "show " + Sample("healthy.bin"),
                                             "check " + Sample("healthy.bin"),
                                             "boot",
                                             "--help",
                                             "diff " + Sample("healthy.bin") + " " +
                                                 Sample("corrupt-ser.bin")};
  for (const std::string &command : commands) {
    const eaia_test::CommandResult run =
        eaia_test::RunCommand("{ '" + tool + "' " + command + " >/dev/full; }");
    EXPECT_EQ(run.ExitCode, command.rfind("diff", 0) == 0 ? kExitDiffTrouble : kExitOutput)
        << command << ": " << run.Output;
    EXPECT_EQ(run.Output, "eaia: standard output: write error: No space left on device\n")
        << command;
  }
  // The same through the library's stream.
  std::ostringstream err;
  std::ostream failed(nullptr);
  EXPECT_EQ(RunEaia({"show", Sample("healthy.bin")}, failed, err), kExitOutput);
  EXPECT_NE(err.str().find("standard output: write error"), std::string::npos);
}

// As cp: a link to nothing is not followed into a new file.
TEST(ToolFiles, OutputThroughADanglingLinkIsRefused) {
  ScratchDir dir;
  fs::create_symlink("elsewhere/target.bin", dir.Path("link.bin"));
  fs::create_directory(dir.Path("elsewhere"));
  const RunResult result = RunTool(MakeArgs(dir, dir.Path("link.bin").string()));
  EXPECT_EQ(result.status, kExitOutput);
  EXPECT_NE(result.err.find("not writing through the dangling symbolic link"), std::string::npos)
      << result.err;
  EXPECT_TRUE(fs::is_empty(dir.Path("elsewhere")));
}

// Image bytes never go to a terminal (as gzip refuses); text does.
TEST(ToolFiles, BinaryOutputToATerminalIsRefused) {
  ScratchDir dir;
  WriteText(dir.Path("area.json"), R"({"format": "area", "con": {}})");
  const std::vector<std::vector<std::string>> binary = {
      {"make", dir.Path("area.json").string(), "-o", "-"},
      {"set", Sample("healthy.bin"), "usr:0x11=text:X", "-o", "-"},
      {"boot", "--save", "-"},
      {"boot", "--save-smbios", "-"},
      {"machine", "/nonexistent-machine", "-o", "-"},
  };
  for (const auto &args : binary) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunEaia(args, out, err, DefaultToolPaths(), true), kExitUsage) << args[0];
    EXPECT_TRUE(out.str().empty()) << args[0];
    EXPECT_NE(err.str().find("standard output is a terminal"), std::string::npos) << err.str();
  }
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunEaia({"show", Sample("healthy.bin")}, out, err, DefaultToolPaths(), true), kExitOk);
}

// A temporary file is gone when SIGINT or SIGTERM ends the tool while it
// exists, and the tool still ends by that signal.
TEST(ToolFiles, ATemporaryFileIsRemovedWhenASignalEndsTheTool) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    ScratchDir dir;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      TemporaryFile temporary(dir.Dir().string(), "out.bin", "out.bin");
      ::raise(signal_number);
      ::_exit(0); // not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    EXPECT_TRUE(dir.Files().empty()) << dir.Files().front();
  }
}

// No message echoes a huge argument back whole.
TEST(ToolFiles, MessagesAreCappedWhateverTheInput) {
  const std::string huge(1 << 20, 'Z');
  const std::vector<std::vector<std::string>> cases = {
      {"set", Sample("healthy.bin"), huge, "-o", "-"},
      {"set", Sample("healthy.bin"), "usr:0x11=" + huge, "-o", "-"},
      {"boot", "--get", huge},
      {"boot", "--setting", huge},
      {"show", huge},
      {huge},
      {"show", Sample("healthy.bin"), huge},
  };
  for (const auto &args : cases) {
    const RunResult result = RunTool(args);
    EXPECT_NE(result.status, kExitOk);
    EXPECT_LT(result.err.size(), 2 * kMaxMessageBytes) << result.err.substr(0, 200);
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
  }
}

} // namespace
} // namespace eaia::test

namespace eaia::test {
namespace {

// --- an input is never lost to an output ------------------------------------

// An output that names the file standard input reads, however spelled, is
// the input: `make - -o /dev/stdin < d.json` would replace d.json.
TEST(ToolFiles, AnOutputNamingStandardInputIsRefusedWhenTheInputIsDash) {
  ScratchDir dir;
  WriteText(dir.Path("d.json"), R"({"format": "area", "con": {}})");
  fs::copy_file(Sample("healthy.bin"), dir.Path("image.bin"));
  struct Case {
    const char *input; // the file standard input is redirected from
    std::vector<std::string> args;
  };
  const std::vector<Case> commands = {
      {"d.json", {"make", "-", "-o", "@OUT"}},
      {"image.bin", {"describe", "-", "-o", "@OUT"}},
      {"image.bin", {"set", "-", "usr:0x11=text:X", "-o", "@OUT"}},
      {"image.bin", {"boot", "-", "--save", "@OUT"}},
      {"image.bin", {"boot", "-", "--save-smbios", "@OUT"}},
  };
  for (const Case &c : commands) {
    for (const char *name : {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"}) {
      SCOPED_TRACE(fmt::format("{} {}", c.args[0], name));
      const std::vector<std::uint8_t> before = ReadBytes(dir.Path(c.input));
      std::vector<std::string> args = c.args;
      std::replace(args.begin(), args.end(), std::string("@OUT"), std::string(name));
      RunResult result;
      ASSERT_NO_FATAL_FAILURE(RunToolReading(dir.Path(c.input), args, result));
      EXPECT_EQ(result.status, kExitUsage) << result.err;
      EXPECT_NE(result.err.find("an input is never overwritten"), std::string::npos) << result.err;
      EXPECT_EQ(ReadBytes(dir.Path(c.input)), before) << "the input was replaced";
    }
  }
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"d.json", "image.bin"}));
}

// Restores the working directory at the end of a test.
class InDirectory {
public:
  explicit InDirectory(const fs::path &dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~InDirectory() { fs::current_path(saved_); }
  InDirectory(const InDirectory &) = delete;
  InDirectory &operator=(const InDirectory &) = delete;

private:
  fs::path saved_;
};

// Two outputs that do not exist yet are one file when their absolute
// forms are: `--save X --save-smbios ./X` would leave only the SMBIOS dump.
TEST(ToolFiles, TwoSpellingsOfOneNewOutputAreOneFile) {
  ScratchDir dir;
  fs::create_directory(dir.Path("sub"));
  InDirectory here(dir.Dir());
  const std::vector<std::pair<std::string, std::string>> spellings = {
      {"X", "./X"},
      {"X", dir.Path("X").string()},
      {"sub/../X", "X"},
      {"./sub/X", "sub//X"},
  };
  for (const auto &[save, smbios] : spellings) {
    SCOPED_TRACE(save + " and " + smbios);
    const RunResult result = RunTool({"boot", "--save", save, "--save-smbios", smbios});
    EXPECT_EQ(result.status, kExitUsage) << result.err;
    EXPECT_NE(result.err.find("name the same file"), std::string::npos) << result.err;
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"sub"});
    EXPECT_TRUE(fs::is_empty(dir.Path("sub")));
  }
}

// One command's outputs are all written or none is: an output that cannot
// be written leaves the others unwritten too.
TEST(ToolFiles, OneOutputThatCannotBeWrittenLeavesTheOthersUnwritten) {
  ScratchDir dir;
  const std::string good = dir.Path("good.bin").string();
  const std::string bad = dir.Path("missing-dir/x.bin").string();
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"boot", "--save", good, "--save-smbios", bad},
        std::vector<std::string>{"boot", "--save", bad, "--save-smbios", good}}) {
    SCOPED_TRACE(args[2]);
    const RunResult result = RunTool(args);
    EXPECT_EQ(result.status, kExitOutput) << result.err;
    EXPECT_NE(result.err.find("missing-dir/x.bin"), std::string::npos) << result.err;
    EXPECT_TRUE(dir.Files().empty()) << dir.Files().front();
  }
}

// Names up to NAME_MAX (255 bytes) are written, the temporary file's name
// included.
TEST(ToolFiles, OutputNamesUpToTheLongestAFileSystemTakesAreWritten) {
  for (std::size_t length : {247U, 248U, 250U, 255U}) {
    SCOPED_TRACE(length);
    ScratchDir dir;
    const std::string name = std::string(length - 4, 'n') + ".bin";
    const RunResult result = RunTool(MakeArgs(dir, dir.Path(name).string()));
    ASSERT_EQ(result.status, kExitOk) << result.err;
    EXPECT_EQ(ReadBytes(dir.Path(name)).size(), 256U);
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"area.json", name}));
  }
}

// --in-place writes the image through the file itself: what is not a
// regular file, or is read-only, is refused before anything is read.
TEST(ToolFiles, InPlaceRefusesWhatItCannotWriteThroughItself) {
  ScratchDir dir;
  const std::string fifo = dir.Path("pipe.bin").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::future<RunResult> run = std::async(std::launch::async, [&] {
    return RunTool({"set", fifo, "usr:0x11=text:X", "--in-place"});
  });
  if (run.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Unblock the tool so the test can end, then fail.
    const int fd = ::open(fifo.c_str(), O_RDWR);
    const std::vector<std::uint8_t> image = ReadBytes(Sample("healthy.bin"));
    EXPECT_EQ(::write(fd, image.data(), image.size()), 768);
    ::close(fd);
    run.wait();
    FAIL() << "set --in-place waited on a FIFO";
  }
  const RunResult on_fifo = run.get();
  EXPECT_EQ(on_fifo.status, kExitInput) << on_fifo.err;
  EXPECT_NE(on_fifo.err.find("pipe.bin: --in-place needs a regular file"), std::string::npos)
      << on_fifo.err;
  EXPECT_EQ(on_fifo.out, "");

  const fs::path read_only = dir.Path("read-only.bin");
  fs::copy_file(Sample("healthy.bin"), read_only);
  ::chmod(read_only.c_str(), 0444);
  const RunResult refused = RunTool({"set", read_only.string(), "usr:0x11=text:X", "--in-place"});
  EXPECT_EQ(refused.status, kExitOutput) << refused.err;
  EXPECT_NE(refused.err.find("read-only.bin: is read-only"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadBytes(read_only), ReadBytes(Sample("healthy.bin")));
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"pipe.bin", "read-only.bin"}));
}

// The file edited in place stays the same file: its hard links, owner and
// mode stay, and every name of it sees the change.
TEST(ToolFiles, InPlaceKeepsTheFilesIdentity) {
  ScratchDir dir;
  const fs::path image = dir.Path("board.bin");
  fs::copy_file(Sample("healthy.bin"), image);
  fs::create_hard_link(image, dir.Path("link.bin"));
  struct stat before {};
  ASSERT_EQ(::stat(image.c_str(), &before), 0);
  const RunResult result = RunTool({"set", image.string(), "usr:0x11=text:NEW", "--in-place"});
  ASSERT_EQ(result.status, kExitOk) << result.err;
  struct stat after {};
  ASSERT_EQ(::stat(image.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2U);
  EXPECT_NE(ReadBytes(image), ReadBytes(Sample("healthy.bin")));
  EXPECT_EQ(ReadBytes(dir.Path("link.bin")), ReadBytes(image));
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"board.bin", "link.bin"}));
}

} // namespace
} // namespace eaia::test
