// SPDX-License-Identifier: MIT
// Writing a file so that it appears whole or not at all. A regular file is
// written as a new file in the target's directory and put in place only by
// Commit: unnamed (O_TMPFILE) where the file system allows it, so that even a
// killed process leaves nothing behind, otherwise under a hidden temporary
// name. A failed or abandoned write leaves the previous file as it was, and
// concurrent writers of one name leave one of their files whole, never a
// mixture. Devices and FIFOs are written directly, as plain fopen would.
//
// Through a symbolic link the file it names is written, as fopen would, but
// a link in a sticky world-writable directory is followed only when it
// belongs to the caller or to the directory's owner (the rule of Linux's
// protected_symlinks, applied whatever the system's setting): a link planted
// by another user in /tmp cannot redirect the write.
//
// A new file gets the mode fopen("wb") would give it (0666 less the umask);
// a replaced file keeps its permission bits and, where the caller may set
// them, its owner and group.
//
// Thread safety: one object belongs to one thread at a time; any number of
// objects may be used at once, also on one path. No process-wide state
// (umask, signals, current directory) is changed.
#pragma once

#include <cstdio>
#include <string>

namespace kzt {

struct ReplaceFileOptions {
  // Commit fails with EEXIST when the name exists by then, instead of
  // replacing it (for a caller that refuses to overwrite).
  bool keep_existing = false;
  // Use a named temporary file even where an unnamed one could be made;
  // tests use it to reach the fallback.
  bool named_temporary_only = false;
};

class ReplaceFile {
 public:
  ReplaceFile() = default;
  ~ReplaceFile();  // discards what is not committed
  ReplaceFile(const ReplaceFile&) = delete;
  ReplaceFile& operator=(const ReplaceFile&) = delete;

  // Prepares path for writing. False with errno set when it cannot be
  // written: e.g. EACCES for a protected link, EISDIR for a directory, or the
  // reason a temporary file cannot be created in the target's directory.
  bool Open(const char* path, const ReplaceFileOptions& options = {});
  // The stream to write, open in binary mode; null when not open. It stays
  // owned by this object: never close it.
  std::FILE* stream() const { return stream_; }
  // Flushes and syncs the stream and puts the file in place under its name.
  // False with errno set when any of it fails; the file is then discarded
  // and the previous one left as it was. Either way the object is closed.
  bool Commit();
  // Drops the new file; the name keeps what it had.
  void Discard();

  // True while writing a device or FIFO directly.
  bool is_direct() const { return direct_; }
  // The path of the file that is written: the target of the link, when the
  // path named a symbolic link.
  const std::string& target() const { return target_; }
  // The hidden name of the named temporary, for a caller that must remove
  // it from a signal handler; empty when the file is unnamed or direct.
  const std::string& temporary_path() const { return temporary_path_; }

 private:
  bool LinkUnnamed();

  std::FILE* stream_ = nullptr;
  int directory_fd_ = -1;
  bool direct_ = false;
  bool unnamed_ = false;
  bool keep_existing_ = false;
  std::string target_;
  std::string base_name_;       // target's name inside directory_fd_
  std::string temporary_name_;  // named temporary inside directory_fd_
  std::string temporary_path_;
};

}  // namespace kzt
