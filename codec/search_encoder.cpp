// SPDX-License-Identifier: MIT
// The searching block encoder: fitted block starts and a beam search over
// codes with a branch-and-bound lookahead. See search_encoder.h.
#include "codec/search_encoder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "codec/block_layout.h"
#include "codec/byte_order.h"
#include "codec/channel_coder_inline.h"
#include "codec/lane_coder_inline.h"
#include "codec/lanes.h"
#include "codec/wrap_arithmetic.h"

namespace kzt {
namespace {

constexpr int64_t kNoBound = std::numeric_limits<int64_t>::max() / 4;
constexpr uint32_t kMaxSurvivors = 32;
constexpr uint32_t kMaxDepth = 6;
// A block header carries weight >> s with s at most 15: magnitudes below 2^30.
constexpr int32_t kLargestCarriedWeight = (int32_t{1} << 30) - 1;

// The levels of the effort scale. Level 1 keeps three survivors with a
// lookahead of one sample (a single survivor collapses at 2 bits); the
// recommended level five with two; the top level ranks eight starts with a
// four-survivor search and searches the best five with 32 survivors and a
// lookahead of five.
constexpr std::array<SearchLevel, kMaxEffort> kLevels = {{
    {3, 1, 1, 1},
    {5, 2, 1, 1},
    {8, 3, 1, 1},
    {16, 4, 1, 1},
    {32, 5, 8, 5},
}};
constexpr SearchLevel kRankingSearch = {4, 2, 1, 1};

// The decoder's state of one channel, history widened to 32 bits.
struct State {
  int32_t history[4];
  int32_t weights[4];
  int32_t step_index;
};

// floor(2^32 / step) for every table position: the quotient it gives is
// the exact one or one less, which NearestIndex corrects.
struct Reciprocals {
  uint32_t of[256];
  Reciprocals() noexcept {
    for (std::size_t i = 0; i < 256; ++i) {
      of[i] = static_cast<uint32_t>((uint64_t{1} << 32) / KZTStepSizeTable[i]);
    }
  }
};
const Reciprocals kReciprocals;

// The values a code can add to the prediction, in ascending order: index i
// below half stands for the negative magnitude half - 1 - i, index half + m
// for the positive magnitude m.
template <uint32_t kBits>
struct Levels {
  static constexpr int32_t kHalf = 1 << (kBits - 1);
  static constexpr int32_t kCount = 2 * kHalf;

