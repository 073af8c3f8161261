// SPDX-License-Identifier: MIT
// Block-at-a-time encoding and decoding: any chunking of the input gives the
// bytes of one whole-stream call, any run of blocks the samples (and the
// results) of one whole-stream decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "codec_test_util.h"
#include "support/signals.h"
#include "tamselwavkzt/kzt_codec.h"

namespace {

using kzt_test::Parameter;
using Bytes = std::vector<uint8_t>;
using Channels = std::vector<std::vector<int32_t>>;

// Compares block-at-a-time encoding and decoding with whole-stream results over a table of
// settings. On the encoding side, a loop built from the block-level calls gives reference bytes,
// which the whole-stream encoder must match first and the chunked encoder after it. On the
// decoding side, a simulated pipe reader hands over random runs of bytes and random room, and its
// samples, result and end position are compared. Codec objects carry state between calls, so
// comparisons start from fresh ones except where that carrying over is the subject. Random
// generators have fixed seeds, which makes a failure repeatable.
constexpr int32_t kUntouched = 0x5A5A5A5A;

struct Setting {
  const char* what;
  KZTEncodeParameter parameter;
};

// Bits, block sizes (down to the smallest a setting allows), trials and
// channel modes.
const Setting kSettings[] = {
    {"mono 2 bits 19 bytes 0 trials", Parameter(1, 2, 19, 0)},
    {"mono 2 bits 256 bytes 1 trial", Parameter(1, 2, 256, 1)},
    {"mono 3 bits 21 bytes 3 trials", Parameter(1, 3, 21, 3)},
    {"mono 3 bits 100 bytes 1 trial", Parameter(1, 3, 100, 1)},
    {"mono 4 bits 64 bytes 3 trials", Parameter(1, 4, 64, 3)},
    {"stereo 2 bits 38 bytes 1 trial", Parameter(2, 2, 38, 1)},
    {"stereo 2 bits 256 bytes 3 trials mid/side", Parameter(2, 2, 256, 3, KZT_CHANNEL_MODE_MS)},
    {"stereo 3 bits 42 bytes 0 trials mid/side", Parameter(2, 3, 42, 0, KZT_CHANNEL_MODE_MS)},
    {"stereo 3 bits 300 bytes 1 trial", Parameter(2, 3, 300, 1)},
    {"stereo 4 bits 90 bytes 0 trials", Parameter(2, 4, 90, 0)},
    {"stereo 4 bits 128 bytes 3 trials mid/side", Parameter(2, 4, 128, 3, KZT_CHANNEL_MODE_MS)},
};

// Loud, correlated channels with clipping stretches, so that mid/side and
// the search both have work to do.
Channels Input(uint32_t channels, uint32_t samples, uint32_t seed) {
  // The speech and noise seeds differ per channel and from each other. Clamping to 16 bits is
  // required as well as useful for clipping: the same samples are later passed as int16_t, and a
  // wider value would make the two input forms differ.
  Channels input;
  for (uint32_t k = 0; k < channels; ++k) {
    std::vector<int32_t> signal = kzt_test::SpeechLike(samples, 8000, seed + k);
    const std::vector<int32_t> noise = kzt_test::Noise(samples, seed + 10 + k, 2000);
    for (uint32_t i = 0; i < samples; ++i) {
      signal[i] = std::clamp(signal[i] * 3 + noise[i], -32768, 32767);
    }
    input.push_back(std::move(signal));
  }
  return input;
}

uint32_t SamplesPerBlock(const KZTEncodeParameter& parameter) {
  // The sample count of 1 is a placeholder, because the block geometry follows from the parameter
  // alone.
  KZTStreamHeader header{};
  EXPECT_TRUE(KZTMakeStreamHeader(&parameter, 1, &header));
  return header.num_samples_per_block;
}

// The block loop over the caller's arrays, from the block-level calls: the
// search reads the previous block from the arrays themselves.
Bytes ReferenceStream(const KZTEncodeParameter& parameter, const Channels& input) {
  // The one encoder lives for the whole loop, since its coders carry over from block to block.
  // Helpers that return a value use EXPECT here, because the fatal ASSERT macros need a function
  // returning void.
  auto encoder = kzt_test::MakeConfiguredEncoder(parameter);
  const uint32_t samples = static_cast<uint32_t>(input[0].size());
  Bytes out(KZT_STREAM_HEADER_SIZE);
  KZTStreamHeader header{};
  EXPECT_TRUE(KZTMakeStreamHeader(&parameter, samples, &header));
  EXPECT_EQ(KZTWriteStreamHeader(&header, out.data(), KZT_STREAM_HEADER_SIZE), KZT_RESULT_OK);
  const std::vector<const int32_t*> arrays = kzt_test::Pointers(input);
  for (uint32_t position = 0; position < samples;) {
    // The last block takes what is left. With 956 samples per block, 2905 samples become three
    // blocks of 956 and one of 37.
    const uint32_t n = std::min(header.num_samples_per_block, samples - position);
    // With trials, the search picks the starting state for this block and it has to be installed
    // before the block is encoded. Without trials, the coders simply go on from where the previous
    // block left them.
    if (parameter.num_encode_trials > 0) {
      KZTChannelCoder best[2];
      EXPECT_TRUE(KZTSearchInitialState(encoder.get(), arrays.data(), position, n, best));
      std::copy(best, best + parameter.num_channels, encoder->coder);
    }
    // For mono, both entries point to the same channel, which avoids reading a second one that
    // does not exist.
    const int32_t* block[2] = {arrays[0] + position,
                               arrays[parameter.num_channels - 1] + position};
    Bytes bytes(header.block_size);
    uint32_t written = 0;
    EXPECT_EQ(KZTEncodeBlock(encoder.get(), block, n, bytes.data(), header.block_size, &written),
              KZT_RESULT_OK);
    // Only the bytes written are appended, as a short last block takes less than the full block
    // size.
    out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(written));
    position += n;
  }
  return out;
}

