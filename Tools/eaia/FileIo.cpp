#include "FileIo.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "Errors.h"

namespace eaia {

namespace fs = std::filesystem;

namespace {

std::string ReadWhole(const std::string &path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    throw ToolError(kExitInput, fmt::format("{}: is a directory, not a file", path));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw ToolError(kExitInput, fmt::format("{}: cannot open: {}", path, std::strerror(errno)));
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    throw ToolError(kExitInput, fmt::format("{}: cannot read: {}", path, std::strerror(errno)));
  }
  return bytes;
}

} // namespace

std::vector<std::uint8_t> ReadFileBytes(const std::string &path) {
  const std::string bytes = ReadWhole(path);
  return {bytes.begin(), bytes.end()};
}

std::string ReadFileText(const std::string &path) {
  return ReadWhole(path);
}

void WriteFileAtomically(const std::string &path, const std::vector<std::uint8_t> &bytes) {
  const fs::path target(path);
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string pattern = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    throw ToolError(kExitOutput, fmt::format("{}: cannot create a file in {}: {}", path,
                                             dir.string(), std::strerror(errno)));
  }
  const auto fail = [&](const char *what) {
    const int saved = errno;
    ::close(fd);
    ::unlink(pattern.c_str());
    throw ToolError(kExitOutput, fmt::format("{}: {}: {}", path, what, std::strerror(saved)));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail("cannot write");
    }
    done += static_cast<std::size_t>(n);
  }
  // mkstemp makes the file 0600; give it the usual permissions of a new file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0 || ::fsync(fd) != 0) {
    fail("cannot write");
  }
  if (::close(fd) != 0) {
    const int saved = errno;
    ::unlink(pattern.c_str());
    throw ToolError(kExitOutput, fmt::format("{}: cannot write: {}", path, std::strerror(saved)));
  }
  if (::rename(pattern.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(pattern.c_str());
    throw ToolError(kExitOutput, fmt::format("{}: cannot write: {}", path, std::strerror(saved)));
  }
}

bool SameFile(const std::string &a, const std::string &b) {
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) {
    return fs::equivalent(a, b, ec);
  }
  return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

} // namespace eaia
