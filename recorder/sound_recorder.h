// SPDX-License-Identifier: MIT
// The recorder beneath KZTSoundRecorderStart and KZTSoundRecorderStop, for
// the kzt tool and the tests: a start that opens the device before anything
// is created and can end the recording at a given length, the progress of
// the recording while it runs, and how it ended. Internal to the project.
//
// Threading: every function here and both exports may be called from any
// thread at any time. Start, Finish and the exports are serialised: at most
// one device is open, and a call waits while another one runs. Await never
// holds up the others.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "wav/wav_layout.h"

namespace kzt {

inline constexpr uint32_t kRecorderRate = 8000;             // samples per second
inline constexpr uint32_t kRecorderBufferSize = 16000;      // bytes: one second of samples
// The most data bytes a recording's header can state. Kept even so that the
// file never ends in half a sample.
inline constexpr uint32_t kRecorderMaxDataBytes =
    static_cast<uint32_t>(kWavMaxDataSize) & ~uint32_t{1};

// Results of the start, as KZTSoundRecorderStart returns them.
inline constexpr int32_t kRecorderStarted = 999;
inline constexpr int32_t kRecorderDeviceNotOpened = 1;
inline constexpr int32_t kRecorderBufferNotQueued = 2;
inline constexpr int32_t kRecorderInputNotStarted = 3;
inline constexpr int32_t kRecorderFileNotCreated = 4;
inline constexpr int32_t kRecorderAlreadyRecording = 5;

struct RecorderStartRequest {
  // Called once the device is open and its buffer queued; returns the file
  // to write, opened for binary writing and owned by the recorder from then
  // on, or null when it cannot be created (Start then returns 4).
  std::function<std::FILE*()> create_file;
  // The recording is complete when the file holds this many data bytes
  // (rounded down to whole samples, at most kRecorderMaxDataBytes).
  uint32_t max_data_bytes = kRecorderMaxDataBytes;
};

// Opens the device, queues the buffer, creates the file, writes the header
// of an empty recording and starts the input. Returns kRecorderStarted or
// the failing step's result; on failure nothing stays open, and a file is
// left only after 3 (closed, as an empty recording).
int32_t SoundRecorderStart(const RecorderStartRequest& request);

struct RecorderProgress {
  bool recording = false;      // between a successful start and Finish
  uint32_t data_bytes = 0;     // sample bytes written to the file
  bool complete = false;       // the file holds the requested length
  bool device_failed = false;  // capture ended through a device or server error
  int write_error = 0;         // errno of the first failed write, 0 if none
  bool operator==(const RecorderProgress&) const = default;
};

// Returns the progress once it differs from seen, or after timeout.
RecorderProgress SoundRecorderAwait(const RecorderProgress& seen,
                                    std::chrono::milliseconds timeout);

struct RecorderOutcome {
  bool finished = false;  // false when there was no recording to finish
  RecorderProgress progress;
  int close_error = 0;    // errno of a failed header write or close, 0 if none
};

// Stops the input, closes the device, writes the final header (stating the
// data bytes in the file) and closes the file.
RecorderOutcome SoundRecorderFinish();

// One line naming why the device last failed to open or to capture, with
// the sound system's own words; empty when there is nothing to tell.
std::string SoundRecorderFailureText();

// How many bytes of a completed buffer go into the file, given the data
// bytes already there: those the device recorded, never more than the
// buffer holds nor more than the recording may take.
uint32_t RecorderAppendSize(uint32_t bytes_recorded, uint32_t data_bytes, uint32_t max_data_bytes);

// The recorder's 44-byte header for data_bytes of 8000 Hz 16-bit mono.
void RecorderFillHeaderImage(uint32_t data_bytes, uint8_t image[kWavHeaderSize]);

}  // namespace kzt
