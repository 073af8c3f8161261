// SPDX-License-Identifier: MIT
// Runs of blocks decoded in lanes against the same calls decoded block by
// block: every sample, result, byte and sample count and the decoder's coder
// state must agree, on the baseline vector code and on the best the
// processor has (AVX2 on x86-64), for encoded streams, streams of random
// block contents, streams cut short and a block with a step index no
// encoder writes in the middle of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

#include "codec/lane_block_decoder.h"
#include "codec_test_util.h"
#include "support/signals.h"
#include "tamselwavkzt/kzt_codec.h"

namespace {

using kzt::LaneDecoding;
using kzt_test::Parameter;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kSeed = 20261219;
constexpr int32_t kUntouched = 0x5A5A5A5A;
constexpr int16_t kUntouched16 = 0x5A5A;

struct Setting {
  const char* what;
  KZTEncodeParameter parameter;
};

// Down to blocks of one group, which fill many lanes from few bytes.
const Setting kSettings[] = {
    {"mono 2 bits 19 bytes", Parameter(1, 2, 19, 0)},
    {"mono 2 bits 256 bytes", Parameter(1, 2, 256, 0)},
    {"mono 3 bits 21 bytes", Parameter(1, 3, 21, 0)},
    {"mono 3 bits 200 bytes", Parameter(1, 3, 200, 0)},
    {"mono 4 bits 64 bytes", Parameter(1, 4, 64, 0)},
    {"stereo 2 bits 256 bytes", Parameter(2, 2, 256, 0)},
    {"stereo 2 bits 256 bytes mid/side", Parameter(2, 2, 256, 0, KZT_CHANNEL_MODE_MS)},
    {"stereo 3 bits 42 bytes mid/side", Parameter(2, 3, 42, 0, KZT_CHANNEL_MODE_MS)},
    {"stereo 3 bits 300 bytes", Parameter(2, 3, 300, 0)},
    {"stereo 4 bits 90 bytes", Parameter(2, 4, 90, 0)},
    {"stereo 4 bits 128 bytes mid/side", Parameter(2, 4, 128, 0, KZT_CHANNEL_MODE_MS)},
};

// Stream lengths: whole blocks and the samples of a short last block, so
// that lane groups come out full, partial and single.
struct Length {
  uint32_t blocks;
  uint32_t extra;  // samples past the whole blocks; ~0u: one less than a block
};
const Length kLengths[] = {{0, 3}, {1, 0}, {3, 1}, {8, 0}, {9, 5}, {19, ~0u}};

enum class Content { kEncoded, kRandom, kBadStepIndex };

// Loud speech-like channels with noise: steps of every size.
std::vector<std::vector<int32_t>> Input(uint32_t channels, uint32_t samples, uint32_t seed) {
  std::vector<std::vector<int32_t>> input;
  for (uint32_t k = 0; k < channels; ++k) {
    std::vector<int32_t> signal = kzt_test::SpeechLike(samples, 8000, seed + k);
    const std::vector<int32_t> noise = kzt_test::Noise(samples, seed + 7 + k, 3000);
    for (uint32_t i = 0; i < samples; ++i) {
      signal[i] = std::clamp(signal[i] * 3 + noise[i], -32768, 32767);
    }
    input.push_back(std::move(signal));
  }
  return input;
}

// Random bytes after the stream header, every block header with a step
// index no encoder exceeds and any weight shift: states and codes the
// encoder would never reach, wrapping predictions included.
void Randomize(Bytes& stream, const KZTStreamHeader& header, std::mt19937& random) {
  for (size_t i = KZT_STREAM_HEADER_SIZE; i < stream.size(); ++i) {
    stream[i] = static_cast<uint8_t>(random());
  }
  for (size_t block = KZT_STREAM_HEADER_SIZE; block < stream.size(); block += header.block_size) {
    for (uint32_t k = 0; k < header.num_channels; ++k) {
      const size_t at = block + size_t{KZT_BLOCK_HEADER_SIZE} * k;
      if (at + 2 > stream.size()) break;
      const auto first =
          static_cast<uint32_t>((random() % (KZT_MAX_STEP_INDEX + 1)) * 16 + random() % 16);
      stream[at] = static_cast<uint8_t>(first >> 8);
      stream[at + 1] = static_cast<uint8_t>(first);
    }
  }
}

struct Coders {
  KZTChannelCoder coder[KZT_MAX_CHANNELS];
  bool operator==(const Coders& other) const {
    for (int k = 0; k < KZT_MAX_CHANNELS; ++k) {
      const KZTChannelCoder& a = coder[k];
      const KZTChannelCoder& b = other.coder[k];
      if (!std::equal(a.history, a.history + 4, b.history) ||
          !std::equal(a.weights, a.weights + 4, b.weights) ||
          a.last_difference != b.last_difference ||
          a.quantizer.step_index != b.quantizer.step_index) {
        return false;
      }
    }
    return true;
  }
};

struct Outcome {
  KZTResult result = KZT_RESULT_OK;
  uint32_t consumed = 0;
  uint32_t produced = 0;
  std::vector<std::vector<int32_t>> planar;
  std::vector<int16_t> frames;
  Coders coders{};
  bool operator==(const Outcome&) const = default;
};

// One run call: the stream's blocks from its first, cut at length bytes.
struct Call {
  bool interleaved;
  uint32_t length;
  bool at_end;
  uint32_t max_samples;
};

Outcome RunCall(LaneDecoding choice, const Bytes& stream, const KZTStreamHeader& header,
                const Call& call) {
  kzt::SetLaneDecoding(choice);
  kzt_test::UniqueDecoder decoder = kzt_test::MakeDecoder();
  Outcome outcome;
  if (decoder == nullptr || KZTDecoderSetHeader(decoder.get(), &header) != KZT_RESULT_OK) {
    ADD_FAILURE() << "decoder set-up failed";
    return outcome;
  }
  const uint32_t channels = header.num_channels;
  outcome.planar.assign(channels, std::vector<int32_t>(call.max_samples, kUntouched));
  outcome.frames.assign(size_t{call.max_samples} * channels, kUntouched16);
  // An exact-size copy: a read past the call's bytes shows under ASan.
  const uint8_t* body = stream.data() + KZT_STREAM_HEADER_SIZE;
  const Bytes bytes(body, body + call.length);
  std::vector<int32_t*> arrays = kzt_test::Pointers(outcome.planar);
  outcome.result =
      call.interleaved
          ? KZTDecoderDecodeBlocksInterleaved16(decoder.get(), bytes.data(), call.length,
                                                call.at_end, header.num_samples,
                                                outcome.frames.data(), call.max_samples,
                                                &outcome.consumed, &outcome.produced)
          : KZTDecoderDecodeBlocks(decoder.get(), bytes.data(), call.length, call.at_end,
                                   header.num_samples, arrays.data(), channels, call.max_samples,
                                   &outcome.consumed, &outcome.produced);
  std::copy(decoder->coder, decoder->coder + KZT_MAX_CHANNELS, outcome.coders.coder);
  return outcome;
}

Outcome RunWholeStream(LaneDecoding choice, const Bytes& stream, const KZTStreamHeader& header) {
  kzt::SetLaneDecoding(choice);
  kzt_test::UniqueDecoder decoder = kzt_test::MakeDecoder();
  Outcome outcome;
  outcome.planar.assign(header.num_channels, std::vector<int32_t>(header.num_samples, kUntouched));
  std::vector<int32_t*> arrays = kzt_test::Pointers(outcome.planar);
  outcome.result = KZTDecoderDecodeStream(decoder.get(), stream.data(),
                                          static_cast<uint32_t>(stream.size()), arrays.data(),
                                          header.num_channels, header.num_samples);
  std::copy(decoder->coder, decoder->coder + KZT_MAX_CHANNELS, outcome.coders.coder);
  return outcome;
}

class LaneBlockDecoder : public testing::Test {
 protected:
  void TearDown() override { kzt::SetLaneDecoding(LaneDecoding::kBest); }
};

TEST_F(LaneBlockDecoder, RunsDecodeExactlyAsBlockByBlock) {
  std::mt19937 random(kSeed);
  for (const Setting& setting : kSettings) {
    uint16_t block_size = 0;
    uint32_t per_block = 0;
    ASSERT_EQ(KZTComputeBlockGeometry(setting.parameter.max_block_size,
                                      setting.parameter.num_channels,
                                      setting.parameter.bits_per_sample, &block_size, &per_block),
              KZT_RESULT_OK);
    for (const Length& length : kLengths) {
      const uint32_t samples =
          length.blocks * per_block + (length.extra == ~0u ? per_block - 1 : length.extra);
      const Bytes encoded = kzt_test::EncodeStream(
          setting.parameter, Input(setting.parameter.num_channels, samples, kSeed + samples));
      ASSERT_FALSE(encoded.empty()) << setting.what;
      KZTStreamHeader header{};
      ASSERT_EQ(KZTReadStreamHeader(encoded.data(), static_cast<uint32_t>(encoded.size()), &header),
                KZT_RESULT_OK);
      const auto body = static_cast<uint32_t>(encoded.size() - KZT_STREAM_HEADER_SIZE);
      for (const Content content : {Content::kEncoded, Content::kRandom, Content::kBadStepIndex}) {
        Bytes stream = encoded;
        const uint32_t bad_block = length.blocks / 2;
        if (content == Content::kRandom) Randomize(stream, header, random);
        if (content == Content::kBadStepIndex) {
          if (length.blocks < 3) continue;
          // The last channel's header of a block in the middle of the run.
          const size_t at = KZT_STREAM_HEADER_SIZE + size_t{bad_block} * block_size +
                            size_t{KZT_BLOCK_HEADER_SIZE} * (header.num_channels - 1);
          stream[at] = 0xFF;  // step index 4095
          stream[at + 1] = 0xF0;
        }
        SCOPED_TRACE(testing::Message()
                     << setting.what << ", " << samples << " samples, content "
                     << static_cast<int>(content) << ", seed " << kSeed);
        const Outcome whole = RunWholeStream(LaneDecoding::kOff, stream, header);
        if (content == Content::kBadStepIndex) {
          EXPECT_EQ(whole.result, KZT_RESULT_BAD_FORMAT);
        }
        const Call calls[] = {
            {false, body, true, samples},
            {true, body, true, samples},
            // Room for three blocks and a few samples.
            {false, body, true, 3 * per_block + 7},
            {true, body, true, 3 * per_block + 7},
            // Cut inside a block, and at a block boundary, more to come or not.
            {false, body - std::min(body, 5u), true, samples},
            {true, body - std::min(body, 5u), false, samples},
            {true, std::min(body, 9u * block_size), false, samples},
            {false, std::min(body, 9u * block_size + KZT_BLOCK_HEADER_SIZE), true, samples},
        };
        std::vector<Outcome> expected;
        for (const Call& call : calls) {
          expected.push_back(RunCall(LaneDecoding::kOff, stream, header, call));
        }
        for (const LaneDecoding choice : {LaneDecoding::kBaseline, LaneDecoding::kBest}) {
          SCOPED_TRACE(choice == LaneDecoding::kBaseline ? "baseline" : "best");
          ASSERT_EQ(RunWholeStream(choice, stream, header), whole);
          for (size_t i = 0; i < std::size(calls); ++i) {
            SCOPED_TRACE(testing::Message() << "length " << calls[i].length << " at end "
                                            << calls[i].at_end << " room "
                                            << calls[i].max_samples << " interleaved "
                                            << calls[i].interleaved);
            ASSERT_EQ(RunCall(choice, stream, header, calls[i]), expected[i]);
          }
        }
      }
    }
  }
}

// The lanes take every whole block of a run but a mono stream's single
// last one; nothing when switched off.
TEST_F(LaneBlockDecoder, TakesTheWholeBlocksOfARun) {
  struct Case {
    const char* what;
    KZTEncodeParameter parameter;
    uint32_t blocks;
    uint32_t taken;
  };
  const Case cases[] = {
      {"mono, two groups", Parameter(1, 2, 64, 0), 16, 16},
      {"mono, a group and one", Parameter(1, 3, 64, 0), 9, 8},
      {"mono, a group and two", Parameter(1, 4, 64, 0), 10, 10},
      {"stereo, a group and one", Parameter(2, 2, 64, 0), 5, 5},
      {"stereo mid/side, one", Parameter(2, 4, 64, 0, KZT_CHANNEL_MODE_MS), 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint16_t block_size = 0;
    uint32_t per_block = 0;
    ASSERT_EQ(KZTComputeBlockGeometry(c.parameter.max_block_size, c.parameter.num_channels,
                                      c.parameter.bits_per_sample, &block_size, &per_block),
              KZT_RESULT_OK);
    const uint32_t samples = c.blocks * per_block;
    const Bytes stream =
        kzt_test::EncodeStream(c.parameter, Input(c.parameter.num_channels, samples, kSeed));
    ASSERT_FALSE(stream.empty());
    KZTStreamHeader header{};
    ASSERT_EQ(KZTReadStreamHeader(stream.data(), static_cast<uint32_t>(stream.size()), &header),
              KZT_RESULT_OK);
    for (const LaneDecoding choice :
         {LaneDecoding::kBaseline, LaneDecoding::kBest, LaneDecoding::kOff}) {
      kzt::SetLaneDecoding(choice);
      kzt_test::UniqueDecoder decoder = kzt_test::MakeDecoder();
      ASSERT_EQ(KZTDecoderSetHeader(decoder.get(), &header), KZT_RESULT_OK);
      std::vector<int16_t> frames(size_t{samples} * header.num_channels);
      EXPECT_EQ(kzt::DecodeBlocksInLanesInterleaved16(
                    decoder.get(), stream.data() + KZT_STREAM_HEADER_SIZE, c.blocks, frames.data()),
                choice == LaneDecoding::kOff ? 0 : c.taken);
    }
  }
}

}  // namespace
