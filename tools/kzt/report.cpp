// SPDX-License-Identifier: MIT
#include "tools/kzt/report.h"

#include <cstdio>

namespace kzt_tool {

// The line goes out in a single call, so messages from several threads do not mix within it.
bool Report(const std::string& file, const std::string& reason) {
  std::fprintf(stderr, "kzt: %s: %s\n", file.c_str(), reason.c_str());
  return false;
}

std::string SizeSummary(bool encoded, uint64_t input_bytes, uint64_t output_bytes) {
  // Also keeps the ratio below from dividing by zero.
  if (input_bytes == 0 || output_bytes == 0) return "ok";
  const uint64_t wav = encoded ? input_bytes : output_bytes;
  const uint64_t kzt = encoded ? output_bytes : input_bytes;
  // WAV over KZT in both directions: encoding 8000 bytes to 1000 prints (8.00:1), decoding 1000 to
  // 8000 prints (1:8.00).
  const double ratio = static_cast<double>(wav) / static_cast<double>(kzt);
  char text[96];
  std::snprintf(text, sizeof text,
                encoded ? "ok, %llu -> %llu bytes (%.2f:1)" : "ok, %llu -> %llu bytes (1:%.2f)",
                static_cast<unsigned long long>(input_bytes),
                static_cast<unsigned long long>(output_bytes), ratio);
  return text;
}

}  // namespace kzt_tool
