// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Version.h"

#include <fmt/format.h>
#include <system_error>

#include "FileIo.h"

namespace eaia {

namespace fs = std::filesystem;

namespace {

std::string Described(const std::string &path) {
  std::error_code ec;
  // With the error_code overload a failed lookup does not throw; the path is shown as missing.
  return fs::is_regular_file(path, ec) ? path : path + " (missing)";
}

} // namespace

std::string VersionText(const ToolPaths &paths) {
  return fmt::format("eaia {}\nboots: {}\nhost build (--image host): {}\n", EAIA_VERSION,
                     Described(paths.driver_efi), Described(paths.driver_host));
}

ToolPaths ToolPathsForExecutable(const std::filesystem::path &executable) {
  if (SameFile(executable.string(), EAIA_BUILD_EXECUTABLE)) {
    return DefaultToolPaths();
  }
  const fs::path bin = fs::absolute(executable).lexically_normal().parent_path();
  const auto installed = [&bin](const char *relative) {
    // Folds ".." textually: /opt/bin with ../share/x gives /opt/share/x.
    return (bin / relative).lexically_normal().string();
  };
  return {installed(EAIA_INSTALLED_SAMPLES_DIR), installed(EAIA_INSTALLED_DRIVER_EFI),
          installed(EAIA_INSTALLED_DRIVER_HOST)};
}

ToolPaths ToolPathsOfThisExecutable() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? DefaultToolPaths() : ToolPathsForExecutable(self);
}

} // namespace eaia
