// SPDX-License-Identifier: MIT
// Checks on the recorder's output, shared by the recorder's test programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kzt_test {

// The host entry points take UTF-16 paths; test paths are ASCII.
std::u16string WidePath(const std::string& path);

// 16-bit little-endian samples as the device delivers them.
std::vector<uint8_t> SampleBytes(const std::vector<int32_t>& samples);

// Expects path to be a recorder WAV file whose header states exactly the data
// that follows it; returns that data (empty after a failed expectation).
std::vector<uint8_t> RecordedData(const std::string& path);

}  // namespace kzt_test
