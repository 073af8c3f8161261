// SPDX-License-Identifier: MIT
#include "codec/lane_passes.h"

#include <algorithm>
#include <atomic>
#include <cstddef>

#include "codec/block_codec.h"
#include "codec/block_layout.h"
#include "codec/byte_order.h"
#include "codec/channel_coder_inline.h"
#include "codec/lane_coder_inline.h"
#include "codec/lanes.h"

namespace {

// Steps up to eight independent coders through their samples in lockstep, one coder per vector
// element, and leaves each coder in the state after its own last sample. RunPassLanes picks the
// instruction set, then the number of passes picks scalar code, four lanes or eight, and the bit
// depth and kind of adjustment lookup become template arguments, so the sample loop never branches
// on them. RunLanes does the vector work and hands back states, sums and packed groups through the
// LanePass records. The passes share no coder state; the atomic choice below is the only mutable
// state outside a call.
std::atomic<kzt::LaneEncoding> lane_encoding{kzt::LaneEncoding::kBest};

// Lanes beyond the passes, and passes that have ended, keep stepping on the
// samples of the longest pass, whose buffer covers every position read.
template <typename Vector, uint32_t kBits, typename Adjust>
KZT_LANE_INLINE void RunLanes(kzt::LanePass* const* passes, uint32_t count, const Adjust& adjust) {
  using Uint = kzt::LaneUintOf<Vector>;
  constexpr int kLanes = kzt::kLaneCount<Vector>;
  constexpr auto kSlots = static_cast<std::size_t>(kLanes);
  constexpr kzt::GroupShape kShape = kzt::GroupShapeFor(kBits);
  const int lanes_used = static_cast<int>(count);
  int longest = 0;
  for (int lane = 1; lane < lanes_used; ++lane) {
    // The strict comparison keeps the first of equally long passes.
    if (passes[lane]->count > passes[longest]->count) longest = lane;
  }
  kzt::LaneCoderOf<Vector> state{};
  const int32_t* source[kSlots];
  bool running[kSlots] = {};
  for (int lane = 0; lane < kLanes; ++lane) {
    const kzt::LanePass& pass = *passes[lane < lanes_used ? lane : longest];
    kzt::SetLane(state, lane, *pass.coder);
    source[lane] = pass.samples;
    running[lane] = lane < lanes_used;
  }
  // The squared differences, below 2^32 each (|difference| <= 61438), in
  // 64-bit sums: a low word and its carries.
  Uint sum_low{};
  Vector sum_high{};
  Vector packed{};
  uint32_t in_group = 0;
  // The running passes that write groups, and where each writes next.
  int writers[kSlots] = {};
  int writer_count = 0;
  std::size_t group_offset[kSlots] = {};
  for (int lane = 0; lane < lanes_used; ++lane) {
    if (passes[lane]->groups != nullptr) writers[writer_count++] = lane;
  }
  // The first four samples are already in the coder's history, so coding starts at the fifth.
  uint32_t j = 4;
  // The loop runs in segments, each up to the smallest count still running, so the sample loop
  // needs no end test per lane. With counts 60, 100 and 100 the segments are 4..59 and 60..99. j,
  // packed and in_group carry over, because the remaining lanes may be in the middle of a group.
  for (int remaining = lanes_used; remaining > 0;) {
    uint32_t end = UINT32_MAX;
    for (int lane = 0; lane < lanes_used; ++lane) {
      if (running[lane]) end = std::min(end, passes[lane]->count);
    }
    for (; j < end; ++j) {
      Vector sample;
      for (int lane = 0; lane < kLanes; ++lane) sample[lane] = source[lane][j];
      const Vector code = kzt::LaneEncodeStep<kBits>(state, sample, adjust);
      const Uint difference = __builtin_convertvector(state.last_difference, Uint);
      const Uint square = difference * difference;
      sum_low += square;
      // A wrapped sum is smaller than what was added, and the comparison gives -1, so subtracting
      // it adds the carry. 4000000000 + 500000000 wraps to 205032704, which is below 500000000, so
      // the high word rises by one.
      sum_high -= sum_low < square;
      // The earliest code of a group ends up in the highest bits.
      packed = (packed << kBits) | code;
      if (++in_group == kShape.codes) {
        for (int w = 0; w < writer_count; ++w) {
          const int lane = writers[w];
          kzt::StoreBigEndian(passes[lane]->groups + group_offset[lane],
                              static_cast<uint32_t>(packed[lane]), kShape.bytes);
          group_offset[lane] += passes[lane]->stride;
        }
        packed = Vector{};
        in_group = 0;
      }
    }
    for (int lane = 0; lane < lanes_used; ++lane) {
      // State and sum must be taken here, since the lane goes on stepping and would change both.
      // Passes of equal length all end in the same round.
      if (!running[lane] || passes[lane]->count != end) continue;
      kzt::LanePass& pass = *passes[lane];
      kzt::GetLane(state, lane, *pass.coder);
      pass.sum = (uint64_t{static_cast<uint32_t>(sum_high[lane])} << 32) | sum_low[lane];
      running[lane] = false;
      source[lane] = passes[longest]->samples;
      writer_count = static_cast<int>(std::remove(writers, writers + writer_count, lane) - writers);
      --remaining;
    }
  }
}

// The adjustments by magnitude where the table allows, as every table in
// use does.
template <typename Vector, uint32_t kBits>
KZT_LANE_INLINE void RunLanesWithAdjust(kzt::LanePass* const* passes, uint32_t count) {
  // The first pass's table serves every lane, hence the rule that all coders share one.
  const int16_t* const table = passes[0]->coder->quantizer.index_adjust_table;
  kzt::LaneMagnitudeAdjust<Vector> by_magnitude;
  if (kzt::SetUpLaneMagnitudeAdjust(table, kBits, by_magnitude)) {
    RunLanes<Vector, kBits>(passes, count, by_magnitude);
  } else {
    RunLanes<Vector, kBits>(passes, count, table);
  }
}

template <typename Vector>
KZT_LANE_INLINE void RunLanesAtDepth(kzt::LanePass* const* passes, uint32_t count, uint32_t bits) {
  switch (bits) {
    case 2: return RunLanesWithAdjust<Vector, 2>(passes, count);
    case 3: return RunLanesWithAdjust<Vector, 3>(passes, count);
    default: return RunLanesWithAdjust<Vector, 4>(passes, count);
  }
}

// A pass alone runs faster on the scalar steps: a vector multiply takes
// several times as long as a scalar one. Only measuring passes have their
// differences summed.
template <uint32_t kBits>
KZT_LANE_INLINE void MeasureAlone(kzt::LanePass& pass) {
  kzt::LoopCoder coder = kzt::ToLoopCoder(*pass.coder);
  uint64_t sum = 0;
  for (uint32_t j = 4; j < pass.count; ++j) {
    kzt::EncodeSampleStep(coder, pass.samples[j], kBits);
    // Widened to 64 bits because the square can exceed the signed 32-bit range.
    const int64_t difference = coder.last_difference;
    sum += static_cast<uint64_t>(difference * difference);
  }
  kzt::StoreLoopCoder(coder, *pass.coder);
  pass.sum = sum;
}

KZT_LANE_INLINE void RunAlone(kzt::LanePass& pass, uint32_t bits) {
  if (pass.groups != nullptr) {
    // The division drops a partial group, so the count must cover whole groups for every sample to
    // be coded.
    const uint32_t groups = (pass.count - 4) / kzt::GroupShapeFor(bits).codes;
    kzt::EncodeBlockChannelGroups(bits, *pass.coder, pass.samples, groups, pass.groups,
                                  pass.stride);
    return;
  }
  switch (bits) {
    case 2: return MeasureAlone<2>(pass);
    case 3: return MeasureAlone<3>(pass);
    default: return MeasureAlone<4>(pass);
  }
}

// Four lanes cost less where no more are used.
KZT_LANE_INLINE void RunLanesOfWidth(kzt::LanePass* const* passes, uint32_t count, uint32_t bits) {
  // Three passes run in four lanes with one filler, five run in eight lanes with three.
  if (count == 1) return RunAlone(*passes[0], bits);
  if (count <= 4) {
    RunLanesAtDepth<kzt::LaneInt4>(passes, count, bits);
  } else {
    RunLanesAtDepth<kzt::LaneInt>(passes, count, bits);
  }
}

#if KZT_HAVE_LANES_AVX2
// The forced-inline templates take on this function's target, so the same source is compiled here
// with AVX2 instructions.
KZT_LANES_AVX2 void RunLanesAvx2(kzt::LanePass* const* passes, uint32_t count, uint32_t bits) {
  RunLanesOfWidth(passes, count, bits);
}
#endif

void RunLanesBaseline(kzt::LanePass* const* passes, uint32_t count, uint32_t bits) {
  RunLanesOfWidth(passes, count, bits);
}

}  // namespace

namespace kzt {

// RunLanes sizes its per-lane arrays by the vector's lane count, so a larger pass limit would
// index past them.
static_assert(kLaneCount<LaneInt> == kPassLanes);

void RunPassLanes(LanePass* const* passes, uint32_t count, uint32_t bits) {
  // The steps below read the first pass unconditionally.
  if (count == 0) return;
#if KZT_HAVE_LANES_AVX2
  static const bool has_avx2 = CpuHasAvx2();
  if (has_avx2 && lane_encoding.load(std::memory_order_relaxed) == LaneEncoding::kBest) {
    return RunLanesAvx2(passes, count, bits);
  }
#endif
  RunLanesBaseline(passes, count, bits);
}

void SetLaneEncoding(LaneEncoding choice) noexcept {
  // Relaxed order is enough because no other data is published with the choice; a call already
  // running keeps the path it took.
  lane_encoding.store(choice, std::memory_order_relaxed);
}

}  // namespace kzt