  // Written without branches: the indices are data, and mispredicted
  // branches on them cost the search more than the arithmetic.
  KZT_STEP_INLINE static int32_t Magnitude(int32_t index) noexcept {
    const int32_t offset = index - kHalf;
    return offset ^ (offset >> 31);  // half - 1 - index below half
  }
  KZT_STEP_INLINE static uint32_t Code(int32_t index) noexcept {
    const int32_t offset = index - kHalf;
    const int32_t negative = offset >> 31;  // 0 or -1
    return static_cast<uint32_t>((offset ^ negative) | (kHalf & negative));
  }
  KZT_STEP_INLINE static int32_t Value(int32_t index, int32_t step) noexcept {
    const int32_t negative = (index - kHalf) >> 31;
    return (Level(Magnitude(index), step, kBits) ^ negative) - negative;
  }
  // Levels up, up + 1, ... and down, down - 1, ... in turns, outward from
  // where they start; each direction ends when visit(index) returns false
  // (no level further out can do better) or its levels run out.
  template <typename Visit>
  KZT_STEP_INLINE static void VisitOutward(int32_t up, int32_t down, Visit&& visit) {
    bool up_open = up < kCount;
    bool down_open = down >= 0;
    while (up_open || down_open) {
      if (up_open) up_open = visit(up) && ++up < kCount;
      if (down_open) down_open = visit(down) && --down >= 0;
    }
  }
};

struct Node {
  int32_t prediction;
  int32_t step;
  int32_t nearest;  // index of the level nearest to the target
  int32_t value;    // that level's value
};

template <uint32_t kBits>
KZT_STEP_INLINE Node Examine(const State& s, int32_t target) noexcept {
  using L = Levels<kBits>;
  const int32_t position = (s.step_index + 8) >> 4;
  const int32_t step = KZTStepSizeTable[position];
  const int32_t prediction = Predict(s);
  const int32_t difference = target - prediction;
  const int32_t negative = difference >> 31;  // 0 or -1
  const int32_t magnitude = (difference ^ negative) - negative;
  const auto scaled = static_cast<uint64_t>(static_cast<uint32_t>(magnitude) << (kBits - 2));
  auto q = static_cast<int32_t>((scaled * kReciprocals.of[position]) >> 32);
  q = std::min(q, L::kHalf - 1);
  // The level above is computed even for the largest magnitude, where it
  // does not count.
  const int32_t here = Level(q, step, kBits);
  const int32_t above = Level(q + 1, step, kBits);
  const bool closer = std::abs(magnitude - above) < std::abs(magnitude - here);
  const int32_t nearer = static_cast<int32_t>(q < L::kHalf - 1) & static_cast<int32_t>(closer);
  q += nearer;
  const int32_t level = here + ((above - here) & -nearer);
  return {prediction, step, L::kHalf + (q ^ negative), (level ^ negative) - negative};
}

KZT_STEP_INLINE int32_t Reconstructed(const Node& node, int32_t value) noexcept {
  return std::clamp(node.prediction + value, kSampleMin, kSampleMax);
}

KZT_STEP_INLINE int64_t Squared(int32_t e) noexcept { return int64_t{e} * e; }

template <uint32_t kBits>
KZT_STEP_INLINE void Advance(State& s, int32_t value, int32_t reconstructed,
                             int32_t magnitude_adjust) noexcept {
  s.step_index = std::clamp(s.step_index + magnitude_adjust, 0, int32_t{KZT_MAX_STEP_INDEX});
  for (int i = 0; i < 4; ++i) {
    s.weights[i] = WrapAdd32(s.weights[i], (value * s.history[i] + 16384) >> 18);
  }
  s.history[3] = s.history[2];
  s.history[2] = s.history[1];
  s.history[1] = s.history[0];
  s.history[0] = reconstructed;
}

// The step-index adjustment of each level index.
template <uint32_t kBits>
KZT_STEP_INLINE int32_t AdjustOf(int32_t index) noexcept {
  const int16_t* table = kBits == 2 ? KZTIndexAdjustTable2
                         : kBits == 3 ? KZTIndexAdjustTable3
                                      : KZTIndexAdjustTable4;
  return table[Levels<kBits>::Code(index)];
}

// The last sample of a lookahead: only its own error counts, and the
// nearest level has the least (the range limit can only bring levels
// closer). At most `bound`.
template <uint32_t kBits>
KZT_STEP_INLINE int64_t NearestError(const State& s, int32_t target, int64_t bound) noexcept {
  const Node node = Examine<kBits>(s, target);
  const int64_t error = Squared(target - Reconstructed(node, node.value));
  return std::min(error, bound);
}

// The least squared error reachable over target[0..kDepth) from s, or
// `bound` when every path reaches it. Levels are tried outward from the
// nearest one; the error of a level only grows with its distance from the
// target, so a direction ends at its first level whose own error reaches
// the bound.
template <uint32_t kBits, uint32_t kDepth>
int64_t Lookahead(const State& s, const int32_t* target, int64_t bound) noexcept {
  using L = Levels<kBits>;
  if constexpr (kDepth == 0) {
    return 0;
  } else if constexpr (kDepth == 1) {
    return NearestError<kBits>(s, target[0], bound);
  } else {
    const Node node = Examine<kBits>(s, target[0]);
    int64_t best = bound;
    const auto visit = [&](int32_t index) {
      const int32_t value = L::Value(index, node.step);
      const int32_t reconstructed = Reconstructed(node, value);
      const int64_t cost = Squared(target[0] - reconstructed);
      if (cost >= best) return false;
      State child = s;
      Advance<kBits>(child, value, reconstructed, AdjustOf<kBits>(index));
      int64_t rest;
      if constexpr (kDepth == 2) {
        rest = NearestError<kBits>(child, target[1], best - cost);
      } else {
        rest = Lookahead<kBits, kDepth - 1>(child, target + 1, best - cost);
      }
      best = std::min(best, cost + rest);
      return true;
    };
    L::VisitOutward(node.nearest, node.nearest - 1, visit);
    return best;
  }
}

template <uint32_t kBits>
int64_t LookaheadOf(uint32_t depth, const State& s, const int32_t* target, int64_t bound) noexcept {
  switch (depth) {
    case 0: return 0;
    case 1: return Lookahead<kBits, 1>(s, target, bound);
    case 2: return Lookahead<kBits, 2>(s, target, bound);
    case 3: return Lookahead<kBits, 3>(s, target, bound);
    case 4: return Lookahead<kBits, 4>(s, target, bound);
    case 5: return Lookahead<kBits, 5>(s, target, bound);
    default: return Lookahead<kBits, 6>(s, target, bound);
  }
}

State StartState(const int32_t* samples, uint32_t count, const BlockStart& start) noexcept {
  KZTChannelCoder coder{};
  LoadBlockHistory(coder, samples, count);
  State s{};
  for (int i = 0; i < 4; ++i) {
    s.history[i] = coder.history[i];
    s.weights[i] = start.weights[i];
  }
  s.step_index = start.step_index;
  return s;
}

// ---- The children of the beam's survivors, side by side in lanes --------
//
// The branch-and-bound search reads, for nearly every child of every
// survivor, the same few values: the child's own error, its nearest level
// at the next sample, the errors of its own children there, and how the
// nearest of those fares one sample further. None depends on a bound, so at
// 2 bits the lanes compute them for all children of all survivors at once
// (two survivors' four children per vector), and the search then runs
// exactly as before over this table, computing the rare value it lacks (a
// grandchild other than the nearest that the bound lets through) with the
// scalar steps. At 3 and 4 bits the bound lets through so few of the 8 or
// 16 levels that computing all of them costs more than it saves, and the
// scalar steps serve; so they do for beams wider than kLaneParents and
// lookaheads beyond two samples.

constexpr uint32_t kLaneParents = 8;
constexpr int32_t kTableLevels = Levels<2>::kCount;
constexpr std::size_t kTableSlots = std::size_t{kLaneParents} * kTableLevels;

// Child `parent * kTableLevels + level index` of each survivor.
struct ChildTable {
  // At the child's sample: its state and squared error (of 16-bit values:
  // fits in 32 bits).
  int32_t reconstructed[kTableSlots];
  int32_t weights[4][kTableSlots];
  int32_t step_index[kTableSlots];
  uint32_t cost[kTableSlots];
  // At the next sample: the child's prediction, step and nearest level, the
  // squared error of that level and of each level.
  int32_t prediction[kTableSlots];
  int32_t step[kTableSlots];
  int32_t nearest[kTableSlots];
  uint32_t nearest_cost[kTableSlots];
  uint32_t next_cost[kTableLevels][kTableSlots];
  // At the sample after, for the child of the nearest level: its own
  // nearest level's squared error.
  uint32_t after_cost[kTableSlots];
};

// Per lane (two survivors' four levels): the level's odd multiple of half a
// step (2 * magnitude + 1), its sign (-1 for the negative levels) and its
// step-index adjustment; and the adjustment of each magnitude.
struct TableLevels {
  int32_t odd[kLanes];
  int32_t negative[kLanes];
  int32_t adjust[kLanes];
  int32_t adjust_of_magnitude[2];
  TableLevels() noexcept {
    using L = Levels<2>;
    for (int32_t lane = 0; lane < kLanes; ++lane) {
      const int32_t index = lane % kTableLevels;
      odd[lane] = 2 * L::Magnitude(index) + 1;
      negative[lane] = index < L::kHalf ? -1 : 0;
      adjust[lane] = AdjustOf<2>(index);
    }
    for (int32_t m = 0; m < L::kHalf; ++m) adjust_of_magnitude[m] = AdjustOf<2>(L::kHalf + m);
  }
};
const TableLevels kTableLevelLanes;

// Per step-table position, as the lanes gather them: the step size, and the
// least magnitude for which Examine's reciprocal quotient reaches 1, the
// largest magnitude at 2 bits: ceil(2^32 / reciprocal), or never for the
// reciprocal 0 of step 1.
struct LaneStepTables {
  int32_t step[256];
  int32_t first_multiple[256];
  LaneStepTables() noexcept {
    constexpr uint64_t kOne = uint64_t{1} << 32;
    for (std::size_t i = 0; i < 256; ++i) {
      step[i] = KZTStepSizeTable[i];
      const uint64_t reciprocal = kReciprocals.of[i];
      first_multiple[i] = reciprocal == 0
                              ? std::numeric_limits<int32_t>::max()
                              : static_cast<int32_t>((kOne + reciprocal - 1) / reciprocal);
    }
  }
};
const LaneStepTables kLaneSteps;

// A scalar in every lane, written as a shuffle: GCC builds LaneSplat's
// `Vector{} + value` element by element in these AVX2 loops, at some 5% of
// the search's instructions.
KZT_LANE_INLINE LaneInt Broadcast(int32_t value) noexcept {
  const LaneInt first = {value};
  return __builtin_shufflevector(first, first, 0, 0, 0, 0, 0, 0, 0, 0);
}

KZT_LANE_INLINE LaneInt LaneSelect(LaneInt mask, LaneInt if_set, LaneInt otherwise) noexcept {
  return (if_set & mask) | (otherwise & ~mask);
}

KZT_LANE_INLINE LaneInt LaneAbs(LaneInt value) noexcept {
  const LaneInt negative = value >> 31;
  return (value ^ negative) - negative;
}

// Squares of differences of 16-bit values, which fit in 32 unsigned bits.
KZT_LANE_INLINE LaneUint LaneSquare(LaneInt difference) noexcept {
  const LaneUint magnitude = __builtin_convertvector(LaneAbs(difference), LaneUint);
  return magnitude * magnitude;
}

KZT_LANE_INLINE void StoreUint(uint32_t* to, LaneUint value) noexcept {
  std::memcpy(to, &value, sizeof value);
}

// Examine at 2 bits, lane by lane: the nearest level's magnitude (q), sign
// (0 or -1) and value.
struct LaneNearest {
  LaneInt magnitude;
  LaneInt sign;
  LaneInt value;
};

KZT_LANE_INLINE LaneNearest LaneExamine(LaneInt prediction, LaneInt step, LaneInt first_multiple,
                                        int32_t target) noexcept {
  const LaneInt difference = Broadcast(target) - prediction;
  const LaneInt sign = difference >> 31;
  const LaneInt magnitude = (difference ^ sign) - sign;
  // The quotient, limited to the largest magnitude 1: 0 or -1 here.
  const LaneInt reached = magnitude >= first_multiple;
  const LaneInt here = ((1 - reached - reached) * step) >> 1;
  const LaneInt above = (3 * step) >> 1;
  const LaneInt nearer = ~reached & (LaneAbs(magnitude - above) < LaneAbs(magnitude - here));
  const LaneInt q = -(reached | nearer);
  const LaneInt level = LaneSelect(nearer, above, here);
  return {q, sign, (level ^ sign) - sign};
}

// The survivors' states, a field per array, as the lanes load them; the
// step and prediction of each computed once. Entries past the survivors
// are read into lanes that are not kept.
struct ParentLanes {
  static constexpr std::size_t kSize = std::size_t{kLaneParents} + kLanes;
  int32_t history[4][kSize];
  int32_t weights[4][kSize];
  int32_t step_index[kSize];
  int32_t step[kSize];
  int32_t prediction[kSize];

