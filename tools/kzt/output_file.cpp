#include "tools/kzt/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace kzt_tool {

namespace {

// The temporary file being written, for the interrupt handler, which may
// only call async-signal-safe functions and so cannot touch a std::string.
char g_pending_temporary[4096];
volatile std::sig_atomic_t g_has_pending = 0;

void SetPending(const std::string& path) {
  g_has_pending = 0;
  if (path.size() >= sizeof g_pending_temporary) return;
  std::memcpy(g_pending_temporary, path.c_str(), path.size() + 1);
  g_has_pending = 1;
}

extern "C" void RemovePendingAndRaise(int signal_number) {
  if (g_has_pending) unlink(g_pending_temporary);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

std::string ErrnoText() { return std::strerror(errno); }

std::string Directory(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t DefaultFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

// rename that refuses to replace a file created since the output was checked.
int RenameNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // File systems without the flag: a hard link fails just as well on an
  // existing name.
  if (link(from, to) != 0) return -1;
  unlink(from);
  return 0;
}

std::string TemporaryDirectory() {
  const char* directory = std::getenv("TMPDIR");
  return directory != nullptr && directory[0] != '\0' ? directory : "/tmp";
}

bool CopyToStandardOutput(const std::string& path, std::string* error) {
  const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *error = "cannot read back " + path + ": " + ErrnoText();
    return false;
  }
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t got = read(in, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      *error = "cannot read back " + path + ": " + ErrnoText();
      ok = false;
      break;
    }
    for (ssize_t done = 0; ok && done < got;) {
      const ssize_t put = write(STDOUT_FILENO, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        *error = "standard output: " + ErrnoText();
        ok = false;
      } else {
        done += put;
      }
    }
    if (!ok) break;
  }
  close(in);
  return ok;
}

}  // namespace

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
  if (temporary_.empty()) return;
  g_has_pending = 0;
  unlink(temporary_.c_str());
  temporary_.clear();
}

bool OutputFile::OpenStreaming(const std::string& path, bool force, std::string* error) {
  streaming_ = true;
  return Open(path, force, error);
}

int OutputFile::OpenDescriptor(std::string* error) const {
  const int fd = streaming_ && to_standard_output_
                     ? fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0)
                     : open(write_path_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) *error = ErrnoText();
  return fd;
}

bool OutputFile::Open(const std::string& path, bool force, std::string* error) {
  Discard();
  path_ = path;
  force_ = force;
  to_standard_output_ = path == "-";
  if (to_standard_output_ && isatty(STDOUT_FILENO)) {
    *error = "refusing to write binary data to a terminal";
    return false;
  }
  mode_t mode = DefaultFileMode();
  if (to_standard_output_ && streaming_) return true;
  if (to_standard_output_) return CreateTemporary(TemporaryDirectory(), "kzt-output", mode, error);

  struct stat status {};
  if (stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) {
      *error = "is a directory";
      return false;
    }
    if (!S_ISREG(status.st_mode)) {
      write_path_ = path;
      return true;
    }
    if (!force) {
      *error = "already exists (use -f to overwrite)";
      return false;
    }
    mode = status.st_mode & 07777;
    // Through a symbolic link the file it names is replaced, not the link
    // (which may be a system one such as /dev/stdout).
    struct stat link_status {};
    if (lstat(path.c_str(), &link_status) == 0 && S_ISLNK(link_status.st_mode)) {
      char* resolved = realpath(path.c_str(), nullptr);
      if (resolved == nullptr) {
        *error = ErrnoText();
        return false;
      }
      path_ = resolved;
      std::free(resolved);
    }
  } else if (errno != ENOENT) {
    *error = ErrnoText();
    return false;
  } else if (struct stat link_status {}; lstat(path.c_str(), &link_status) == 0) {
    // Renaming onto the link would put a regular file in its place.
    *error = "is a symbolic link to a missing file; not replaced";
    return false;
  }

  return CreateTemporary(Directory(path_), "." + BaseName(path_), mode, error);
}

bool OutputFile::CreateTemporary(const std::string& directory, const std::string& prefix,
                                 mode_t mode, std::string* error) {
  std::string pattern = directory + "/" + prefix + ".XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    *error = "cannot create a temporary file in " + directory + ": " + ErrnoText();
    return false;
  }
  temporary_ = pattern;
  SetPending(temporary_);
  const bool mode_set = fchmod(fd, mode) == 0;
  close(fd);
  if (!mode_set) {
    *error = "cannot set the mode of " + temporary_ + ": " + ErrnoText();
    Discard();
    return false;
  }
  write_path_ = temporary_;
  return true;
}

bool OutputFile::Commit(std::string* error) {
  if (temporary_.empty()) return true;
  if (to_standard_output_) {
    const bool copied = CopyToStandardOutput(temporary_, error);
    Discard();
    return copied;
  }
  const int result = force_ ? std::rename(temporary_.c_str(), path_.c_str())
                            : RenameNoReplace(temporary_.c_str(), path_.c_str());
  if (result != 0) {
    *error = errno == EEXIST ? "already exists (use -f to overwrite)" : ErrnoText();
    Discard();
    return false;
  }
  g_has_pending = 0;
  temporary_.clear();
  return true;
}

std::string SameFileProblem(const std::vector<std::string>& inputs, const std::string& output) {
  // Status of a path, or of the descriptor "-" stands for.
  const auto status_of = [](const std::string& path, int standard_fd, struct stat* status) {
    return path == "-" ? fstat(standard_fd, status) == 0 : stat(path.c_str(), status) == 0;
  };
  struct stat out {};
  if (!status_of(output, STDOUT_FILENO, &out)) return "";
  // A terminal or /dev/null may serve as input and output at once.
  if (S_ISCHR(out.st_mode)) return "";
  for (const std::string& input : inputs) {
    struct stat in {};
    if (status_of(input, STDIN_FILENO, &in) && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
      return input == "-" ? "is the same file as standard input"
                          : "is the same file as the input " + input;
    }
  }
  return "";
}

void InstallInterruptCleanup() {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    std::signal(signal_number, RemovePendingAndRaise);
  }
  // A file-size limit must fail the write, which is then reported, rather
  // than kill the tool with a temporary file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace kzt_tool
