// One block of a stream: the per-channel block headers that carry the
// complete coder state and the first four samples, then the codes packed in
// groups, channels interleaved group by group. Each channel's coder is
// independent, so each channel runs through all its groups in one loop and
// writes (or reads) them at the interleaved offsets.
#include <algorithm>

#include "codec/block_layout.h"
#include "codec/byte_order.h"
#include "codec/channel_coder_inline.h"
#include "codec/wrap_arithmetic.h"
#include "tamselwavkzt/kzt_codec.h"

namespace {

// A block header carries weight >> s with s at most 15, so only magnitudes
// below 2^30 travel; larger weights are limited to that first, and the
// encoder continues from the limited value exactly as the decoder rebuilds it.
constexpr int32_t kLargestCarriedWeight = (int32_t{1} << 30) - 1;

template <uint32_t kBits>
void EncodeGroups(KZTChannelCoder& coder, const int32_t* samples, uint32_t groups, uint8_t* out,
                  uint32_t stride) {
  constexpr kzt::GroupShape kShape = kzt::GroupShapeFor(kBits);
  KZTChannelCoder local = coder;  // a local copy lets the state live in registers
  const int32_t* next = samples + 4;
  for (uint32_t g = 0; g < groups; ++g) {
    uint32_t packed = 0;
    for (uint32_t k = 0; k < kShape.codes; ++k) {
      packed = (packed << kBits) | kzt::EncodeSampleStep(local, next[k], kBits);
    }
    kzt::StoreBigEndian(out + size_t{g} * stride, packed, kShape.bytes);
    next += kShape.codes;
  }
  coder = local;
}

// Writes n - 4 samples from position 4 on; the padding codes of the last
// group are decoded too, so the state follows the encoder's.
template <uint32_t kBits>
void DecodeGroups(KZTChannelCoder& coder, const uint8_t* in, uint32_t stride, int32_t* out,
                  uint32_t n) {
  constexpr kzt::GroupShape kShape = kzt::GroupShapeFor(kBits);
  constexpr uint32_t kMask = (1u << kBits) - 1;
  KZTChannelCoder local = coder;
  uint32_t p = 4;
  for (; p < n && n - p >= kShape.codes; p += kShape.codes, in += stride) {
    const uint32_t packed = kzt::LoadBigEndian(in, kShape.bytes);
    for (uint32_t k = 0; k < kShape.codes; ++k) {
      out[p + k] = kzt::DecodeSampleStep(local, (packed >> (kBits * (kShape.codes - 1 - k))) & kMask,
                                         kBits);
    }
  }
  if (p < n) {
    const uint32_t packed = kzt::LoadBigEndian(in, kShape.bytes);
    int32_t staged[kShape.codes];
    for (uint32_t k = 0; k < kShape.codes; ++k) {
      staged[k] = kzt::DecodeSampleStep(local, (packed >> (kBits * (kShape.codes - 1 - k))) & kMask,
                                        kBits);
    }
    std::copy(staged, staged + (n - p), out + p);
  }
  coder = local;
}

void EncodeChannelGroups(uint32_t bits, KZTChannelCoder& coder, const int32_t* samples,
                         uint32_t groups, uint8_t* out, uint32_t stride) {
  switch (bits) {
    case 2: return EncodeGroups<2>(coder, samples, groups, out, stride);
    case 3: return EncodeGroups<3>(coder, samples, groups, out, stride);
    default: return EncodeGroups<4>(coder, samples, groups, out, stride);
  }
}

void DecodeChannelGroups(uint32_t bits, KZTChannelCoder& coder, const uint8_t* in,
                         uint32_t stride, int32_t* out, uint32_t n) {
  switch (bits) {
    case 2: return DecodeGroups<2>(coder, in, stride, out, n);
    case 3: return DecodeGroups<3>(coder, in, stride, out, n);
    default: return DecodeGroups<4>(coder, in, stride, out, n);
  }
}

// Brings the weights to the block header's precision and returns the shift.
uint32_t TrimWeights(KZTChannelCoder& coder) {
  int32_t largest = 0;
  for (int32_t& weight : coder.weights) {
    weight = std::clamp(weight, -kLargestCarriedWeight, kLargestCarriedWeight);
    largest = std::max(largest, weight < 0 ? -weight : weight);
  }
  uint32_t shift = 0;
  while (largest > 32767) {
    largest >>= 1;
    ++shift;
  }
  const int32_t kept_bits = -(int32_t{1} << shift);  // clears the low bits, rounding down
  for (int32_t& weight : coder.weights) weight &= kept_bits;
  return shift;
}

void WriteBlockHeader(KZTChannelCoder& coder, uint8_t* out) {
  const uint32_t shift = TrimWeights(coder);
  kzt::StoreBigEndian(out, static_cast<uint32_t>(coder.quantizer.step_index) * 16 + shift, 2);
  for (int i = 0; i < 4; ++i) {
    kzt::StoreBigEndianInt16(out + 2 + 4 * i, coder.weights[i] >> shift);
    kzt::StoreBigEndianInt16(out + 4 + 4 * i, coder.history[i]);
  }
}

uint32_t BlockHeaderStepIndex(const uint8_t* in) { return kzt::LoadBigEndian(in, 2) >> 4; }

void ReadBlockHeader(const uint8_t* in, KZTChannelCoder& coder) {
  const uint32_t first = kzt::LoadBigEndian(in, 2);
  const uint32_t shift = first & 0xFu;
  coder.quantizer.step_index = static_cast<int16_t>(first >> 4);
  for (int i = 0; i < 4; ++i) {
    coder.weights[i] = int32_t{kzt::LoadBigEndianInt16(in + 2 + 4 * i)} * (int32_t{1} << shift);
    coder.history[i] = kzt::LoadBigEndianInt16(in + 4 + 4 * i);
  }
}

bool IsSupportedDepth(uint32_t bits) { return bits >= 2 && bits <= 4; }

}  // namespace

