// Input files are read whole; output files are written whole or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace eaia {

// Reads a whole file; ToolError(kExitInput, "FILE: cannot read: reason") when it cannot.
std::vector<std::uint8_t> ReadFileBytes(const std::string &path);
std::string ReadFileText(const std::string &path);

// Writes to a temporary file in the destination's directory and renames it
// over the destination, so readers see the old file or the whole new one.
// ToolError(kExitOutput, ...) on failure; the temporary file is removed.
void WriteFileAtomically(const std::string &path, const std::vector<std::uint8_t> &bytes);

// True when both paths name the same file (or the same not-yet-existing path).
bool SameFile(const std::string &a, const std::string &b);

} // namespace eaia
