// SPDX-License-Identifier: MIT
// The group structure shared by the block geometry and the block codec: a
// group is the least common multiple of 8 and the bit depth in bits, so it
// holds whole bytes and whole codes.
#pragma once

#include <cstdint>

#include "tamselwavkzt/kzt_codec.h"

namespace kzt {

struct GroupShape {
  uint32_t codes;  // codes of one channel in a group
  uint32_t bytes;  // bytes of one channel in a group
};

constexpr uint32_t GreatestCommonDivisor(uint32_t a, uint32_t b) noexcept {
  while (b != 0) {
    const uint32_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// bits must be 1 to 4.
constexpr GroupShape GroupShapeFor(uint32_t bits) noexcept {
  const uint32_t group_bits = 8 * bits / GreatestCommonDivisor(8, bits);
  return GroupShape{group_bits / bits, group_bits / 8};
}

static_assert(GroupShapeFor(2).codes == 4 && GroupShapeFor(2).bytes == 1);
static_assert(GroupShapeFor(3).codes == 8 && GroupShapeFor(3).bytes == 3);
static_assert(GroupShapeFor(4).codes == 2 && GroupShapeFor(4).bytes == 1);

// The first four samples of a block travel in its block headers; the rest
// fill groups, the last group padded.
// Rounded up in 64 bits: near 2^32 samples the 32-bit sum would wrap and
// shrink the count that the decoder's length check relies on.
constexpr uint32_t GroupCount(uint32_t samples, uint32_t codes_per_group) noexcept {
  return samples <= 4 ? 0
                      : static_cast<uint32_t>((uint64_t{samples} - 4 + codes_per_group - 1) /
                                              codes_per_group);
}

// Positions per channel that a block of `samples` samples codes, the
// padding of its last group included.
constexpr uint64_t PaddedSamples(uint32_t samples, uint32_t codes_per_group) noexcept {
  return samples <= 4 ? 4 : 4 + uint64_t{GroupCount(samples, codes_per_group)} * codes_per_group;
}

constexpr uint64_t BlockLength(uint32_t channels, GroupShape shape, uint32_t samples) noexcept {
  return uint64_t{KZT_BLOCK_HEADER_SIZE} * channels +
         uint64_t{GroupCount(samples, shape.codes)} * channels * shape.bytes;
}

}  // namespace kzt
