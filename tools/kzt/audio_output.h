// SPDX-License-Identifier: MIT
// Audio output of `kzt decode`: 16-bit WAV written as the library writes it
// (the same 44-byte header, byte for byte), or any other format libsndfile
// writes, chosen by the output name's extension (.flac, .aiff, .w64, ...).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tools/kzt/byte_sink.h"

struct sf_private_tag;

namespace kzt_tool {

struct SndfileLibrary;

class AudioOutput {
 public:
  AudioOutput() = default;
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // The libsndfile major format for the output name, or 0 for WAV written
  // by the tool itself ("-", ".wav" and names libsndfile does not know).
  // Any other extension loads libsndfile; -1 with *error set when it
  // cannot be loaded.
  static int FormatFor(const std::string& output_name, std::string* error);
  // Why frames of channels cannot be written in the format; empty if they can.
  static std::string Problem(int format, uint32_t channels, uint64_t frames);

  // Starts the output on fd (not owned when standard output; owned
  // otherwise) announcing frames per channel. *error gets the reason on failure.
  bool Begin(int format, int fd, bool owned, uint32_t channels, uint32_t rate, uint64_t frames,
             std::string* error);
  // count interleaved frames.
  bool Write(const int16_t* frames, uint32_t count, std::string* error);
  // Completes the file. A WAV output whose frame count turned out other
  // than announced gets its header rewritten where the output can seek.
  bool Finish(uint64_t frames, std::string* error);

 private:
  bool WriteWavHeader(uint64_t frames, bool patch, std::string* error);

  int format_ = 0;
  uint32_t channels_ = 0;
  uint32_t rate_ = 0;
  uint64_t announced_ = 0;  // in the header as first written
  uint64_t written_ = 0;
  std::unique_ptr<ByteSink> sink_;
  const SndfileLibrary* sndfile_ = nullptr;  // set by Begin for other formats than WAV
  sf_private_tag* file_ = nullptr;
  int fd_ = -1;
  bool owned_ = false;
};

}  // namespace kzt_tool
