// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "codec_test_util.h"
#include "support/signals.h"
#include "tamselwavkzt/kzt_codec.h"

namespace {

using kzt_test::Parameter;
using Bytes = std::vector<uint8_t>;
using Channels = std::vector<std::vector<int32_t>>;

// Gives the decoder room for one sample more than announced and fills every slot with INT32_MIN,
// which no 16-bit output can equal. The spare slot shows a write past the end and the others show
// gaps. The checks are EXPECTs because ASSERT cannot be used in a function that returns a value.
Channels DecodeAll(const Bytes& stream, uint32_t channels, uint32_t samples) {
  auto decoder = kzt_test::MakeDecoder();
  Channels out(channels, std::vector<int32_t>(samples + 1, INT32_MIN));
  EXPECT_EQ(KZTDecoderDecodeStream(decoder.get(), stream.data(), static_cast<uint32_t>(stream.size()),
                                   kzt_test::Pointers(out).data(), channels, samples + 1),
            KZT_RESULT_OK);
  for (auto& channel : out) {
    EXPECT_EQ(channel.back(), INT32_MIN) << "a sample beyond the announced count";
    // The spare slot has to go before the count below, which would otherwise find its marker, and
    // before callers compare lengths with their input.
    channel.pop_back();
    EXPECT_EQ(std::count(channel.begin(), channel.end(), INT32_MIN), 0) << "a sample not written";
  }
  return out;
}

struct Signal {
  std::string name;
  Channels channels;
  // Indexed by bits minus 2, so noise at 3 bits reads entry 1 and must exceed 13 dB.
  double min_snr_db[3];  // at 2, 3 and 4 bits
};

// Thresholds sit 1 to 3 dB under the lowest SNR the coder reaches over the
// block sizes, modes and trial counts below.
std::vector<Signal> Signals() {
  constexpr uint32_t kCount = 6000;
  return {
      {"sine 440", {kzt_test::Sine(kCount, 440, 8000, 12000)}, {16, 21, 24}},
      {"sine 3000", {kzt_test::Sine(kCount, 3000, 8000, 20000)}, {15, 20, 23}},
      {"speech", {kzt_test::SpeechLike(kCount, 8000, 17)}, {12.5, 20, 25}},
      {"noise", {kzt_test::Noise(kCount, 99, 8000)}, {7, 13, 17.5}},
      {"square", {kzt_test::Square(kCount, 80)}, {4.5, 7, 8.5}},
      {"stereo speech", {kzt_test::SpeechLike(kCount, 8000, 1), kzt_test::SpeechLike(kCount, 8000, 2)}, {12.5, 20, 25}},
      {"stereo sines", {kzt_test::Sine(kCount, 300, 8000, 9000), kzt_test::Sine(kCount, 310, 8000, 8000)}, {15, 20, 23}},
  };
}

TEST(RoundTrip, GeneratedSignalsTrackTheInput) {
  const uint16_t block_sizes[] = {48, 256, 1024};
  for (const Signal& signal : Signals()) {
    const auto channels = static_cast<uint16_t>(signal.channels.size());
    const auto count = static_cast<uint32_t>(signal.channels[0].size());
    // Mid/side needs a pair of channels, so mono signals run in left/right mode only.
    const std::vector<int32_t> modes =
        channels == 2 ? std::vector<int32_t>{KZT_CHANNEL_MODE_LR, KZT_CHANNEL_MODE_MS}
                      : std::vector<int32_t>{KZT_CHANNEL_MODE_LR};
    for (uint16_t bits = 2; bits <= 4; ++bits) {
      for (const uint16_t block_size : block_sizes) {
        for (const int32_t mode : modes) {
          for (const int trials : {0, 2}) {
            SCOPED_TRACE(testing::Message() << signal.name << ", " << bits << " bits, max "
                                            << block_size << ", mode " << mode << ", trials "
                                            << trials);
            const Bytes stream =
                kzt_test::EncodeStream(
                Parameter(channels, bits, block_size, static_cast<uint8_t>(trials), mode),
                signal.channels);
            // A stream holds at least its header, so an empty one means that encoding failed and
            // there is nothing to decode.
            ASSERT_FALSE(stream.empty());
            const Channels decoded = DecodeAll(stream, channels, count);
            for (size_t k = 0; k < channels; ++k) {
              // Each channel is measured against its own input after decoding, so in mid/side mode
              // the conversion back to left and right is part of what is measured.
              EXPECT_GT(kzt_test::SnrDb(signal.channels[k], decoded[k]), signal.min_snr_db[bits - 2])
                  << "channel " << k;
            }
          }
        }
      }
    }
  }
}

TEST(RoundTrip, SilenceStaysSilent) {
  for (uint16_t bits = 2; bits <= 4; ++bits) {
    const Channels silence(2, kzt_test::Silence(3000));
    for (const int32_t mode : {KZT_CHANNEL_MODE_LR, KZT_CHANNEL_MODE_MS}) {
      const Bytes stream = kzt_test::EncodeStream(Parameter(2, bits, 128, 1, mode), silence);
      // Silence is compared sample by sample, since a signal-to-noise ratio says nothing about a
      // signal without energy. One nonzero sample in either channel fails the test.
      EXPECT_EQ(DecodeAll(stream, 2, 3000), silence) << bits << " bits, mode " << mode;
    }
  }
}

// Lengths around a block: exactly the announced count comes back.
TEST(RoundTrip, LengthsAroundABlock) {
  const std::vector<int32_t> speech = kzt_test::SpeechLike(1000, 8000, 6);
  for (uint16_t bits = 2; bits <= 4; ++bits) {
    uint16_t block_size = 0;
    uint32_t per_block = 0;
    // The block length in samples depends on the depth, so it is computed here and the lengths
    // below follow it. It must come from the same 60 bytes and single channel that the encoder is
    // given further down.
    ASSERT_EQ(KZTComputeBlockGeometry(60, 1, bits, &block_size, &per_block), KZT_RESULT_OK);
    // The counts end a stream at each delicate place: inside the first four samples, one short of
    // a full block, exactly on it and just beyond. With per_block + 4 the second block has only
    // its verbatim samples; with per_block + 5 it has a single coded one.
    for (const uint32_t count : {1u, 2u, 3u, 4u, 5u, per_block - 1, per_block, per_block + 1,
                                 per_block + 4, per_block + 5, 2 * per_block, 2 * per_block + 3}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, " << count << " samples");
      const Channels input = {std::vector<int32_t>(speech.begin(), speech.begin() + static_cast<std::ptrdiff_t>(count))};
      const Bytes stream = kzt_test::EncodeStream(Parameter(1, bits, 60, 1), input);
      ASSERT_FALSE(stream.empty());
      const Channels decoded = DecodeAll(stream, 1, count);
      // The first four samples of every block travel verbatim.
      for (uint32_t i = 0; i < count; ++i) {
        // The remainder is the place within the block. Sample per_block + 3 is the fourth of the
        // second block and must be exact, while per_block + 4 is coded and may differ.
        if (i % per_block < 4) {
          ASSERT_EQ(decoded[0][i], input[0][i]) << i;
        }
      }
    }
  }
}

// Each block decodes on its own, given the stream header, and leaves the
// decoder in the very state the encoder reached at the block's end.
TEST(RoundTrip, BlocksAreIndependentAndInLockstep) {
  const Channels input = {kzt_test::SpeechLike(3000, 8000, 31), kzt_test::Noise(3000, 32, 3000)};
  for (uint16_t bits = 2; bits <= 4; ++bits) {
    SCOPED_TRACE(testing::Message() << bits << " bits");
    const KZTEncodeParameter parameter = Parameter(2, bits, 200, 0, KZT_CHANNEL_MODE_MS);
    // This encoder is kept for the lockstep part below; the stream itself comes from a separate
    // EncodeStream call with the same parameter.
    auto encoder = kzt_test::MakeConfiguredEncoder(parameter);
    auto decoder = kzt_test::MakeDecoder();
    const Bytes stream = kzt_test::EncodeStream(parameter, input);
    // The ordinary front-to-back decoding is the reference for the blocks decoded out of order.
    const Channels whole = DecodeAll(stream, 2, 3000);
    KZTStreamHeader header{};
    ASSERT_EQ(KZTReadStreamHeader(stream.data(), static_cast<uint32_t>(stream.size()), &header), KZT_RESULT_OK);
    // The block calls below get bare blocks without a stream header, so the decoder has to be
    // given the layout first.
    ASSERT_EQ(KZTDecoderSetHeader(decoder.get(), &header), KZT_RESULT_OK);
    const uint32_t per_block = header.num_samples_per_block;
    size_t offset = KZT_STREAM_HEADER_SIZE;
    Bytes block(header.block_size);
    // Blocks in reverse order prove that none depends on the one before.
    std::vector<std::pair<uint32_t, size_t>> blocks;
    // Two positions advance together: done counts samples per channel, offset counts bytes in the
    // stream. Each block start is stored as such a pair so that the loop below can visit them
    // backwards.
    for (uint32_t done = 0; done < 3000; done += per_block) {
      blocks.emplace_back(done, offset);
      offset += header.block_size;
    }
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
      const uint32_t done = it->first;
      // The last block may be shorter than block_size, so its length is cut to the bytes that
      // remain in the stream.
      const size_t length = std::min<size_t>(header.block_size, stream.size() - it->second);
      std::vector<int32_t> left(per_block), right(per_block);
      int32_t* arrays[2] = {left.data(), right.data()};
      uint32_t produced = 0;
      ASSERT_EQ(KZTDecodeBlock(decoder.get(), stream.data() + it->second, static_cast<uint32_t>(length),
                               arrays, 2, 3000 - done, &produced),
                KZT_RESULT_OK);
      // Only the samples reported as produced are compared, because the last block fills just part
      // of the arrays.
      for (uint32_t i = 0; i < produced; ++i) {
        ASSERT_EQ(left[i], whole[0][done + i]);
        ASSERT_EQ(right[i], whole[1][done + i]);
      }
    }
    // Lockstep, block by block with the encoder's own block operation.
    for (uint32_t done = 0; done < 3000; done += per_block) {
      // The last round encodes the remainder, and the decoder is then given the same n and only
      // the bytes written.
      const uint32_t n = std::min(per_block, 3000 - done);
      const int32_t* in[2] = {input[0].data() + done, input[1].data() + done};
      uint32_t written = 0;
      ASSERT_EQ(KZTEncodeBlock(encoder.get(), in, n, block.data(), static_cast<uint32_t>(block.size()), &written),
                KZT_RESULT_OK);
      std::vector<int32_t> left(per_block), right(per_block);
      int32_t* arrays[2] = {left.data(), right.data()};
      uint32_t produced = 0;
      // The decoder comes here straight from the reverse pass without a reset, which works only
      // because a block brings its own start state.
      ASSERT_EQ(KZTDecodeBlock(decoder.get(), block.data(), written, arrays, 2, n, &produced), KZT_RESULT_OK);
      for (int k = 0; k < 2; ++k) {
        const KZTChannelCoder& e = encoder->coder[k];
        const KZTChannelCoder& d = decoder->coder[k];
        // Both sides adapt from the codes alone, so history, weights and step index must match bit
        // for bit. A difference here would make every later prediction in that block drift apart,
        // even where the samples still look right.
        ASSERT_EQ(std::memcmp(e.history, d.history, sizeof e.history), 0) << "block at " << done;
        ASSERT_EQ(std::memcmp(e.weights, d.weights, sizeof e.weights), 0) << "block at " << done;
        ASSERT_EQ(e.quantizer.step_index, d.quantizer.step_index) << "block at " << done;
      }
    }
  }
}

