// One block of a stream: the per-channel block headers that carry the
// complete coder state and the first four samples, then the codes packed in
// groups, channels interleaved group by group. Each channel's coder is
// independent, so each channel runs through all its groups in one loop and
// writes (or reads) them at the interleaved offsets.
#include <algorithm>

#include "codec/block_codec.h"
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

// Reads groups * kShape.codes samples from position 4 on, so the caller must have filled the last
// group up with padding. stride is the distance in bytes between two groups of this channel, which
// leaves the other channels' groups in between untouched.
template <uint32_t kBits>
void EncodeGroups(KZTChannelCoder& coder, const int32_t* samples, uint32_t groups, uint8_t* out,
                  uint32_t stride) {
  constexpr kzt::GroupShape kShape = kzt::GroupShapeFor(kBits);
  kzt::LoopCoder local = kzt::ToLoopCoder(coder);  // a local copy lives in registers
  // The first four samples travel in the block header as history and get no codes.
  const int32_t* next = samples + 4;
  for (uint32_t g = 0; g < groups; ++g) {
    uint32_t packed = 0;
    for (uint32_t k = 0; k < kShape.codes; ++k) {
      // The earliest code ends up in the highest bits: with 4 bits, the codes 3 and then 10 pack
      // to 0x3A. Samples must go through in order, since every step works on the coder state left
      // by the one before.
      packed = (packed << kBits) | kzt::EncodeSampleStep(local, next[k], kBits);
    }
    kzt::StoreBigEndian(out + size_t{g} * stride, packed, kShape.bytes);
    next += kShape.codes;
  }
  // Without this the caller's coder would miss the whole block's adaptation, as the loop changed
  // only the local copy.
  kzt::StoreLoopCoder(local, coder);
}

// Decodes one code by looking up its dequantized difference. With 2 bits, position 5 and code 3
// give entry (5 << 2) | 3 = 23.
template <uint32_t kBits>
KZT_STEP_INLINE int32_t DecodeLookedUp(kzt::LoopCoder& coder, uint32_t code,
                                       const kzt::DifferenceTable<kBits>& table) noexcept {
  // The step index is read before the coder is handed on for its update, so the entry belongs to
  // the step size this code was made with.
  const int32_t dequantized =
      table.difference[(kzt::StepPosition(coder.quantizer.step_index) << kBits) | code];
  return kzt::DecodeDequantizedStep(coder, code, dequantized);
}

// Writes n - 4 samples from position 4 on, sample p of the channel at
// out[p * kStride]; the padding codes of the last group are decoded too, so
// the state follows the encoder's.
template <uint32_t kBits, uint32_t kStride, typename Sample>
void DecodeGroups(KZTChannelCoder& coder, const uint8_t* in, uint32_t stride, Sample* out,
                  uint32_t n) {
  constexpr kzt::GroupShape kShape = kzt::GroupShapeFor(kBits);
  constexpr uint32_t kMask = (1u << kBits) - 1;
  const kzt::DifferenceTable<kBits>& table = kzt::DifferencesFor<kBits>();
  kzt::LoopCoder local = kzt::ToLoopCoder(coder);
  uint32_t p = 4;
  // p < n is tested first because n - p is unsigned: for n = 2 it would wrap to 4294967294 and
  // pass as a full group.
  for (; p < n && n - p >= kShape.codes; p += kShape.codes, in += stride) {
    const uint32_t packed = kzt::LoadBigEndian(in, kShape.bytes);
    Sample* const at = out + std::size_t{p} * kStride;
    for (uint32_t k = 0; k < kShape.codes; ++k) {
      // Undoes the encoder's packing from the top down: for two 4-bit codes in 0x3A, k = 0 shifts
      // by 4 and yields 3, k = 1 shifts by 0 and yields 10.
      at[k * kStride] = static_cast<Sample>(
          DecodeLookedUp(local, (packed >> (kBits * (kShape.codes - 1 - k))) & kMask, table));
    }
  }
  if (p < n) {
    const uint32_t packed = kzt::LoadBigEndian(in, kShape.bytes);
    // The output has room for n samples only, so a partial last group is decoded aside and just
    // its first n - p values are copied. If a group held 8 codes and n were 14, the loop above
    // would stop at p = 12 and 2 of the 8 values would be kept.
    int32_t staged[kShape.codes];
    for (uint32_t k = 0; k < kShape.codes; ++k) {
      staged[k] = DecodeLookedUp(local, (packed >> (kBits * (kShape.codes - 1 - k))) & kMask, table);
    }
    for (uint32_t k = 0; k < n - p; ++k) {
      out[std::size_t{p + k} * kStride] = static_cast<Sample>(staged[k]);
    }
  }
  kzt::StoreLoopCoder(local, coder);
}