  void Set(uint32_t k, const State& s) noexcept {
    for (int i = 0; i < 4; ++i) {
      history[i][k] = s.history[i];
      weights[i][k] = s.weights[i];
    }
    step_index[k] = s.step_index;
    step[k] = KZTStepSizeTable[(s.step_index + 8) >> 4];
    prediction[k] = Predict(s);
  }
};

// Parents p and p + 1 of `field` in the lanes of their children (four
// each: the 2-bit table).
KZT_LANE_INLINE LaneInt PairLanes(const int32_t* field, uint32_t p) noexcept {
  const LaneInt both = LaneLoad(field + p);
  return __builtin_shufflevector(both, both, 0, 0, 0, 0, 1, 1, 1, 1);
}

// The step size and first multiple at each lane's table position.
KZT_LANE_INLINE void GatherSteps(LaneInt position, LaneInt& step,
                                 LaneInt& first_multiple) noexcept {
  for (int lane = 0; lane < kLanes; ++lane) {
    const int32_t at = position[lane];
    step[lane] = kLaneSteps.step[at];
    first_multiple[lane] = kLaneSteps.first_multiple[at];
  }
}

// Fills the 2-bit table for the parents' children at target[0], looking
// `reach` samples further (0 to 2; target[1..reach] must exist).
KZT_LANE_INLINE void PrepareLoop(const ParentLanes& parents, uint32_t count,
                                 const int32_t* target, uint32_t reach,
                                 ChildTable& out) noexcept {
  constexpr uint32_t kBits = 2;
  using L = Levels<kBits>;
  constexpr int32_t kHalf = L::kHalf;
  const TableLevels& levels = kTableLevelLanes;
  const LaneInt negative = LaneLoad(levels.negative);
  const LaneInt odd = LaneLoad(levels.odd);
  const LaneInt adjust = LaneLoad(levels.adjust);
  const int32_t small_adjust = levels.adjust_of_magnitude[0];
  const int32_t large_adjust = levels.adjust_of_magnitude[1] - small_adjust;
  for (uint32_t p = 0; p < count; p += 2) {
    const std::size_t base = std::size_t{p} * kTableLevels;
    const LaneInt step = PairLanes(parents.step, p);
    const LaneInt prediction = PairLanes(parents.prediction, p);
    const LaneInt value = ((((odd * step) >> (kBits - 1)) ^ negative) - negative);
    LaneCoder child{};
    for (int i = 0; i < 4; ++i) {
      child.history[i] = PairLanes(parents.history[i], p);
      child.weights[i] = PairLanes(parents.weights[i], p);
    }
    child.step_index = PairLanes(parents.step_index, p);
    LaneAdaptStepIndex(child, adjust);
    LaneAdaptWeights(child, value);
    LanePushHistory(child, LaneReconstruct(prediction, value));
    LaneStore(out.reconstructed + base, child.history[0]);
    for (int i = 0; i < 4; ++i) LaneStore(out.weights[i] + base, child.weights[i]);
    LaneStore(out.step_index + base, child.step_index);
    StoreUint(out.cost + base, LaneSquare(Broadcast(target[0]) - child.history[0]));
    if (reach == 0) continue;

    LaneInt child_step;
    LaneInt child_multiple;
    GatherSteps(LaneStepPosition(child.step_index), child_step, child_multiple);
    const LaneInt child_prediction = LanePredict(child);
    const LaneNearest nearest =
        LaneExamine(child_prediction, child_step, child_multiple, target[1]);
    const LaneInt nearest_sample = LaneReconstruct(child_prediction, nearest.value);
    LaneStore(out.prediction + base, child_prediction);
    LaneStore(out.step + base, child_step);
    LaneStore(out.nearest + base, (nearest.magnitude ^ nearest.sign) + kHalf);
    StoreUint(out.nearest_cost + base, LaneSquare(Broadcast(target[1]) - nearest_sample));
    if (reach == 1) continue;

    for (int32_t j = 0; j < L::kCount; ++j) {
      const int32_t j_negative = j < kHalf ? -1 : 0;
      const LaneInt j_level = ((2 * L::Magnitude(j) + 1) * child_step) >> (kBits - 1);
      const LaneInt j_value = (j_level ^ j_negative) - j_negative;
      StoreUint(out.next_cost[j] + base,
                LaneSquare(Broadcast(target[1]) - LaneReconstruct(child_prediction, j_value)));
    }
    LaneCoder grandchild = child;
    LaneAdaptStepIndex(grandchild, Broadcast(small_adjust) + (-nearest.magnitude & large_adjust));
    LaneAdaptWeights(grandchild, nearest.value);
    LanePushHistory(grandchild, nearest_sample);
    LaneInt after_step;
    LaneInt after_multiple;
    GatherSteps(LaneStepPosition(grandchild.step_index), after_step, after_multiple);
    const LaneInt after_prediction = LanePredict(grandchild);
    const LaneNearest after =
        LaneExamine(after_prediction, after_step, after_multiple, target[2]);
    const LaneInt after_sample = LaneReconstruct(after_prediction, after.value);
    StoreUint(out.after_cost + base, LaneSquare(Broadcast(target[2]) - after_sample));
  }
}

using PrepareFunction = void (*)(const ParentLanes&, uint32_t, const int32_t*, uint32_t,
                                 ChildTable&) noexcept;

void PrepareBaseline(const ParentLanes& parents, uint32_t count, const int32_t* target,
                     uint32_t reach, ChildTable& out) noexcept {
  PrepareLoop(parents, count, target, reach, out);
}

#if KZT_HAVE_LANES_AVX2
KZT_LANES_AVX2 void PrepareAvx2(const ParentLanes& parents, uint32_t count,
                                const int32_t* target, uint32_t reach,
                                ChildTable& out) noexcept {
  PrepareLoop(parents, count, target, reach, out);
}
#endif

std::atomic<SearchLanes> search_lanes{SearchLanes::kBest};

PrepareFunction ChoosePrepare() noexcept {
#if KZT_HAVE_LANES_AVX2
  if (CpuHasAvx2() && search_lanes.load(std::memory_order_relaxed) == SearchLanes::kBest) {
    return &PrepareAvx2;
  }
#endif
  return &PrepareBaseline;
}

KZT_STEP_INLINE State ChildOf(const State& parent, const ChildTable& table,
                              std::size_t slot) noexcept {
  State child;
  child.history[0] = table.reconstructed[slot];
  for (int i = 1; i < 4; ++i) child.history[i] = parent.history[i - 1];
  for (int i = 0; i < 4; ++i) child.weights[i] = table.weights[i][slot];
  child.step_index = table.step_index[slot];
  return child;
}

// Lookahead<2, 2> of the child in `slot` (of `parent`) from the table;
// target[0] is the sample after the child's.
KZT_STEP_INLINE int64_t TableLookahead(const ChildTable& table, std::size_t slot,
                                       const State& parent, const int32_t* target,
                                       int64_t bound) noexcept {
  constexpr uint32_t kBits = 2;
  using L = Levels<kBits>;
  const int32_t nearest = table.nearest[slot];
  int64_t best = bound;
  const auto visit = [&](int32_t index) {
    const int64_t cost = table.next_cost[static_cast<std::size_t>(index)][slot];
    if (cost >= best) return false;
    int64_t rest;
    if (index == nearest) {
      rest = std::min<int64_t>(table.after_cost[slot], best - cost);
    } else {
      const Node node = {table.prediction[slot], table.step[slot], 0, 0};
      const int32_t value = L::Value(index, node.step);
      State child = ChildOf(parent, table, slot);
      Advance<kBits>(child, value, Reconstructed(node, value), AdjustOf<kBits>(index));
      rest = NearestError<kBits>(child, target[1], best - cost);
    }
    best = std::min(best, cost + rest);
    return true;
  };
  L::VisitOutward(nearest, nearest - 1, visit);
  return best;
}

struct Empty {};

// The beam: `survivors` states per position, each with its error so far.
// Children of every survivor are ranked by error so far plus lookahead; the
// best ones survive, remembered by a back-pointer (parent, code) per
// position and survivor. kTable: the children's values come from the lane
// table (2 bits, at most kLaneParents survivors, a lookahead of at most 2),
// otherwise from the scalar steps; the choices are the same.
template <uint32_t kBits, bool kTable>
int64_t Beam(const int32_t* target, uint32_t count, const BlockStart& start, uint32_t survivors,
             uint32_t depth, uint8_t* back, uint8_t* codes) noexcept {
  using L = Levels<kBits>;
  // A survivor or candidate child; the states are kept apart, so that the
  // ranking moves only these.
  struct Slot {
    int64_t cost;
    int64_t score;
    uint32_t parent;
    uint32_t code;
    int32_t index;    // of the child's level
    int32_t nearest;  // with the table: the state's nearest level at the next sample
  };
  Slot current[kMaxSurvivors];
  Slot next[kMaxSurvivors];
  State states[2][kMaxSurvivors];
  State* survivor = states[0];  // of current
  State* child_state = states[1];
  // Without the table the candidates' states are computed as they are
  // judged; with it, only those that survive, at the end of the position.
  [[maybe_unused]] std::conditional_t<kTable, Empty, State[kMaxSurvivors]> candidate;
  uint32_t alive = 1;
  current[0] = {0, 0, 0, 0, 0, 0};
  survivor[0] = StartState(target, count, start);
  [[maybe_unused]] std::conditional_t<kTable, ChildTable, Empty> table;
  [[maybe_unused]] PrepareFunction prepare = nullptr;
  [[maybe_unused]] std::conditional_t<kTable, ParentLanes, Empty> parents;
  if constexpr (kTable) {
    static_assert(kBits == 2);
    prepare = ChoosePrepare();
    current[0].nearest = Examine<kBits>(survivor[0], target[4]).nearest;
  }

  for (uint32_t t = 4; t < count; ++t) {
    const uint32_t d = std::min(depth, count - 1 - t);
    if constexpr (kTable) {
      for (uint32_t k = 0; k < alive; ++k) parents.Set(k, survivor[k]);
      // An odd count fills the last pair with a copy.
      if (alive % 2 != 0) parents.Set(alive, survivor[alive - 1]);
      prepare(parents, alive, target + t, d, table);
    }
    uint32_t filled = 0;
    uint32_t worst = 0;
    int64_t threshold = kNoBound;
    // Survivors come best first, and a survivor's score (error so far plus
    // the least reachable over the lookahead) bounds every child's from
    // below: the children's window covers the survivor's.
    Node nodes[kMaxSurvivors];
    bool open[kMaxSurvivors] = {};
    const auto visit = [&](uint32_t k, int32_t index) {
      const Slot& parent = current[k];
      int64_t cost;
      int64_t score;
      [[maybe_unused]] State child;
      int32_t child_nearest = 0;
      if constexpr (kTable) {
        const std::size_t slot = std::size_t{k} * kTableLevels + static_cast<std::size_t>(index);
        cost = parent.cost + table.cost[slot];
        if (cost > threshold) return false;
        score = cost;
        if (d == 1) {
          score += std::min<int64_t>(table.nearest_cost[slot], threshold - cost + 1);
        } else if (d == 2) {
          score += TableLookahead(table, slot, survivor[k], target + t + 1, threshold - cost + 1);
        }
        child_nearest = table.nearest[slot];
      } else {
        const Node& node = nodes[k];
        const int32_t value = L::Value(index, node.step);
        const int32_t reconstructed = Reconstructed(node, value);
        cost = parent.cost + Squared(target[t] - reconstructed);
        if (cost > threshold) return false;
        child = survivor[k];
        Advance<kBits>(child, value, reconstructed, AdjustOf<kBits>(index));
        score = cost + LookaheadOf<kBits>(d, child, target + t + 1, threshold - cost + 1);
      }
      // Equal scores (common in near silence) go to the child of the better
      // survivor, and within one survivor to the level tried first.
      if (score > threshold) return true;
      if (filled == survivors && score == threshold &&
          k >= next[worst].parent) {
        return true;
      }
      const uint32_t slot = filled < survivors ? filled++ : worst;
      next[slot] = {cost, score, k, L::Code(index), index, child_nearest};
      if constexpr (!kTable) candidate[slot] = child;
      if (filled == survivors) {
        worst = 0;
        for (uint32_t j = 1; j < filled; ++j) {
          const Slot& a = next[j];
          const Slot& b = next[worst];
          const uint32_t later = static_cast<uint32_t>(a.score > b.score) |
                                 (static_cast<uint32_t>(a.score == b.score) &
                                  static_cast<uint32_t>(a.parent > b.parent));
          worst += (j - worst) & (0u - later);
        }
        threshold = next[worst].score;
      }
      return true;
    };
    // First every survivor's nearest level, which fills the beam with
    // likely children and so tightens the bound early; then the other
    // levels, outward from the nearest, while they can still enter.
    uint32_t examined = 0;
    for (; examined < alive && current[examined].score <= threshold; ++examined) {
      if constexpr (kTable) {
        nodes[examined].nearest = current[examined].nearest;
      } else {
        nodes[examined] = Examine<kBits>(survivor[examined], target[t]);
      }
      open[examined] = visit(examined, nodes[examined].nearest);
    }
    for (uint32_t k = 0; k < examined; ++k) {
      if (current[k].score > threshold) break;
      if (!open[k]) continue;
      L::VisitOutward(nodes[k].nearest + 1, nodes[k].nearest - 1,
                      [&](int32_t index) { return visit(k, index); });
    }
    // Best first (insertion sort: a handful of entries).
    uint32_t order[kMaxSurvivors];
    for (uint32_t j = 0; j < filled; ++j) {
      uint32_t i = j;
      while (i > 0 && next[order[i - 1]].score > next[j].score) {
        order[i] = order[i - 1];
        --i;
      }
      order[i] = j;
    }
    uint8_t* row = back + size_t{t} * survivors * 2;
    for (uint32_t j = 0; j < filled; ++j) {
      const Slot& chosen = next[order[j]];
      row[2 * j] = static_cast<uint8_t>(chosen.parent);
      row[2 * j + 1] = static_cast<uint8_t>(chosen.code);
      current[j] = chosen;
      if constexpr (kTable) {
        child_state[j] = ChildOf(survivor[chosen.parent], table,
                                 std::size_t{chosen.parent} * kTableLevels +
                                     static_cast<std::size_t>(chosen.index));
      } else {
        child_state[j] = candidate[order[j]];
      }
    }
    std::swap(survivor, child_state);
    alive = filled;
  }

  uint32_t best = 0;
  for (uint32_t j = 1; j < alive; ++j) {
    if (current[j].cost < current[best].cost) best = j;
  }
  const int64_t total = current[best].cost;
  for (uint32_t t = count; t-- > 4;) {
    const uint8_t* row = back + size_t{t} * survivors * 2;
    codes[t] = row[2 * best + 1];
    best = row[2 * best];
  }
  return total;
}

// The least-squares predictor of x[t] from x[t-1..t-4] over t = 4..count-1
// (covariance method, ridge on the diagonal), in Q15.
void FitWeights(const int32_t* x, uint32_t count, double ridge_scale, double scale,
                int32_t weights[4]) noexcept {
  double r[4][4] = {};
  double p[4] = {};
  for (uint32_t t = 4; t < count; ++t) {
    const double v[4] = {double(x[t - 1]), double(x[t - 2]), double(x[t - 3]), double(x[t - 4])};
    for (int i = 0; i < 4; ++i) {
      p[i] += v[i] * x[t];
      for (int j = 0; j <= i; ++j) r[i][j] += v[i] * v[j];
    }
  }
  const double trace = r[0][0] + r[1][1] + r[2][2] + r[3][3];
  for (int i = 0; i < 4; ++i) r[i][i] += ridge_scale * trace / 4 + 1;
  // Cholesky: r = l l^T, then two triangular solves.
  double l[4][4] = {};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j <= i; ++j) {
      double sum = r[i][j];
      for (int k = 0; k < j; ++k) sum -= l[i][k] * l[j][k];
      l[i][j] = i == j ? std::sqrt(std::max(sum, 1e-9)) : sum / l[j][j];
    }
  }
  double y[4];
  for (int i = 0; i < 4; ++i) {
    double sum = p[i];
    for (int k = 0; k < i; ++k) sum -= l[i][k] * y[k];
    y[i] = sum / l[i][i];
  }
  double a[4];
  for (int i = 3; i >= 0; --i) {
    double sum = y[i];
    for (int k = i + 1; k < 4; ++k) sum -= l[k][i] * a[k];
    a[i] = sum / l[i][i];
  }
  for (int i = 0; i < 4; ++i) {
    const double w = std::round(a[i] * scale * 32768.0);
    weights[i] = static_cast<int32_t>(std::clamp(w, -double(kLargestCarriedWeight),
                                                 double(kLargestCarriedWeight)));
  }
}

