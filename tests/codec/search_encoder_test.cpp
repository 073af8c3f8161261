// SPDX-License-Identifier: MIT
// The searching encoder writes standard blocks: our decoder must rebuild
// exactly the reconstruction the search settled on, at every level, depth,
// channel mode and block size, and for hostile signals too.
#include "codec/search_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/block_layout.h"
#include "codec_test_util.h"
#include "support/signals.h"
#include "tamselwavkzt/kzt_codec.h"

namespace {

using Channels = std::vector<std::vector<int32_t>>;

struct Coded {
  std::vector<uint8_t> stream;
  Channels reconstruction;
};

// Encodes all blocks with the searching encoder into a complete stream.
Coded EncodeSearched(const KZTEncodeParameter& parameter, const Channels& input, uint32_t effort) {
  const auto samples = static_cast<uint32_t>(input[0].size());
  KZTStreamHeader header{};
  EXPECT_TRUE(KZTMakeStreamHeader(&parameter, samples, &header));
  Coded coded{std::vector<uint8_t>(KZT_STREAM_HEADER_SIZE), Channels(input.size())};
  EXPECT_EQ(KZTWriteStreamHeader(&header, coded.stream.data(), KZT_STREAM_HEADER_SIZE),
            KZT_RESULT_OK);
  for (auto& channel : coded.reconstruction) channel.resize(samples);
  kzt::SearchScratch scratch;
  const kzt::SearchLevel level = kzt::SearchLevelFor(effort);
  for (uint32_t position = 0; position < samples; position += header.num_samples_per_block) {
    const uint32_t n = std::min(header.num_samples_per_block, samples - position);
    // The block carries mid and side in a mid/side stream.
    Channels block(input.size());
    for (size_t k = 0; k < input.size(); ++k) {
      block[k].assign(input[k].begin() + position, input[k].begin() + position + n);
    }
    if (parameter.channel_mode == KZT_CHANNEL_MODE_MS) {
      KZTConvertToMidSide(kzt_test::Pointers(block).data(), n);
    }
    const int32_t* in[2] = {block[0].data(), input.size() > 1 ? block[1].data() : nullptr};
    int32_t* recon[2] = {coded.reconstruction[0].data() + position,
                         input.size() > 1 ? coded.reconstruction[1].data() + position : nullptr};
    const size_t at = coded.stream.size();
    coded.stream.resize(at + header.block_size);
    const uint32_t bytes =
        kzt::EncodeSearchedBlock(header, in, n, level, scratch, coded.stream.data() + at, recon);
    EXPECT_EQ(bytes, kzt::BlockLength(header.num_channels,
                                      kzt::GroupShapeFor(header.bits_per_sample), n));
    coded.stream.resize(at + bytes);
  }
  return coded;
}

Channels Decode(const std::vector<uint8_t>& stream, uint32_t channels, uint32_t samples) {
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

std::string Describe(const Case& c, uint32_t effort, const char* signal) {
  return std::string(signal) + ": channels " + std::to_string(c.channels) + " mode " +
         std::to_string(c.mode) + " bits " + std::to_string(c.bits) + " max block " +
         std::to_string(c.max_block_size) + " samples " + std::to_string(c.samples) +
         " effort " + std::to_string(effort);
}

TEST(SearchEncoder, DecodesToTheReconstructionAtEveryLevelAndLayout) {
  constexpr uint32_t kSeed = 20261218;
  for (const Case& c : kCases) {
    for (uint32_t effort = 1; effort <= kzt::kMaxEffort; ++effort) {
      // The wider levels on the shorter cases only, to keep the suite quick.
      if ((effort >= 3 && c.samples > 200) || (effort >= 2 && c.samples > 1000)) continue;
      const struct {
        const char* name;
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
        Channels input(signal.input.begin(), signal.input.begin() + c.channels);
        const KZTEncodeParameter parameter =
            kzt_test::Parameter(c.channels, c.bits, c.max_block_size, 1, c.mode);
        const Coded coded = EncodeSearched(parameter, input, effort);
        EXPECT_EQ(Decode(coded.stream, c.channels, c.samples), coded.reconstruction);
      }
    }
  }
}

// Samples outside 16 bits are coded as their 16-bit limits, and the start
// state stays within what a block header carries.
TEST(SearchEncoder, OutOfRangeSamplesAndTinyBlocks) {
  std::vector<int32_t> wild = {1 << 20, -(1 << 20), 40000, -40000, 32767, -32768, 0, 5};
  for (uint32_t i = 0; i < 200; ++i) wild.push_back((i % 3 == 0) ? 70000 : -70000 + int32_t(i));
  for (const uint32_t samples : {1u, 3u, 4u, 5u, 9u, 208u}) {
    for (const uint16_t bits : {uint16_t{2}, uint16_t{3}, uint16_t{4}}) {
      SCOPED_TRACE("samples " + std::to_string(samples) + " bits " + std::to_string(bits));
      Channels input = {std::vector<int32_t>(wild.begin(), wild.begin() + samples)};
      const Coded coded = EncodeSearched(kzt_test::Parameter(1, bits, 64, 1), input, 2);
      EXPECT_EQ(Decode(coded.stream, 1, samples), coded.reconstruction);
    }
  }
}

TEST(SearchEncoder, FittedStartPredictsAPredictableSignal) {
  // A tone obeys a two-tap recurrence; the fitted four taps, trimmed as the
  // header carries them, must predict it to within a few units.
  const std::vector<int32_t> tone = kzt_test::Sine(956, 440, 8000, 12000);
  const kzt::BlockStart start = kzt::FitBlockStart(tone.data(), 956);
  int64_t worst = 0;
  for (size_t t = 4; t < tone.size(); ++t) {
    int64_t sum = 16384;
    for (size_t i = 0; i < 4; ++i) sum += int64_t{start.weights[i]} * tone[t - 1 - i];
    worst = std::max<int64_t>(worst, std::abs(tone[t] - (sum >> 15)));
  }
  EXPECT_LE(worst, 8);
  EXPECT_LE(start.step_index, 16 * 8);  // a small residual: a small step
}

}  // namespace
