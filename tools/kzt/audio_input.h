// SPDX-License-Identifier: MIT
// Audio input of `kzt encode`: any file or pipe libsndfile reads (WAV in all
// its variants, RF64, W64, AIFF, FLAC, ...), delivered as interleaved
// 16-bit frames. Integer samples keep their top 16 bits, exactly as the
// library's own WAV conversion takes them; floating-point samples are
// rounded and clipped to 16 bits.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sf_private_tag;

namespace kzt_tool {

struct SndfileLibrary;

// libsndfile keeps the reason of a failed open in one process-wide slot, so
// files converted side by side open (and read that reason) under this lock.
std::mutex& SndfileOpenLock();

class AudioInput {
 public:
  AudioInput() = default;
  ~AudioInput();
  AudioInput(const AudioInput&) = delete;
  AudioInput& operator=(const AudioInput&) = delete;

  // Opens path ("-" is standard input), loading libsndfile on first use. On
  // refusal returns false with one line in *error saying why (without the
  // file name).
  bool Open(const std::string& path, std::string* error);

  uint32_t channels() const { return channels_; }
  uint32_t sampling_rate() const { return sampling_rate_; }
  // Frames (samples per channel) the input holds, when that is known before
  // reading: a pipe's header may announce anything, so a pipe has none.
  std::optional<uint64_t> frames() const { return frames_; }

  // Reads up to count frames of channels() interleaved samples into frames.
  // Returns the frames read (0 at the end), or -1 with *error set.
  int64_t Read(int16_t* frames, uint32_t count, std::string* error);

 private:
  const SndfileLibrary* sndfile_ = nullptr;  // set by Open
  sf_private_tag* file_ = nullptr;
  bool floating_ = false;
  uint32_t channels_ = 0;
  uint32_t sampling_rate_ = 0;
  std::optional<uint64_t> frames_;
  // The wide samples of one Read before they are narrowed.
  std::vector<int32_t> wide_integer_;
  std::vector<float> wide_float_;
};

}  // namespace kzt_tool
