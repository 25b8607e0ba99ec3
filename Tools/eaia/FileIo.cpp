// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "FileIo.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <iostream>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Errors.h"

namespace eaia {

namespace fs = std::filesystem;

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

// `replaced`: the file being replaced, whose mode (and, where allowed, owner)
// the new one keeps.
void ReplaceRegular(const std::string &shown, const fs::path &target,
                    const std::vector<std::uint8_t> &bytes,
                    const std::optional<struct stat> &replaced) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  TemporaryFile temporary(dir.string(), target.filename().string(), shown);
  WriteAll(temporary.Fd(), bytes, shown, {});
  // mkstemp makes the file 0600: keep the mode of the file replaced, or give
  // a new file the usual permissions.
  mode_t mode = 0;
  if (replaced) {
    mode = replaced->st_mode & 07777;
    // Only root may give the file away; anyone else keeps owning what they write.
    if (::fchown(temporary.Fd(), replaced->st_uid, replaced->st_gid) != 0 && errno != EPERM) {
      OutputFail(shown, "cannot write", errno);
    }
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(temporary.Fd(), mode) != 0 || ::fsync(temporary.Fd()) != 0 ||
      temporary.Close() != 0) {
    OutputFail(shown, "cannot write", errno);
  }
  if (::rename(temporary.Path().c_str(), target.c_str()) != 0) {
    OutputFail(shown, "cannot write", errno);
  }
  temporary.Keep();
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
  if (path == "-") {
    stdout_stream.write(reinterpret_cast<const char *>(bytes.data()),
                        static_cast<std::streamsize>(bytes.size()));
    stdout_stream.flush();
    if (!stdout_stream) {
      throw ToolError(kExitOutput, "standard output: cannot write");
    }
    return;
  }
  WriteFileAtomically(path, bytes);
}

void WriteFileAtomically(const std::string &path, const std::vector<std::uint8_t> &bytes) {
  // What the path names, every link followed by the kernel. /dev/stdout,
  // /dev/fd/N and /proc/self/fd/N name an open descriptor's file, and their
  // link text ("pipe:[1234]", "socket:[...]") is no path that could be
  // followed by hand.
  struct stat named {};
  const bool exists = ::stat(path.c_str(), &named) == 0;
  if (exists && !S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode)) {
    // A FIFO, a device, a pipe or a socket: it receives the bytes; the path stays.
    StreamInto(path, bytes);
    return;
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
    StreamInto(path, bytes, O_TRUNC);
    return;
  }
  if (::stat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      OutputFail(path, "cannot write", errno);
    }
    ReplaceRegular(path, target, bytes, std::nullopt);
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    throw ToolError(kExitOutput, fmt::format("{}: is a directory", path));
  }
  if (S_ISREG(st.st_mode)) {
    ReplaceRegular(path, target, bytes, st);
    return;
  }
  // A FIFO or a device: what the path names receives the bytes; the path stays.
  StreamInto(target.string(), bytes);
}

FileLock::FileLock(const std::string &path) {
  for (;;) {
    // O_NONBLOCK: a FIFO opens without a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
      InputFail(path, fmt::format("cannot open: {}", std::strerror(errno)));
    }
    int locked = 0;
    do {
      locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    struct stat held {};
    struct stat named {};
    if (locked != 0 || ::fstat(fd, &held) != 0) {
      const int saved = errno;
      ::close(fd);
      InputFail(path, fmt::format("cannot lock: {}", std::strerror(saved)));
    }
    if (::stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      fd_ = fd;
      return;
    }
    // Another edit renamed a new file over this one while we waited.
    ::close(fd);
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

TemporaryFile::TemporaryFile(const std::string &dir, const std::string &name,
                             const std::string &shown) {
  std::string pattern = (fs::path(dir) / ("." + name + ".XXXXXX")).string();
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

bool SameFile(const std::string &a, const std::string &b) {
  if (a == "-" || b == "-") {
    return false;
  }
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) {
    return fs::equivalent(a, b, ec);
  }
  return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

} // namespace eaia
