// SPDX-License-Identifier: MIT
// The searching encoder writes standard blocks: our decoder must rebuild
// exactly the reconstruction the search settled on, at every level, depth,
// channel mode and block size, and for hostile signals too.
#include "codec/search_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/block_layout.h"
#include "codec_test_util.h"
#include "support/signals.h"
#include "tamselwavkzt/kzt_codec.h"

namespace {

using Channels = std::vector<std::vector<int32_t>>;

// The reconstruction is what the search reported while writing, kept beside the stream so that a
// test can hold it against what the decoder makes of the same bytes.
struct Coded {
  std::vector<uint8_t> stream;
  Channels reconstruction;
};

// Encodes all blocks with the searching encoder into a complete stream.
Coded EncodeSearched(const KZTEncodeParameter& parameter, const Channels& input, uint32_t effort) {
  // All channels must have the length of the first, and there must be one or two of them, since
  // the pointer arrays below have two places.
  const auto samples = static_cast<uint32_t>(input[0].size());
  KZTStreamHeader header{};
  EXPECT_TRUE(KZTMakeStreamHeader(&parameter, samples, &header));
  Coded coded{std::vector<uint8_t>(KZT_STREAM_HEADER_SIZE), Channels(input.size())};
  EXPECT_EQ(KZTWriteStreamHeader(&header, coded.stream.data(), KZT_STREAM_HEADER_SIZE),
            KZT_RESULT_OK);
  for (auto& channel : coded.reconstruction) channel.resize(samples);
  // One scratch serves all blocks of the stream, so the output must not depend on what an earlier
  // block left in it.
  kzt::SearchScratch scratch;
  const kzt::SearchLevel level = kzt::SearchLevelFor(effort);
  for (uint32_t position = 0; position < samples; position += header.num_samples_per_block) {
    // The last block takes whatever remains and may hold fewer samples than num_samples_per_block.
    const uint32_t n = std::min(header.num_samples_per_block, samples - position);
    // The block carries mid and side in a mid/side stream.
    Channels block(input.size());
    // The samples are copied because the mid/side conversion works in place, and the caller's
    // input must stay as it is for later runs.
    for (size_t k = 0; k < input.size(); ++k) {
      const auto first = input[k].begin() + static_cast<std::ptrdiff_t>(position);
      block[k].assign(first, first + static_cast<std::ptrdiff_t>(n));
    }
    if (parameter.channel_mode == KZT_CHANNEL_MODE_MS) {
      KZTConvertToMidSide(kzt_test::Pointers(block).data(), n);
    }
    const int32_t* in[2] = {block[0].data(), input.size() > 1 ? block[1].data() : nullptr};
    int32_t* recon[2] = {coded.reconstruction[0].data() + position,
                         input.size() > 1 ? coded.reconstruction[1].data() + position : nullptr};
    // The stream grows by a full block, then shrinks to the bytes returned. The old size is taken
    // first, and data() is called only after the resize, which may move the buffer.
    const size_t at = coded.stream.size();
    coded.stream.resize(at + header.block_size);
    const uint32_t bytes =
        kzt::EncodeSearchedBlock(header, in, n, level, scratch, coded.stream.data() + at, recon);
    // The length can be worked out from channels, depth and sample count alone, so the search has
    // no freedom in how many bytes it writes, only in their values.
    EXPECT_EQ(bytes, kzt::BlockLength(header.num_channels,
                                      kzt::GroupShapeFor(header.bits_per_sample), n));
    coded.stream.resize(at + bytes);
  }
  return coded;
}

Channels Decode(const std::vector<uint8_t>& stream, uint32_t channels, uint32_t samples) {
  // The fill value lies far outside 16 bits, so a sample the decoder leaves unwritten cannot pass
  // for a rebuilt one when the result is compared with a reconstruction.
  Channels decoded(channels, std::vector<int32_t>(samples, 0x7EADBEEF));
  auto decoder = kzt_test::MakeDecoder();
  std::vector<int32_t*> arrays = kzt_test::Pointers(decoded);
  const KZTResult result = KZTDecoderDecodeStream(decoder.get(), stream.data(),
                                                  static_cast<uint32_t>(stream.size()),
                                                  arrays.data(), channels, samples);
  EXPECT_EQ(result, KZT_RESULT_OK);
  return decoded;
}

struct Case {
  uint16_t channels;
  int32_t mode;
  uint16_t bits;
  // The limit covers all channels together: the smallest mono cases use 19 or 21 bytes, and their
  // stereo counterparts 38 or 42.
  uint16_t max_block_size;
  uint32_t samples;
};

// Smallest blocks of each layout, the usual size, a long one; lengths that
// end in a partial group and in a block of four or fewer samples.
const Case kCases[] = {
    {1, KZT_CHANNEL_MODE_LR, 2, 19, 101},   {1, KZT_CHANNEL_MODE_LR, 3, 21, 99},
    {1, KZT_CHANNEL_MODE_LR, 4, 19, 98},    {2, KZT_CHANNEL_MODE_LR, 2, 38, 97},
    {2, KZT_CHANNEL_MODE_MS, 3, 42, 95},    {2, KZT_CHANNEL_MODE_MS, 4, 38, 93},
    {1, KZT_CHANNEL_MODE_LR, 2, 256, 2000}, {1, KZT_CHANNEL_MODE_LR, 3, 256, 999},
    {1, KZT_CHANNEL_MODE_LR, 4, 256, 519},  {2, KZT_CHANNEL_MODE_MS, 2, 256, 937},
    {2, KZT_CHANNEL_MODE_LR, 3, 256, 1500}, {2, KZT_CHANNEL_MODE_MS, 4, 256, 996},
    {1, KZT_CHANNEL_MODE_LR, 4, 4096, 9000}, {2, KZT_CHANNEL_MODE_MS, 3, 1024, 2640},
};

// The tests loop over many combinations, so this text, given to SCOPED_TRACE, is what tells a
// failing one from the rest.
std::string Describe(const Case& c, uint32_t effort, const char* signal) {
  return std::string(signal) + ": channels " + std::to_string(c.channels) + " mode " +
         std::to_string(c.mode) + " bits " + std::to_string(c.bits) + " max block " +
         std::to_string(c.max_block_size) + " samples " + std::to_string(c.samples) +
         " effort " + std::to_string(effort);
}

TEST(SearchEncoder, DecodesToTheReconstructionAtEveryLevelAndLayout) {
  constexpr uint32_t kSeed = 20261218;
  for (const Case& c : kCases) {
    // The sample count decides how far the levels go: a case of 101 samples runs them all, one of
    // 999 runs levels 1 and 2, and one of 2000 runs level 1 only. A new case above 200 samples
    // therefore never reaches the wider levels.
    for (uint32_t effort = 1; effort <= kzt::kMaxEffort; ++effort) {
      // The wider levels on the shorter cases only, to keep the suite quick.
      if ((effort >= 3 && c.samples > 200) || (effort >= 2 && c.samples > 1000)) continue;
      const struct {
        const char* name;
        // Two channels are always generated; a mono case drops the second one below.
        Channels input;
      } signals[] = {
          {"speech-like", {kzt_test::SpeechLike(c.samples, 8000, kSeed),
                           kzt_test::SpeechLike(c.samples, 8000, kSeed + 1)}},
          {"full-scale noise", {kzt_test::Noise(c.samples, kSeed, 32767),
                                kzt_test::Noise(c.samples, kSeed + 1, 32767)}},
          {"full-scale square, opposite phases",
           {kzt_test::Square(c.samples, 6), kzt_test::Square(c.samples, 6, -32768)}},
      };
      for (const auto& signal : signals) {
        SCOPED_TRACE(Describe(c, effort, signal.name) + " seed " + std::to_string(kSeed));
        // Cuts the signal down to the channels of the case, since EncodeSearched takes its channel
        // count from the input as well as from the parameter.
        Channels input(signal.input.begin(), signal.input.begin() + c.channels);
        const KZTEncodeParameter parameter =
            kzt_test::Parameter(c.channels, c.bits, c.max_block_size, 1, c.mode);
        const Coded coded = EncodeSearched(parameter, input, effort);
        // The comparison is exact, with no tolerance: encoder and decoder must run the same
        // integer steps, and a difference of one unit would grow through the prediction that
        // follows it.
        EXPECT_EQ(Decode(coded.stream, c.channels, c.samples), coded.reconstruction);
      }
    }
  }
}

// At 2 bits the lanes (with AVX2 where the processor has it, and in their
// baseline form) compute the values the search reads; the search must make
// the same choices from them as from the scalar steps, down to the ties of
// near silence and the clipped levels of full-scale signals.
TEST(SearchEncoder, LanesAndScalarStepsWriteTheSameBytes) {
  constexpr uint32_t kSeed = 777;
  std::vector<int32_t> wide = kzt_test::Noise(1200, kSeed + 2, 32767);
  // Three times full scale reaches about 98000, beyond 16 bits but well within int32_t.
  for (int32_t& sample : wide) sample *= 3;  // beyond 16 bits
  const struct {
    const char* name;
    std::vector<int32_t> samples;
  } signals[] = {
      {"speech-like", kzt_test::SpeechLike(1200, 8000, kSeed)},
      {"full-scale noise", kzt_test::Noise(1200, kSeed + 1, 32767)},
      {"full-scale square", kzt_test::Square(1200, 6)},
      {"three units of noise", kzt_test::Noise(1200, kSeed + 3, 3)},
      {"noise beyond 16 bits", wide},
  };
  const struct {
    uint16_t channels;
    int32_t mode;
    uint16_t bits;
    uint16_t max_block_size;
  } layouts[] = {
      {1, KZT_CHANNEL_MODE_LR, 2, 19},
      {1, KZT_CHANNEL_MODE_LR, 2, 256},
      {2, KZT_CHANNEL_MODE_MS, 2, 100},
  };
  for (const auto& layout : layouts) {
    // Level 5 ranks its starts with a two-sample lookahead.
    for (const uint32_t effort : {1u, 2u, 5u}) {
      for (const auto& signal : signals) {
        // The top level on a short piece, to keep the suite quick.
        const uint32_t samples = effort == 5 ? 64 : 400;
        SCOPED_TRACE(std::string(signal.name) + " bits " + std::to_string(layout.bits) +
                     " block " + std::to_string(layout.max_block_size) + " effort " +
                     std::to_string(effort) + " seed " + std::to_string(kSeed));
        const auto length = static_cast<std::ptrdiff_t>(samples);
        // The two channels come from opposite ends of the same signal. For 400 samples the first
        // takes indices 0 to 399 and the second takes 1199 down to 800, so they never share a
        // sample.
        const std::vector<int32_t> first(signal.samples.begin(), signal.samples.begin() + length);
        const std::vector<int32_t> second(signal.samples.rbegin(),
                                          signal.samples.rbegin() + length);
        Channels input = {first, second};
        // A mono layout keeps only the first channel.
        input.resize(layout.channels);
        const KZTEncodeParameter parameter = kzt_test::Parameter(
            layout.channels, layout.bits, layout.max_block_size, 1, layout.mode);
        // The setting belongs to no encoder object and stays in force until the next call, so it
        // has to be set before each encoding. Ending with kBest also decides what the tests that
        // run afterwards in this process use.
        kzt::SetSearchLanes(kzt::SearchLanes::kScalar);
        const Coded scalar = EncodeSearched(parameter, input, effort);
        kzt::SetSearchLanes(kzt::SearchLanes::kBaseline);
        const Coded baseline = EncodeSearched(parameter, input, effort);
        kzt::SetSearchLanes(kzt::SearchLanes::kBest);
        const Coded best = EncodeSearched(parameter, input, effort);
        // Comparing bytes covers every choice of the search at once, since the start state and the
        // codes are all that a block contains.
        EXPECT_EQ(baseline.stream, scalar.stream);
        EXPECT_EQ(best.stream, scalar.stream);
        EXPECT_EQ(best.reconstruction, scalar.reconstruction);
      }
    }
  }
}

// Samples outside 16 bits are coded as their 16-bit limits, and the start
// state stays within what a block header carries.
TEST(SearchEncoder, OutOfRangeSamplesAndTinyBlocks) {
  std::vector<int32_t> wild = {1 << 20, -(1 << 20), 40000, -40000, 32767, -32768, 0, 5};
  // The 200 values added to the eight above make 208, the largest count tested. Most of them lie
  // near -70000 with 70000 at every third place, so after clamping the signal keeps jumping
  // between the two limits.
  for (uint32_t i = 0; i < 200; ++i) wild.push_back((i % 3 == 0) ? 70000 : -70000 + int32_t(i));
  // Up to four samples need no codes at all, because the block start carries them. Five is the
  // first length with a coded sample, and 208 fills more than one block of 64 bytes.
  for (const uint32_t samples : {1u, 3u, 4u, 5u, 9u, 208u}) {
    for (const uint16_t bits : {uint16_t{2}, uint16_t{3}, uint16_t{4}}) {
      SCOPED_TRACE("samples " + std::to_string(samples) + " bits " + std::to_string(bits));
      Channels input = {
          std::vector<int32_t>(wild.begin(), wild.begin() + static_cast<std::ptrdiff_t>(samples))};
      const Coded coded = EncodeSearched(kzt_test::Parameter(1, bits, 64, 1), input, 2);
      // The decoder is held against the reconstruction and not the input, which lies partly
      // outside what 16 bits can return.
      EXPECT_EQ(Decode(coded.stream, 1, samples), coded.reconstruction);
    }
  }
}

TEST(SearchEncoder, FittedStartPredictsAPredictableSignal) {
  // A tone obeys a two-tap recurrence; the fitted four taps, trimmed as the
  // header carries them, must predict it to within a few units.
  const std::vector<int32_t> tone = kzt_test::Sine(956, 440, 8000, 12000);
  // The whole tone is fitted as a single block, so one set of weights has to serve all 956
  // samples.
  const kzt::BlockStart start = kzt::FitBlockStart(tone.data(), 956);
  int64_t worst = 0;
  // Starts at 4 because each prediction needs the four samples before it.
  for (size_t t = 4; t < tone.size(); ++t) {
    // Weights are in units of 1/32768, and 16384 is half a unit, added so that the shift by 15
    // rounds to nearest. With weights 32768, 0, 0, 0 and a previous sample of 100, the sum is
    // 3293184 and the prediction is 100 again.
    int64_t sum = 16384;
    // weights[0] goes with the newest sample and weights[3] with the oldest. The sum needs 64
    // bits: a weight of 65536 times a sample of 12000 is about 786 million, and three such terms
    // pass the int32_t limit.
    for (size_t i = 0; i < 4; ++i) sum += int64_t{start.weights[i]} * tone[t - 1 - i];
    // Keeps the largest error of the whole tone and not an average, so a single badly predicted
    // sample fails the test.
    worst = std::max<int64_t>(worst, std::abs(tone[t] - (sum >> 15)));
  }
  EXPECT_LE(worst, 8);
  EXPECT_LE(start.step_index, 16 * 8);  // a small residual: a small step
}

}  // namespace

