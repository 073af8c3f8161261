// SPDX-License-Identifier: MIT
#include "recorded_file.h"

#include <gtest/gtest.h>

#include "recorder/sound_recorder.h"
#include "support/temp_dir.h"

namespace kzt_test {

// Converts test paths and samples to the forms the recorder works with, and checks a finished
// recording by building the header its length calls for and comparing that with the one on disk.
std::u16string WidePath(const std::string& path) {
  return std::u16string(path.begin(), path.end());
}

std::vector<uint8_t> SampleBytes(const std::vector<int32_t>& samples) {
  std::vector<uint8_t> bytes;
  bytes.reserve(samples.size() * 2);
  for (const int32_t sample : samples) {
    // The conversion keeps the low 16 bits, so -2 becomes 0xFFFE and is stored as FE FF.
    const auto value = static_cast<uint16_t>(sample);
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
  }
  return bytes;
}

std::vector<uint8_t> RecordedData(const std::string& path) {
  const std::vector<uint8_t> file = ReadFileBytes(path);
  // Checked first because the unsigned subtraction below would wrap around for a shorter file.
  if (file.size() < kzt::kWavHeaderSize) {
    ADD_FAILURE() << path << ": " << file.size() << " bytes, shorter than the header";
    return {};
  }
  const auto data_bytes = static_cast<uint32_t>(file.size() - kzt::kWavHeaderSize);
  uint8_t expected[kzt::kWavHeaderSize];
  kzt::RecorderFillHeaderImage(data_bytes, expected);
  if (!std::equal(expected, expected + kzt::kWavHeaderSize, file.begin())) {
    ADD_FAILURE() << path << ": the header does not state the " << data_bytes
                  << " data bytes in the file";
    return {};
  }
  return {file.begin() + kzt::kWavHeaderSize, file.end()};
}

}  // namespace kzt_test
