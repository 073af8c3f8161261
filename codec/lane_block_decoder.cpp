// SPDX-License-Identifier: MIT
// Lane l of a group of blocks is channel l % num_channels of block
// l / num_channels: eight blocks of a mono stream, four of a stereo one.
// Each step decodes the code at one position of every lane; the samples are
// staged a few dozen steps at a time and then written to each lane's block,
// which is where a stereo pair's mid and side become left and right.
#include "codec/lane_block_decoder.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "codec/block_codec.h"
#include "codec/block_layout.h"
#include "codec/byte_order.h"
#include "codec/lane_coder_inline.h"
#include "codec/lanes.h"

namespace {

using kzt::kLanes;
using kzt::LaneCoder;
using kzt::LaneInt;

static_assert(kzt::kLaneBlockChannels == kLanes);

std::atomic<kzt::LaneDecoding> lane_decoding{kzt::LaneDecoding::kBest};

// Steps staged before they are written out: a multiple of every group's
// code count.
constexpr uint32_t kStagedSteps = 32;

struct Staged {
  alignas(32) int32_t sample[kStagedSteps][kLanes];  // [step][lane]
};

using Lane16 = int16_t __attribute__((vector_size(2 * kLanes)));
using Pair16 = int16_t __attribute__((vector_size(4 * kLanes)));

// rows[s][l] to columns[l][s]: eight steps of eight lanes become eight
// samples of each lane.
KZT_LANE_INLINE void Transpose(const LaneInt (&rows)[kLanes], LaneInt (&columns)[kLanes]) noexcept {
  LaneInt pairs[kLanes];
  for (int i = 0; i < kLanes; i += 2) {
    pairs[i] = __builtin_shufflevector(rows[i], rows[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
    pairs[i + 1] = __builtin_shufflevector(rows[i], rows[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
  }
  // quads[j] holds steps 0..3 (j < 4) or 4..7 of lanes j % 4 and j % 4 + 4.
  LaneInt quads[kLanes];
  for (int half = 0; half < 2; ++half) {
    const LaneInt* p = pairs + 4 * half;
    LaneInt* q = quads + 4 * half;
    q[0] = __builtin_shufflevector(p[0], p[2], 0, 1, 8, 9, 4, 5, 12, 13);
    q[1] = __builtin_shufflevector(p[0], p[2], 2, 3, 10, 11, 6, 7, 14, 15);
    q[2] = __builtin_shufflevector(p[1], p[3], 0, 1, 8, 9, 4, 5, 12, 13);
    q[3] = __builtin_shufflevector(p[1], p[3], 2, 3, 10, 11, 6, 7, 14, 15);
  }
  for (int l = 0; l < 4; ++l) {
    columns[l] = __builtin_shufflevector(quads[l], quads[l + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    columns[l + 4] = __builtin_shufflevector(quads[l], quads[l + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

// Where each lane's samples go: sample p of lane l at lane[l][p * kStride];
// with two channels, kStride 2 puts a block's pair of lanes into frames.
template <typename Sample, uint32_t kStride>
struct LaneOutput {
  Sample* lane[kLanes];
  uint32_t active;  // lanes that carry a block channel; the others are dropped
  bool mid_side;    // lanes 2b and 2b + 1 hold mid and side of one block

  // Staged steps 0..count-1 to positions position..position+count-1.
  KZT_LANE_INLINE void Put(const Staged& staged, uint32_t position, uint32_t count) const {
    uint32_t s = 0;
    for (; s + kLanes <= count; s += kLanes) PutEight(staged, s, position + s);
    if (s < count) PutEach(staged, s, position + s, count - s);
  }

  // Staged steps from..from+7, transposed and stored eight samples a lane.
  KZT_LANE_INLINE void PutEight(const Staged& staged, uint32_t from, uint32_t position) const {
    LaneInt rows[kLanes];
    for (int i = 0; i < kLanes; ++i) rows[i] = kzt::LaneLoad(staged.sample[from + static_cast<uint32_t>(i)]);
    LaneInt columns[kLanes];
    Transpose(rows, columns);
    if (mid_side) {
      for (int l = 0; l < kLanes; l += 2) {
        const LaneInt mid = columns[l];
        const LaneInt side = columns[l + 1];
        columns[l] = kzt::LaneClamp(mid + side, kzt::kSampleMin, kzt::kSampleMax);
        columns[l + 1] = kzt::LaneClamp(mid - side, kzt::kSampleMin, kzt::kSampleMax);
      }
    }
    const std::size_t offset = std::size_t{position} * kStride;
    if constexpr (sizeof(Sample) == 4) {
      for (uint32_t l = 0; l < active; ++l) std::memcpy(lane[l] + offset, &columns[l], 32);
    } else if constexpr (kStride == 1) {
      for (uint32_t l = 0; l < active; ++l) {
        const Lane16 narrow = __builtin_convertvector(columns[l], Lane16);
        std::memcpy(lane[l] + offset, &narrow, sizeof narrow);
      }
    } else {
      static_assert(kStride == 2);
      for (uint32_t l = 0; l < active; l += 2) {
        const Lane16 left = __builtin_convertvector(columns[l], Lane16);
        const Lane16 right = __builtin_convertvector(columns[l + 1], Lane16);
        const Pair16 frames = __builtin_shufflevector(left, right, 0, 8, 1, 9, 2, 10, 3, 11, 4,
                                                      12, 5, 13, 6, 14, 7, 15);
        std::memcpy(lane[l] + offset, &frames, sizeof frames);
      }
    }
  }

  KZT_LANE_INLINE void PutEach(const Staged& staged, uint32_t from, uint32_t position,
                               uint32_t count) const {
    const std::size_t offset = std::size_t{position} * kStride;
    if (mid_side) {
      for (uint32_t l = 0; l + 1 < active; l += 2) {
        Sample* left = lane[l] + offset;
        Sample* right = lane[l + 1] + offset;
        for (uint32_t s = 0; s < count; ++s) {
          const int32_t mid = staged.sample[from + s][l];
          const int32_t side = staged.sample[from + s][l + 1];
          left[s * kStride] =
              static_cast<Sample>(std::clamp(mid + side, kzt::kSampleMin, kzt::kSampleMax));
          right[s * kStride] =
              static_cast<Sample>(std::clamp(mid - side, kzt::kSampleMin, kzt::kSampleMax));
        }
      }
      return;
    }
    for (uint32_t l = 0; l < active; ++l) {
      Sample* to = lane[l] + offset;
      for (uint32_t s = 0; s < count; ++s) {
        to[s * kStride] = static_cast<Sample>(staged.sample[from + s][l]);
      }
    }
  }
};

template <uint32_t kBits>
constexpr const int16_t* IndexAdjustTable() {
  if constexpr (kBits == 2) return KZTIndexAdjustTable2;
  if constexpr (kBits == 3) return KZTIndexAdjustTable3;
  return KZTIndexAdjustTable4;
}

// The dequantized difference and the step index adjustment of each lane's
// code.
template <uint32_t kBits, bool kAvx2>
struct CodeLookup {
  const int32_t* differences = kzt::DifferencesFor<kBits>().difference;
  // The adjustment depends on the code's magnitude only (the 4-bit table
  // repeats its halves), so eight entries hold it for every depth.
  LaneInt adjustments = [] {
    LaneInt entries{};
    for (int i = 0; i < kLanes; ++i) entries[i] = IndexAdjustTable<kBits>()[i % (1 << kBits)];
    return entries;
  }();

  KZT_LANE_INLINE LaneInt Difference(LaneInt step_index, LaneInt code) const noexcept {
    const LaneInt index = (kzt::LaneStepPosition(step_index) << kBits) | code;
    LaneInt value;
#if KZT_HAVE_LANES_AVX2
    if constexpr (kAvx2) {
      kzt::LaneLookupAvx2(differences, index, value);
      return value;
    }
#endif
    value = kzt::LaneLookup(differences, index);
    return value;
  }

  KZT_LANE_INLINE LaneInt Adjustment(LaneInt code) const noexcept {
    LaneInt value;
#if KZT_HAVE_LANES_AVX2
    if constexpr (kAvx2) {
      kzt::LanePermuteAvx2(adjustments, code, value);
      return value;
    }
#endif
    value = kzt::LaneLookup(IndexAdjustTable<kBits>(), code);
    return value;
  }
};

// Each lane's group at byte `at` from its first group, as one value.
template <uint32_t kBytes>
KZT_LANE_INLINE LaneInt LoadGroups(const uint8_t* const* groups, std::size_t at) noexcept {
  const auto load = [groups, at](int l) {
    return static_cast<int32_t>(kzt::LoadBigEndian(groups[l] + at, kBytes));
  };
  return LaneInt{load(0), load(1), load(2), load(3), load(4), load(5), load(6), load(7)};
}

// Decodes positions 4..n-1 of every lane (the padding codes of the last
// group too, as the block decoder does) from the lanes' groups, group g of
// lane l at groups[l] + g * stride, and puts positions 0..n-1 to out.
template <uint32_t kBits, bool kAvx2, typename Output>
KZT_LANE_INLINE void DecodeLanes(LaneCoder& c, const uint8_t* const* groups, uint32_t stride,
                                 uint32_t n, const Output& out) {
  constexpr kzt::GroupShape kShape = kzt::GroupShapeFor(kBits);
  constexpr uint32_t kGroupsStaged = kStagedSteps / kShape.codes;
  constexpr int32_t kMask = (1 << kBits) - 1;
  static_assert(kGroupsStaged * kShape.codes == kStagedSteps);
  const CodeLookup<kBits, kAvx2> lookup;
  Staged staged;
  for (uint32_t j = 0; j < 4; ++j) kzt::LaneStore(staged.sample[j], c.history[3 - j]);
  out.Put(staged, 0, std::min<uint32_t>(4, n));

  const uint32_t group_count = kzt::GroupCount(n, kShape.codes);
  uint32_t position = 4;
  for (uint32_t g = 0; g < group_count; g += kGroupsStaged) {
    const uint32_t chunk = std::min(kGroupsStaged, group_count - g);
    for (uint32_t j = 0; j < chunk; ++j) {
      const LaneInt packed = LoadGroups<kShape.bytes>(groups, std::size_t{g + j} * stride);
      // Unrolled, so that every shift is a constant and the coder stays in
      // registers.
#pragma GCC unroll 8
      for (uint32_t k = 0; k < kShape.codes; ++k) {
        const LaneInt code = (packed >> (kBits * (kShape.codes - 1 - k))) & kMask;
        const LaneInt difference = lookup.Difference(c.step_index, code);
        kzt::LaneStore(staged.sample[j * kShape.codes + k],
                       kzt::LaneDecodeDequantizedStep(c, lookup.Adjustment(code), difference));
      }
    }
    out.Put(staged, position, std::min(chunk * kShape.codes, n - position));
    position += chunk * kShape.codes;
  }
}

// Where channel k of block b of the run starts: channel_starts[k] +
// b * block_step elements.
template <typename Sample>
struct RunTarget {
  Sample* channel_starts[KZT_MAX_CHANNELS];
  std::size_t block_step;
};

bool CanDecodeInLanes(const KZTStreamHeader& header) {
  const uint32_t channels = header.num_channels;
  const uint32_t bits = header.bits_per_sample;
  if (channels < 1 || channels > KZT_MAX_CHANNELS || bits < 2 || bits > 4) return false;
  if (header.channel_mode == KZT_CHANNEL_MODE_MS && channels != 2) return false;
  // The blocks' samples must fit their bytes; a header that announces more
  // is refused block by block.
  return kzt::BlockLength(channels, kzt::GroupShapeFor(bits), header.num_samples_per_block) <=
         header.block_size;
}

template <uint32_t kBits, bool kAvx2, uint32_t kStride, typename Sample>
KZT_LANE_INLINE uint32_t DecodeRunInLanes(KZTDecoder* decoder, const uint8_t* data,
                                          uint32_t blocks, const RunTarget<Sample>& target) {
  const KZTStreamHeader& header = decoder->header;
  const uint32_t channels = header.num_channels;
  const uint32_t block_size = header.block_size;
  const uint32_t per_group = kLanes / channels;
  const kzt::GroupShape shape = kzt::GroupShapeFor(kBits);
  const uint32_t stride = channels * shape.bytes;
  const uint32_t headers = KZT_BLOCK_HEADER_SIZE * channels;
  uint32_t done = 0;
  // A single channel in lanes gains little over the block decoder.
  while ((blocks - done) * channels >= 2) {
    const uint32_t count = std::min(per_group, blocks - done);
    const uint8_t* const first = data + std::size_t{done} * block_size;
    for (uint32_t i = 0; i < count * channels; ++i) {
      const uint8_t* block = first + std::size_t{i / channels} * block_size;
      if (!kzt::IsBlockHeaderValid(block + KZT_BLOCK_HEADER_SIZE * (i % channels))) return done;
    }
    LaneCoder lanes{};
    const uint8_t* groups[kLanes];
    LaneOutput<Sample, kStride> out{};
    out.active = count * channels;
    out.mid_side = header.channel_mode == KZT_CHANNEL_MODE_MS;
    for (uint32_t l = 0; l < static_cast<uint32_t>(kLanes); ++l) {
      // Lanes past the blocks decode a copy of lane 0, which is dropped.
      const uint32_t from = l < out.active ? l : 0;
      const uint32_t b = from / channels;
      const uint32_t k = from % channels;
      const uint8_t* block = first + std::size_t{b} * block_size;
      KZTChannelCoder coder = decoder->coder[k];
      kzt::ReadBlockHeader(block + KZT_BLOCK_HEADER_SIZE * k, coder);
      kzt::SetLane(lanes, static_cast<int>(l), coder);
      groups[l] = block + headers + k * shape.bytes;
      out.lane[l] = target.channel_starts[k] + (done + b) * target.block_step;
    }
    DecodeLanes<kBits, kAvx2>(lanes, groups, stride, header.num_samples_per_block, out);
    for (uint32_t k = 0; k < channels; ++k) {
      kzt::GetLane(lanes, static_cast<int>((count - 1) * channels + k), decoder->coder[k]);
    }
    done += count;
  }
  return done;
}

template <bool kAvx2, uint32_t kStride, typename Sample>
KZT_LANE_INLINE uint32_t DecodeRunAtDepth(KZTDecoder* decoder, const uint8_t* data,
                                          uint32_t blocks, const RunTarget<Sample>& target) {
  switch (decoder->header.bits_per_sample) {
    case 2: return DecodeRunInLanes<2, kAvx2, kStride>(decoder, data, blocks, target);
    case 3: return DecodeRunInLanes<3, kAvx2, kStride>(decoder, data, blocks, target);
    default: return DecodeRunInLanes<4, kAvx2, kStride>(decoder, data, blocks, target);
  }
}

template <bool kAvx2>
KZT_LANE_INLINE uint32_t DecodePlanar(KZTDecoder* decoder, const uint8_t* data, uint32_t blocks,
                                      int32_t* const* channel_arrays) {
  RunTarget<int32_t> target{{}, decoder->header.num_samples_per_block};
  for (uint32_t k = 0; k < decoder->header.num_channels; ++k) {
    target.channel_starts[k] = channel_arrays[k];
  }
  return DecodeRunAtDepth<kAvx2, 1>(decoder, data, blocks, target);
}

template <bool kAvx2>
KZT_LANE_INLINE uint32_t DecodeInterleaved16(KZTDecoder* decoder, const uint8_t* data,
                                             uint32_t blocks, int16_t* frames) {
  const uint32_t channels = decoder->header.num_channels;
  const RunTarget<int16_t> target{
      {frames, frames + 1}, std::size_t{decoder->header.num_samples_per_block} * channels};
  return channels == 1 ? DecodeRunAtDepth<kAvx2, 1>(decoder, data, blocks, target)
                       : DecodeRunAtDepth<kAvx2, 2>(decoder, data, blocks, target);
}

#if KZT_HAVE_LANES_AVX2
KZT_LANES_AVX2 uint32_t DecodePlanarAvx2(KZTDecoder* decoder, const uint8_t* data,
                                         uint32_t blocks, int32_t* const* channel_arrays) {
  return DecodePlanar<true>(decoder, data, blocks, channel_arrays);
}

KZT_LANES_AVX2 uint32_t DecodeInterleaved16Avx2(KZTDecoder* decoder, const uint8_t* data,
                                                uint32_t blocks, int16_t* frames) {
  return DecodeInterleaved16<true>(decoder, data, blocks, frames);
}
#endif

uint32_t DecodePlanarBaseline(KZTDecoder* decoder, const uint8_t* data, uint32_t blocks,
                              int32_t* const* channel_arrays) {
  return DecodePlanar<false>(decoder, data, blocks, channel_arrays);
}

uint32_t DecodeInterleaved16Baseline(KZTDecoder* decoder, const uint8_t* data, uint32_t blocks,
                                     int16_t* frames) {
  return DecodeInterleaved16<false>(decoder, data, blocks, frames);
}

// Which path a run takes: none (0 blocks in lanes), the baseline or AVX2.
enum class Path { kNone, kBaseline, kAvx2 };

Path PathFor(const KZTDecoder* decoder) {
  const kzt::LaneDecoding choice = lane_decoding.load(std::memory_order_relaxed);
  if (choice == kzt::LaneDecoding::kOff || !CanDecodeInLanes(decoder->header)) return Path::kNone;
  if (choice == kzt::LaneDecoding::kBest && kzt::CpuHasAvx2()) return Path::kAvx2;
  return Path::kBaseline;
}

}  // namespace

namespace kzt {

void SetLaneDecoding(LaneDecoding choice) noexcept {
  lane_decoding.store(choice, std::memory_order_relaxed);
}

uint32_t DecodeBlocksInLanes(KZTDecoder* decoder, const uint8_t* data, uint32_t blocks,
                             int32_t* const* channel_arrays) {
  switch (PathFor(decoder)) {
#if KZT_HAVE_LANES_AVX2
    case Path::kAvx2: return DecodePlanarAvx2(decoder, data, blocks, channel_arrays);
#endif
    case Path::kBaseline: return DecodePlanarBaseline(decoder, data, blocks, channel_arrays);
    default: return 0;
  }
}

uint32_t DecodeBlocksInLanesInterleaved16(KZTDecoder* decoder, const uint8_t* data,
                                          uint32_t blocks, int16_t* frames) {
  switch (PathFor(decoder)) {
#if KZT_HAVE_LANES_AVX2
    case Path::kAvx2: return DecodeInterleaved16Avx2(decoder, data, blocks, frames);
#endif
    case Path::kBaseline: return DecodeInterleaved16Baseline(decoder, data, blocks, frames);
    default: return 0;
  }
}

}  // namespace kzt