// Clears the low bits the block header cannot carry; returns the shift.
uint32_t TrimToHeader(int32_t weights[4]) noexcept {
  int32_t largest = 0;
  for (int i = 0; i < 4; ++i) {
    weights[i] = std::clamp(weights[i], -kLargestCarriedWeight, kLargestCarriedWeight);
    largest = std::max(largest, std::abs(weights[i]));
  }
  uint32_t shift = 0;
  while (largest > 32767) {
    largest >>= 1;
    ++shift;
  }
  const int32_t kept_bits = -(int32_t{1} << shift);
  for (int i = 0; i < 4; ++i) weights[i] &= kept_bits;
  return shift;
}

// 16 times the largest table position whose step does not exceed the RMS of
// the open-loop residual over coded samples 4..35, scaled by `scale`.
int16_t StepIndexFor(const int32_t* x, uint32_t count, const int32_t weights[4],
                     double scale) noexcept {
  const uint32_t end = std::min(count, 36u);
  if (end <= 4) return 0;
  double sum = 0;
  State s{};
  for (int i = 0; i < 4; ++i) s.weights[i] = weights[i];
  for (uint32_t t = 4; t < end; ++t) {
    for (uint32_t i = 0; i < 4; ++i) s.history[i] = x[t - 1 - i];
    const double residual = double(x[t]) - double(Predict(s));
    sum += residual * residual;
  }
  const double rms = scale * std::sqrt(sum / double(end - 4));
  int32_t position = 0;
  while (position < 255 && KZTStepSizeTable[position + 1] <= rms) ++position;
  return static_cast<int16_t>(16 * position);
}