// Turns the run-time depth into a template argument, so shifts and group sizes are constants in
// the loop. Any value other than 2 or 3 is coded as 4 bits, so the depth has to be checked
// beforehand.
void EncodeChannelGroups(uint32_t bits, KZTChannelCoder& coder, const int32_t* samples,
                         uint32_t groups, uint8_t* out, uint32_t stride) {
  switch (bits) {
    case 2: return EncodeGroups<2>(coder, samples, groups, out, stride);
    case 3: return EncodeGroups<3>(coder, samples, groups, out, stride);
    default: return EncodeGroups<4>(coder, samples, groups, out, stride);
  }
}

// The decoding counterpart, with the output stride fixed at compile time as well; it relies on the
// same depth check.
template <uint32_t kStride, typename Sample>
void DecodeChannelGroups(uint32_t bits, KZTChannelCoder& coder, const uint8_t* in,
                         uint32_t stride, Sample* out, uint32_t n) {
  switch (bits) {
    case 2: return DecodeGroups<2, kStride>(coder, in, stride, out, n);
    case 3: return DecodeGroups<3, kStride>(coder, in, stride, out, n);
    default: return DecodeGroups<4, kStride>(coder, in, stride, out, n);
  }
}

// Brings the weights to the block header's precision and returns the shift.
uint32_t TrimWeights(KZTChannelCoder& coder) {
  int32_t largest = 0;
  for (int32_t& weight : coder.weights) {
    // Limiting first also makes the negation below valid for the lowest int32 value. It bounds the
    // shift too: (2^30 - 1) >> 15 is 32767, so the loop stops at 15 at the latest and the shift
    // fits in four bits.
    weight = std::clamp(weight, -kLargestCarriedWeight, kLargestCarriedWeight);
    largest = std::max(largest, weight < 0 ? -weight : weight);
  }
  uint32_t shift = 0;
  // Finds the smallest shift that brings the largest magnitude into 16 bits: 100000 goes to 50000
  // and then 25000, a shift of 2.
  while (largest > 32767) {
    largest >>= 1;
    ++shift;
  }
  // For a shift of 2 the mask is -4: 100003 becomes 100000 and -100001 becomes -100004. Rounding
  // down can take a negative weight to -32768 after the shift, which still fits a signed 16-bit
  // field.
  const int32_t kept_bits = -(int32_t{1} << shift);  // clears the low bits, rounding down
  for (int32_t& weight : coder.weights) weight &= kept_bits;
  return shift;
}

// Fills 18 bytes: a 16-bit word with the step index above the 4-bit shift, then four pairs of
// weight and history value. Step index 100 with shift 2 is stored as 1602. The coder's own weights
// are changed by the trimming, so this must run before the block's groups are coded.
void WriteBlockHeader(KZTChannelCoder& coder, uint8_t* out) {
  const uint32_t shift = TrimWeights(coder);
  kzt::StoreBigEndian(out, static_cast<uint32_t>(coder.quantizer.step_index) * 16 + shift, 2);
  for (int i = 0; i < 4; ++i) {
    // The trimmed weights have zeros in the low bits, so this shift loses nothing.
    kzt::StoreBigEndianInt16(out + 2 + 4 * i, coder.weights[i] >> shift);
    kzt::StoreBigEndianInt16(out + 4 + 4 * i, coder.history[i]);
  }
}

// Guards the depth switches, whose default case would take any other value as 4 bits.
bool IsSupportedDepth(uint32_t bits) { return bits >= 2 && bits <= 4; }

// Where a decoded block goes: one int32 array per channel.
struct PlanarOutput {
  int32_t* const* channel_arrays;

