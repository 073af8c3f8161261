// SPDX-License-Identifier: MIT
// Buffered writing of a conversion's bytes to a file descriptor, with the
// header patched in place at the end where the descriptor allows it, and a
// spool (an unnamed temporary file) for streams whose header is known only
// once the last byte is written but whose output cannot seek.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kzt_tool {

class ByteSink {
 public:
  // fd is written from its current position; it is closed only when owned.
  ByteSink(int fd, bool owned);
  ~ByteSink();
  ByteSink(const ByteSink&) = delete;
  ByteSink& operator=(const ByteSink&) = delete;

  // Every call after a failure fails again and keeps the first reason.
  bool Write(const void* bytes, size_t count);
  bool Flush();
  // Whether bytes already written can be rewritten: a regular file not
  // opened for appending.
  bool seekable() const { return seekable_; }
  // Rewrites count bytes at offset from where this sink began; needs
  // seekable().
  bool Patch(uint64_t offset, const void* bytes, size_t count);
  // Copies everything from this sink's descriptor, written so far, to
  // another sink (the spool's way out). Flushes first.
  bool CopyTo(ByteSink* other);
  uint64_t written() const { return written_; }
  // The reason of the first failure, e.g. "No space left on device".
  const std::string& error() const { return error_; }

 private:
  bool Fail();
  bool WriteAll(const uint8_t* bytes, size_t count);

  int fd_;
  bool owned_;
  bool seekable_ = false;
  int64_t start_ = 0;
  uint64_t written_ = 0;
  std::vector<uint8_t> buffer_;
  std::string error_;
};

// An unnamed file in the temporary directory ($TMPDIR or /tmp), gone when
// closed; -1 with *error set when none can be made.
int OpenSpool(std::string* error);

}  // namespace kzt_tool