// Samples outside 16 bits break the callers' contract; they must still code
// without overflow and come back as 16-bit values of the announced count.
TEST(RoundTrip, SamplesBeyondSixteenBitsStaySafe) {
  std::vector<int32_t> wild;
  // The pattern starts INT32_MAX, INT32_MIN, 80000, so neighbouring samples are as far apart as
  // the type allows. The product stays in range: the largest is 1997 * 40000, just under 80
  // million.
  for (int i = 0; i < 2000; ++i) wild.push_back(i % 3 == 0 ? INT32_MAX : (i % 3 == 1 ? INT32_MIN : i * 40000));
  for (const int32_t mode : {KZT_CHANNEL_MODE_LR, KZT_CHANNEL_MODE_MS}) {
    for (uint16_t bits = 2; bits <= 4; ++bits) {
      // The second channel is the first one reversed. At sample 0 that pairs INT32_MAX with
      // INT32_MIN (index 1999), whose difference does not fit 32 bits, which strains the mid/side
      // conversion most.
      const Channels input = {wild, std::vector<int32_t>(wild.rbegin(), wild.rend())};
      const Bytes stream = kzt_test::EncodeStream(Parameter(2, bits, 100, 2, mode), input);
      ASSERT_FALSE(stream.empty());
      for (const auto& channel : DecodeAll(stream, 2, 2000)) {
        // Only the range is checked here, not closeness to the input, which no 16-bit output could
        // follow. DecodeAll has already checked the count.
        EXPECT_TRUE(std::all_of(channel.begin(), channel.end(),
                                [](int32_t v) { return v >= -32768 && v <= 32767; }));
      }
    }
  }
}

}  // namespace
