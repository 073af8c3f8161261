// Where one conversion writes. A regular file is written under a temporary
// name beside it and renamed into place only once complete, so a failure
// never leaves a partial file under the output name nor destroys the file
// that was there. A device or a FIFO is written directly and never replaced.
// Standard output ("-") gets the finished file copied to it: reopening it by
// name would truncate a file the shell opened for appending.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kzt_tool {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Prepares path for writing; on refusal returns false with the reason in
  // *error (an existing regular file without force among them).
  bool Open(const std::string& path, bool force, std::string* error);
  // As Open, but standard output is written directly as the conversion
  // streams, not copied once complete.
  bool OpenStreaming(const std::string& path, bool force, std::string* error);
  // The path a transcoding routine is to write.
  const std::string& write_path() const { return write_path_; }
  // A descriptor to write the output through, owned by the caller (a
  // duplicate of standard output when streaming there); -1 with *error set.
  int OpenDescriptor(std::string* error) const;
  // Moves the finished temporary file to the output name, or copies it to
  // standard output.
  bool Commit(std::string* error);

 private:
  void Discard();
  bool CreateTemporary(const std::string& directory, const std::string& prefix, mode_t mode,
                       std::string* error);

  std::string path_;
  std::string write_path_;
  std::string temporary_;  // empty when writing directly or after commit
  bool force_ = false;
  bool to_standard_output_ = false;
  bool streaming_ = false;
};

// Why output must not be written for these inputs: it is one of them (the
// same file by device and inode, reached through a symbolic or hard link or
// under another name; "-" stands for standard input or output). Empty when
// it may be written.
std::string SameFileProblem(const std::vector<std::string>& inputs, const std::string& output);

// Removes a pending temporary file when the tool is interrupted.
void InstallInterruptCleanup();

}  // namespace kzt_tool
