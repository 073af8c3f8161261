// SPDX-License-Identifier: MIT
// The channel coder's per-sample steps for several coders at once, one per
// lane (lanes.h: eight, or four). Each step is the scalar step of
// channel_coder_inline.h, element by element, so a lane follows exactly the
// states and codes its own scalar coder would; the decoder's blocks and the
// encoder's passes share these.
#pragma once

#include <cstdint>

#include "codec/channel_coder_inline.h"
#include "codec/lanes.h"
#include "tamselwavkzt/kzt_codec.h"

#if KZT_HAVE_LANES_AVX2
#include <immintrin.h>
#endif

namespace kzt {

// The state of kLaneCount<Vector> coders, one per lane. LaneCoder is the
// eight-lane one.
template <typename Vector>
struct LaneCoderOf {
  Vector history[4];
  Vector weights[4];
  Vector step_index;
  Vector last_difference;
};

using LaneCoder = LaneCoderOf<LaneInt>;

template <typename Vector>
inline void SetLane(LaneCoderOf<Vector>& lanes, int lane, const KZTChannelCoder& coder) noexcept {
  for (int i = 0; i < 4; ++i) {
    lanes.history[i][lane] = coder.history[i];
    lanes.weights[i][lane] = coder.weights[i];
  }
  lanes.step_index[lane] = coder.quantizer.step_index;
  lanes.last_difference[lane] = coder.last_difference;
}

// The lane's state into a coder record; the record's quantizer keeps its
// table, which the lanes do not carry.
template <typename Vector>
inline void GetLane(const LaneCoderOf<Vector>& lanes, int lane, KZTChannelCoder& coder) noexcept {
  for (int i = 0; i < 4; ++i) {
    coder.history[i] = static_cast<int16_t>(lanes.history[i][lane]);
    coder.weights[i] = lanes.weights[i][lane];
  }
  coder.quantizer.step_index = static_cast<int16_t>(lanes.step_index[lane]);
  coder.last_difference = lanes.last_difference[lane];
}

// table[index] per lane; every index must lie within the table. Written
// as an element loop, which the compilers turn into inserts (or a gather).
template <typename Entry, typename Vector>
KZT_LANE_INLINE Vector LaneLookup(const Entry* table, Vector index) noexcept {
  Vector value;
  for (int lane = 0; lane < kLaneCount<Vector>; ++lane) value[lane] = table[index[lane]];
  return value;
}

// The position in the step table, as StepPosition.
template <typename Vector>
KZT_LANE_INLINE Vector LaneStepPosition(Vector step_index) noexcept {
  return (step_index + 8) >> 4;  // step indices are 0..KZT_MAX_STEP_INDEX
}

template <typename Vector>
KZT_LANE_INLINE Vector LaneStepSize(Vector step_index) noexcept {
  return LaneLookup(KZTStepSizeTable, LaneStepPosition(step_index));
}

template <typename Vector>
KZT_LANE_INLINE Vector LanePredict(const LaneCoderOf<Vector>& c) noexcept {
  const Vector near =
      LaneWrapAdd(LaneWrapMul(c.weights[0], c.history[0]), LaneWrapMul(c.weights[1], c.history[1]));
  const Vector far =
      LaneWrapAdd(LaneWrapMul(c.weights[2], c.history[2]), LaneWrapMul(c.weights[3], c.history[3]));
  return LaneWrapAdd(LaneWrapAdd(near, far), LaneSplat<Vector>(16384)) >> 15;
}

// |prediction| <= 2^16 and |difference| <= 61438: the sum cannot wrap.
template <typename Vector>
KZT_LANE_INLINE Vector LaneReconstruct(Vector prediction, Vector difference) noexcept {
  return LaneClamp(prediction + difference, kSampleMin, kSampleMax);
}

// adjust: the index adjustment of each lane's code.
template <typename Vector>
KZT_LANE_INLINE void LaneAdaptStepIndex(LaneCoderOf<Vector>& c, Vector adjust) noexcept {
  c.step_index = LaneClamp(c.step_index + adjust, 0, KZT_MAX_STEP_INDEX);
}

// As AdaptWeights: the products stay within 32 bits, only the accumulation
// wraps. Written out term by term, as the scalar step is, so that the
// weights stay in registers (a loop here stays a loop at -O2).
template <typename Vector>
KZT_LANE_INLINE void LaneAdaptWeights(LaneCoderOf<Vector>& c, Vector difference) noexcept {
  const Vector half = LaneSplat<Vector>(16384);
  c.weights[0] = LaneWrapAdd(c.weights[0], (difference * c.history[0] + half) >> 18);
  c.weights[1] = LaneWrapAdd(c.weights[1], (difference * c.history[1] + half) >> 18);
  c.weights[2] = LaneWrapAdd(c.weights[2], (difference * c.history[2] + half) >> 18);
  c.weights[3] = LaneWrapAdd(c.weights[3], (difference * c.history[3] + half) >> 18);
}

template <typename Vector>
KZT_LANE_INLINE void LanePushHistory(LaneCoderOf<Vector>& c, Vector reconstructed) noexcept {
  c.history[3] = c.history[2];
  c.history[2] = c.history[1];
  c.history[1] = c.history[0];
  c.history[0] = reconstructed;
}

// The decoder's step once each lane's code and dequantized difference are
// known; returns the reconstructed samples.
template <typename Vector>
KZT_LANE_INLINE Vector LaneDecodeDequantizedStep(LaneCoderOf<Vector>& c, Vector adjust,
                                                 Vector dequantized) noexcept {
  const Vector reconstructed = LaneReconstruct(LanePredict(c), dequantized);
  LaneAdaptStepIndex(c, adjust);
  LaneAdaptWeights(c, dequantized);
  LanePushHistory(c, reconstructed);
  return reconstructed;
}

template <typename Vector>
struct LaneQuantizedOf {
  Vector code;
  Vector difference;  // dequantized, signed
};

using LaneQuantized = LaneQuantizedOf<LaneInt>;

// Quantize, lane by lane: the comparisons against the multiples of the
// step give both the magnitude and the odd multiple of the level.
template <uint32_t kBits, typename Vector>
KZT_LANE_INLINE LaneQuantizedOf<Vector> LaneQuantize(Vector difference, Vector step) noexcept {
  using Uint = LaneUintOf<Vector>;
  const Vector negative = difference >> 31;  // 0 or -1
  const Uint scaled = __builtin_convertvector((difference ^ negative) - negative, Uint)
                      << (kBits - 2);
  const Uint unit = __builtin_convertvector(step, Uint);
  const Vector twice = step + step;
  Vector magnitude = Vector{};
  Vector odd_multiple = step;
  for (uint32_t multiple = 1; multiple < SignBit(kBits); ++multiple) {
    const Vector reached = scaled >= multiple * unit;  // -1 or 0
    magnitude -= reached;
    odd_multiple += reached & twice;
  }
  // odd_multiple, up to 15 steps, stays below 2^31.
  const Vector level = odd_multiple >> (kBits - 1);
  return {magnitude | (LaneSplat<Vector>(static_cast<int32_t>(SignBit(kBits))) & negative),
          (level ^ negative) - negative};
}

// Step index adjustments that depend on the magnitude alone, as in every
// table in use (both halves repeat): the adjustment at magnitude 0 and the
// rise to each next magnitude. The adjustment then takes no memory access,
// which each step's chain would wait for.
template <typename Vector>
struct LaneMagnitudeAdjust {
  Vector base;
  Vector rise[7];
};

// The adjustments of table (1 << bits entries) by magnitude; false where
// the sign bit changes one.
template <typename Vector>
inline bool SetUpLaneMagnitudeAdjust(const int16_t* table, uint32_t bits,
                                     LaneMagnitudeAdjust<Vector>& adjust) noexcept {
  const uint32_t sign = SignBit(bits);
  for (uint32_t code = 0; code < sign; ++code) {
    if (table[code] != table[code | sign]) return false;
  }
  adjust = LaneMagnitudeAdjust<Vector>{};
  adjust.base = LaneSplat<Vector>(table[0]);
  for (uint32_t magnitude = 1; magnitude < sign; ++magnitude) {
    adjust.rise[magnitude - 1] = LaneSplat<Vector>(table[magnitude] - table[magnitude - 1]);
  }
  return true;
}

// The encoder step's lookups: the step size of each lane's step index, and
// the step index adjustment of each lane's code, either from the
// quantizer's adjustment table, lane by lane, or by magnitude.
template <typename Vector>
KZT_LANE_INLINE Vector LaneStepSizeFor(const int16_t* /*table*/, Vector step_index) noexcept {
  return LaneStepSize(step_index);
}

template <typename Vector>
KZT_LANE_INLINE Vector LaneStepSizeFor(const LaneMagnitudeAdjust<Vector>& /*adjust*/,
                                       Vector step_index) noexcept {
  return LaneStepSize(step_index);
}

template <uint32_t kBits, typename Vector>
KZT_LANE_INLINE Vector LaneAdjustmentOf(const int16_t* table, Vector code) noexcept {
  return LaneLookup(table, code);
}

template <uint32_t kBits, typename Vector>
KZT_LANE_INLINE Vector LaneAdjustmentOf(const LaneMagnitudeAdjust<Vector>& adjust,
                                        Vector code) noexcept {
  const Vector magnitude = code & static_cast<int32_t>(SignBit(kBits) - 1);
  Vector sum = adjust.base;
  for (uint32_t m = 1; m < SignBit(kBits); ++m) {
    sum += (magnitude >= static_cast<int32_t>(m)) & adjust.rise[m - 1];
  }
  return sum;
}

// The encoder's step: each lane's code for its sample. lookups: the
// quantizer's adjustment table, a LaneMagnitudeAdjust made from it, or a
// type of the caller's with LaneStepSizeFor and LaneAdjustmentOf of its own.
template <uint32_t kBits, typename Vector, typename Lookups>
KZT_LANE_INLINE Vector LaneEncodeStep(LaneCoderOf<Vector>& c, Vector sample,
                                      const Lookups& lookups) noexcept {
  const Vector step = LaneStepSizeFor(lookups, c.step_index);
  const Vector prediction = LanePredict(c);
  const LaneQuantizedOf<Vector> quantized =
      LaneQuantize<kBits>(LaneClamp(sample, -kSampleBound, kSampleBound) - prediction, step);
  c.last_difference = quantized.difference;
  const Vector reconstructed = LaneReconstruct(prediction, quantized.difference);
  LaneAdaptStepIndex(c, LaneAdjustmentOf<kBits>(lookups, quantized.code));
  LaneAdaptWeights(c, quantized.difference);
  LanePushHistory(c, reconstructed);
  return quantized.code;
}

#if KZT_HAVE_LANES_AVX2
// AVX2 forms of some steps, for loops inside KZT_LANES_AVX2 wrappers. They
// take and give their vectors by reference and are not forced inline, so
// that a forced-inline loop template, which carries no target of its own,
// may call them without a target mismatch; they inline into the wrapper.

// LaneLookup of 32-bit entries in one gather.
KZT_LANES_AVX2 inline void LaneLookupAvx2(const int32_t* table, const LaneInt& index,
                                          LaneInt& value) noexcept {
  value = reinterpret_cast<LaneInt>(_mm256_i32gather_epi32(
      reinterpret_cast<const int*>(table), reinterpret_cast<__m256i>(index), 4));
}

// entries[index & 7] per lane, within one register.
KZT_LANES_AVX2 inline void LanePermuteAvx2(const LaneInt& entries, const LaneInt& index,
                                           LaneInt& value) noexcept {
  value = reinterpret_cast<LaneInt>(_mm256_permutevar8x32_epi32(
      reinterpret_cast<__m256i>(entries), reinterpret_cast<__m256i>(index)));
}
#endif

}  // namespace kzt
