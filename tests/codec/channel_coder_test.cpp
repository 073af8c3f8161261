// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <random>

#include "codec/channel_coder_inline.h"
#include "tamselwavkzt/kzt_codec.h"

namespace {

// Checks the per-sample coder without blocks or files. MakeCoder builds a chosen state; tests
// encode a sample, pass the code to a decoder that began as a copy, and compare the two. Both
// directions must hold the same history, weights and step index after a sample, since the decoder
// has just the codes to follow. Other tests pin the tables, compare the quantizer with a plain
// division and try unusable coders. MakeCoder sets up the quantizer before it stores the step
// index, because that set-up resets the index to 0.
KZTChannelCoder MakeCoder(uint32_t bits, std::array<int16_t, 4> history,
                          std::array<int32_t, 4> weights, int16_t step_index) {
  KZTChannelCoder coder{};
  KZTQuantizerSetUp(&coder.quantizer, bits);
  coder.quantizer.step_index = step_index;
  for (int i = 0; i < 4; ++i) {
    coder.history[i] = history[static_cast<size_t>(i)];
    coder.weights[i] = weights[static_cast<size_t>(i)];
  }
  return coder;
}

// Compares the state that both directions share; last_difference is not part of it and needs its
// own check.
void ExpectState(const KZTChannelCoder& coder, std::array<int16_t, 4> history,
                 std::array<int32_t, 4> weights, int step_index) {
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(coder.history[i], history[static_cast<size_t>(i)]) << "history " << i;
    EXPECT_EQ(coder.weights[i], weights[static_cast<size_t>(i)]) << "weight " << i;
  }
  EXPECT_EQ(coder.quantizer.step_index, step_index);
}

// Compares field by field and leaves out last_difference, so coders that differ there still count
// as equal.
bool SameState(const KZTChannelCoder& a, const KZTChannelCoder& b) {
  return std::memcmp(a.history, b.history, sizeof a.history) == 0 &&
         std::memcmp(a.weights, b.weights, sizeof a.weights) == 0 &&
         a.quantizer.step_index == b.quantizer.step_index;
}

TEST(ChannelCoder, WorkedExampleBothDirections) {
  struct Row {
    int32_t sample;
    uint32_t code;
    int32_t difference;
    int32_t reconstructed;
    int16_t step_index;
    std::array<int32_t, 4> weights;
    std::array<int16_t, 4> history;
  };
  // First row: 1150 - 1200 = -50 is under a quarter of the step 217, so the magnitude is 0 and the
  // code is the bare sign bit, 8. It decodes to an eighth of a step, -27, giving 1173, and
  // magnitude 0 lowers the step index by 18 to 1582. The third row has magnitude 1, hence code 9
  // and a drop of 17.
  const Row rows[] = {
      {1150, 8, -27, 1173, 1582, {65535, -32768, 0, 0}, {1173, 900, 600, 300}},
      {1400, 8, -26, 1420, 1564, {65534, -32769, 0, 0}, {1420, 1173, 900, 600}},
      {1600, 9, -78, 1589, 1547, {65533, -32770, -1, -1}, {1589, 1420, 1173, 900}},
  };
  KZTChannelCoder encoder = MakeCoder(4, {900, 600, 300, 0}, {65536, -32768, 0, 0}, 1600);
  KZTChannelCoder decoder = encoder;
  // Sixteen index units make one table entry, so step index 1600 selects entry 100.
  EXPECT_EQ(kzt::StepSize(encoder.quantizer), 217);
  EXPECT_EQ(kzt::Predict(encoder), 1200);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sample);
    EXPECT_EQ(KZTEncodeSample(&encoder, row.sample, 4), row.code);
    EXPECT_EQ(encoder.last_difference, row.difference);
    ExpectState(encoder, row.history, row.weights, row.step_index);
    EXPECT_EQ(KZTDecodeSample(&decoder, row.code, 4), row.reconstructed);
    ExpectState(decoder, row.history, row.weights, row.step_index);
  }
}

