// The per-sample steps of the channel coder, inline so that the block codec
// and the encoder's search compile them into their loops. The public
// KZTEncodeSample and KZTDecodeSample call the same functions.
#pragma once

#include <algorithm>
#include <cstdint>

#include "codec/wrap_arithmetic.h"
#include "tamselwavkzt/kzt_codec.h"

namespace kzt {

constexpr int32_t kSampleMin = -32768;
constexpr int32_t kSampleMax = 32767;

constexpr uint32_t SignBit(uint32_t bits) noexcept { return 1u << (bits - 1); }
constexpr int32_t LargestMagnitude(uint32_t bits) noexcept {
  return static_cast<int32_t>(SignBit(bits) - 1);
}

// The per-sample steps index the adjustment table by the code and the step
// table by the step index; a record not set up for the bit depth would send
// them out of bounds. The block loops rely on their callers instead.
inline bool IsCoderReady(const KZTChannelCoder& coder, uint32_t bits) noexcept {
  if (bits < 2 || bits > 4) return false;
  const KZTQuantizer& quantizer = coder.quantizer;
  return quantizer.index_adjust_table != nullptr && quantizer.step_size_table != nullptr &&
         quantizer.index_adjust_count == (1 << bits) && quantizer.step_index >= 0 &&
         quantizer.step_index <= KZT_MAX_STEP_INDEX;
}

inline int32_t StepSize(const KZTQuantizer& quantizer) noexcept {
  return quantizer.step_size_table[(quantizer.step_index + 8) >> 4];
}

// The weighted sum wraps at 32 bits by definition of the format.
inline int32_t Predict(const KZTChannelCoder& coder) noexcept {
  int32_t sum = 16384;
  for (int i = 0; i < 4; ++i) sum = WrapAdd32(sum, WrapMul32(coder.weights[i], coder.history[i]));
  return sum >> 15;
}

inline int32_t Dequantize(uint32_t code, int32_t step, uint32_t bits) noexcept {
  const int32_t magnitude = static_cast<int32_t>(code & (SignBit(bits) - 1));
  const int32_t difference = ((2 * magnitude + 1) * step) >> (bits - 1);
  return (code & SignBit(bits)) != 0 ? -difference : difference;
}

inline int32_t Reconstruct(int32_t prediction, int32_t difference) noexcept {
  return std::clamp(prediction + difference, kSampleMin, kSampleMax);
}

inline void AdaptStepIndex(KZTQuantizer& quantizer, uint32_t code) noexcept {
  const int32_t index = quantizer.step_index + quantizer.index_adjust_table[code];
  quantizer.step_index = static_cast<int16_t>(std::clamp(index, 0, int32_t{KZT_MAX_STEP_INDEX}));
}

// |difference| <= 61438 and |history| <= 32768 keep the product within 32
// bits; only the accumulation into the weight can wrap.
inline void AdaptWeights(KZTChannelCoder& coder, int32_t difference) noexcept {
  for (int i = 0; i < 4; ++i) {
    coder.weights[i] = WrapAdd32(coder.weights[i], (difference * coder.history[i] + 16384) >> 18);
  }
}

inline void PushHistory(KZTChannelCoder& coder, int32_t reconstructed) noexcept {
  coder.history[3] = coder.history[2];
  coder.history[2] = coder.history[1];
  coder.history[1] = coder.history[0];
  coder.history[0] = static_cast<int16_t>(reconstructed);
}

// min((magnitude << (bits - 2)) / step, largest) without a division: the
// quotient is the number of multiples of step that the scaled magnitude
// reaches, and the comparisons run side by side.
inline uint32_t QuantizeMagnitude(uint32_t magnitude, int32_t step, uint32_t bits) noexcept {
  const uint32_t scaled = magnitude << (bits - 2);
  const uint32_t unit = static_cast<uint32_t>(step);
  uint32_t quotient = 0;
  for (uint32_t k = 1; k <= static_cast<uint32_t>(LargestMagnitude(bits)); ++k) {
    quotient += scaled >= k * unit ? 1u : 0u;
  }
  return quotient;
}

// Differences beyond this cannot change a code (the largest threshold is
// 7 * 32767 before scaling); limiting them keeps samples outside 16 bits
// from overflowing the scaled magnitude.
constexpr int64_t kMagnitudeLimit = int64_t{1} << 18;

inline uint32_t EncodeSampleStep(KZTChannelCoder& coder, int32_t sample, uint32_t bits) noexcept {
  const int32_t step = StepSize(coder.quantizer);
  const int32_t prediction = Predict(coder);
  const int64_t difference = int64_t{sample} - prediction;
  const bool negative = difference < 0;
  const int64_t magnitude = std::min(negative ? -difference : difference, kMagnitudeLimit);
  const uint32_t code = QuantizeMagnitude(static_cast<uint32_t>(magnitude), step, bits) |
                        (negative ? SignBit(bits) : 0u);
  const int32_t dequantized = Dequantize(code, step, bits);
  coder.last_difference = dequantized;
  const int32_t reconstructed = Reconstruct(prediction, dequantized);
  AdaptStepIndex(coder.quantizer, code);
  AdaptWeights(coder, dequantized);
  PushHistory(coder, reconstructed);
  return code;
}

inline int32_t DecodeSampleStep(KZTChannelCoder& coder, uint32_t code, uint32_t bits) noexcept {
  const int32_t dequantized = Dequantize(code, StepSize(coder.quantizer), bits);
  const int32_t reconstructed = Reconstruct(Predict(coder), dequantized);
  AdaptStepIndex(coder.quantizer, code);
  AdaptWeights(coder, dequantized);
  PushHistory(coder, reconstructed);
  return reconstructed;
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
