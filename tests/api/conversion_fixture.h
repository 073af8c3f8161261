// SPDX-License-Identifier: MIT
// Helpers shared by the conversion tests: WAV files from generated signals,
// KZT byte images, captured stderr, UTF-16 paths.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kzt_test {

// 16-bit values (or 8-bit ones for bits 8), one vector per channel.
using Channels = std::vector<std::vector<int32_t>>;

// Writes a WAV file at the given depth through the WAV layer; samples are
// values of that depth (-128..127 at 8 bits, -32768..32767 at 16).
void WriteWav(const std::string& path, const Channels& channels, uint32_t rate, uint32_t bits);

struct DecodedWav {
  uint32_t num_channels = 0;
  uint32_t sampling_rate = 0;
  uint32_t bits_per_sample = 0;
  Channels samples;  // 16-bit values
};
// Reads a 16-bit WAV file; fails the calling test when it cannot.
DecodedWav ReadWav16(const std::string& path);

// A 31-byte KZT stream header image.
struct HeaderFields {
  uint16_t num_channels = 1;
  uint32_t num_samples = 8000;
  uint32_t sampling_rate = 8000;
  uint16_t bits_per_sample = 2;
  uint16_t block_size = 256;
  uint32_t num_samples_per_block = 956;
  uint8_t channel_mode = 0;
};
std::vector<uint8_t> KztHeaderBytes(const HeaderFields& fields);

// Runs body with file descriptor 2 sent to a file, and returns what was
// written there.
std::string CaptureStderr(const std::function<void()>& body);

// An ASCII (temporary directory) prefix and a UTF-16 file name.
std::u16string WidePath(const std::string& ascii_directory, const std::u16string& name);
// The UTF-8 form that the library's messages print.
std::string Utf8(const std::u16string& wide);

}  // namespace kzt_test
