// SPDX-License-Identifier: MIT
#include "alsa_file_device.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace kzt_test {

void UseAlsaFileDevice(const TempDir& dir, const std::string& infile) {
  const std::string config = "pcm.!default {\n"
                             "  type file\n"
                             "  slave { pcm { type null } }\n"
                             "  file \"/dev/null\"\n"
                             "  infile \"" + infile + "\"\n"
                             "  format \"raw\"\n"
                             "}\n";
  const std::string path = dir.File("asound.conf");
  WriteFileBytes(path, std::vector<uint8_t>(config.begin(), config.end()));
  setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
  snd_config_update_free_global();  // ALSA keeps the configuration it read first
}

namespace {
// Four device periods (of 2000 bytes) per write, a quarter second apart.
constexpr size_t kWriteBytes = 4000;
constexpr auto kWriteInterval = std::chrono::milliseconds(250);
}  // namespace

PacedFifo::PacedFifo(const std::string& path, std::vector<uint8_t> bytes)
    : bytes_(std::move(bytes)) {
  // Read and write: the open does not wait for a reader, and writes never
  // meet a closed pipe. The pipe's 64 KiB hold what nobody reads, so a feed
  // stays below that.
  if (mkfifo(path.c_str(), 0600) != 0 || (fd_ = open(path.c_str(), O_RDWR)) < 0) {
    throw std::runtime_error("cannot make the FIFO " + path);
  }
  feeder_ = std::thread(&PacedFifo::Feed, this);
}

PacedFifo::~PacedFifo() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  stop_changed_.notify_all();
  feeder_.join();
  if (fd_ >= 0) close(fd_);
}

void PacedFifo::Feed() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (size_t at = 0; at < bytes_.size() && !stop_; at += kWriteBytes) {
    const size_t count = std::min(kWriteBytes, bytes_.size() - at);
    if (write(fd_, bytes_.data() + at, count) != static_cast<ssize_t>(count)) return;
    stop_changed_.wait_for(lock, kWriteInterval, [this] { return stop_; });
  }
  // The end of the feed is the end of the file: a read no longer waits.
  close(fd_);
  fd_ = -1;
}

}  // namespace kzt_test
