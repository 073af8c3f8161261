// SPDX-License-Identifier: MIT
// The channel coder's per-sample steps for eight coders at once, one per
// lane (lanes.h). Each step is the scalar step of channel_coder_inline.h,
// element by element, so a lane follows exactly the states and codes its
// own scalar coder would; the decoder's blocks and the encoder's passes
// share these.
#pragma once

#include <cstdint>

#include "codec/channel_coder_inline.h"
#include "codec/lanes.h"
#include "tamselwavkzt/kzt_codec.h"

namespace kzt {

struct LaneCoder {
  LaneInt history[4];
  LaneInt weights[4];
  LaneInt step_index;
  LaneInt last_difference;
};

inline void SetLane(LaneCoder& lanes, int lane, const KZTChannelCoder& coder) noexcept {
  for (int i = 0; i < 4; ++i) {
    lanes.history[i][lane] = coder.history[i];
    lanes.weights[i][lane] = coder.weights[i];
  }
  lanes.step_index[lane] = coder.quantizer.step_index;
  lanes.last_difference[lane] = coder.last_difference;
}

// The lane's state into a coder record; the record's quantizer keeps its
// table, which the lanes do not carry.
inline void GetLane(const LaneCoder& lanes, int lane, KZTChannelCoder& coder) noexcept {
  for (int i = 0; i < 4; ++i) {
    coder.history[i] = static_cast<int16_t>(lanes.history[i][lane]);
    coder.weights[i] = lanes.weights[i][lane];
  }
  coder.quantizer.step_index = static_cast<int16_t>(lanes.step_index[lane]);
  coder.last_difference = lanes.last_difference[lane];
}

// table[index] per lane; every index must lie within the table. Written
// as an element loop, which the compilers turn into inserts (or a gather).
template <typename Entry>
KZT_LANE_INLINE LaneInt LaneLookup(const Entry* table, LaneInt index) noexcept {
  LaneInt value;
  for (int lane = 0; lane < kLanes; ++lane) value[lane] = table[index[lane]];
  return value;
}

// The position in the step table, as StepPosition.
KZT_LANE_INLINE LaneInt LaneStepPosition(LaneInt step_index) noexcept {
  return (step_index + 8) >> 4;  // step indices are 0..KZT_MAX_STEP_INDEX
}

KZT_LANE_INLINE LaneInt LaneStepSize(LaneInt step_index) noexcept {
  return LaneLookup(KZTStepSizeTable, LaneStepPosition(step_index));
}

KZT_LANE_INLINE LaneInt LanePredict(const LaneCoder& c) noexcept {
  const LaneInt near =
      LaneWrapAdd(LaneWrapMul(c.weights[0], c.history[0]), LaneWrapMul(c.weights[1], c.history[1]));
  const LaneInt far =
      LaneWrapAdd(LaneWrapMul(c.weights[2], c.history[2]), LaneWrapMul(c.weights[3], c.history[3]));
  return LaneWrapAdd(LaneWrapAdd(near, far), LaneSplat(16384)) >> 15;
}

// |prediction| <= 2^16 and |difference| <= 61438: the sum cannot wrap.
KZT_LANE_INLINE LaneInt LaneReconstruct(LaneInt prediction, LaneInt difference) noexcept {
  return LaneClamp(prediction + difference, kSampleMin, kSampleMax);
}

// adjust: the index adjustment of each lane's code.
KZT_LANE_INLINE void LaneAdaptStepIndex(LaneCoder& c, LaneInt adjust) noexcept {
  c.step_index = LaneClamp(c.step_index + adjust, 0, KZT_MAX_STEP_INDEX);
}

// As AdaptWeights: the products stay within 32 bits, only the accumulation
// wraps.
KZT_LANE_INLINE void LaneAdaptWeights(LaneCoder& c, LaneInt difference) noexcept {
  const LaneInt half = LaneSplat(16384);
  for (int i = 0; i < 4; ++i) {
    c.weights[i] = LaneWrapAdd(c.weights[i], (difference * c.history[i] + half) >> 18);
  }
}

KZT_LANE_INLINE void LanePushHistory(LaneCoder& c, LaneInt reconstructed) noexcept {
  c.history[3] = c.history[2];
  c.history[2] = c.history[1];
  c.history[1] = c.history[0];
  c.history[0] = reconstructed;
}

// The decoder's step once each lane's code and dequantized difference are
// known; returns the reconstructed samples.
KZT_LANE_INLINE LaneInt LaneDecodeDequantizedStep(LaneCoder& c, LaneInt adjust,
                                                  LaneInt dequantized) noexcept {
  const LaneInt reconstructed = LaneReconstruct(LanePredict(c), dequantized);
  LaneAdaptStepIndex(c, adjust);
  LaneAdaptWeights(c, dequantized);
  LanePushHistory(c, reconstructed);
  return reconstructed;
}

struct LaneQuantized {
  LaneInt code;
  LaneInt difference;  // dequantized, signed
};

// Quantize, lane by lane: the comparisons against the multiples of the
// step give both the magnitude and the odd multiple of the level.
template <uint32_t kBits>
KZT_LANE_INLINE LaneQuantized LaneQuantize(LaneInt difference, LaneInt step) noexcept {
  const LaneInt negative = difference >> 31;  // 0 or -1
  const LaneUint scaled = __builtin_convertvector((difference ^ negative) - negative, LaneUint)
                          << (kBits - 2);
  const LaneUint unit = __builtin_convertvector(step, LaneUint);
  const LaneInt twice = step + step;
  LaneInt magnitude = LaneInt{};
  LaneInt odd_multiple = step;
  for (uint32_t multiple = 1; multiple < SignBit(kBits); ++multiple) {
    const LaneInt reached = scaled >= multiple * unit;  // -1 or 0
    magnitude -= reached;
    odd_multiple += reached & twice;
  }
  // odd_multiple, up to 15 steps, stays below 2^31.
  const LaneInt level = odd_multiple >> (kBits - 1);
  return {magnitude | (LaneSplat(static_cast<int32_t>(SignBit(kBits))) & negative),
          (level ^ negative) - negative};
}

// The encoder's step: each lane's code for its sample.
template <uint32_t kBits>
KZT_LANE_INLINE LaneInt LaneEncodeStep(LaneCoder& c, LaneInt sample,
                                       const int16_t* index_adjust_table) noexcept {
  const LaneInt step = LaneStepSize(c.step_index);
  const LaneInt prediction = LanePredict(c);
  const LaneQuantized quantized =
      LaneQuantize<kBits>(LaneClamp(sample, -kSampleBound, kSampleBound) - prediction, step);
  c.last_difference = quantized.difference;
  const LaneInt reconstructed = LaneReconstruct(prediction, quantized.difference);
  LaneAdaptStepIndex(c, LaneLookup(index_adjust_table, quantized.code));
  LaneAdaptWeights(c, quantized.difference);
  LanePushHistory(c, reconstructed);
  return quantized.code;
}

}  // namespace kzt
