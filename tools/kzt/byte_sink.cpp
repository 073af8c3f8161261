// SPDX-License-Identifier: MIT
#include "tools/kzt/byte_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kzt_tool {

namespace {

// Large enough that writes cost few system calls, small beside the target
// of a few megabytes for a whole conversion.
constexpr size_t kBufferSize = size_t{1} << 18;
// Writes at least this large go out directly, not through the buffer: a
// copy would cost more than the system call it saves.
constexpr size_t kDirectWriteSize = size_t{1} << 15;

}  // namespace

// Appending descriptors count as not seekable because Linux lets pwrite add at the end there,
// whatever offset it is given. start_ remembers the current position, so patches stay relative to
// this sink's first byte.
ByteSink::ByteSink(int fd, bool owned) : fd_(fd), owned_(owned) {
  struct stat status {};
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && flags >= 0 &&
      (flags & O_APPEND) == 0) {
    start_ = lseek(fd, 0, SEEK_CUR);
    seekable_ = start_ >= 0;
  }
  buffer_.reserve(kBufferSize);
}

// Buffered bytes are dropped here; the user of the sink calls Flush first.
ByteSink::~ByteSink() {
  if (owned_ && fd_ >= 0) close(fd_);
}

// Reads errno, so it must run before another call can change it.
bool ByteSink::Fail() {
  if (error_.empty()) error_ = std::strerror(errno);
  return false;
}

bool ByteSink::WriteAll(const uint8_t* bytes, size_t count) {
  while (count > 0) {
    const ssize_t put = write(fd_, bytes, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write of zero bytes sets no errno, so one is supplied for Fail to report.
      if (put == 0) errno = EIO;
      return Fail();
    }
    bytes += put;
    count -= static_cast<size_t>(put);
  }
  return true;
}

bool ByteSink::Write(const void* bytes, size_t count) {
  if (!error_.empty()) return false;
  const auto* data = static_cast<const uint8_t*>(bytes);
  written_ += count;
  // The buffer goes out first to keep the bytes in order.
  if (count >= kDirectWriteSize) return Flush() && WriteAll(data, count);
  // With 250000 bytes held, 20000 more would pass 262144, so the buffer is emptied first. Smaller
  // writes than kDirectWriteSize fit an empty buffer, which therefore never outgrows its reserve.
  if (buffer_.size() + count > kBufferSize && !Flush()) return false;
  buffer_.insert(buffer_.end(), data, data + count);
  return true;
}

bool ByteSink::Flush() {
  if (!error_.empty()) return false;
  const bool ok = WriteAll(buffer_.data(), buffer_.size());
  buffer_.clear();
  return ok;
}

bool ByteSink::Patch(uint64_t offset, const void* bytes, size_t count) {
  // The bytes to be replaced may still be in the buffer. pwrite then leaves the file position
  // alone, so later writes continue at the end.
  if (!Flush()) return false;
  if (!seekable_) {
    errno = ESPIPE;
    return Fail();
  }
  const auto* data = static_cast<const uint8_t*>(bytes);
  off_t at = static_cast<off_t>(start_ + static_cast<int64_t>(offset));
  while (count > 0) {
    const ssize_t put = pwrite(fd_, data, count, at);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return Fail();
    }
    data += put;
    at += put;
    count -= static_cast<size_t>(put);
  }
  return true;
}

// The descriptor must be readable, as OpenSpool's is. When the other sink fails, the reason is in
// its error(), not in this one's, and its last bytes may still await its own Flush.
bool ByteSink::CopyTo(ByteSink* other) {
  if (!Flush()) return false;
  std::vector<uint8_t> chunk(kBufferSize);
  off_t at = static_cast<off_t>(start_);
  for (;;) {
    const ssize_t got = pread(fd_, chunk.data(), chunk.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail();
    if (got == 0) return true;
    if (!other->Write(chunk.data(), static_cast<size_t>(got))) return false;
    at += got;
  }
}

int OpenSpool(std::string* error) {
  const char* variable = std::getenv("TMPDIR");
  const std::string directory = variable != nullptr && variable[0] != '\0' ? variable : "/tmp";
  int fd = open(directory.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  if (fd < 0) {
    // File systems without unnamed files: a named one, removed at once.
    std::string pattern = directory + "/kzt-spool.XXXXXX";
    fd = mkstemp(pattern.data());
    // The file lives on without a name until its descriptor is closed.
    if (fd >= 0) unlink(pattern.c_str());
  }
  if (fd < 0) *error = "cannot create a spool file in " + directory + ": " + std::strerror(errno);
  return fd;
}

}  // namespace kzt_tool
