// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "FileIo.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <iostream>
#include <limits.h>
#include <memory>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Errors.h"

namespace eaia {

namespace fs = std::filesystem;

// How one output is written, decided before any is.
struct OutputPlan {
  enum class Kind { StandardOutput, Stream, Replace };
  Kind kind = Kind::StandardOutput;
  std::string shown;  // the path as given
  std::string target; // Stream: what is opened; Replace: the file renamed over
  int stream_flags = 0;
  // Replace: the file being replaced, whose mode (and, where allowed,
  // owner) the new one keeps.
  std::optional<struct stat> replaced = std::nullopt;
};

namespace {

// Closes a descriptor on every path.
class Fd {
public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ > 2) {
      ::close(fd_);
    }
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int Get() const { return fd_; }
  // Closes now and reports the outcome (writes may fail only at close on NFS).
  int Close() {
    const int fd = fd_;
    fd_ = -1;
    return fd > 2 ? ::close(fd) : 0;
  }

private:
  int fd_;
};

std::string Shown(const std::string &path) {
  return path == "-" ? std::string("standard input") : path;
}

[[noreturn]] void InputFail(const std::string &path, const std::string &what) {
  throw ToolError(kExitInput, fmt::format("{}: {}", Shown(path), what));
}

std::string ReadWhole(const std::string &path, const ReadLimits &limits) {
  if (path == "-" && limits.regular_only) {
    InputFail(path, "standard input cannot be named here; name a regular file");
  }
  // O_NONBLOCK: opening a FIFO that must be refused does not wait for a writer.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (limits.regular_only ? O_NONBLOCK : 0);
  Fd fd(path == "-" ? STDIN_FILENO : ::open(path.c_str(), flags));
  if (fd.Get() < 0) {
    InputFail(path, fmt::format("cannot open: {}", std::strerror(errno)));
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) {
    InputFail(path, fmt::format("cannot read: {}", std::strerror(errno)));
  }
  if (S_ISDIR(st.st_mode)) {
    InputFail(path, "is a directory, not a file");
  }
  const bool regular = S_ISREG(st.st_mode);
  if (!regular && limits.regular_only) {
    InputFail(path, "is not a regular file (a FIFO, a device or a socket); name a regular file");
  }
  if (regular && static_cast<std::uint64_t>(st.st_size) > limits.max_bytes) {
    InputFail(path, fmt::format("{} bytes; {}", st.st_size, limits.accepts));
  }
  if (limits.regular_only) {
    // Back to blocking reads for an ordinary file.
    ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
  }
  std::string bytes;
  const std::size_t most = limits.max_bytes + 1;
  bytes.resize(std::min<std::size_t>(most, regular ? static_cast<std::size_t>(st.st_size) + 1
                                                   : std::size_t{64 * 1024}));
  std::size_t done = 0;
  while (done < most) {
    if (done == bytes.size()) {
      bytes.resize(std::min(most, bytes.size() * 2));
    }
    const ssize_t n = ::read(fd.Get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      InputFail(path, fmt::format("cannot read: {}", std::strerror(errno)));
    }
    if (n == 0) {
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (done > limits.max_bytes) {
    InputFail(path, fmt::format("more than {} bytes; {}", limits.max_bytes, limits.accepts));
  }
  bytes.resize(done);
  return bytes;
}

// The temporary files that exist right now, for the signal handler: plain
// arrays, so that removing them is async-signal-safe.
constexpr int kTemporarySlots = 8;
constexpr std::size_t kTemporaryPathMax = 4096;
char g_temporary_paths[kTemporarySlots][kTemporaryPathMax];
volatile std::sig_atomic_t g_temporary_active[kTemporarySlots];
constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void RemoveTemporariesAndDie(int signal_number) {
  for (int i = 0; i < kTemporarySlots; ++i) {
    if (g_temporary_active[i] != 0) {
      ::unlink(g_temporary_paths[i]);
    }
  }
  // End as the signal would have: the parent sees it.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void InstallCleanupHandlers() {
  static bool installed = false;
  if (installed) {
    return;
  }
  installed = true;
  for (int signal_number : kCleanedSignals) {
    struct sigaction old {};
    if (::sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) {
      continue; // nohup and the like: the signal stays ignored
    }
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesAndDie;
    sigemptyset(&action.sa_mask);
    for (int blocked : kCleanedSignals) {
      sigaddset(&action.sa_mask, blocked);
    }
    ::sigaction(signal_number, &action, nullptr);
  }
}

int RegisterTemporary(const std::string &path) {
  if (path.size() >= kTemporaryPathMax) {
    return -1;
  }
  for (int i = 0; i < kTemporarySlots; ++i) {
    if (g_temporary_active[i] == 0) {
      std::memcpy(g_temporary_paths[i], path.c_str(), path.size() + 1);
      g_temporary_active[i] = 1;
      return i;
    }
  }
  return -1;
}

[[noreturn]] void OutputFail(const std::string &path, const std::string &what, int error) {
  throw ToolError(kExitOutput, fmt::format("{}: {}: {}", path, what, std::strerror(error)));
}

void WriteAll(int fd, const std::vector<std::uint8_t> &bytes, const std::string &path,
              const std::string &temporary) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int saved = errno;
      if (!temporary.empty()) {
        ::unlink(temporary.c_str());
      }
      OutputFail(path, "cannot write", saved);
    }
    done += static_cast<std::size_t>(n);
  }
}