  void Decode(uint32_t bits, uint32_t channels, KZTChannelCoder& coder, uint32_t k,
              const uint8_t* groups, uint32_t stride, uint32_t n) const {
    (void)channels;
    int32_t* out = channel_arrays[k];
    // history[0] is the newest sample, so history[3] is the block's first. The test against n
    // covers outputs shorter than four samples.
    for (uint32_t j = 0; j < 4 && j < n; ++j) out[j] = coder.history[3 - j];
    DecodeChannelGroups<1>(bits, coder, groups, stride, out, n);
  }

  // Works in place: the first array holds mid and the second side, so both are read before either
  // is written. Halving in the encoder drops a bit: left 5 and right 2 give mid 3 and side 1,
  // which come back as 4 and 2.
  void RestoreLeftRight(uint32_t n) const {
    int32_t* left = channel_arrays[0];
    int32_t* right = channel_arrays[1];
    for (uint32_t k = 0; k < n; ++k) {
      const int32_t mid = left[k];
      const int32_t side = right[k];
      left[k] = std::clamp(mid + side, kzt::kSampleMin, kzt::kSampleMax);
      right[k] = std::clamp(mid - side, kzt::kSampleMin, kzt::kSampleMax);
    }
  }
};

// Where a decoded block goes: interleaved 16-bit frames. Every decoded
// value, mid and side included, lies in the 16-bit range.
struct Interleaved16Output {
  int16_t* frames;

  void Decode(uint32_t bits, uint32_t channels, KZTChannelCoder& coder, uint32_t k,
              const uint8_t* groups, uint32_t stride, uint32_t n) const {
    // Channel k's first sample is the k-th value of the first frame; its later ones follow at
    // steps of channels.
    int16_t* out = frames + k;
    for (uint32_t j = 0; j < 4 && j < n; ++j) out[j * channels] = coder.history[3 - j];
    if (channels == 1) {
      DecodeChannelGroups<1>(bits, coder, groups, stride, out, n);
    } else {
      DecodeChannelGroups<2>(bits, coder, groups, stride, out, n);
    }
  }

  void RestoreLeftRight(uint32_t n) const {
    int16_t* frame = frames;
    for (uint32_t k = 0; k < n; ++k, frame += 2) {
      // The sum is formed in 32 bits and clamped before it is narrowed, so 30000 + 10000 saturates
      // instead of wrapping to a negative sample.
      const int32_t mid = frame[0];
      const int32_t side = frame[1];
      frame[0] = static_cast<int16_t>(std::clamp(mid + side, kzt::kSampleMin, kzt::kSampleMax));
      frame[1] = static_cast<int16_t>(std::clamp(mid - side, kzt::kSampleMin, kzt::kSampleMax));
    }
  }
};

// The checks after the argument checks, then the decoding itself.
template <typename Output>
KZTResult DecodeBlockTo(KZTDecoder* decoder, const uint8_t* data, uint32_t length,
                        uint32_t num_arrays, const Output& output, uint32_t room,
                        uint32_t* samples_written) {
  // The stream header is consulted only once it has been set, as every later check depends on it.
  if (decoder->is_header_set != 1) return KZT_RESULT_NOT_CONFIGURED;
  const KZTStreamHeader& header = decoder->header;
  const uint32_t channels = header.num_channels;
  const uint32_t bits = header.bits_per_sample;
  // Makes sure that all block headers are readable before they are validated; the groups are
  // covered by the second length check, once n is known.
  if (length < uint32_t{KZT_BLOCK_HEADER_SIZE} * channels) return KZT_RESULT_DATA_TOO_SHORT;
  if (num_arrays < channels) return KZT_RESULT_BUFFER_TOO_SMALL;
  if (!IsSupportedDepth(bits)) return KZT_RESULT_BAD_FORMAT;
  const kzt::GroupShape shape = kzt::GroupShapeFor(bits);
  // A smaller room shortens the block: with 500 samples per block and room for 100, 100 are
  // decoded and the data need only be long enough for those.
  const uint32_t n = std::min(header.num_samples_per_block, room);
  if (length < kzt::BlockLength(channels, shape, n)) return KZT_RESULT_DATA_TOO_SHORT;
  // All channels are validated before the first is decoded, so a bad header in a later channel
  // does not leave an earlier one already decoded.
  for (uint32_t k = 0; k < channels; ++k) {
    if (!kzt::IsBlockHeaderValid(data + KZT_BLOCK_HEADER_SIZE * k)) return KZT_RESULT_BAD_FORMAT;
  }

  // Groups alternate between channels. If a group took 4 bytes in stereo, channel 1 would start 4
  // bytes after channel 0 and each would advance by 8.
  const uint32_t stride = channels * shape.bytes;
  const uint8_t* const first_group = data + KZT_BLOCK_HEADER_SIZE * channels;
  for (uint32_t k = 0; k < channels; ++k) {
    KZTChannelCoder& coder = decoder->coder[k];
    // Step index, weights and history are replaced from the block itself, so they do not depend on
    // the block decoded before.
    kzt::ReadBlockHeader(data + KZT_BLOCK_HEADER_SIZE * k, coder);
    output.Decode(bits, channels, coder, k, first_group + k * shape.bytes, stride, n);
  }

  // Needs both channels complete, hence after the loop.
  if (header.channel_mode == KZT_CHANNEL_MODE_MS) {
    if (channels < 2) return KZT_RESULT_BAD_FORMAT;
    output.RestoreLeftRight(n);
  }
  *samples_written = n;
  return KZT_RESULT_OK;
}

}  // namespace

