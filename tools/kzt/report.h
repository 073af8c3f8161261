// SPDX-License-Identifier: MIT
// The tool's error lines: "kzt: FILE: REASON" on stderr.
#pragma once

#include <cstdint>
#include <string>

namespace kzt_tool {

// Always returns false, so that a failing step can `return Report(...)`.
bool Report(const std::string& file, const std::string& reason);

// The closing words of a conversion's progress line: the sizes and the
// compression ratio as WAV:KZT, so "(7.91:1)" after encoding and "(1:7.91)"
// after decoding. Just "ok" without sizes to compare.
std::string SizeSummary(bool encoded, uint64_t input_bytes, uint64_t output_bytes);

}  // namespace kzt_tool