std::vector<int16_t> Interleave(const Channels& input) {
  std::vector<int16_t> frames;
  for (size_t i = 0; i < input[0].size(); ++i) {
    // The narrowing loses nothing, because Input has clamped the samples to the 16-bit range.
    for (const auto& channel : input) frames.push_back(static_cast<int16_t>(channel[i]));
  }
  return frames;
}

// Encodes in random chunks (some empty, some spanning several blocks), each
// call given exactly the bound as room, after a first try with one byte too
// little wherever the call completes a block. The header announces 0 and is
// rewritten at the end.
Bytes EncodeInChunks(KZTEncoder* encoder, const Channels& input, bool interleaved,
                     std::mt19937& random, uint32_t largest_chunk = 0) {
  const uint32_t channels = encoder->header.num_channels;
  const uint32_t samples = static_cast<uint32_t>(input[0].size());
  const uint32_t per_block = encoder->header.num_samples_per_block;
  const std::vector<int16_t> frames = Interleave(input);
  Bytes out(KZT_STREAM_HEADER_SIZE);
  uint32_t written = 0;
  EXPECT_EQ(KZTEncoderBeginStream(encoder, 0, out.data(), KZT_STREAM_HEADER_SIZE, &written),
            KZT_RESULT_OK);
  EXPECT_EQ(written, uint32_t{KZT_STREAM_HEADER_SIZE});
  // By default a chunk can reach two blocks and three samples, enough to finish a waiting block
  // and fill further ones within one call.
  std::uniform_int_distribution<uint32_t> chunk(
      0, largest_chunk != 0 ? largest_chunk : 2 * per_block + 3);
  for (uint32_t position = 0; position < samples;) {
    // About a quarter of the chunks have 0 to 2 samples, so empty calls and slowly filling blocks
    // turn up even where blocks are large. The outer minimum keeps the chunk inside the input.
    const uint32_t count = std::min(random() % 4 == 0 ? static_cast<uint32_t>(random() % 3) : chunk(random),
                                    samples - position);
    // Asked again before each call, with the samples still waiting in the encoder at that moment.
    // The spare byte keeps the buffer from being empty, whose data pointer could be null.
    const uint32_t bound = KZTEncoderOutputBound(encoder, count);
    Bytes room(bound + 1);
    const int32_t* arrays[2] = {input[0].data() + position,
                                input[channels - 1].data() + position};
    // Both attempts go through this one call, so they differ in nothing but the capacity. The
    // offset is widened to size_t before multiplying, as samples times channels may exceed 32
    // bits.
    const auto call = [&](uint32_t capacity) {
      return interleaved ? KZTEncoderEncodeInterleaved16(encoder,
                                                         frames.data() + size_t{position} * channels,
                                                         count, room.data(), capacity, &written)
                         : KZTEncoderEncodeSamples(encoder, arrays, count, room.data(), capacity,
                                                   &written);
    };
    const uint32_t fill = encoder->block_fill;
    // Samples waiting plus new ones decide how many blocks get finished. With 956 per block, 900
    // waiting and 1100 new make 2000, thus two blocks and 512 bytes at 256 each; a capacity of 511
    // must be refused.
    if ((fill + count) / per_block > 0) {
      const uint32_t needed = (fill + count) / per_block * encoder->header.block_size;
      EXPECT_EQ(call(needed - 1), KZT_RESULT_DATA_TOO_SHORT);
      // The refusal must not take in any samples, otherwise the repeated call below would feed the
      // same chunk twice and the bytes would no longer match the reference.
      EXPECT_EQ(encoder->block_fill, fill);
    }
    EXPECT_EQ(call(bound), KZT_RESULT_OK);
    EXPECT_LE(written, bound);
    out.insert(out.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(written));
    position += count;
  }
  // No new samples are coming, so the bound for 0 covers the block still waiting.
  Bytes last(KZTEncoderOutputBound(encoder, 0));
  EXPECT_EQ(KZTEncoderEndStream(encoder, last.data(), static_cast<uint32_t>(last.size()), &written),
            KZT_RESULT_OK);
  out.insert(out.end(), last.begin(), last.begin() + static_cast<std::ptrdiff_t>(written));
  // The count comes from the samples actually fed, not from the 0 announced at the start. Writing
  // this header over the first 31 bytes is what makes the output equal to a stream whose length
  // was known beforehand.
  EXPECT_EQ(KZTEncoderStreamHeader(encoder)->num_samples, samples);
  EXPECT_EQ(KZTWriteStreamHeader(KZTEncoderStreamHeader(encoder), out.data(), KZT_STREAM_HEADER_SIZE),
            KZT_RESULT_OK);
  return out;
}