namespace kzt {

// Tests the upper 12 bits of the first two bytes: 0x0642 holds step index 100 and shift 2.
bool IsBlockHeaderValid(const uint8_t* in) {
  // No encoder writes a step index above the table's last position.
  return (LoadBigEndian(in, 2) >> 4) <= KZT_MAX_STEP_INDEX;
}

// The inverse of WriteBlockHeader. It does not check the step index, so IsBlockHeaderValid has to
// come first for data from outside.
void ReadBlockHeader(const uint8_t* in, KZTChannelCoder& coder) {
  const uint32_t first = LoadBigEndian(in, 2);
  const uint32_t shift = first & 0xFu;
  coder.quantizer.step_index = static_cast<int16_t>(first >> 4);
  for (int i = 0; i < 4; ++i) {
    // Multiplies because the weight may be negative: -25001 with shift 2 gives -100004, exactly
    // the encoder's trimmed value. The extreme, -32768 * 2^15 = -2^30, still fits in 32 bits.
    coder.weights[i] = int32_t{LoadBigEndianInt16(in + 2 + 4 * i)} * (int32_t{1} << shift);
    coder.history[i] = LoadBigEndianInt16(in + 4 + 4 * i);
  }
}

// The history is loaded first because the header carries it.
void WriteBlockChannelHeader(KZTChannelCoder& coder, const int32_t* samples, uint32_t n,
                             uint32_t k, uint8_t* block) {
  LoadBlockHistory(coder, samples, n);
  WriteBlockHeader(coder, block + KZT_BLOCK_HEADER_SIZE * k);
}

void EncodeBlockChannelGroups(uint32_t bits, KZTChannelCoder& coder, const int32_t* samples,
                              uint32_t groups, uint8_t* out, uint32_t stride) {
  EncodeChannelGroups(bits, coder, samples, groups, out, stride);
}

void EncodeBlockChannel(const KZTStreamHeader& header, KZTChannelCoder& coder,
                        const int32_t* samples, uint32_t n, uint32_t k, uint8_t* block) {
  const uint32_t channels = header.num_channels;
  const uint32_t bits = header.bits_per_sample;
  const GroupShape shape = GroupShapeFor(bits);
  // Must precede the groups: it sets the history and trims the weights that the coding starts
  // from, and the decoder sees only those values.
  WriteBlockChannelHeader(coder, samples, n, k, block);
  EncodeChannelGroups(bits, coder, samples, GroupCount(n, shape.codes),
                      block + KZT_BLOCK_HEADER_SIZE * channels + k * shape.bytes,
                      channels * shape.bytes);
}

// Works on bytes alone, without a coder. Both blocks must share the header and n, since the
// offsets are the same in each; the other channels' bytes in the target stay as they are.
void CopyBlockChannel(const KZTStreamHeader& header, uint32_t n, uint32_t k, const uint8_t* from,
                      uint8_t* to) {
  const uint32_t channels = header.num_channels;
  const GroupShape shape = GroupShapeFor(header.bits_per_sample);
  std::copy_n(from + KZT_BLOCK_HEADER_SIZE * k, KZT_BLOCK_HEADER_SIZE,
              to + KZT_BLOCK_HEADER_SIZE * k);
  const uint32_t stride = channels * shape.bytes;
  std::size_t at = std::size_t{KZT_BLOCK_HEADER_SIZE} * channels + k * shape.bytes;
  for (uint32_t g = GroupCount(n, shape.codes); g > 0; --g, at += stride) {
    std::copy_n(from + at, shape.bytes, to + at);
  }
}

KZTResult DecodeBlockInterleaved16(KZTDecoder* decoder, const uint8_t* data, uint32_t length,
                                   int16_t* frames, uint32_t room, uint32_t* samples_written) {
  // Checked here because DecodeBlockTo dereferences the decoder at once. room counts frames, not
  // single 16-bit values.
  if (decoder == nullptr || data == nullptr || frames == nullptr || samples_written == nullptr) {
    return KZT_RESULT_BAD_ARGUMENT;
  }
  // The frames hold every channel of the stream.
  return DecodeBlockTo(decoder, data, length, KZT_MAX_CHANNELS, Interleaved16Output{frames}, room,
                       samples_written);
}

}  // namespace kzt