// Starting state, sample in; code, difference, reconstruction and state out.
TEST(ChannelCoder, Limits) {
  struct Case {
    const char* what;
    uint32_t bits;
    std::array<int16_t, 4> history;
    std::array<int32_t, 4> weights;
    int16_t step_index;
    int32_t sample;
    uint32_t code;
    int32_t difference;
    int32_t reconstructed;
    int16_t step_index_after;
    std::array<int32_t, 4> weights_after;
  };
  // At the top index the difference 32767 equals one step, which gives code 4; its value 36862 is
  // limited to 32767 and the index stays at 4080. At the floor 10 - 18 is held at 0. In the last
  // row the sample matches the prediction, yet code 0 still stands for 4095, so the sum passes
  // 32767 and is limited while the weights adapt by the unlimited difference.
  const Case cases[] = {
      {"zero at step 1", 4, {}, {}, 0, 0, 0, 0, 0, 0, {}},
      {"minus one at step 1", 4, {}, {}, 0, -1, 12, -1, -1, 32, {}},
      {"2 bits zero", 2, {}, {}, 0, 0, 0, 0, 0, 0, {}},
      {"2 bits large positive", 2, {}, {}, 0, 5000, 1, 1, 1, 40, {}},
      {"2 bits large negative", 2, {}, {}, 0, -5000, 3, -1, -1, 40, {}},
      {"step index top", 4, {}, {}, 4080, 32767, 4, 36862, 32767, 4080, {}},
      {"step index floor", 4, {}, {}, 10, 0, 0, 0, 0, 0, {}},
      {"reconstruction limit",
       4,
       {32767, 32767, 0, 0},
       {32768, 0, 0, 0},
       4080,
       32767,
       0,
       4095,
       32767,
       4062,
       {33279, 511, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KZTChannelCoder encoder = MakeCoder(c.bits, c.history, c.weights, c.step_index);
    KZTChannelCoder decoder = encoder;
    EXPECT_EQ(KZTEncodeSample(&encoder, c.sample, c.bits), c.code);
    EXPECT_EQ(encoder.last_difference, c.difference);
    EXPECT_EQ(encoder.history[0], c.reconstructed);
    EXPECT_EQ(encoder.quantizer.step_index, c.step_index_after);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(encoder.weights[i], c.weights_after[static_cast<size_t>(i)]);
    EXPECT_EQ(KZTDecodeSample(&decoder, c.code, c.bits), c.reconstructed);
    EXPECT_TRUE(SameState(encoder, decoder));
  }
}

TEST(ChannelCoder, PredictionWrapsAt32Bits) {
  const KZTChannelCoder wide =
      MakeCoder(4, {32767, 32767, 32767, 32767}, {600000, 600000, 600000, 600000}, 0);
  // The four products add up to 78640800000, which is 1331388672 modulo 2^32. Divided by 32768 and
  // rounded that is 40631, where the unwrapped sum would give about 2.4 million.
  EXPECT_EQ(kzt::Predict(wide), 40631);
  const KZTChannelCoder negative =
      MakeCoder(4, {32767, 32767, 0, 0}, {1073741824, 1073741824, 0, 0}, 0);
  // The sum is 2^31 * 32767, which wraps to -2^31; divided by 32768 that is -65536. A prediction
  // can therefore lie outside the 16-bit range.
  EXPECT_EQ(kzt::Predict(negative), -65536);
  // Both directions reconstruct from the wrapped prediction.
  KZTChannelCoder encoder = wide;
  KZTChannelCoder decoder = wide;
  const uint32_t code = KZTEncodeSample(&encoder, 32767, 4);
  EXPECT_EQ(KZTDecodeSample(&decoder, code, 4), encoder.history[0]);
  EXPECT_TRUE(SameState(encoder, decoder));
}

TEST(ChannelCoder, QuantizerSetUpAndReset) {
  KZTQuantizer quantizer{};
  EXPECT_EQ(KZTQuantizerSetUp(&quantizer, 3), &quantizer);
  EXPECT_EQ(quantizer.index_adjust_table, KZTIndexAdjustTable3);
  EXPECT_EQ(quantizer.index_adjust_count, 8);
  EXPECT_EQ(quantizer.step_size_table, KZTStepSizeTable);
  quantizer.step_index = 500;
  // No table belongs to depth 5: the one from the previous set-up stays in place, but the step
  // index is cleared all the same.
  KZTQuantizerSetUp(&quantizer, 5);
  EXPECT_EQ(quantizer.index_adjust_table, KZTIndexAdjustTable3);
  EXPECT_EQ(quantizer.index_adjust_count, 8);
  EXPECT_EQ(quantizer.step_index, 0);
  KZTQuantizerSetUp(&quantizer, 0x10002);  // only the low 16 bits count
  EXPECT_EQ(quantizer.index_adjust_table, KZTIndexAdjustTable2);
  EXPECT_EQ(quantizer.index_adjust_count, 4);
  KZTQuantizerSetUp(&quantizer, 4);
  EXPECT_EQ(quantizer.index_adjust_table, KZTIndexAdjustTable4);
  EXPECT_EQ(quantizer.index_adjust_count, 16);

  KZTChannelCoder coder = MakeCoder(4, {1, 2, 3, 4}, {5, 6, 7, 8}, 900);
  coder.last_difference = 11;
  KZTChannelCoderReset(&coder);
  // Reset clears history and weights and nothing else: step index, last difference and table stay
  // as they were.
  ExpectState(coder, {}, {}, 900);
  EXPECT_EQ(coder.last_difference, 11);
  EXPECT_EQ(coder.quantizer.index_adjust_table, KZTIndexAdjustTable4);
}

TEST(ChannelCoder, TablesKeepTheirShape) {
  EXPECT_EQ(KZTStepSizeTable[0], 1);
  EXPECT_EQ(KZTStepSizeTable[100], 217);
  EXPECT_EQ(KZTStepSizeTable[255], 32767);
  for (int i = 1; i < 256; ++i) EXPECT_LT(KZTStepSizeTable[i - 1], KZTStepSizeTable[i]) << i;
  const int16_t four[8] = {-18, -17, -14, 16, 32, 64, 128, 256};
  const int16_t three[4] = {-16, -15, 32, 128};
  const int16_t two[2] = {-14, 40};
  // The upper half of a table repeats the lower one, because the top bit of a code is the sign and
  // adaptation depends on the magnitude alone. Small magnitudes lower the step index, larger ones
  // raise it.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(KZTIndexAdjustTable4[i], four[i % 8]);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(KZTIndexAdjustTable3[i], three[i % 4]);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(KZTIndexAdjustTable2[i], two[i % 2]);
}

// The comparison quantizer must give the codes of the division it replaces,
// and the level that the decoder dequantizes from the code.
TEST(ChannelCoder, QuantizerMatchesTheDivision) {
  for (uint32_t bits = 2; bits <= 4; ++bits) {
    // One bit of the code is the sign, so four bits leave magnitudes up to 7 and a sign value of
    // 8.
    const uint32_t largest = (1u << (bits - 1)) - 1;
    const uint32_t sign = 1u << (bits - 1);
    for (const uint16_t step : KZTStepSizeTable) {
      const auto check = [&](int32_t difference) {
        const uint32_t magnitude = static_cast<uint32_t>(std::abs(difference));
        // A magnitude unit is step / 4 at four bits, step / 2 at three and a whole step at two.
        // For step 217 and difference -50 at four bits, 200 / 217 is 0, so the code is 8.
        const uint32_t code =
            std::min((magnitude << (bits - 2)) / step, largest) | (difference < 0 ? sign : 0u);
        const kzt::Quantized quantized = kzt::Quantize(difference, step, bits);
        ASSERT_EQ(quantized.code, code)
            << "bits " << bits << " step " << step << " difference " << difference;
        ASSERT_EQ(quantized.difference, kzt::Dequantize(code, step, bits))
            << "bits " << bits << " step " << step << " difference " << difference;
      };
      // The largest magnitude is reached at 1.75 steps with four bits, 1.5 with three and 1 with
      // two, so running to twice the step crosses each threshold for both signs.
      for (int32_t magnitude = 0; magnitude <= 2 * step + 2; ++magnitude) {
        check(magnitude);
        check(-magnitude);
      }
      // Differences far beyond the largest threshold must saturate. 98303 is sample 32767 minus a
      // prediction of -65536, a value that a wrapped sum can produce.
      for (const int32_t difference : {65535, 98303, 131071, 1 << 20, -(1 << 20) - 65536}) {
        check(difference);
      }
    }
  }
}

// Encoder and decoder hold the same state after every sample, whatever the
// input; seeds are printed on failure.
TEST(ChannelCoder, EncoderAndDecoderInLockstep) {
  for (uint32_t bits = 2; bits <= 4; ++bits) {
    for (const uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << "bits " << bits << " seed " << seed);
      std::mt19937 rng(seed);
      std::uniform_int_distribution<int32_t> sample(-32768, 32767);
      std::uniform_int_distribution<int32_t> weight(-2000000000, 2000000000);
      // Weights of up to two billion let the prediction sums pass 32 bits, so wrapping is covered
      // here as well.
      KZTChannelCoder encoder = MakeCoder(
          bits, {}, {weight(rng), weight(rng), weight(rng), weight(rng)}, int16_t{2000});
      KZTChannelCoder decoder = encoder;
      for (int i = 0; i < 20000; ++i) {
        // Runs of extremes stress the limits; otherwise random samples.
        const int32_t x = (i / 500) % 3 == 0 ? ((i & 1) ? 32767 : -32768) : sample(rng);
        const uint32_t code = KZTEncodeSample(&encoder, x, bits);
        // A code wider than its depth would spill into its neighbour when codes are packed into a
        // block.
        ASSERT_LT(code, 1u << bits);
        ASSERT_EQ(KZTDecodeSample(&decoder, code, bits), encoder.history[0]) << "sample " << i;
        ASSERT_TRUE(SameState(encoder, decoder)) << "sample " << i;
      }
    }
  }
}

TEST(ChannelCoder, PublicStepsRefuseAnUnpreparedCoder) {
  // Set up for four bits, so the row that passes depth 3 clashes with the tables although 3 is a
  // valid depth.
  const KZTChannelCoder prepared = MakeCoder(4, {1, 2, 3, 4}, {5, 6, 7, 8}, 900);
  struct Case {
    const char* what;
    uint32_t bits;
    void (*change)(KZTChannelCoder&);
  };
  const Case cases[] = {
      {"1 bit", 1, [](KZTChannelCoder&) {}},
      {"5 bits", 5, [](KZTChannelCoder&) {}},
      {"depth other than set up", 3, [](KZTChannelCoder&) {}},
      {"no table", 4, [](KZTChannelCoder& c) { c.quantizer.index_adjust_table = nullptr; }},
      {"step index too large", 4, [](KZTChannelCoder& c) { c.quantizer.step_index = 4081; }},
      {"negative step index", 4, [](KZTChannelCoder& c) { c.quantizer.step_index = -1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KZTChannelCoder coder = prepared;
    c.change(coder);
    const KZTChannelCoder before = coder;
    // The 0 of a refusal is also an ordinary code and an ordinary sample, so the return value
    // alone does not reveal it; the check on the state shows that no step was taken.
    EXPECT_EQ(KZTEncodeSample(&coder, 1000, c.bits), 0u);
    EXPECT_EQ(KZTDecodeSample(&coder, 3, c.bits), 0);
    EXPECT_TRUE(SameState(coder, before));
  }
  EXPECT_EQ(KZTEncodeSample(nullptr, 0, 4), 0u);
  EXPECT_EQ(KZTDecodeSample(nullptr, 0, 4), 0);
  // Only the low 8 bits of the depth and the depth's bits of the code count.
  KZTChannelCoder a = prepared;
  KZTChannelCoder b = prepared;
  // The low byte of 0x104 is 4 and the low four bits of 0x19 are 9, so both calls must perform the
  // same step.
  EXPECT_EQ(KZTDecodeSample(&a, 0x19, 0x104), KZTDecodeSample(&b, 0x9, 4));
  EXPECT_TRUE(SameState(a, b));
}

}  // namespace
