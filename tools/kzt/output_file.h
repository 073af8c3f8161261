// SPDX-License-Identifier: MIT
// Where one conversion writes. A regular file is written through
// kzt::ReplaceFile: a new file in the output's directory that takes the
// output's name only once complete, so a failure never leaves a partial file
// under the output name nor destroys the file that was there. A device or a
// FIFO is written directly and never replaced. Standard output ("-") is
// written directly as the conversion goes.
//
// Refused before anything is created: an existing regular file without
// force, a directory, a symbolic link to a missing file (which the rename
// would replace by a regular file), and binary data for a terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/replace_file.h"

namespace kzt_tool {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // discards what is not committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Prepares path for writing; on refusal returns false with the reason in
  // *error, worded for "kzt: PATH: REASON".
  bool Open(const std::string& path, bool force, std::string* error);
  // A descriptor to write the output through, owned by the caller: a
  // duplicate of the new file's or of standard output's. -1 with *error set.
  int OpenDescriptor(std::string* error) const;
  // Bytes in the new file so far, when it is a regular file (not a device,
  // a FIFO or standard output).
  std::optional<uint64_t> regular_size() const;
  // Puts the finished file in place under the output name. On failure the
  // new file is discarded and the name keeps what it had.
  bool Commit(std::string* error);

 private:
  void Discard();

  kzt::ReplaceFile file_;
  bool to_standard_output_ = false;
  int pending_slot_ = -1;  // the interrupt handler's entry for a named temporary
};

// Why output must not be written for these inputs: it is one of them (the
// same file by device and inode, reached through a symbolic or hard link or
// under another name; "-" stands for standard input or output). Empty when
// it may be written.
std::string SameFileProblem(const std::vector<std::string>& inputs, const std::string& output);

// Removes the pending named temporary files when the tool is interrupted.
void InstallInterruptCleanup();

}  // namespace kzt_tool
