// SPDX-License-Identifier: MIT
// The codec's 32-bit wrap-around, named. The predictor sum and the weight
// arithmetic of the format wrap modulo 2^32 like signed two's-complement
// registers; C++ leaves signed overflow undefined, so every sum or product
// that may wrap goes through these helpers in unsigned arithmetic. Plain
// operators elsewhere mean a bound is proven, and the UBSan build checks it.
#pragma once

#include <cstdint>

namespace kzt {

constexpr int32_t WrapAdd32(int32_t a, int32_t b) noexcept {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

constexpr int32_t WrapSub32(int32_t a, int32_t b) noexcept {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

constexpr int32_t WrapMul32(int32_t a, int32_t b) noexcept {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

static_assert(WrapAdd32(INT32_MAX, 1) == INT32_MIN);
static_assert(WrapSub32(INT32_MIN, 1) == INT32_MAX);
static_assert(WrapMul32(65536, 65536) == 0);
static_assert((-3 >> 1) == -2, "C++20: right shift of a negative value is arithmetic");

}  // namespace kzt
