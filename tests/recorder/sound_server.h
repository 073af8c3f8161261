// SPDX-License-Identifier: MIT
// A private sound server for the recorder's tests: a PulseAudio daemon of
// the test's own, with its own runtime directory and socket, whose default
// source is a pipe that the test feeds; ALSA's "default" reaches it through
// the pulse plugin.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace kzt_test {

// The path of pulseaudio on PATH, or empty when it is not installed.
std::string FindPulseAudio();

class PulseServer {
 public:
  // Starts the daemon in dir and waits for its socket; throws when it does
  // not come up (its log is in dir/pulse.log).
  PulseServer(const std::string& program, const TempDir& dir);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // The FIFO the pipe source reads: 8000 Hz signed 16-bit mono.
  const std::string& source_fifo() const { return fifo_; }
  // Points this process's ALSA "default" at the server.
  void UseAsAlsaDefault() const;
  // Kills the daemon at once (SIGKILL) and reaps it.
  void Kill();

 private:
  const TempDir& dir_;
  std::string socket_;
  std::string fifo_;
  pid_t pid_ = -1;
};

// Writes a sine tone into a FIFO in real time, in tenths of a second, from
// its own thread until destroyed or the reader goes away.
class ToneFeeder {
 public:
  ToneFeeder(const std::string& fifo, double frequency, double amplitude);
  ~ToneFeeder();
  ToneFeeder(const ToneFeeder&) = delete;
  ToneFeeder& operator=(const ToneFeeder&) = delete;

 private:
  void Feed(double frequency, double amplitude);

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread feeder_;
};

}  // namespace kzt_test
