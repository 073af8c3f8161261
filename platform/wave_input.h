// SPDX-License-Identifier: MIT
// Our stand-in for the platform's waveform-audio input: open a device with a
// callback, prepare/unprepare a buffer header, queue, start, stop, close.
// Every "buffer done" reaches the callback on the device's own capture thread.
// The backend is chosen at open: the scripted device when a test has
// installed a script, otherwise ALSA's "default" capture device.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct KZTWaveIn;  // an open input device; owned by the layer until closed

// Describes one buffer to the device. The application fills the first six
// fields; the rest belong to the device while the buffer is prepared.
struct KZTWaveHeader {
  uint8_t* data;
  uint32_t buffer_length;
  uint32_t bytes_recorded;  // set by the device when it hands the buffer back
  uintptr_t user_data;
  uint32_t flags;           // KZT_WHDR_*
  uint32_t loops;
  KZTWaveHeader* next;      // device-owned: the queue link
  uintptr_t reserved;       // device-owned
};
// The size that the buffer-header calls take, as a check that caller and
// layer agree on the record.
inline constexpr uint32_t kKZTWaveHeaderSize = sizeof(KZTWaveHeader);

struct KZTWaveFormat {
  uint16_t format_tag;  // 1: PCM
  uint16_t channels;
  uint32_t samples_per_second;
  uint32_t average_bytes_per_second;
  uint16_t block_align;
  uint16_t bits_per_sample;
  uint16_t extra_size;
};

// Results: 0 is success.
inline constexpr uint32_t KZT_WAVE_OK = 0;
inline constexpr uint32_t KZT_WAVE_ERROR = 1;           // the device failed
inline constexpr uint32_t KZT_WAVE_BAD_DEVICE_ID = 2;
inline constexpr uint32_t KZT_WAVE_ALLOCATED = 4;       // the device is open already
inline constexpr uint32_t KZT_WAVE_INVALID_HANDLE = 5;
inline constexpr uint32_t KZT_WAVE_INVALID_FLAG = 10;
inline constexpr uint32_t KZT_WAVE_INVALID_PARAMETER = 11;
inline constexpr uint32_t KZT_WAVE_BAD_FORMAT = 32;     // only 8000 Hz 16-bit mono PCM
inline constexpr uint32_t KZT_WAVE_STILL_QUEUED = 33;
inline constexpr uint32_t KZT_WAVE_UNPREPARED = 34;

inline constexpr uint32_t KZT_WAVE_MAPPER = 0xFFFFFFFFu;      // device id: pick a device
inline constexpr uint32_t KZT_CALLBACK_FUNCTION = 0x30000u;   // open flag

// Callback messages.
inline constexpr uint32_t KZT_WIM_OPEN = 0x3BE;   // from the opening thread
inline constexpr uint32_t KZT_WIM_CLOSE = 0x3BF;  // from the closing thread
inline constexpr uint32_t KZT_WIM_DATA = 0x3C0;   // a buffer is done: capture thread
// The device or its sound server failed and capture has ended; the buffer
// being filled came back first (KZT_WIM_DATA) if it held recorded bytes.
// From the capture thread, once per failure; KZTWaveInLastFailure says why.
inline constexpr uint32_t KZT_WIM_ERROR = 0x3C1;

inline constexpr uint32_t KZT_WHDR_DONE = 0x1;
inline constexpr uint32_t KZT_WHDR_PREPARED = 0x2;
inline constexpr uint32_t KZT_WHDR_INQUEUE = 0x10;

using KZTWaveInCallback = void (*)(KZTWaveIn* device, uint32_t message, uintptr_t instance);

// On success *device_out is the open device; on failure it is null.
uint32_t KZTWaveInOpen(KZTWaveIn** device_out, uint32_t device_id, const KZTWaveFormat* format,
                       KZTWaveInCallback callback, uintptr_t instance, uint32_t flags);
uint32_t KZTWaveInPrepareHeader(KZTWaveIn* device, KZTWaveHeader* header,
                                uint32_t header_size) noexcept;
// Fails with KZT_WAVE_STILL_QUEUED while the buffer is queued.
uint32_t KZTWaveInUnprepareHeader(KZTWaveIn* device, KZTWaveHeader* header,
                                  uint32_t header_size) noexcept;
// May be called from the callback.
uint32_t KZTWaveInAddBuffer(KZTWaveIn* device, KZTWaveHeader* header,
                            uint32_t header_size) noexcept;
uint32_t KZTWaveInStart(KZTWaveIn* device) noexcept;
// Ends capture. A buffer holding recorded bytes comes back done with the
// bytes so far; empty buffers stay queued. When it returns, no callback is
// running and none comes until the next start. Not for use in the callback.
uint32_t KZTWaveInStop(KZTWaveIn* device) noexcept;
// Always releases the device, even when it fails to stop: queued buffers are
// handed back (marked done, without a callback) and the capture thread is
// joined. Not for use in the callback.
uint32_t KZTWaveInClose(KZTWaveIn* device) noexcept;

// One line on the most recent failure to open a device or to capture, in
// the sound system's own words (its messages are kept from the console and
// end up here); empty when none was recorded. Any thread.
std::string KZTWaveInLastFailure();

// ---- Test hooks ------------------------------------------------------------

// What the ALSA capture loop has done since the process started: how often
// its wait for input returned, and the reads that delivered samples. A loop
// that blocks between periods wakes about once per read.
struct KZTWaveInAlsaCounters {
  uint64_t wakeups = 0;
  uint64_t reads = 0;
  uint64_t frames = 0;
};
KZTWaveInAlsaCounters KZTWaveInGetAlsaCounters();

// ---- Test hook: the scripted device --------------------------------------

struct KZTWaveInScriptEntry {
  std::vector<uint8_t> bytes;            // what the device captures, in order
  bool completes_buffer = true;          // hand the buffer back when the entry ends
  std::chrono::microseconds delay{0};    // device time spent before these bytes arrive
};

struct KZTWaveInScript {
  std::vector<KZTWaveInScriptEntry> entries;
  bool repeat = false;          // start over after the last entry (otherwise wait for stop)
  bool fail_open = false;
  bool fail_queue = false;
  bool fail_start = false;
  bool fail_stop = false;
  bool fail_at_end = false;     // after the last entry, the device fails instead of waiting
  // Called on the capture thread as the device begins an entry.
  std::function<void(size_t entry_index)> on_entry;
};

// Every following open uses a scripted device playing a copy of script, until
// called with null. The scripted device can be open only once at a time.
void KZTWaveInUseScript(const KZTWaveInScript* script);
