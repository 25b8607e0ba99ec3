#include "FileIo.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <iostream>
#include <optional>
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
  std::string temporary = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  Fd fd(::mkstemp(temporary.data()));
  if (fd.Get() < 0) {
    throw ToolError(kExitOutput, fmt::format("{}: cannot create a file in {}: {}", shown,
                                             dir.string(), std::strerror(errno)));
  }
  WriteAll(fd.Get(), bytes, shown, temporary);
  // mkstemp makes the file 0600: keep the mode of the file replaced, or give
  // a new file the usual permissions.
  mode_t mode = 0;
  if (replaced) {
    mode = replaced->st_mode & 07777;
    // Only root may give the file away; anyone else keeps owning what they write.
    if (::fchown(fd.Get(), replaced->st_uid, replaced->st_gid) != 0 && errno != EPERM) {
      const int saved = errno;
      ::unlink(temporary.c_str());
      OutputFail(shown, "cannot write", saved);
    }
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd.Get(), mode) != 0 || ::fsync(fd.Get()) != 0 || fd.Close() != 0) {
    const int saved = errno;
    ::unlink(temporary.c_str());
    OutputFail(shown, "cannot write", saved);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temporary.c_str());
    OutputFail(shown, "cannot write", saved);
  }
}

} // namespace

std::vector<std::uint8_t> ReadFileBytes(const std::string &path, const ReadLimits &limits) {
  const std::string bytes = ReadWhole(path, limits);
  return {bytes.begin(), bytes.end()};
}

std::string ReadFileText(const std::string &path, const ReadLimits &limits) {
  return ReadWhole(path, limits);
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
