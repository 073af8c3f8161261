// SPDX-License-Identifier: MIT
#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace kzt {

namespace {

// As the kernel's own limit on links followed in one lookup.
constexpr int kMaxLinksFollowed = 40;
// Room left in a file name (at most 255 bytes) for the temporary's dot and
// random suffix.
constexpr size_t kMaxBaseInTemporaryName = 200;

// errno survives the clean-up calls of a failure path.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(errno) {}
  ~ErrnoKeeper() { errno = saved_; }
  ErrnoKeeper(const ErrnoKeeper&) = delete;
  ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

 private:
  int saved_;
};

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Linux's protected_symlinks: in a directory that is sticky and writable by
// everyone, a link is followed only by its owner or when it belongs to the
// directory's owner.
bool IsProtectedLink(const struct stat& directory, const struct stat& link) {
  constexpr mode_t kStickyAndWorldWritable = S_ISVTX | S_IWOTH;
  if ((directory.st_mode & kStickyAndWorldWritable) != kStickyAndWorldWritable) return false;
  return link.st_uid != geteuid() && link.st_uid != directory.st_uid;
}

// Follows the symbolic links that path ends in, as opening it would, and
// gives the path of the file they lead to (which need not exist).
bool ResolveFinalLinks(std::string path, std::string* resolved) {
  for (int followed = 0; followed <= kMaxLinksFollowed; ++followed) {
    struct stat link_status {};
    if (lstat(path.c_str(), &link_status) != 0) {
      if (errno != ENOENT) return false;
      *resolved = path;
      return true;
    }
    if (!S_ISLNK(link_status.st_mode)) {
      *resolved = path;
      return true;
    }
    const std::string directory = DirectoryOf(path);
    struct stat directory_status {};
    if (stat(directory.c_str(), &directory_status) != 0) return false;
    if (IsProtectedLink(directory_status, link_status)) {
      errno = EACCES;
      return false;
    }
    std::string target(4096, '\0');
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return false;
    if (static_cast<size_t>(length) == target.size()) {
      errno = ENAMETOOLONG;
      return false;
    }
    target.resize(static_cast<size_t>(length));
    path = !target.empty() && target[0] == '/' ? target : directory + "/" + target;
  }
  errno = ELOOP;
  return false;
}

std::string RandomSuffix() {
  static std::atomic<uint64_t> counter{0};
  uint64_t value = 0;
  if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
    value = (static_cast<uint64_t>(getpid()) << 32) ^ counter.fetch_add(1);
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// An unnamed file can only be given a name through its /proc/self/fd entry
// (linkat with AT_EMPTY_PATH needs a privilege), so without /proc the named
// temporary is used from the start.
bool CanLinkUnnamedFiles() {
  static const bool can = access("/proc/self/fd", X_OK) == 0;
  return can;
}

}  // namespace

ReplaceFile::~ReplaceFile() { Discard(); }