TEST(StreamingEncoder, AnyChunkingGivesTheWholeStreamBytes) {
  const uint32_t seed = 20261218;
  std::mt19937 random(seed);
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(s.what);
    // For the mono setting of 256 bytes this is 956, so the lengths tried below are 2905, 1912 and
    // 3.
    const uint32_t per_block = SamplesPerBlock(s.parameter);
    const uint32_t channels = s.parameter.num_channels;
    // A partial last block, whole blocks only, and a stream shorter than
    // its first four samples.
    for (const uint32_t samples : {3 * per_block + 37, 2 * per_block, 3u}) {
      SCOPED_TRACE(testing::Message() << samples << " samples");
      const Channels input = Input(channels, samples, samples);
      const Bytes reference = ReferenceStream(s.parameter, input);
      // Ties the whole-stream call to the block-level loop first. If this fails, the chunked
      // comparisons after it would say little about chunking.
      ASSERT_EQ(kzt_test::EncodeStream(s.parameter, input), reference);
      for (const bool interleaved : {false, true}) {
        SCOPED_TRACE(interleaved ? "interleaved 16-bit" : "channel arrays");
        for (int round = 0; round < 3; ++round) {
          // A fresh encoder per round, because the coders left by an earlier stream would change
          // the bytes. The generator is shared instead, so the rounds cut the input differently.
          auto encoder = kzt_test::MakeConfiguredEncoder(s.parameter);
          ASSERT_EQ(EncodeInChunks(encoder.get(), input, interleaved, random), reference);
        }
      }
    }
  }
}