BlockStart MakeStart(const int32_t* x, uint32_t count, uint32_t fit_count, double ridge_scale,
                     double weight_scale, double step_scale) noexcept {
  BlockStart start{};
  if (count <= 4) return start;
  FitWeights(x, fit_count, ridge_scale, weight_scale, start.weights);
  TrimToHeader(start.weights);
  start.step_index = StepIndexFor(x, count, start.weights, step_scale);
  return start;
}

// A start that the standard quantizer has carried once through the block:
// the weights and step it ends with, as a trial of the standard encoder's
// search would, but from the block's own samples only.
BlockStart AdaptedStart(const int32_t* x, uint32_t count, uint32_t bits,
                        const BlockStart& from) noexcept {
  KZTChannelCoder coder{};
  KZTQuantizerSetUp(&coder.quantizer, bits);
  LoadBlockHistory(coder, x, count);
  for (int i = 0; i < 4; ++i) coder.weights[i] = from.weights[i];
  coder.quantizer.step_index = from.step_index;
  for (uint32_t t = 4; t < count; ++t) EncodeSampleStep(coder, x[t], bits);
  BlockStart start{};
  for (int i = 0; i < 4; ++i) start.weights[i] = coder.weights[i];
  TrimToHeader(start.weights);
  start.step_index = coder.quantizer.step_index;
  return start;
}

