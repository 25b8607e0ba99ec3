// SPDX-License-Identifier: BSD-2-Clause-Patent
// Input files are read with a bound; output files are written whole or not
// at all. "-" names standard input or standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace eaia {

// Largest JSON input (description, scenario): far above any real one.
inline constexpr std::size_t kMaxJsonInput = 1024 * 1024;

struct ReadLimits {
  // Most bytes the caller accepts. A regular file above it is refused from
  // its size, unread; a stream is read up to one byte more and refused.
  std::size_t max_bytes = kMaxJsonInput;
  // What the caller accepts, for the refusal: "an EAIA image is 768 bytes".
  std::string_view accepts = "the file is too large";
  // Refuse FIFOs, devices and standard input (files a scenario names): such
  // a file could block forever or never end.
  bool regular_only = false;
};

// Reads a file (or standard input for "-"); ToolError(kExitInput,
// "FILE: reason") when it cannot or when it exceeds the limit.
std::vector<std::uint8_t> ReadFileBytes(const std::string &path, const ReadLimits &limits = {});
std::string ReadFileText(const std::string &path, const ReadLimits &limits = {});
// Up to `most` first bytes of a regular file; empty for anything else
// ("-", a FIFO, a device, a file that cannot be read). Never blocks, never throws.
std::string ReadFileHead(const std::string &path, std::size_t most);
// Whether `path` names a directory (following links); false for "-".
bool IsDirectory(const std::string &path);

// Writes the bytes to what `path` names:
// - "-": to `stdout_stream`;
// - a FIFO, a character or block device, or a descriptor's pipe or socket
//   (/dev/stdout, /dev/fd/N; through a link too): streamed into it, the path
//   itself is left alone;
// - a regular file or a new name: through a temporary file in the
//   destination's directory renamed over it, so readers see the old file or
//   the whole new one; an existing file keeps its mode. A symbolic link is
//   followed and its target replaced, the link itself stays.
// ToolError(kExitOutput, ...) on failure; the temporary file is removed.
void WriteOutputFile(const std::string &path, const std::vector<std::uint8_t> &bytes,
                     std::ostream &stdout_stream);
// WriteOutputFile for a path that is never "-".
void WriteFileAtomically(const std::string &path, const std::vector<std::uint8_t> &bytes);

// The outputs of one command, written all or none: every file is first
// written whole into its temporary file, and only when all of them are
// does any take its place (streams are written then, before the renames).
// An output that cannot be written leaves no other written.
class OutputBatch {
public:
  OutputBatch();
  ~OutputBatch();
  OutputBatch(const OutputBatch &) = delete;
  OutputBatch &operator=(const OutputBatch &) = delete;
  void Add(const std::string &path, std::vector<std::uint8_t> bytes);
  // Writes them all, as WriteOutputFile writes one; ToolError(kExitOutput).
  void Commit(std::ostream &stdout_stream);

private:
  struct Output;
  std::vector<Output> outputs_;
};

// A regular file edited in place (`set --in-place`): opened for reading
// and writing and locked (flock) while the object lives, so edits of one
// file at the same time wait for each other. The new bytes are written
// through the file itself, which keeps its inode, hard links, owner, mode
// and extended attributes. Refused: what is not a regular file (a FIFO or
// a device, ToolError(kExitInput)), a file without write permission, even
// for root (ToolError(kExitOutput)). A file replaced by a rename while
// waiting for the lock is opened anew.
class InPlaceFile {
public:
  explicit InPlaceFile(const std::string &path);
  ~InPlaceFile();
  InPlaceFile(const InPlaceFile &) = delete;
  InPlaceFile &operator=(const InPlaceFile &) = delete;
  // Writes `bytes` over the file from its start, cuts it to their size and
  // flushes it to the disk; ToolError(kExitOutput) on failure.
  void Write(const std::vector<std::uint8_t> &bytes);

private:
  std::string path_;
  int fd_ = -1;
};

// A new temporary file in `dir` (".NAME.XXXXXX", NAME cut so that the name
// stays within NAME_MAX), removed when the object
// goes away unless kept, and also when SIGINT, SIGTERM or SIGHUP end the
// tool while it exists. ToolError(kExitOutput) naming `shown` when it
// cannot be made.
class TemporaryFile {
public:
  TemporaryFile(const std::string &dir, const std::string &name, const std::string &shown);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile &) = delete;
  TemporaryFile &operator=(const TemporaryFile &) = delete;
  int Fd() const { return fd_; }
  const std::string &Path() const { return path_; }
  // Closes the descriptor; its status (a write may fail only at close).
  int Close();
  // The file was renamed into place: it stays.
  void Keep();

private:
  std::string path_;
  int fd_ = -1;
  int slot_ = -1;
};

// What "-" stands for where a name is used.
enum class Stream { Input, Output };
// True when both paths name the same file, or the same path not yet
// existing (compared in absolute form). "-" stands for the file standard
// input or output is (its descriptor), as `a_is` and `b_is` say: an output
// /dev/stdin is the input "-".
bool SameFile(const std::string &a, const std::string &b, Stream a_is = Stream::Output,
              Stream b_is = Stream::Input);

} // namespace eaia