// Worker threads code the channels of a stereo stream apart; the bytes stay
// those of one thread, for whole streams (long enough to use the threads)
// and for chunks large and small.
TEST(StreamingEncoder, AnyThreadCountGivesTheSameBytes) {
  const uint32_t seed = 77;
  std::mt19937 random(seed);
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(s.what);
    const uint32_t channels = s.parameter.num_channels;
    const Channels input = Input(channels, 20000 + 3 * SamplesPerBlock(s.parameter), 9);
    const Bytes reference = kzt_test::EncodeStream(s.parameter, input);
    // Stops at once if there is nothing to compare with.
    ASSERT_FALSE(reference.empty());
    for (const uint32_t threads : {2u, 3u, uint32_t{KZT_MAX_THREADS}}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      auto encoder = kzt_test::MakeConfiguredEncoder(s.parameter);
      ASSERT_EQ(KZTEncoderSetThreads(encoder.get(), threads), KZT_RESULT_OK);
      // The spare 100 bytes let a somewhat longer output be written in full, so that it fails in
      // the comparison with the reference.
      Bytes out(reference.size() + 100);
      uint32_t written = 0;
      ASSERT_EQ(KZTEncoderEncodeStream(encoder.get(), kzt_test::Pointers(input).data(),
                                       static_cast<uint32_t>(input[0].size()), out.data(),
                                       static_cast<uint32_t>(out.size()), &written),
                KZT_RESULT_OK);
      out.resize(written);
      ASSERT_EQ(out, reference);
    }
    auto chunked = kzt_test::MakeConfiguredEncoder(s.parameter);
    ASSERT_EQ(KZTEncoderSetThreads(chunked.get(), 2), KZT_RESULT_OK);
    // Chunks go up to 12000 samples, while the small ones still occur, so one stream mixes long
    // and very short calls under two threads.
    ASSERT_EQ(EncodeInChunks(chunked.get(), input, true, random, 12000), reference);
  }
}

// An encoder keeps its coders from one stream to the next, streamed or not.
TEST(StreamingEncoder, SecondStreamContinuesLikeASecondWholeStreamCall) {
  // 4 bits in 128 stereo bytes give (128 - 36) / 2 * 2 + 4 = 96 samples per block. 1000 samples
  // then need 11 blocks, at most 31 + 11 * 128 = 1439 bytes, well within the 8000 provided.
  const KZTEncodeParameter parameter = Parameter(2, 4, 128, 1, KZT_CHANNEL_MODE_MS);
  const Channels input = Input(2, 1000, 5);
  auto whole = kzt_test::MakeConfiguredEncoder(parameter);
  auto streamed = kzt_test::MakeConfiguredEncoder(parameter);
  std::mt19937 random(7);
  // Both encoders live across the two passes on purpose. The second pass starts from the coders
  // the first one left, so the streamed encoder must not reset them when it begins or ends a
  // stream.
  for (int stream = 0; stream < 2; ++stream) {
    Bytes expected(8000);
    uint32_t written = 0;
    ASSERT_EQ(KZTEncoderEncodeStream(whole.get(), kzt_test::Pointers(input).data(), 1000,
                                     expected.data(), 8000, &written),
              KZT_RESULT_OK);
    expected.resize(written);
    EXPECT_EQ(EncodeInChunks(streamed.get(), input, false, random), expected);
  }
}