// Where a chain of symbolic links ends (the last name, which may not exist yet).
fs::path FollowLinks(const std::string &path) {
  fs::path current(path);
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(current, ec))) {
      return current;
    }
    const fs::path target = fs::read_symlink(current, ec);
    if (ec) {
      OutputFail(path, "cannot follow the link", ec.value());
    }
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  OutputFail(path, "cannot follow the link", ELOOP);
}

void StreamInto(const std::string &path, const std::vector<std::uint8_t> &bytes, int flags = 0) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | flags));
  if (fd.Get() < 0) {
    OutputFail(path, "cannot open", errno);
  }
  WriteAll(fd.Get(), bytes, path, {});
  if (fd.Close() != 0) {
    OutputFail(path, "cannot write", errno);
  }
}

OutputPlan PlanOutput(const std::string &path) {
  using Kind = OutputPlan::Kind;
  if (path == "-") {
    return {.kind = Kind::StandardOutput, .shown = path, .target = path};
  }
  // What the path names, every link followed by the kernel. /dev/stdout,
  // /dev/fd/N and /proc/self/fd/N name an open descriptor's file, and their
  // link text ("pipe:[1234]", "socket:[...]") is no path that could be
  // followed by hand.
  struct stat named {};
  const bool exists = ::stat(path.c_str(), &named) == 0;
  if (exists && !S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode)) {
    // A FIFO, a device, a pipe or a socket: it receives the bytes; the path stays.
    return {.kind = Kind::Stream, .shown = path, .target = path};
  }
  const fs::path target = FollowLinks(path);
  if (!exists && target != fs::path(path)) {
    // As cp: a link to nothing is more likely a mistake than a request to
    // create its target.
    throw ToolError(kExitOutput,
                    fmt::format("{}: not writing through the dangling symbolic link (it points "
                                "to {}, which does not exist)",
                                path, target.string()));
  }
  struct stat st {};
  if (exists && S_ISREG(named.st_mode) &&
      (::stat(target.c_str(), &st) != 0 || st.st_dev != named.st_dev ||
       st.st_ino != named.st_ino)) {
    // A descriptor's regular file whose name is gone (deleted, or not
    // reachable from here): written through the descriptor's link.
    return {.kind = Kind::Stream, .shown = path, .target = path, .stream_flags = O_TRUNC};
  }
  if (::stat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      OutputFail(path, "cannot write", errno);
    }
    return {.kind = Kind::Replace, .shown = path, .target = target.string()};
  }
  if (S_ISDIR(st.st_mode)) {
    throw ToolError(kExitOutput, fmt::format("{}: is a directory", path));
  }
  if (S_ISREG(st.st_mode)) {
    return {.kind = Kind::Replace, .shown = path, .target = target.string(), .replaced = st};
  }
  // A FIFO or a device: what the path names receives the bytes; the path stays.
  return {.kind = Kind::Stream, .shown = path, .target = target.string()};
}

