#include "recorded_file.h"

#include <gtest/gtest.h>

#include "recorder/wav_layout.h"
#include "support/temp_dir.h"

namespace kzt_test {

std::u16string WidePath(const std::string& path) {
  return std::u16string(path.begin(), path.end());
}

std::vector<uint8_t> SampleBytes(const std::vector<int32_t>& samples) {
  std::vector<uint8_t> bytes;
  bytes.reserve(samples.size() * 2);
  for (const int32_t sample : samples) {
    const auto value = static_cast<uint16_t>(sample);
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
  }
  return bytes;
}

std::vector<uint8_t> RecordedData(const std::string& path) {
  const std::vector<uint8_t> file = ReadFileBytes(path);
  if (file.size() < kKZTRecorderHeaderSize) {
    ADD_FAILURE() << path << ": " << file.size() << " bytes, shorter than the header";
    return {};
  }
  const auto data_bytes = static_cast<uint32_t>(file.size() - kKZTRecorderHeaderSize);
  uint8_t expected[kKZTRecorderHeaderSize];
  KZTRecorderFillHeaderImage(data_bytes, expected);
  if (!std::equal(expected, expected + kKZTRecorderHeaderSize, file.begin())) {
    ADD_FAILURE() << path << ": the header does not state the " << data_bytes
                  << " data bytes in the file";
    return {};
  }
  return {file.begin() + kKZTRecorderHeaderSize, file.end()};
}

}  // namespace kzt_test