TEST(StreamingEncoder, Refusals) {
  const Channels input = Input(1, 100, 1);
  const int32_t* arrays[1] = {input[0].data()};
  const int16_t frames[2] = {};
  Bytes out(4096);
  uint32_t written = 0;

  auto fresh = kzt_test::MakeEncoder(256);
  EXPECT_EQ(KZTEncoderBeginStream(fresh.get(), 0, out.data(), 4096, &written),
            KZT_RESULT_NOT_CONFIGURED);
  // Without parameters there is no block size to calculate with, and the bound is 0 instead of an
  // error code.
  EXPECT_EQ(KZTEncoderOutputBound(fresh.get(), 100), 0u);

  auto encoder = kzt_test::MakeConfiguredEncoder(Parameter(1, 2, 256, 1));
  // No stream begun.
  EXPECT_EQ(KZTEncoderEncodeSamples(encoder.get(), arrays, 100, out.data(), 4096, &written),
            KZT_RESULT_NOT_CONFIGURED);
  EXPECT_EQ(KZTEncoderEncodeInterleaved16(encoder.get(), frames, 1, out.data(), 4096, &written),
            KZT_RESULT_NOT_CONFIGURED);
  EXPECT_EQ(KZTEncoderEndStream(encoder.get(), out.data(), 4096, &written),
            KZT_RESULT_NOT_CONFIGURED);
  // One byte less than the 31 of the header.
  EXPECT_EQ(KZTEncoderBeginStream(encoder.get(), 0, out.data(), 30, &written),
            KZT_RESULT_DATA_TOO_SHORT);

  EXPECT_EQ(KZTEncoderBeginStream(encoder.get(), 0, out.data(), 4096, &written), KZT_RESULT_OK);
  // The stream is open from here on, so the refusals that follow are about the arguments and not
  // about a missing stream.
  EXPECT_EQ(KZTEncoderEncodeSamples(nullptr, arrays, 1, out.data(), 4096, &written),
            KZT_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KZTEncoderEncodeSamples(encoder.get(), nullptr, 1, out.data(), 4096, &written),
            KZT_RESULT_BAD_ARGUMENT);
  // The array of channels is present but its entry is null, which is checked separately from a
  // null array.
  const int32_t* null_channel[1] = {nullptr};
  EXPECT_EQ(KZTEncoderEncodeSamples(encoder.get(), null_channel, 1, out.data(), 4096, &written),
            KZT_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KZTEncoderEncodeSamples(encoder.get(), arrays, 1, nullptr, 4096, &written),
            KZT_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KZTEncoderEncodeInterleaved16(encoder.get(), nullptr, 1, out.data(), 4096, &written),
            KZT_RESULT_BAD_ARGUMENT);
  // This refusal leaves the stream open: the next call still gets the answer for an empty stream,
  // not the one for no stream. That answer also shows that none of the refused calls above fed a
  // sample.
  EXPECT_EQ(KZTEncoderEndStream(encoder.get(), out.data(), 4096, nullptr), KZT_RESULT_BAD_ARGUMENT);
  // A stream of no samples has no valid header; the stream is closed.
  EXPECT_EQ(KZTEncoderEndStream(encoder.get(), out.data(), 4096, &written), KZT_RESULT_BAD_FORMAT);
  EXPECT_EQ(KZTEncoderEndStream(encoder.get(), out.data(), 4096, &written),
            KZT_RESULT_NOT_CONFIGURED);

  // The last block needs its whole length; a refusal leaves it waiting.
  ASSERT_EQ(KZTEncoderBeginStream(encoder.get(), 100, out.data(), 4096, &written), KZT_RESULT_OK);
  ASSERT_EQ(KZTEncoderEncodeSamples(encoder.get(), arrays, 100, out.data(), 4096, &written),
            KZT_RESULT_OK);
  // 100 samples do not fill a block of 956, so they only wait in the encoder.
  EXPECT_EQ(written, 0u);
  // The 18-byte block header holds the first four samples, and the other 96 take 2 bits each, four
  // to a byte: 18 + 24 = 42 bytes.
  const uint32_t last_length = 18 + (100 - 4) / 4;
  EXPECT_EQ(KZTEncoderEndStream(encoder.get(), out.data(), last_length - 1, &written),
            KZT_RESULT_DATA_TOO_SHORT);
  EXPECT_EQ(KZTEncoderEndStream(encoder.get(), out.data(), last_length, &written), KZT_RESULT_OK);
  EXPECT_EQ(written, last_length);

  // The header counts at most 2^32 - 1 samples per channel.
  ASSERT_EQ(KZTEncoderBeginStream(encoder.get(), 0, out.data(), 4096, &written), KZT_RESULT_OK);
  // The counter is set directly, since feeding over four billion samples would take far too long.
  // Six more samples would pass the largest 32-bit value by one, five reach it exactly.
  encoder->samples_fed = UINT32_MAX - 5;
  EXPECT_EQ(KZTEncoderEncodeSamples(encoder.get(), arrays, 6, out.data(), 4096, &written),
            KZT_RESULT_BAD_FORMAT);
  // The refused six samples were not partly taken: the block is still empty.
  EXPECT_EQ(encoder->block_fill, 0u);
  EXPECT_EQ(KZTEncoderEncodeSamples(encoder.get(), arrays, 5, out.data(), 4096, &written),
            KZT_RESULT_OK);
  EXPECT_EQ(KZTEncoderEndStream(encoder.get(), out.data(), 4096, &written), KZT_RESULT_OK);
  EXPECT_EQ(KZTEncoderStreamHeader(encoder.get())->num_samples, UINT32_MAX);

  // Parameters that the header refuses are refused before a stream begins.
  auto one_bit = kzt_test::MakeConfiguredEncoder(Parameter(1, 1, 256, 1));
  // The encoder accepts 1 bit as a parameter, but a stream header starts at 2 bits, so the
  // conflict comes up only when a stream is to begin.
  EXPECT_EQ(KZTEncoderBeginStream(one_bit.get(), 100, out.data(), 4096, &written),
            KZT_RESULT_BAD_FORMAT);
  EXPECT_EQ(KZTEncoderStreamHeader(nullptr), nullptr);
}

