// SPDX-License-Identifier: MIT
// Big-endian integers of the KZT stream, built from shifts of bytes so the
// host's own byte order never matters.
#pragma once

#include <cstdint>

namespace kzt {

// Reads `bytes` (1 to 4) bytes, most significant first.
constexpr uint32_t LoadBigEndian(const uint8_t* in, uint32_t bytes) noexcept {
  uint32_t value = 0;
  for (uint32_t i = 0; i < bytes; ++i) value = (value << 8) | in[i];
  return value;
}

// Writes the low `bytes` (1 to 4) bytes of value, most significant first.
constexpr void StoreBigEndian(uint8_t* out, uint32_t value, uint32_t bytes) noexcept {
  for (uint32_t i = 0; i < bytes; ++i) {
    out[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
  }
}

constexpr int16_t LoadBigEndianInt16(const uint8_t* in) noexcept {
  return static_cast<int16_t>(static_cast<uint16_t>(LoadBigEndian(in, 2)));
}

constexpr void StoreBigEndianInt16(uint8_t* out, int32_t value) noexcept {
  StoreBigEndian(out, static_cast<uint32_t>(value) & 0xFFFFu, 2);
}

}  // namespace kzt