template <uint32_t kBits>
uint64_t SearchChannelAt(const int32_t* target, uint32_t count, const BlockStart& start,
                         uint32_t survivors, uint32_t depth, uint8_t* back,
                         uint8_t* codes) noexcept {
  if constexpr (kBits == 2) {
    if (survivors <= kLaneParents && depth >= 1 && depth <= 2 &&
        search_lanes.load(std::memory_order_relaxed) != SearchLanes::kScalar) {
      return static_cast<uint64_t>(
          Beam<kBits, true>(target, count, start, survivors, depth, back, codes));
    }
  }
  return static_cast<uint64_t>(
      Beam<kBits, false>(target, count, start, survivors, depth, back, codes));
}

uint64_t RunBeam(const int32_t* target, uint32_t count, uint32_t bits, const BlockStart& start,
                 uint32_t survivors, uint32_t depth, uint8_t* back, uint8_t* codes) noexcept {
  survivors = std::clamp(survivors, 1u, kMaxSurvivors);
  depth = std::min(depth, kMaxDepth);
  switch (bits) {
    case 2: return SearchChannelAt<2>(target, count, start, survivors, depth, back, codes);
    case 3: return SearchChannelAt<3>(target, count, start, survivors, depth, back, codes);
    default: return SearchChannelAt<4>(target, count, start, survivors, depth, back, codes);
  }
}