// ---- Decoding runs of blocks --------------------------------------------

struct Decoded {
  KZTResult result = KZT_RESULT_OK;
  Channels channels;
  uint32_t end = 0;  // stream offset after the last block decoded (runs only)
};

Decoded WholeStream(const Bytes& stream, uint32_t channels, uint32_t samples) {
  auto decoder = kzt_test::MakeDecoder();
  Decoded decoded;
  // The marker fills the whole output beforehand. Comparing complete arrays later therefore also
  // checks how far a decode of a damaged stream got, not just the samples it produced.
  decoded.channels.assign(channels, std::vector<int32_t>(samples, kUntouched));
  decoded.result = KZTDecoderDecodeStream(decoder.get(), stream.data(),
                                          static_cast<uint32_t>(stream.size()),
                                          kzt_test::Pointers(decoded.channels).data(), channels,
                                          samples);
  return decoded;
}

// Decodes the way a reader of a pipe does: the bytes arrive in random runs,
// each call is given what has arrived and random room, and at_end is set
// once everything has arrived. Room for less than the next block is refused
// without progress and then given again, larger.
Decoded InRuns(const Bytes& stream, bool interleaved, std::mt19937& random) {
  auto decoder = kzt_test::MakeDecoder();
  KZTStreamHeader header{};
  EXPECT_EQ(KZTReadStreamHeader(stream.data(), static_cast<uint32_t>(stream.size()), &header),
            KZT_RESULT_OK);
  // Decoding runs takes bare blocks, so the header is read and handed to the decoder first, and
  // the position starts behind it.
  EXPECT_EQ(KZTDecoderSetHeader(decoder.get(), &header), KZT_RESULT_OK);
  const uint32_t channels = header.num_channels;
  const uint32_t samples = header.num_samples;
  const auto length = static_cast<uint32_t>(stream.size());
  Decoded decoded;
  decoded.channels.assign(channels, std::vector<int32_t>(samples, kUntouched));
  std::vector<int16_t> frames(size_t{samples} * channels, 0x5A5A);
  std::uniform_int_distribution<uint32_t> bytes(0, 3 * header.block_size);
  // Room starts at 1, so it is often less than a block, and can reach three blocks.
  std::uniform_int_distribution<uint32_t> room(1, 3 * header.num_samples_per_block);
  uint32_t position = KZT_STREAM_HEADER_SIZE;
  uint32_t arrived = position;
  uint32_t produced = 0;
  for (;;) {
    // May add nothing, which repeats the call with the bytes left from before; the end of the
    // stream caps it.
    arrived = std::min(length, arrived + bytes(random));
    const bool at_end = arrived == length;
    // Never more than the samples still owed, so the output pointers plus the room stay inside the
    // arrays.
    const uint32_t max_samples = std::min(room(random), samples - produced);
    uint32_t consumed = 0;
    uint32_t got = 0;
    int32_t* arrays[2] = {decoded.channels[0].data() + produced,
                          decoded.channels[channels - 1].data() + produced};
    const KZTResult result =
        interleaved
            ? KZTDecoderDecodeBlocksInterleaved16(
                  decoder.get(), stream.data() + position, arrived - position, at_end,
                  samples - produced, frames.data() + size_t{produced} * channels, max_samples,
                  &consumed, &got)
            : KZTDecoderDecodeBlocks(decoder.get(), stream.data() + position, arrived - position,
                                     at_end, samples - produced, arrays, channels, max_samples,
                                     &consumed, &got);
    EXPECT_LE(got, max_samples);
    EXPECT_LE(consumed, arrived - position);
    // Progress is added before the result is judged, so whatever a failing call reports as done is
    // kept in the end position and in the interleaved copy below.
    position += consumed;
    produced += got;
    // No progress may come with this result. The next turn draws a new room, and since it can
    // exceed a full block, the loop gets past this sooner or later.
    if (result == KZT_RESULT_BUFFER_TOO_SMALL) {
      EXPECT_EQ(consumed + got, 0u);
      continue;
    }
    if (result != KZT_RESULT_OK) {
      decoded.result = result;
      break;
    }
    // Ends when the announced samples are complete, or when the last byte has arrived and a call
    // achieves nothing more, as can happen with a stream that was cut short.
    if (produced == samples || (at_end && consumed == 0 && got == 0)) break;
  }
  // Only produced frames are copied, so the remainder keeps the 32-bit marker, just as in the
  // whole-stream result. The 16-bit filler in the frames never reaches the comparison.
  if (interleaved) {
    for (uint32_t i = 0; i < produced; ++i) {
      for (uint32_t k = 0; k < channels; ++k) {
        decoded.channels[k][i] = frames[size_t{i} * channels + k];
      }
    }
  }
  decoded.end = position;
  return decoded;
}