namespace {

// ---- Through the encoder object ------------------------------------------

struct Setup {
  // Setups are written as bare pairs below, so the order of the fields matters: {3, 4} means
  // effort 3 on 4 threads.
  uint32_t effort;
  uint32_t threads;
};

// Sets the parameters first and then effort and threads, and hands the encoder to the caller. The
// refusal test below uses the opposite order, which is accepted too.
kzt_test::UniqueEncoder EffortEncoder(const KZTEncodeParameter& parameter, Setup setup) {
  kzt_test::UniqueEncoder encoder = kzt_test::MakeConfiguredEncoder(parameter);
  EXPECT_NE(encoder, nullptr);
  EXPECT_EQ(KZTEncoderSetEffort(encoder.get(), setup.effort), KZT_RESULT_OK);
  EXPECT_EQ(KZTEncoderSetThreads(encoder.get(), setup.threads), KZT_RESULT_OK);
  return encoder;
}

std::vector<uint8_t> EncodeWhole(const KZTEncodeParameter& parameter, const Channels& input,
                                 Setup setup) {
  auto encoder = EffortEncoder(parameter, setup);
  const auto samples = static_cast<uint32_t>(input[0].size());
  // Four bytes per sample and channel is far more than the at most 4 bits a code takes, which
  // leaves ample room for the block headers. The 64 extra bytes cover very short inputs.
  std::vector<uint8_t> out(KZT_STREAM_HEADER_SIZE + 4 * size_t{samples} * input.size() + 64);
  uint32_t written = 0;
  EXPECT_EQ(KZTEncoderEncodeStream(encoder.get(), kzt_test::Pointers(input).data(), samples,
                                   out.data(), static_cast<uint32_t>(out.size()), &written),
            KZT_RESULT_OK);
  out.resize(written);
  return out;
}

// Block at a time, in chunks of the given sizes (repeated), planar or
// interleaved.
std::vector<uint8_t> EncodeChunked(const KZTEncodeParameter& parameter, const Channels& input,
                                   Setup setup, const std::vector<uint32_t>& chunks,
                                   bool interleaved) {
  // Each call makes a fresh encoder, so no samples or settings carry over between the streams
  // being compared.
  auto encoder = EffortEncoder(parameter, setup);
  const auto samples = static_cast<uint32_t>(input[0].size());
  std::vector<uint8_t> out(KZT_STREAM_HEADER_SIZE);
  uint32_t written = 0;
  // The header is written before any sample is seen, so the total count has to be known and passed
  // here.
  EXPECT_EQ(KZTEncoderBeginStream(encoder.get(), samples, out.data(), KZT_STREAM_HEADER_SIZE,
                                  &written),
            KZT_RESULT_OK);
  uint32_t position = 0;
  // Cycles through the chunk sizes until all samples are taken; a list of zeros would never
  // finish. With 1001 samples and chunks of 1, 250, 33 and 999, the fourth chunk is cut to the 717
  // that remain.
  for (size_t c = 0; position < samples; ++c) {
    const uint32_t count = std::min(chunks[c % chunks.size()], samples - position);
    // The bound is asked for afresh before every call because it depends on the encoder too:
    // samples held back from earlier chunks can complete a block together with the new ones.
    const uint32_t bound = KZTEncoderOutputBound(encoder.get(), count);
    const size_t at = out.size();
    out.resize(at + bound);
    if (interleaved) {
      std::vector<int16_t> frames;
      // Interleaved order is one sample of each channel in turn. The cast keeps only 16 bits, so
      // this path is meant for inputs that fit them.
      for (uint32_t i = position; i < position + count; ++i) {
        for (const auto& channel : input) frames.push_back(static_cast<int16_t>(channel[i]));
      }
      EXPECT_EQ(KZTEncoderEncodeInterleaved16(encoder.get(), frames.data(), count,
                                              out.data() + at, bound, &written),
                KZT_RESULT_OK);
    } else {
      const int32_t* from[2] = {input[0].data() + position,
                                input.size() > 1 ? input[1].data() + position : nullptr};
      EXPECT_EQ(KZTEncoderEncodeSamples(encoder.get(), from, count, out.data() + at, bound,
                                        &written),
                KZT_RESULT_OK);
    }
    // Drops the unused part of the bound so that the next chunk continues directly after the last
    // byte. A chunk that completes no block, such as the single sample at the start, may add
    // nothing.
    out.resize(at + written);
    position += count;
  }
  // With no new samples the bound covers just what the encoder still holds.
  const uint32_t bound = KZTEncoderOutputBound(encoder.get(), 0);
  const size_t at = out.size();
  out.resize(at + bound);
  // Without this call the samples of an unfinished last block would be missing from the output.
  EXPECT_EQ(KZTEncoderEndStream(encoder.get(), out.data() + at, bound, &written), KZT_RESULT_OK);
  out.resize(at + written);
  return out;
}

// Blocks do not depend on one another, so they can be searched on several threads and in any
// grouping. The test asks that neither threads nor chunk sizes show in the bytes.
TEST(EncoderEffort, SameBytesForAnyThreadCountAndChunking) {
  constexpr uint32_t kSeed = 4242;
  const struct {
    KZTEncodeParameter parameter;
    uint32_t samples;
  } cases[] = {
      {kzt_test::Parameter(1, 2, 64, 1), 1001},
      {kzt_test::Parameter(2, 3, 96, 1, KZT_CHANNEL_MODE_MS), 777},
      {kzt_test::Parameter(2, 4, 80, 1), 650},
  };
  for (const auto& c : cases) {
    for (uint32_t effort = 1; effort <= KZT_MAX_EFFORT; ++effort) {
      // The widest levels on a shorter piece, to keep the suite quick.
      const uint32_t samples = effort >= 3 ? c.samples / 3 : c.samples;
      const Channels all = {kzt_test::SpeechLike(samples, 8000, kSeed),
                            kzt_test::SpeechLike(samples, 8000, kSeed + 7)};
      const Channels input(all.begin(), all.begin() + c.parameter.num_channels);
      SCOPED_TRACE("channels " + std::to_string(c.parameter.num_channels) + " bits " +
                   std::to_string(c.parameter.bits_per_sample) + " effort " +
                   std::to_string(effort) + " seed " + std::to_string(kSeed));
      // The block encoder's own stream, whose decoding is its reconstruction.
      const Coded reference = EncodeSearched(c.parameter, input, effort);
      // Checking the reference itself first means that the equalities below also prove that each
      // of those streams decodes correctly.
      EXPECT_EQ(Decode(reference.stream, c.parameter.num_channels, samples),
                reference.reconstruction);
      EXPECT_EQ(EncodeWhole(c.parameter, input, {effort, 1}), reference.stream);
      EXPECT_EQ(EncodeWhole(c.parameter, input, {effort, 3}), reference.stream);
      EXPECT_EQ(EncodeWhole(c.parameter, input, {effort, 16}), reference.stream);
      // The uneven sizes make chunks end inside blocks, and the large ones hand over several
      // blocks in one call, which gives the threads something to share.
      EXPECT_EQ(EncodeChunked(c.parameter, input, {effort, 4}, {1, 250, 33, 999}, false),
                reference.stream);
      // A size of 97 drifts against the block length, so block borders fall at changing places
      // within the chunks.
      EXPECT_EQ(EncodeChunked(c.parameter, input, {effort, 2}, {97}, true), reference.stream);
    }
  }
}

TEST(EncoderEffort, EffortZeroIsTheStandardEncoder) {
  const Channels input = {kzt_test::SpeechLike(5000, 8000, 11), kzt_test::SpeechLike(5000, 8000, 12)};
  for (const int32_t mode : {KZT_CHANNEL_MODE_LR, KZT_CHANNEL_MODE_MS}) {
    const KZTEncodeParameter parameter = kzt_test::Parameter(2, 3, 256, 2, mode);
    const std::vector<uint8_t> standard = kzt_test::EncodeStream(parameter, input);
    ASSERT_FALSE(standard.empty());
    // At effort 0 the thread count must not matter either, so 1 and 8 threads are both held
    // against the plain stream.
    EXPECT_EQ(EncodeWhole(parameter, input, {0, 1}), standard);
    EXPECT_EQ(EncodeWhole(parameter, input, {0, 8}), standard);
    // Back to 0 after a searching level.
    auto encoder = EffortEncoder(parameter, {3, 4});
    // Only the effort goes back; the encoder keeps its 4 threads. Nothing of the earlier searching
    // level may show in the output.
    ASSERT_EQ(KZTEncoderSetEffort(encoder.get(), 0), KZT_RESULT_OK);
    // The spare 64 bytes let a stream that is slightly too long be written out and then fail the
    // comparison, instead of ending in an error about space.
    std::vector<uint8_t> out(standard.size() + 64);
    uint32_t written = 0;
    ASSERT_EQ(KZTEncoderEncodeStream(encoder.get(), kzt_test::Pointers(input).data(), 5000,
                                     out.data(), static_cast<uint32_t>(out.size()), &written),
              KZT_RESULT_OK);
    out.resize(written);
    EXPECT_EQ(out, standard);
  }
}

TEST(EncoderEffort, RefusesWhatItCannotDo) {
  auto encoder = kzt_test::MakeEncoder(256);
  // A null encoder and a value out of range get different results: BAD_ARGUMENT for the pointer,
  // BAD_FORMAT for the number.
  EXPECT_EQ(KZTEncoderSetEffort(nullptr, 1), KZT_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KZTEncoderSetThreads(nullptr, 1), KZT_RESULT_BAD_ARGUMENT);
  // One above the maximum is the nearest refused value. For threads zero is refused as well, while
  // effort 0 is valid and selects the standard encoder.
  EXPECT_EQ(KZTEncoderSetEffort(encoder.get(), KZT_MAX_EFFORT + 1), KZT_RESULT_BAD_FORMAT);
  EXPECT_EQ(KZTEncoderSetThreads(encoder.get(), 0), KZT_RESULT_BAD_FORMAT);
  EXPECT_EQ(KZTEncoderSetThreads(encoder.get(), KZT_MAX_THREADS + 1), KZT_RESULT_BAD_FORMAT);
  // After the refused calls the encoder must still hold its starting values, effort 0 and one
  // thread; a refused value is not stored.
  EXPECT_EQ(encoder->effort, 0u);
  EXPECT_EQ(encoder->num_threads, 1u);
  // Levels and threads may be set before the parameters.
  EXPECT_EQ(KZTEncoderSetEffort(encoder.get(), KZT_RECOMMENDED_EFFORT), KZT_RESULT_OK);
  EXPECT_EQ(KZTEncoderSetThreads(encoder.get(), 4), KZT_RESULT_OK);
  // An output too small for the blocks: refused before anything is taken.
  const KZTEncodeParameter parameter = kzt_test::Parameter(1, 4, 256, 1);
  ASSERT_EQ(KZTEncoderSetParameter(encoder.get(), &parameter), KZT_RESULT_OK);
  const std::vector<int32_t> samples = kzt_test::SpeechLike(3000, 8000, 3);
  const int32_t* table[1] = {samples.data()};
  // The vector is larger than any size passed below, because the size argument is the limit under
  // test. The last call is told of 31 + 512 + 100 = 643 bytes: the header, two full blocks and 100
  // bytes that cannot hold a third.
  std::vector<uint8_t> out(4000);
  uint32_t written = 0;
  ASSERT_EQ(KZTEncoderBeginStream(encoder.get(), 3000, out.data(), 31, &written), KZT_RESULT_OK);
  // 3000 samples at 4 bits need at least 1500 bytes, hence several blocks, and 255 is one byte
  // short of even the first.
  EXPECT_EQ(KZTEncoderEncodeSamples(encoder.get(), table, 3000, out.data(), 255, &written),
            KZT_RESULT_DATA_TOO_SHORT);
  // Whole-stream encoding keeps the blocks that fitted.
  EXPECT_EQ(KZTEncoderEncodeStream(encoder.get(), table, 3000, out.data(), 31 + 256 * 2 + 100,
                                   &written),
            KZT_RESULT_DATA_TOO_SHORT);
}

// On a generated speech-like signal each level is at least as good as the
// one below it (within a small margin), and the recommended level is well
// ahead of the standard encoder at every bit depth.
TEST(EncoderEffort, QualityRisesWithEffort) {
  // The margins below were set for one fixed signal, so changing the seed or the length may mean
  // checking them again.
  constexpr uint32_t kSeed = 99;
  const std::vector<int32_t> speech = kzt_test::SpeechLike(6000, 8000, kSeed);
  for (const uint16_t bits : {uint16_t{2}, uint16_t{3}, uint16_t{4}}) {
    SCOPED_TRACE("bits " + std::to_string(bits) + " seed " + std::to_string(kSeed));
    const KZTEncodeParameter parameter = kzt_test::Parameter(1, bits, 256, 1);
    // The loop fills entries 0 to 3 only and the rest stay 0, so the last check has meaning only
    // while KZT_RECOMMENDED_EFFORT is at most 3.
    double snr[KZT_MAX_EFFORT + 1] = {};
    for (uint32_t effort = 0; effort <= 3; ++effort) {
      // Four threads only shorten the run; the bytes are the same for any count, as the chunking
      // test demands.
      const std::vector<uint8_t> stream = EncodeWhole(parameter, {speech}, {effort, 4});
      snr[effort] = kzt_test::SnrDb(speech, Decode(stream, 1, 6000)[0]);
      if (effort > 0) {
        // The margin allows a small step back: if one level reaches 20.0 dB, the next must reach
        // at least 19.8. A search that does better on its own measure in each block need not gain
        // over the whole signal.
        EXPECT_GE(snr[effort], snr[effort - 1] - 0.2) << "effort " << effort;
      }
    }
    // 2 dB means that the noise power falls to about 63 percent of what the standard encoder
    // leaves.
    EXPECT_GE(snr[KZT_RECOMMENDED_EFFORT], snr[0] + 2.0);
  }
}

}  // namespace