extern "C" {

void KZTConvertToMidSide(int32_t* const* channel_pair, uint32_t count) {
  int32_t* left = channel_pair[0];
  int32_t* right = channel_pair[1];
  for (uint32_t k = 0; k < count; ++k) {
    const int32_t l = left[k];
    const int32_t r = right[k];
    left[k] = std::clamp(kzt::WrapAdd32(l, r) >> 1, kzt::kSampleMin, kzt::kSampleMax);
    right[k] = std::clamp(kzt::WrapSub32(l, r) >> 1, kzt::kSampleMin, kzt::kSampleMax);
  }
}

KZTResult KZTEncodeBlock(KZTEncoder* encoder, const int32_t* const* channel_samples,
                         uint32_t block_samples, uint8_t* out, uint32_t room,
                         uint32_t* bytes_written) {
  if (encoder == nullptr || channel_samples == nullptr || out == nullptr ||
      bytes_written == nullptr) {
    return KZT_RESULT_BAD_ARGUMENT;
  }
  const KZTStreamHeader& header = encoder->header;
  if (block_samples == 0 || block_samples > header.num_samples_per_block) {
    return KZT_RESULT_BAD_ARGUMENT;
  }
  const uint32_t channels = header.num_channels;
  const uint32_t bits = header.bits_per_sample;
  if (header.channel_mode == KZT_CHANNEL_MODE_MS && channels < 2) return KZT_RESULT_BAD_FORMAT;
  if (!IsSupportedDepth(bits)) return KZT_RESULT_BAD_FORMAT;
  const kzt::GroupShape shape = kzt::GroupShapeFor(bits);
  // A header that does not fit this encoder's channel slots and buffers.
  if (channels == 0 || channels > KZT_MAX_CHANNELS ||
      kzt::PaddedSamples(header.num_samples_per_block, shape.codes) > encoder->buffer_capacity) {
    return KZT_RESULT_BAD_FORMAT;
  }
  const uint64_t length = kzt::BlockLength(channels, shape, block_samples);
  if (room < length) return KZT_RESULT_DATA_TOO_SHORT;

  const auto padded = static_cast<uint32_t>(kzt::PaddedSamples(block_samples, shape.codes));
  for (uint32_t k = 0; k < channels; ++k) {
    int32_t* buffer = encoder->block_buffer[k];
    std::copy(channel_samples[k], channel_samples[k] + block_samples, buffer);
    std::fill(buffer + block_samples, buffer + padded, 0);
  }
  if (header.channel_mode == KZT_CHANNEL_MODE_MS) {
    KZTConvertToMidSide(encoder->block_buffer, block_samples);
  }

  const uint32_t groups = kzt::GroupCount(block_samples, shape.codes);
  const uint32_t stride = channels * shape.bytes;
  uint8_t* const first_group = out + KZT_BLOCK_HEADER_SIZE * channels;
  for (uint32_t k = 0; k < channels; ++k) {
    KZTChannelCoder& coder = encoder->coder[k];
    kzt::LoadBlockHistory(coder, encoder->block_buffer[k], block_samples);
    WriteBlockHeader(coder, out + KZT_BLOCK_HEADER_SIZE * k);
  }
  for (uint32_t k = 0; k < channels; ++k) {
    EncodeChannelGroups(bits, encoder->coder[k], encoder->block_buffer[k], groups,
                        first_group + k * shape.bytes, stride);
  }
  *bytes_written = static_cast<uint32_t>(length);
  return KZT_RESULT_OK;
}

KZTResult KZTDecodeBlock(KZTDecoder* decoder, const uint8_t* data, uint32_t length,
                         int32_t* const* channel_arrays, uint32_t num_arrays, uint32_t room,
                         uint32_t* samples_written) {
  if (decoder == nullptr || data == nullptr || channel_arrays == nullptr ||
      samples_written == nullptr) {
    return KZT_RESULT_BAD_ARGUMENT;
  }
  if (decoder->is_header_set != 1) return KZT_RESULT_NOT_CONFIGURED;
  const KZTStreamHeader& header = decoder->header;
  const uint32_t channels = header.num_channels;
  const uint32_t bits = header.bits_per_sample;
  if (length < uint32_t{KZT_BLOCK_HEADER_SIZE} * channels) return KZT_RESULT_DATA_TOO_SHORT;
  if (num_arrays < channels) return KZT_RESULT_BUFFER_TOO_SMALL;
  if (!IsSupportedDepth(bits)) return KZT_RESULT_BAD_FORMAT;
  const kzt::GroupShape shape = kzt::GroupShapeFor(bits);
  const uint32_t n = std::min(header.num_samples_per_block, room);
  if (length < kzt::BlockLength(channels, shape, n)) return KZT_RESULT_DATA_TOO_SHORT;
  // No encoder writes a step index above the table's last position.
  for (uint32_t k = 0; k < channels; ++k) {
    if (BlockHeaderStepIndex(data + KZT_BLOCK_HEADER_SIZE * k) > KZT_MAX_STEP_INDEX) {
      return KZT_RESULT_BAD_FORMAT;
    }
  }

  const uint32_t stride = channels * shape.bytes;
  const uint8_t* const first_group = data + KZT_BLOCK_HEADER_SIZE * channels;
  for (uint32_t k = 0; k < channels; ++k) {
    KZTChannelCoder& coder = decoder->coder[k];
    ReadBlockHeader(data + KZT_BLOCK_HEADER_SIZE * k, coder);
    int32_t* out = channel_arrays[k];
    for (uint32_t j = 0; j < 4 && j < n; ++j) out[j] = coder.history[3 - j];
    DecodeChannelGroups(bits, coder, first_group + k * shape.bytes, stride, out, n);
  }

  if (header.channel_mode == KZT_CHANNEL_MODE_MS) {
    if (channels < 2) return KZT_RESULT_BAD_FORMAT;
    int32_t* left = channel_arrays[0];
    int32_t* right = channel_arrays[1];
    for (uint32_t k = 0; k < n; ++k) {
      const int32_t mid = left[k];
      const int32_t side = right[k];
      left[k] = std::clamp(mid + side, kzt::kSampleMin, kzt::kSampleMax);
      right[k] = std::clamp(mid - side, kzt::kSampleMin, kzt::kSampleMax);
    }
  }
  *samples_written = n;
  return KZT_RESULT_OK;
}

}  // extern "C"