bool ReplaceFile::Open(const char* path, const ReplaceFileOptions& options) {
  Discard();
  if (path == nullptr) {
    errno = EINVAL;
    return false;
  }
  if (path[0] == '\0') {
    errno = ENOENT;
    return false;
  }
  keep_existing_ = options.keep_existing;
  if (!ResolveFinalLinks(path, &target_)) return false;

  struct stat existing {};
  const bool exists = stat(target_.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) return false;
  if (exists && S_ISDIR(existing.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (exists && !S_ISREG(existing.st_mode)) {
    const int fd = open(target_.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) {
      const ErrnoKeeper keep;
      close(fd);
      return false;
    }
    direct_ = true;
    return true;
  }
  // A file the caller may not write is not replaced either, although the
  // directory might allow it.
  if (exists && faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) return false;

  base_name_ = BaseNameOf(target_);
  if (base_name_.empty() || base_name_ == "." || base_name_ == "..") {
    errno = EISDIR;
    return false;
  }
  directory_fd_ = open(DirectoryOf(target_).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory_fd_ < 0) return false;

  int fd = -1;
  // Replacing: private until the old file's mode is set. New: as fopen
  // would create it, the umask (or a default ACL) applied by the kernel.
  const mode_t create_mode = exists ? 0600 : 0666;
  if (!options.named_temporary_only && CanLinkUnnamedFiles()) {
    fd = openat(directory_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, create_mode);
    unnamed_ = fd >= 0;
  }
  // Without unnamed files (EOPNOTSUPP, or EISDIR from kernels that predate
  // them) a hidden name; a real failure such as EACCES recurs here and is
  // the one reported.
  while (fd < 0) {
    const std::string name =
        "." + base_name_.substr(0, kMaxBaseInTemporaryName) + "." + RandomSuffix();
    fd = openat(directory_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                create_mode);
    if (fd >= 0) {
      temporary_name_ = name;
      temporary_path_ = DirectoryOf(target_) + "/" + name;
    } else if (errno != EEXIST) {
      Discard();
      return false;
    }
  }
  stream_ = fdopen(fd, "wb");
  if (stream_ == nullptr) {
    const ErrnoKeeper keep;
    close(fd);
    Discard();
    return false;
  }
  if (exists) {
    // Only a privileged caller may give the file another owner; for anyone
    // else the new file is simply theirs, as a failed fchown leaves it.
    if (existing.st_uid != geteuid() || existing.st_gid != getegid()) {
      (void)!fchown(fd, existing.st_uid, existing.st_gid);
    }
    if (fchmod(fd, existing.st_mode & 0777) != 0) {
      Discard();
      return false;
    }
  }
  return true;
}

bool ReplaceFile::LinkUnnamed() {
  char proc_path[64];
  std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fileno(stream_));
  if (linkat(AT_FDCWD, proc_path, directory_fd_, base_name_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return true;
  }
  if (errno != EEXIST || keep_existing_) return false;
  // An existing file is replaced in one step by renaming over it, from a
  // name that is in the directory only for that instant.
  for (;;) {
    const std::string name = "." + base_name_.substr(0, kMaxBaseInTemporaryName) + "." +
                             RandomSuffix();
    if (linkat(AT_FDCWD, proc_path, directory_fd_, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (renameat(directory_fd_, name.c_str(), directory_fd_, base_name_.c_str()) == 0) return true;
    const ErrnoKeeper keep;
    unlinkat(directory_fd_, name.c_str(), 0);
    return false;
  }
}

bool ReplaceFile::Commit() {
  if (stream_ == nullptr) {
    errno = EBADF;
    return false;
  }
  errno = 0;
  bool ok = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
  if (!ok && errno == 0) errno = EIO;
  if (direct_) {
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    const ErrnoKeeper keep;
    Discard();
    return ok && closed;
  }
  // The data reach the disk before the name does, so that after a crash
  // the name holds either the old file or the whole new one.
  if (ok) ok = fsync(fileno(stream_)) == 0;
  if (ok && unnamed_) ok = LinkUnnamed();
  if (ok && !unnamed_) {
    const char* from = temporary_name_.c_str();
    const char* to = base_name_.c_str();
    if (!keep_existing_) {
      ok = renameat(directory_fd_, from, directory_fd_, to) == 0;
    } else if (renameat2(directory_fd_, from, directory_fd_, to, RENAME_NOREPLACE) == 0) {
      ok = true;
    } else if (errno == EINVAL || errno == ENOSYS) {
      // File systems without the flag: a hard link fails just as well on
      // an existing name.
      ok = linkat(directory_fd_, from, directory_fd_, to, 0) == 0;
      if (ok) unlinkat(directory_fd_, from, 0);
    } else {
      ok = false;
    }
    if (ok) temporary_name_.clear();
  }
  const ErrnoKeeper keep;
  Discard();
  return ok;
}

void ReplaceFile::Discard() {
  const ErrnoKeeper keep;
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  if (!temporary_name_.empty()) unlinkat(directory_fd_, temporary_name_.c_str(), 0);
  if (directory_fd_ >= 0) close(directory_fd_);
  directory_fd_ = -1;
  direct_ = false;
  unnamed_ = false;
  temporary_name_.clear();
  temporary_path_.clear();
  base_name_.clear();
}

}  // namespace kzt
