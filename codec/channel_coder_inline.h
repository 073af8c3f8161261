// The per-sample steps of the channel coder, inline so that the block codec
// and the encoder's search compile them into their loops. The public
// KZTEncodeSample and KZTDecodeSample call the same functions.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "codec/wrap_arithmetic.h"
#include "tamselwavkzt/kzt_codec.h"

// Forced, because the compilers' size heuristics would otherwise keep the
// encoder's step out of line and turn its bit depth back into a variable.
#define KZT_STEP_INLINE [[gnu::always_inline]] inline

namespace kzt {

constexpr int32_t kSampleMin = -32768;
constexpr int32_t kSampleMax = 32767;

constexpr uint32_t SignBit(uint32_t bits) noexcept { return 1u << (bits - 1); }

// The per-sample steps index the adjustment table by the code and the step
// table by the step index; a record not set up for the bit depth would send
// them out of bounds. The block loops rely on their callers instead.
inline bool IsCoderReady(const KZTChannelCoder& coder, uint32_t bits) noexcept {
  if (bits < 2 || bits > 4) return false;
  const KZTQuantizer& quantizer = coder.quantizer;
  return quantizer.index_adjust_table != nullptr && quantizer.index_adjust_count == (1 << bits) &&
         quantizer.step_index >= 0 &&
         quantizer.step_index <= KZT_MAX_STEP_INDEX;
}

// The quantizer's step_size_table is always KZTStepSizeTable; naming the
// table directly spares the sample loops a register.
template <typename Quantizer>
KZT_STEP_INLINE int32_t StepSize(const Quantizer& quantizer) noexcept {
  return KZTStepSizeTable[(quantizer.step_index + 8) >> 4];
}

// The weighted sum wraps at 32 bits by definition of the format. Written
// out term by term, as are the other four-tap steps, so that the state
// stays in registers; the compilers keep such short loops as loops.
template <typename Coder>
KZT_STEP_INLINE int32_t Predict(const Coder& coder) noexcept {
  const int32_t near = WrapAdd32(WrapMul32(coder.weights[0], coder.history[0]),
                                 WrapMul32(coder.weights[1], coder.history[1]));
  const int32_t far = WrapAdd32(WrapMul32(coder.weights[2], coder.history[2]),
                                WrapMul32(coder.weights[3], coder.history[3]));
  return WrapAdd32(WrapAdd32(near, far), 16384) >> 15;
}

// Reconstruction level of a magnitude: the midpoint of its interval,
// rounded down.
KZT_STEP_INLINE int32_t Level(int32_t magnitude, int32_t step, uint32_t bits) noexcept {
  return ((2 * magnitude + 1) * step) >> (bits - 1);
}

KZT_STEP_INLINE int32_t Dequantize(uint32_t code, int32_t step, uint32_t bits) noexcept {
  const int32_t magnitude = static_cast<int32_t>(code & (SignBit(bits) - 1));
  // Signs are data, so negate without a branch: 0 or -1.
  const int32_t negative = -static_cast<int32_t>((code >> (bits - 1)) & 1u);
  return (Level(magnitude, step, bits) ^ negative) - negative;
}

KZT_STEP_INLINE int32_t Reconstruct(int32_t prediction, int32_t difference) noexcept {
  return std::clamp(prediction + difference, kSampleMin, kSampleMax);
}

template <typename Quantizer>
KZT_STEP_INLINE void AdaptStepIndex(Quantizer& quantizer, uint32_t code) noexcept {
  const int32_t index = quantizer.step_index + quantizer.index_adjust_table[code];
  quantizer.step_index = static_cast<decltype(quantizer.step_index)>(
      std::clamp(index, 0, int32_t{KZT_MAX_STEP_INDEX}));
}

// |difference| <= 61438 and |history| <= 32768 keep the product within 32
// bits; only the accumulation into the weight can wrap.
template <typename Coder>
KZT_STEP_INLINE void AdaptWeights(Coder& coder, int32_t difference) noexcept {
  coder.weights[0] = WrapAdd32(coder.weights[0], (difference * coder.history[0] + 16384) >> 18);
  coder.weights[1] = WrapAdd32(coder.weights[1], (difference * coder.history[1] + 16384) >> 18);
  coder.weights[2] = WrapAdd32(coder.weights[2], (difference * coder.history[2] + 16384) >> 18);
  coder.weights[3] = WrapAdd32(coder.weights[3], (difference * coder.history[3] + 16384) >> 18);
}

// reconstructed lies in the 16-bit range.
template <typename Coder>
KZT_STEP_INLINE void PushHistory(Coder& coder, int32_t reconstructed) noexcept {
  coder.history[3] = coder.history[2];
  coder.history[2] = coder.history[1];
  coder.history[1] = coder.history[0];
  coder.history[0] = static_cast<std::remove_reference_t<decltype(coder.history[0])>>(reconstructed);
}

struct Quantized {
  uint32_t code;
  int32_t difference;  // dequantized, signed
};

// Samples are limited to this before the difference is taken: no code
// changes (the largest threshold, 7 * 32767 before scaling, lies far below)
// and samples outside 16 bits cannot overflow the arithmetic.
constexpr int32_t kSampleBound = 1 << 20;

// The magnitude min((|difference| << (bits - 2)) / step, largest) without a
// division: it is the number of multiples of step that the scaled magnitude
// reaches. The same comparisons build (2 * magnitude + 1) * step for the
// reconstruction level, so neither waits for the other, and all of them run
// side by side.
KZT_STEP_INLINE Quantized Quantize(int32_t difference, int32_t step, uint32_t bits) noexcept {
  const int32_t negative = difference >> 31;  // 0 or -1
  const uint32_t scaled = static_cast<uint32_t>((difference ^ negative) - negative) << (bits - 2);
  const auto unit = static_cast<uint32_t>(step);
  const auto reached = [scaled, unit](uint32_t multiple) {
    return scaled >= multiple * unit ? 1u : 0u;
  };
  const uint32_t twice = 2 * unit;
  const auto twice_if = [twice](uint32_t reach) { return (0u - reach) & twice; };
  // Sums as trees: a running sum would chain the comparisons one by one.
  uint32_t magnitude = reached(1);
  uint32_t odd_multiple = unit + twice_if(magnitude);
  if (bits >= 3) {
    const uint32_t r2 = reached(2);
    const uint32_t r3 = reached(3);
    if (bits == 3) {
      odd_multiple += twice_if(r2) + twice_if(r3);
      magnitude += r2 + r3;
    } else {
      const uint32_t r4 = reached(4);
      const uint32_t r5 = reached(5);
      const uint32_t r6 = reached(6);
      const uint32_t r7 = reached(7);
      odd_multiple += (twice_if(r2) + twice_if(r3)) +
                      ((twice_if(r4) + twice_if(r5)) + (twice_if(r6) + twice_if(r7)));
      magnitude += (r2 + r3) + ((r4 + r5) + (r6 + r7));
    }
  }
  const auto level = static_cast<int32_t>(odd_multiple >> (bits - 1));
  return {magnitude | (SignBit(bits) & static_cast<uint32_t>(negative)), (level ^ negative) - negative};
}

template <typename Coder>
KZT_STEP_INLINE uint32_t EncodeSampleStep(Coder& coder, int32_t sample, uint32_t bits) noexcept {
  const int32_t step = StepSize(coder.quantizer);
  const int32_t prediction = Predict(coder);
  const Quantized quantized =
      Quantize(std::clamp(sample, -kSampleBound, kSampleBound) - prediction, step, bits);
  coder.last_difference = quantized.difference;
  const int32_t reconstructed = Reconstruct(prediction, quantized.difference);
  AdaptStepIndex(coder.quantizer, quantized.code);
  AdaptWeights(coder, quantized.difference);
  PushHistory(coder, reconstructed);
  return quantized.code;
}

// The table position that StepSize reads.
KZT_STEP_INLINE uint32_t StepPosition(int32_t step_index) noexcept {
  return static_cast<uint32_t>(step_index + 8) >> 4;
}

// The decoder's step once the code's dequantized difference is known.
template <typename Coder>
KZT_STEP_INLINE int32_t DecodeDequantizedStep(Coder& coder, uint32_t code,
                                              int32_t dequantized) noexcept {
  const int32_t reconstructed = Reconstruct(Predict(coder), dequantized);
  AdaptStepIndex(coder.quantizer, code);
  AdaptWeights(coder, dequantized);
  PushHistory(coder, reconstructed);
  return reconstructed;
}

template <typename Coder>
KZT_STEP_INLINE int32_t DecodeSampleStep(Coder& coder, uint32_t code, uint32_t bits) noexcept {
  return DecodeDequantizedStep(coder, code, Dequantize(code, StepSize(coder.quantizer), bits));
}

// The coder as the sample loops hold it: every field a full register, so
// that a loop keeps the state in registers without narrowing stores and
// widening reloads. The steps above give it exactly the values they give
// the record.
struct LoopCoder {
  struct Quantizer {
    const int16_t* index_adjust_table;
    int32_t step_index;
  };
  int32_t history[4];
  int32_t weights[4];
  int32_t last_difference;
  Quantizer quantizer;
};

inline LoopCoder ToLoopCoder(const KZTChannelCoder& coder) noexcept {
  return {{coder.history[0], coder.history[1], coder.history[2], coder.history[3]},
          {coder.weights[0], coder.weights[1], coder.weights[2], coder.weights[3]},
          coder.last_difference,
          {coder.quantizer.index_adjust_table, coder.quantizer.step_index}};
}

inline void StoreLoopCoder(const LoopCoder& loop, KZTChannelCoder& coder) noexcept {
  for (int i = 0; i < 4; ++i) {
    coder.history[i] = static_cast<int16_t>(loop.history[i]);
    coder.weights[i] = loop.weights[i];
  }
  coder.last_difference = loop.last_difference;
  coder.quantizer.step_index = static_cast<int16_t>(loop.quantizer.step_index);
}

// Block start: history[3 - j] is sample j taken as 16 bits, 0 where the
// block is shorter than four samples.
inline void LoadBlockHistory(KZTChannelCoder& coder, const int32_t* samples, uint32_t count) noexcept {
  for (uint32_t j = 0; j < 4; ++j) {
    coder.history[3 - j] = j < count ? static_cast<int16_t>(static_cast<uint16_t>(
                                           static_cast<uint32_t>(samples[j]) & 0xFFFFu))
                                     : int16_t{0};
  }
}

}  // namespace kzt