TEST(StreamingDecoder, RunsOfBlocksGiveTheWholeStreamDecode) {
  const uint32_t seed = 4242;
  std::mt19937 random(seed);
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(s.what);
    const uint32_t channels = s.parameter.num_channels;
    const uint32_t samples = 4 * SamplesPerBlock(s.parameter) + 9;
    const Bytes stream = kzt_test::EncodeStream(s.parameter, Input(channels, samples, 11));
    ASSERT_FALSE(stream.empty());
    const uint32_t block_size = (static_cast<uint32_t>(stream.size()) - 31) / 4;
    // Whole, with trailing bytes, cut at a block boundary, inside a block
    // header, inside the codes of a middle and of the last block.
    Bytes trailing = stream;
    trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
    const std::vector<Bytes> streams = {
        stream,
        trailing,
        Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(31 + 2 * block_size)),
        Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(31 + 2 * block_size + 9)),
        Bytes(stream.begin(),
              stream.begin() +
                  static_cast<std::ptrdiff_t>(31 + block_size + block_size / 2 + 18 * channels)),
        Bytes(stream.begin(), stream.end() - 1),
    };
    for (size_t i = 0; i < streams.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "stream " << i << ", " << streams[i].size() << " bytes");
      // The whole-stream result is the yardstick for damaged streams too: the runs must give the
      // same result code and the same samples, whatever that code is.
      const Decoded whole = WholeStream(streams[i], channels, samples);
      for (const bool interleaved : {false, true}) {
        SCOPED_TRACE(interleaved ? "interleaved 16-bit" : "channel arrays");
        for (int round = 0; round < 3; ++round) {
          const Decoded runs = InRuns(streams[i], interleaved, random);
          ASSERT_EQ(runs.result, whole.result);
          ASSERT_EQ(runs.channels, whole.channels);
          // For the complete stream and the one with five extra bytes, decoding ends at the
          // original length: once the announced samples are out, trailing bytes are not consumed.
          if (i < 2) {
            ASSERT_EQ(runs.end, stream.size());
          }
        }
      }
    }
  }
}