// The new file of a Replace plan, whole and on the disk, not yet in place.
std::unique_ptr<TemporaryFile> PrepareReplacement(const OutputPlan &plan,
                                                  const std::vector<std::uint8_t> &bytes) {
  const fs::path target(plan.target);
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  auto temporary =
      std::make_unique<TemporaryFile>(dir.string(), target.filename().string(), plan.shown);
  WriteAll(temporary->Fd(), bytes, plan.shown, {});
  // mkstemp makes the file 0600: keep the mode of the file replaced, or give
  // a new file the usual permissions.
  mode_t mode = 0;
  if (plan.replaced) {
    mode = plan.replaced->st_mode & 07777;
    // Only root may give the file away; anyone else keeps owning what they write.
    if (::fchown(temporary->Fd(), plan.replaced->st_uid, plan.replaced->st_gid) != 0 &&
        errno != EPERM) {
      OutputFail(plan.shown, "cannot write", errno);
    }
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(temporary->Fd(), mode) != 0 || ::fsync(temporary->Fd()) != 0 ||
      temporary->Close() != 0) {
    OutputFail(plan.shown, "cannot write", errno);
  }
  return temporary;
}

} // namespace

std::vector<std::uint8_t> ReadFileBytes(const std::string &path, const ReadLimits &limits) {
  const std::string bytes = ReadWhole(path, limits);
  return {bytes.begin(), bytes.end()};
}

std::string ReadFileText(const std::string &path, const ReadLimits &limits) {
  return ReadWhole(path, limits);
}

bool IsDirectory(const std::string &path) {
  struct stat st {};
  return path != "-" && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ReadFileHead(const std::string &path, std::size_t most) {
  if (path == "-") {
    return {};
  }
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st {};
  if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return {};
  }
  std::string bytes(most, '\0');
  std::size_t done = 0;
  while (done < most) {
    const ssize_t n = ::read(fd.Get(), bytes.data() + done, most - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

void WriteOutputFile(const std::string &path, const std::vector<std::uint8_t> &bytes,
                     std::ostream &stdout_stream) {
  OutputBatch batch;
  batch.Add(path, bytes);
  batch.Commit(stdout_stream);
}

void WriteFileAtomically(const std::string &path, const std::vector<std::uint8_t> &bytes) {
  std::ostream no_standard_output(nullptr);
  WriteOutputFile(path == "-" ? "./-" : path, bytes, no_standard_output);
}

struct OutputBatch::Output {
  std::string path;
  std::vector<std::uint8_t> bytes;
  OutputPlan plan;
  std::unique_ptr<TemporaryFile> temporary;
};

OutputBatch::OutputBatch() = default;
OutputBatch::~OutputBatch() = default;

void OutputBatch::Add(const std::string &path, std::vector<std::uint8_t> bytes) {
  outputs_.push_back({path, std::move(bytes), {}, nullptr});
}

void OutputBatch::Commit(std::ostream &stdout_stream) {
  using Kind = OutputPlan::Kind;
  // Everything that can fail for a reason of the file (a missing folder, no
  // permission, a full disk) fails here, before any output takes its place.
  for (Output &output : outputs_) {
    output.plan = PlanOutput(output.path);
  }
  for (Output &output : outputs_) {
    if (output.plan.kind == Kind::Replace) {
      output.temporary = PrepareReplacement(output.plan, output.bytes);
    }
  }
  for (const Output &output : outputs_) {
    if (output.plan.kind == Kind::StandardOutput) {
      stdout_stream.write(reinterpret_cast<const char *>(output.bytes.data()),
                          static_cast<std::streamsize>(output.bytes.size()));
      stdout_stream.flush();
      if (!stdout_stream) {
        throw ToolError(kExitOutput, "standard output: cannot write");
      }
    } else if (output.plan.kind == Kind::Stream) {
      StreamInto(output.plan.target, output.bytes, output.plan.stream_flags);
    }
  }
  for (Output &output : outputs_) {
    if (output.plan.kind == Kind::Replace) {
      if (::rename(output.temporary->Path().c_str(), output.plan.target.c_str()) != 0) {
        OutputFail(output.plan.shown, "cannot write", errno);
      }
      output.temporary->Keep();
    }
  }
  outputs_.clear();
}

InPlaceFile::InPlaceFile(const std::string &path) : path_(path) {
  for (;;) {
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
      InputFail(path, fmt::format("cannot open: {}", std::strerror(errno)));
    }
    if (!S_ISREG(named.st_mode)) {
      InputFail(path, "--in-place needs a regular file (it writes the image back through the "
                      "file); this is a directory, a FIFO, a device or a socket; read it and "
                      "write with -o");
    }
    if ((named.st_mode & 0222) == 0) {
      throw ToolError(kExitOutput,
                      fmt::format("{}: is read-only (mode {:04o}); --in-place writes through the "
                                  "file and never replaces a read-only one: make it writable "
                                  "(chmod u+w) or write a new file with -o",
                                  path, named.st_mode & 07777));
    }
    // O_NONBLOCK: should a FIFO take the name meanwhile, it opens without a
    // writer and is refused below.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
      throw ToolError(kExitOutput, fmt::format("{}: is read-only for this user: cannot open for "
                                               "writing: {}",
                                               path, std::strerror(errno)));
    }
    int locked = 0;
    do {
      locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    struct stat held {};
    if (locked != 0 || ::fstat(fd, &held) != 0) {
      const int saved = errno;
      ::close(fd);
      InputFail(path, fmt::format("cannot lock: {}", std::strerror(saved)));
    }
    if (::stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino && S_ISREG(held.st_mode)) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      fd_ = fd;
      return;
    }
    // Another program renamed a new file over this one while we waited.
    ::close(fd);
  }
}

InPlaceFile::~InPlaceFile() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

void InPlaceFile::Write(const std::vector<std::uint8_t> &bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      OutputFail(path_, "cannot write", n < 0 ? errno : EIO);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::ftruncate(fd_, static_cast<off_t>(bytes.size())) != 0 || ::fsync(fd_) != 0) {
    OutputFail(path_, "cannot write", errno);
  }
}

