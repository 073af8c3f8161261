// SPDX-License-Identifier: MIT
// ALSA's file PCM as the default capture device, so that the ALSA backend
// runs for real without sound hardware: capture delivers the infile's bytes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace kzt_test {

// Writes a self-contained ALSA configuration into dir whose "default" PCM
// captures from infile, and points this process's ALSA at it.
void UseAlsaFileDevice(const TempDir& dir, const std::string& infile);

// A FIFO at path fed with bytes in real time (16000 bytes per second, in
// writes larger than one device read), for paced capture. The feeding stops
// at the end of bytes, which closes the FIFO, or when this is destroyed.
class PacedFifo {
 public:
  PacedFifo(const std::string& path, std::vector<uint8_t> bytes);
  ~PacedFifo();
  PacedFifo(const PacedFifo&) = delete;
  PacedFifo& operator=(const PacedFifo&) = delete;

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  void Feed();

  std::vector<uint8_t> bytes_;
  int fd_ = -1;
  std::mutex mutex_;
  std::condition_variable stop_changed_;
  bool stop_ = false;
  std::thread feeder_;
};

}  // namespace kzt_test
