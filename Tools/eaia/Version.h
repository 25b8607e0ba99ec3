// SPDX-License-Identifier: BSD-2-Clause-Patent
// What `eaia --version` prints, and where the tool finds the driver images
// and samples it boots: the build tree for the executable the build wrote,
// the install prefix (relative to the executable) for an installed copy.
#pragma once

#include <filesystem>
#include <string>

#include "Cli.h"

namespace eaia {

// "eaia VERSION", then the driver image `boot` runs by default and the host
// build `--image host` runs, each marked when the file is not there.
std::string VersionText(const ToolPaths &paths);

// The paths for an eaia executable at `executable`: the build tree's when it
// is the executable the build wrote, otherwise the installed layout beside
// it (PREFIX/bin/eaia -> PREFIX/share/AssetAreaDxe/...). An installed copy
// never falls back to the build tree, even when that still exists.
ToolPaths ToolPathsForExecutable(const std::filesystem::path &executable);

// ToolPathsForExecutable of the running program (/proc/self/exe).
ToolPaths ToolPathsOfThisExecutable();

} // namespace eaia