// Replays the codes through the decoder's own steps: the reconstruction the
// decoder will give, padding codes included so nothing is left out.
void Replay(const int32_t* target, uint32_t count, uint32_t padded, uint32_t bits,
            const BlockStart& start, const uint8_t* codes, int32_t* recon) noexcept {
  KZTChannelCoder coder{};
  KZTQuantizerSetUp(&coder.quantizer, bits);
  LoadBlockHistory(coder, target, count);
  for (int i = 0; i < 4; ++i) coder.weights[i] = start.weights[i];
  coder.quantizer.step_index = start.step_index;
  for (uint32_t j = 0; j < 4 && j < count; ++j) recon[j] = coder.history[3 - j];
  for (uint32_t t = 4; t < padded; ++t) {
    const int32_t r = DecodeSampleStep(coder, codes[t], bits);
    if (t < count) recon[t] = r;
  }
}

void WriteHeader(const BlockStart& start, const int32_t* samples, uint32_t count, uint8_t* out) {
  int32_t weights[4] = {start.weights[0], start.weights[1], start.weights[2], start.weights[3]};
  const uint32_t shift = TrimToHeader(weights);
  KZTChannelCoder coder{};
  LoadBlockHistory(coder, samples, count);
  StoreBigEndian(out, static_cast<uint32_t>(start.step_index) * 16 + shift, 2);
  for (int i = 0; i < 4; ++i) {
    StoreBigEndianInt16(out + 2 + 4 * i, weights[i] >> shift);
    StoreBigEndianInt16(out + 4 + 4 * i, coder.history[i]);
  }
}

void PackGroups(const uint8_t* codes, uint32_t bits, uint32_t groups, uint8_t* out,
                uint32_t stride) {
  const GroupShape shape = GroupShapeFor(bits);
  const uint8_t* next = codes + 4;
  for (uint32_t g = 0; g < groups; ++g) {
    uint32_t packed = 0;
    for (uint32_t k = 0; k < shape.codes; ++k) packed = (packed << bits) | next[k];
    StoreBigEndian(out + size_t{g} * stride, packed, shape.bytes);
    next += shape.codes;
  }
}

}  // namespace

void SetSearchLanes(SearchLanes lanes) noexcept {
  search_lanes.store(lanes, std::memory_order_relaxed);
}

SearchLevel SearchLevelFor(uint32_t effort) noexcept {
  return kLevels[std::clamp(effort, 1u, kMaxEffort) - 1];
}

void SearchScratch::Reserve(uint32_t samples_per_block, const SearchLevel& level) {
  // The padded length of a block at any depth: at most one group of 8 past it.
  const uint32_t padded = samples_per_block + 8;
  const uint32_t width =
      std::clamp(std::max(level.survivors, kRankingSearch.survivors), 1u, kMaxSurvivors);
  if (padded <= capacity && width <= survivors) return;
  // The sizes are recorded only once every part holds them.
  const uint32_t new_capacity = std::max(capacity, padded);
  const uint32_t new_survivors = std::max(survivors, width);
  for (uint32_t k = 0; k < KZT_MAX_CHANNELS; ++k) {
    work[k].resize(new_capacity, 0);
    codes[k].resize(new_capacity, 0);
    recon[k].resize(new_capacity, 0);
  }
  spare_codes.resize(new_capacity, 0);
  back.resize(size_t{new_capacity} * new_survivors * 2, 0);
  capacity = new_capacity;
  survivors = new_survivors;
}

std::size_t SearchScratch::Bytes() const noexcept {
  std::size_t total = back.size() + spare_codes.size();
  for (uint32_t k = 0; k < KZT_MAX_CHANNELS; ++k) {
    total += work[k].size() * sizeof(int32_t) + codes[k].size() + recon[k].size() * sizeof(int32_t);
  }
  return total;
}

BlockStart FitBlockStart(const int32_t* samples, uint32_t count) noexcept {
  return MakeStart(samples, count, count, 1e-4, 1.0, 1.0);
}

