// SPDX-License-Identifier: MIT
// The lane steps against the scalar steps: eight coders from random states
// step through random samples (encoder) or codes (decoder) side by side and
// alone, and must agree on every code, sample and state.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>

#include "codec/channel_coder_inline.h"
#include "codec/lane_coder_inline.h"
#include "tamselwavkzt/kzt_codec.h"

namespace {

constexpr uint32_t kSeed = 20261218;

// The random values go in after the reset and the quantizer set-up, so neither call can overwrite
// them. Every draw comes from the caller's generator, so the order of draws decides which states a
// seed produces.
KZTChannelCoder RandomCoder(std::mt19937& random, uint32_t bits) {
  KZTChannelCoder coder{};
  KZTChannelCoderReset(&coder);
  KZTQuantizerSetUp(&coder.quantizer, bits);
  std::uniform_int_distribution<int32_t> sample(-32768, 32767);
  // Weights as large as block headers carry them, and a few beyond, so
  // that the predictor sum wraps.
  std::uniform_int_distribution<int32_t> weight(-(1 << 30), (1 << 30) - 1);
  std::uniform_int_distribution<int32_t> index(0, KZT_MAX_STEP_INDEX);
  for (int i = 0; i < 4; ++i) {
    coder.history[i] = static_cast<int16_t>(sample(random));
    // The random shift of 0 to 15 spreads the weights over many magnitudes: unshifted they reach
    // 2^30, while a shift of 15 leaves them within -32768 to 32767.
    coder.weights[i] = weight(random) >> (random() % 16);
  }
  coder.quantizer.step_index = static_cast<int16_t>(index(random));
  return coder;
}

// Returns void because the ASSERT macros need it; a failed one leaves this helper only, not the
// loop that called it.
void ExpectSameState(const KZTChannelCoder& lane, const KZTChannelCoder& alone, int at) {
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(lane.history[i], alone.history[i]) << "step " << at;
    ASSERT_EQ(lane.weights[i], alone.weights[i]) << "step " << at;
  }
  ASSERT_EQ(lane.quantizer.step_index, alone.quantizer.step_index) << "step " << at;
}

template <uint32_t kBits, typename Vector>
void CheckLanesFollowScalarSteps() {
  constexpr int kLanes = kzt::kLaneCount<Vector>;
  SCOPED_TRACE(testing::Message() << "bits " << kBits << ", " << kLanes << " lanes, seed "
                                  << kSeed);
  // Adding the depth gives each depth its own sequence, and the fixed seed makes a failure
  // repeatable.
  std::mt19937 random(kSeed + kBits);
  std::uniform_int_distribution<int32_t> sample(-40000, 40000);  // beyond 16 bits too
  for (int round = 0; round < 20; ++round) {
    KZTChannelCoder alone[static_cast<std::size_t>(kLanes)];
    kzt::LaneCoderOf<Vector> encoding{};
    kzt::LaneCoderOf<Vector> by_magnitude{};
    kzt::LaneCoderOf<Vector> decoding{};
    // The scalar coder and the three lane coders start each lane from one and the same state, so a
    // later difference can only come from the steps.
    for (int lane = 0; lane < kLanes; ++lane) {
      alone[lane] = RandomCoder(random, kBits);
      kzt::SetLane(encoding, lane, alone[lane]);
      kzt::SetLane(by_magnitude, lane, alone[lane]);
      kzt::SetLane(decoding, lane, alone[lane]);
    }
    // One table serves all lanes because every coder was set up with the same kBits.
    const int16_t* adjust = alone[0].quantizer.index_adjust_table;
    kzt::LaneMagnitudeAdjust<Vector> adjust_by_magnitude;
    ASSERT_TRUE(kzt::SetUpLaneMagnitudeAdjust(adjust, kBits, adjust_by_magnitude));
    // The states are never reloaded within a round, so a small error in one step is carried into
    // the steps after it.
    for (int step = 0; step < 500; ++step) {
      Vector samples{};
      for (int lane = 0; lane < kLanes; ++lane) samples[lane] = sample(random);
      const Vector codes = kzt::LaneEncodeStep<kBits>(encoding, samples, adjust);
      const Vector magnitude_codes =
          kzt::LaneEncodeStep<kBits>(by_magnitude, samples, adjust_by_magnitude);
      Vector dequantized{};
      // This must run before the scalar steps below: StepSize reads the step index as it stood
      // when the codes were made, and EncodeSampleStep moves it on.
      for (int lane = 0; lane < kLanes; ++lane) {
        dequantized[lane] = kzt::Dequantize(static_cast<uint32_t>(codes[lane]),
                                            kzt::StepSize(alone[lane].quantizer), kBits);
      }
      const Vector decoded = kzt::LaneDecodeDequantizedStep(
          decoding, kzt::LaneLookup(adjust, codes), dequantized);
      for (int lane = 0; lane < kLanes; ++lane) {
        const uint32_t code = kzt::EncodeSampleStep(alone[lane], samples[lane], kBits);
        ASSERT_EQ(static_cast<uint32_t>(codes[lane]), code) << "step " << step;
        ASSERT_EQ(magnitude_codes[lane], codes[lane]) << "step " << step;
        // After its step the scalar coder keeps the newest rebuilt sample in history[0], which is
        // what a decoder must output.
        ASSERT_EQ(decoded[lane], alone[lane].history[0]) << "step " << step;
        ASSERT_EQ(encoding.last_difference[lane], alone[lane].last_difference);
        KZTChannelCoder from_encoding = alone[lane];
        KZTChannelCoder from_decoding = alone[lane];
        KZTChannelCoder from_magnitude = alone[lane];
        kzt::GetLane(encoding, lane, from_encoding);
        kzt::GetLane(by_magnitude, lane, from_magnitude);
        ExpectSameState(from_magnitude, alone[lane], step);
        kzt::GetLane(decoding, lane, from_decoding);
        ExpectSameState(from_encoding, alone[lane], step);
        ExpectSameState(from_decoding, alone[lane], step);
      }
    }
  }
}

// Adjustments by magnitude need a table whose halves repeat.
TEST(LaneCoder, MagnitudeAdjustmentsOnlyForRepeatingTables) {
  kzt::LaneMagnitudeAdjust<kzt::LaneInt4> adjust;
  ASSERT_TRUE(kzt::SetUpLaneMagnitudeAdjust(KZTIndexAdjustTable3, 3, adjust));
  EXPECT_EQ(adjust.base[0], -16);
  EXPECT_EQ(adjust.rise[0][0], 1);
  EXPECT_EQ(adjust.rise[2][0], 96);
  // At 2 bits the halves are entries 0 to 1 and 2 to 3: -14 matches -14, but 40 does not match 41,
  // so the table is refused.
  const int16_t uneven[4] = {-14, 40, -14, 41};
  EXPECT_FALSE(kzt::SetUpLaneMagnitudeAdjust(uneven, 2, adjust));
}

TEST(LaneCoder, LanesFollowTheScalarStepsAtEveryDepth) {
  // The depth is a template argument, so each depth and vector type is a separate instantiation
  // and has to be written out.
  CheckLanesFollowScalarSteps<2, kzt::LaneInt>();
  CheckLanesFollowScalarSteps<3, kzt::LaneInt>();
  CheckLanesFollowScalarSteps<4, kzt::LaneInt>();
  CheckLanesFollowScalarSteps<2, kzt::LaneInt4>();
  CheckLanesFollowScalarSteps<3, kzt::LaneInt4>();
  CheckLanesFollowScalarSteps<4, kzt::LaneInt4>();
}

}  // namespace
