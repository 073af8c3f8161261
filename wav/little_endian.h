// SPDX-License-Identifier: MIT
// Little-endian integers of WAV files in memory, built from shifts of bytes
// so the host's own byte order never matters.
#pragma once

#include <cstdint>

namespace kzt {

// Reads `bytes` (1 to 4) bytes, least significant first.
constexpr uint32_t LoadLittleEndian(const uint8_t* in, uint32_t bytes) noexcept {
  uint32_t value = 0;
  for (uint32_t i = bytes; i-- > 0;) value = (value << 8) | in[i];
  return value;
}

// Writes the low `bytes` (1 to 4) bytes of value, least significant first.
constexpr void StoreLittleEndian(uint8_t* out, uint32_t value, uint32_t bytes) noexcept {
  for (uint32_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace kzt