TEST(StreamingDecoder, Refusals) {
  // 64 stereo bytes at 2 bits hold (64 - 36) / 2 * 4 + 4 = 60 samples per block, so the 500
  // samples make eight full blocks and one of 20.
  const Bytes stream = kzt_test::EncodeStream(Parameter(2, 2, 64, 1), Input(2, 500, 3));
  const uint8_t* blocks = stream.data() + KZT_STREAM_HEADER_SIZE;
  const auto length = static_cast<uint32_t>(stream.size()) - KZT_STREAM_HEADER_SIZE;
  std::vector<int32_t> left(500), right(500);
  int32_t* arrays[2] = {left.data(), right.data()};
  std::vector<int16_t> frames(1000);
  // Nonzero at first, so that the check after the two refusals proves the outputs were set to 0.
  uint32_t consumed = 7;
  uint32_t got = 7;
  auto decoder = kzt_test::MakeDecoder();
  EXPECT_EQ(KZTDecoderDecodeBlocks(decoder.get(), blocks, length, true, 500, arrays, 2, 500,
                                   &consumed, &got),
            KZT_RESULT_NOT_CONFIGURED);
  EXPECT_EQ(KZTDecoderDecodeBlocksInterleaved16(decoder.get(), blocks, length, true, 500,
                                                frames.data(), 500, &consumed, &got),
            KZT_RESULT_NOT_CONFIGURED);
  EXPECT_EQ(consumed + got, 0u);
  KZTStreamHeader header{};
  ASSERT_EQ(KZTReadStreamHeader(stream.data(), 31, &header), KZT_RESULT_OK);
  ASSERT_EQ(KZTDecoderSetHeader(decoder.get(), &header), KZT_RESULT_OK);
  EXPECT_EQ(KZTDecoderDecodeBlocks(nullptr, blocks, length, true, 500, arrays, 2, 500, &consumed,
                                   &got),
            KZT_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KZTDecoderDecodeBlocks(decoder.get(), nullptr, length, true, 500, arrays, 2, 500,
                                   &consumed, &got),
            KZT_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KZTDecoderDecodeBlocks(decoder.get(), blocks, length, true, 500, nullptr, 2, 500,
                                   &consumed, &got),
            KZT_RESULT_BAD_ARGUMENT);
  // One missing channel is enough for a refusal, even though the left one is usable.
  int32_t* null_right[2] = {left.data(), nullptr};
  EXPECT_EQ(KZTDecoderDecodeBlocks(decoder.get(), blocks, length, true, 500, null_right, 2, 500,
                                   &consumed, &got),
            KZT_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KZTDecoderDecodeBlocksInterleaved16(decoder.get(), blocks, length, true, 500,
                                                frames.data(), 500, nullptr, &got),
            KZT_RESULT_BAD_ARGUMENT);
  // One output channel for a stereo stream counts as too little room, not as a bad argument.
  EXPECT_EQ(KZTDecoderDecodeBlocks(decoder.get(), blocks, length, true, 500, arrays, 1, 500,
                                   &consumed, &got),
            KZT_RESULT_BUFFER_TOO_SMALL);
  // Room for one sample less than the first block.
  const uint32_t per_block = header.num_samples_per_block;
  // 59 where the first block needs 60: a block is not split across calls, so nothing is consumed.
  EXPECT_EQ(KZTDecoderDecodeBlocks(decoder.get(), blocks, length, true, 500, arrays, 2,
                                   per_block - 1, &consumed, &got),
            KZT_RESULT_BUFFER_TOO_SMALL);
  EXPECT_EQ(consumed + got, 0u);
  // Room for one block and a half: one block.
  EXPECT_EQ(KZTDecoderDecodeBlocksInterleaved16(decoder.get(), blocks, length, true, 500,
                                                frames.data(), per_block * 3 / 2, &consumed, &got),
            KZT_RESULT_OK);
  EXPECT_EQ(consumed, header.block_size);
  EXPECT_EQ(got, per_block);
  // Nothing owed: nothing read.
  EXPECT_EQ(KZTDecoderDecodeBlocks(decoder.get(), blocks, length, true, 0, arrays, 2, 500,
                                   &consumed, &got),
            KZT_RESULT_OK);
  EXPECT_EQ(consumed + got, 0u);
}

}  // namespace
