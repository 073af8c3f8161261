// SPDX-License-Identifier: MIT
// The standard encoder's passes over a block, several side by side in the
// lanes of one vector: the passes that measure a starting state and the
// final coding of a block channel's groups.
#pragma once

#include <cstdint>

#include "tamselwavkzt/kzt_codec.h"

namespace kzt {

// One coder's pass over samples 4..count-1 of a block, from the state in
// *coder (history already loaded), which holds the state after the last
// sample on return. sum receives the squared differences. With groups, the
// codes are also packed into the channel's groups: the first at groups, the
// next stride bytes on; count is then the padded length, whole groups.
struct LanePass {
  KZTChannelCoder* coder;
  const int32_t* samples;
  uint32_t count;
  uint64_t sum = 0;
  uint8_t* groups = nullptr;
  uint32_t stride = 0;
};

// Passes that run side by side in one call.
constexpr uint32_t kPassLanes = 8;

// Runs count passes (at most kPassLanes, each longer than four samples,
// no two on the same coder, all coders ready for the bit depth with the
// same adjustment table) side by side.
void RunPassLanes(LanePass* const* passes, uint32_t count, uint32_t bits);

// Which lane loops run: the best the processor has, or the baseline
// instruction set (which tests choose to cover both).
enum class LaneEncoding { kBest, kBaseline };
void SetLaneEncoding(LaneEncoding choice) noexcept;

}  // namespace kzt