TemporaryFile::TemporaryFile(const std::string &dir, const std::string &name,
                             const std::string &shown) {
  // "." and ".XXXXXX" around the name: a name of NAME_MAX bytes is cut.
  constexpr std::size_t kAround = 8;
  const std::string kept = name.substr(0, std::min<std::size_t>(name.size(), NAME_MAX - kAround));
  std::string pattern = (fs::path(dir) / ("." + kept + ".XXXXXX")).string();
  InstallCleanupHandlers();
  // No cleanup signal comes between the file's creation and its registration.
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  for (int signal_number : kCleanedSignals) {
    sigaddset(&blocked, signal_number);
  }
  ::sigprocmask(SIG_BLOCK, &blocked, &previous);
  fd_ = ::mkstemp(pattern.data());
  const int saved = errno;
  if (fd_ >= 0) {
    slot_ = RegisterTemporary(pattern);
  }
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (fd_ < 0) {
    throw ToolError(kExitOutput, fmt::format("{}: cannot create a file in {}: {}", shown, dir,
                                             std::strerror(saved)));
  }
  path_ = pattern;
}

int TemporaryFile::Close() {
  const int fd = fd_;
  fd_ = -1;
  return fd >= 0 ? ::close(fd) : 0;
}

void TemporaryFile::Keep() {
  if (slot_ >= 0) {
    g_temporary_active[slot_] = 0;
  }
  path_.clear();
}

TemporaryFile::~TemporaryFile() {
  Close();
  if (!path_.empty()) {
    ::unlink(path_.c_str());
  }
  if (slot_ >= 0) {
    g_temporary_active[slot_] = 0;
  }
}

namespace {

// Who a name is: its inode when it exists ("-": the descriptor's file),
// else its absolute form.
struct FileIdentity {
  bool exists = false;
  bool regular = false;
  dev_t device = 0;
  ino_t inode = 0;
  fs::path absolute;
};

FileIdentity Identify(const std::string &path, Stream is) {
  FileIdentity id;
  struct stat st {};
  if (path == "-") {
    id.exists = ::fstat(is == Stream::Input ? STDIN_FILENO : STDOUT_FILENO, &st) == 0;
  } else {
    id.exists = ::stat(path.c_str(), &st) == 0;
    std::error_code ec;
    // Absolute first: weakly_canonical leaves a relative name that does not
    // exist as it is, and "X" and "./X" would differ.
    id.absolute = fs::weakly_canonical(fs::absolute(path, ec), ec).lexically_normal();
  }
  id.regular = id.exists && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
  id.device = st.st_dev;
  id.inode = st.st_ino;
  return id;
}

} // namespace

bool SameFile(const std::string &a, const std::string &b, Stream a_is, Stream b_is) {
  if (a == "-" && b == "-") {
    return false; // two streams; callers refuse one stream named twice themselves
  }
  const FileIdentity x = Identify(a, a_is);
  const FileIdentity y = Identify(b, b_is);
  if (x.exists != y.exists) {
    return false;
  }
  if (!x.exists) {
    return x.absolute == y.absolute;
  }
  if (x.device != y.device || x.inode != y.inode) {
    return false;
  }
  // A terminal or a pipe standard input and output share loses nothing.
  return x.regular || (a != "-" && b != "-");
}

} // namespace eaia
