// SPDX-License-Identifier: MIT
// What a wave-input backend provides to the device layer in wave_input.cpp,
// which owns the buffer queue, the capture thread and the callback. A backend
// only opens its device and moves bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/wave_input.h"

namespace kzt {

struct WaveRead {
  size_t bytes = 0;              // captured into the given space
  bool completes_buffer = false; // hand the buffer back now, even if not full
  bool failed = false;           // capture has ended: the device or its server failed
};

// Start and Stop run on the application's thread, never while Read runs;
// Read runs on the capture thread; Queue and Interrupt may run on any thread.
class WaveSource {
 public:
  virtual ~WaveSource() = default;
  // Asked before a buffer joins the queue.
  virtual uint32_t Queue() { return KZT_WAVE_OK; }
  // Also clears a pending interrupt.
  virtual uint32_t Start() = 0;
  virtual uint32_t Stop() = 0;
  // Captures at most capacity bytes (whole frames). Returns early with no
  // bytes after Interrupt.
  virtual WaveRead Read(uint8_t* data, size_t capacity) = 0;
  // Makes a running or the next Read return promptly, until the next Start.
  virtual void Interrupt() = 0;
};

// Keeps text as what KZTWaveInLastFailure returns. Any thread.
void SetWaveInFailure(std::string text);

struct WaveSourceOpening {
  uint32_t result = KZT_WAVE_ERROR;
  std::unique_ptr<WaveSource> source;  // set when result is KZT_WAVE_OK
};

// Opens the scripted device when a test has installed a script; returns
// false, leaving opening alone, when there is none.
bool OpenScriptedWaveSource(WaveSourceOpening* opening);
// ALSA "default", 8000 Hz, S16_LE, mono.
WaveSourceOpening OpenAlsaWaveSource();

}  // namespace kzt