extern "C" {

// Overwrites the pair in place, the first array with mid and the second with side, so both values
// are read first. The shift rounds down: left 2 and right 5 give mid 3 and side -2.
void KZTConvertToMidSide(int32_t* const* channel_pair, uint32_t count) {
  int32_t* left = channel_pair[0];
  int32_t* right = channel_pair[1];
  for (uint32_t k = 0; k < count; ++k) {
    const int32_t l = left[k];
    const int32_t r = right[k];
    left[k] = kzt::MidOf(l, r);
    right[k] = kzt::SideOf(l, r);
  }
}

// Codes from the encoder's own buffers, so the caller's samples stay unchanged. All checks come
// before the first copy, and a failed call leaves the coders, the output and bytes_written as they
// were.
KZTResult KZTEncodeBlock(KZTEncoder* encoder, const int32_t* const* channel_samples,
                         uint32_t block_samples, uint8_t* out, uint32_t room,
                         uint32_t* bytes_written) {
  if (encoder == nullptr || channel_samples == nullptr || out == nullptr ||
      bytes_written == nullptr) {
    return KZT_RESULT_BAD_ARGUMENT;
  }
  const KZTStreamHeader& header = encoder->header;
  // A block may be shorter than the header's block size, as at the end of a stream, but not empty.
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
  // Kept in 64 bits for the comparison with room; once it has passed, the value fits the 32-bit
  // result.
  const uint64_t length = kzt::BlockLength(channels, shape, block_samples);
  if (room < length) return KZT_RESULT_DATA_TOO_SHORT;

  // Whole groups are read from the buffer, so it is filled with zeros up to the end of the last
  // one. The capacity check above used the full block size, which covers every shorter block.
  const auto padded = static_cast<uint32_t>(kzt::PaddedSamples(block_samples, shape.codes));
  for (uint32_t k = 0; k < channels; ++k) {
    int32_t* buffer = encoder->block_buffer[k];
    std::copy(channel_samples[k], channel_samples[k] + block_samples, buffer);
    std::fill(buffer + block_samples, buffer + padded, 0);
  }
  if (header.channel_mode == KZT_CHANNEL_MODE_MS) {
    // Runs on the copies, as it overwrites its input. The padding can be left out because zeros
    // would give zeros.
    KZTConvertToMidSide(encoder->block_buffer, block_samples);
  }
  for (uint32_t k = 0; k < channels; ++k) {
    kzt::EncodeBlockChannel(header, encoder->coder[k], encoder->block_buffer[k], block_samples, k,
                            out);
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
  // The number of arrays is compared with the stream's channels inside, once the header is known
  // to be set. samples_written is assigned only on success.
  return DecodeBlockTo(decoder, data, length, num_arrays, PlanarOutput{channel_arrays}, room,
                       samples_written);
}

}  // extern "C"