uint64_t SearchChannel(const int32_t* samples, uint32_t count, uint32_t padded, uint32_t bits,
                       const BlockStart& start, uint32_t survivors, uint32_t depth,
                       SearchScratch& scratch, uint8_t* codes, int32_t* recon) {
  std::fill(codes, codes + padded, uint8_t{0});
  const uint64_t total = count > 4 ? RunBeam(samples, count, bits, start, survivors, depth,
                                             scratch.back.data(), codes)
                                   : 0;
  Replay(samples, count, padded, bits, start, codes, recon);
  return total;
}

uint32_t EncodeSearchedBlock(const KZTStreamHeader& header, const int32_t* const* coded,
                             uint32_t block_samples, const SearchLevel& level,
                             SearchScratch& scratch, uint8_t* out,
                             int32_t* const* reconstruction) {
  scratch.Reserve(block_samples, level);
  for (uint32_t k = 0; k < header.num_channels; ++k) {
    std::copy(coded[k], coded[k] + block_samples, scratch.work[k].data());
  }
  return EncodeSearchedWork(header, block_samples, level, scratch, out, reconstruction);
}

uint32_t EncodeSearchedWork(const KZTStreamHeader& header, uint32_t block_samples,
                            const SearchLevel& level, SearchScratch& scratch, uint8_t* out,
                            int32_t* const* reconstruction) {
  const uint32_t channels = header.num_channels;
  const uint32_t bits = header.bits_per_sample;
  const GroupShape shape = GroupShapeFor(bits);
  const auto padded = static_cast<uint32_t>(PaddedSamples(block_samples, shape.codes));
  scratch.Reserve(block_samples, level);

  // The coded signal, limited to 16 bits.
  int32_t* work[KZT_MAX_CHANNELS] = {scratch.work[0].data(), scratch.work[1].data()};
  for (uint32_t k = 0; k < channels; ++k) {
    for (uint32_t j = 0; j < block_samples; ++j) {
      work[k][j] = std::clamp(work[k][j], kSampleMin, kSampleMax);
    }
    std::fill(work[k] + block_samples, work[k] + padded, 0);
  }
  const bool mid_side = header.channel_mode == KZT_CHANNEL_MODE_MS && channels == 2;

  const uint32_t groups = GroupCount(block_samples, shape.codes);
  const uint32_t stride = channels * shape.bytes;
  for (uint32_t k = 0; k < channels; ++k) {
    uint8_t* codes = scratch.codes[k].data();
    int32_t* recon = scratch.recon[k].data();
    BlockStart start = FitBlockStart(work[k], block_samples);
    if (level.starts > 1 && block_samples > 4) {
      // Candidate starts around the fitted one, ranked by the search that
      // follows (a plain quantizer ranks them wrongly), the best few
      // searched again at full width.
      const uint32_t early = std::min(block_samples, 256u);
      const BlockStart candidates[] = {
          start,
          MakeStart(work[k], block_samples, block_samples, 1e-4, 1.0, 0.7),
          MakeStart(work[k], block_samples, block_samples, 1e-4, 1.0, 1.4),
          MakeStart(work[k], block_samples, early, 1e-4, 1.0, 1.0),
          MakeStart(work[k], block_samples, block_samples, 1e-3, 0.8, 1.0),
          MakeStart(work[k], block_samples, block_samples, 1e-2, 0.5, 1.0),
          AdaptedStart(work[k], block_samples, bits, start),
          AdaptedStart(work[k], block_samples, bits, BlockStart{}),
      };
      const uint32_t ranked = std::min<uint32_t>(level.starts, std::size(candidates));
      std::array<std::pair<uint64_t, uint32_t>, std::size(candidates)> order{};
      for (uint32_t c = 0; c < ranked; ++c) {
        order[c] = {RunBeam(work[k], block_samples, bits, candidates[c], kRankingSearch.survivors,
                            kRankingSearch.depth, scratch.back.data(), codes),
                    c};
      }
      std::sort(order.begin(), order.begin() + ranked);
      // The finalists searched at full width; the best one's codes are kept
      // (in codes, or moved there from the spare buffer).
      uint64_t best = std::numeric_limits<uint64_t>::max();
      uint8_t* spare = scratch.spare_codes.data();
      for (uint32_t f = 0; f < std::min(level.finalists, ranked); ++f) {
        const BlockStart& candidate = candidates[order[f].second];
        uint8_t* into = f == 0 ? codes : spare;
        std::fill(into, into + padded, uint8_t{0});
        const uint64_t total = RunBeam(work[k], block_samples, bits, candidate, level.survivors,
                                       level.depth, scratch.back.data(), into);
        if (total < best) {
          best = total;
          start = candidate;
          if (f > 0) std::copy(spare, spare + padded, codes);
        }
      }
      Replay(work[k], block_samples, padded, bits, start, codes, recon);
    } else {
      SearchChannel(work[k], block_samples, padded, bits, start, level.survivors, level.depth,
                    scratch, codes, recon);
    }
    WriteHeader(start, work[k], block_samples, out + KZT_BLOCK_HEADER_SIZE * k);
    PackGroups(codes, bits, groups, out + KZT_BLOCK_HEADER_SIZE * channels + k * shape.bytes,
               stride);
  }

  if (reconstruction != nullptr) {
    for (uint32_t j = 0; j < block_samples; ++j) {
      if (mid_side) {
        const int32_t mid = scratch.recon[0][j];
        const int32_t side = scratch.recon[1][j];
        reconstruction[0][j] = std::clamp(mid + side, kSampleMin, kSampleMax);
        reconstruction[1][j] = std::clamp(mid - side, kSampleMin, kSampleMax);
      } else {
        for (uint32_t k = 0; k < channels; ++k) reconstruction[k][j] = scratch.recon[k][j];
      }
    }
  }
  return static_cast<uint32_t>(BlockLength(channels, shape, block_samples));
}

}  // namespace kzt
