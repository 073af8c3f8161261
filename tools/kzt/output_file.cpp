// SPDX-License-Identifier: MIT
#include "tools/kzt/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace kzt_tool {

namespace {

// Named temporary files being written (several files convert side by side),
// for the interrupt handler, which may only call async-signal-safe
// functions and so cannot touch a std::string. An unnamed temporary needs
// no entry: it vanishes with the process. A slot is free (0), being filled
// or emptied (1), or names a file (2).
constexpr int kPendingSlots = 64;
char g_pending_path[kPendingSlots][4096];
std::atomic<int> g_pending_state[kPendingSlots];
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

int AddPending(const std::string& path) {
  if (path.empty() || path.size() >= sizeof g_pending_path[0]) return -1;
  for (int slot = 0; slot < kPendingSlots; ++slot) {
    int free = 0;
    if (g_pending_state[slot].compare_exchange_strong(free, 1)) {
      std::memcpy(g_pending_path[slot], path.c_str(), path.size() + 1);
      g_pending_state[slot].store(2);
      return slot;
    }
  }
  return -1;
}

void RemovePending(int* slot) {
  if (*slot >= 0) g_pending_state[*slot].store(0);
  *slot = -1;
}

extern "C" void RemovePendingAndRaise(int signal_number) {
  for (int slot = 0; slot < kPendingSlots; ++slot) {
    if (g_pending_state[slot].load() == 2) unlink(g_pending_path[slot]);
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

std::string ErrnoText() { return std::strerror(errno); }

constexpr const char* kExists = "already exists (use -f to overwrite)";

}  // namespace

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
  file_.Discard();
  RemovePending(&pending_slot_);
  to_standard_output_ = false;
}

bool OutputFile::Open(const std::string& path, bool force, std::string* error) {
  Discard();
  if (path == "-") {
    if (isatty(STDOUT_FILENO)) {
      *error = "refusing to write binary data to a terminal";
      return false;
    }
    to_standard_output_ = true;
    return true;
  }
  struct stat status {};
  if (stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) {
      *error = "is a directory";
      return false;
    }
    if (S_ISREG(status.st_mode) && !force) {
      *error = kExists;
      return false;
    }
  } else if (errno != ENOENT) {
    *error = ErrnoText();
    return false;
  } else if (struct stat link_status{}; lstat(path.c_str(), &link_status) == 0) {
    // Renaming onto the link would put a regular file in its place.
    *error = "is a symbolic link to a missing file; not replaced";
    return false;
  }
  // Without force a file that appears meanwhile is kept as well.
  if (!file_.Open(path.c_str(), kzt::ReplaceFileOptions{!force, false})) {
    *error = ErrnoText();
    return false;
  }
  pending_slot_ = AddPending(file_.temporary_path());
  return true;
}

int OutputFile::OpenDescriptor(std::string* error) const {
  const int source = to_standard_output_         ? STDOUT_FILENO
                     : file_.stream() != nullptr ? fileno(file_.stream())
                                                 : -1;
  const int fd = source < 0 ? -1 : fcntl(source, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) *error = source < 0 ? "not open" : ErrnoText();
  return fd;
}

std::optional<uint64_t> OutputFile::regular_size() const {
  struct stat status {};
  if (to_standard_output_ || file_.stream() == nullptr || file_.is_direct() ||
      fstat(fileno(file_.stream()), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(status.st_size);
}

bool OutputFile::Commit(std::string* error) {
  if (to_standard_output_) {
    to_standard_output_ = false;
    return true;
  }
  const bool committed = file_.Commit();
  if (!committed) *error = errno == EEXIST ? kExists : ErrnoText();
  RemovePending(&pending_slot_);
  return committed;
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
