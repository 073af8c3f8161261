// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "codec_test_util.h"
#include "support/signals.h"
#include "tamselwavkzt/kzt_codec.h"

namespace {

using kzt_test::Parameter;
using Bytes = std::vector<uint8_t>;
using Channels = std::vector<std::vector<int32_t>>;

// Tests an encoder for one- and two-channel integer samples through its C functions and the public
// fields of its records. The tests follow its life in order: size and create the work memory, set
// parameters, search for a starting coder state, encode blocks and whole streams. EncodeWith marks
// its output beforehand, so refused calls can be shown to write nothing, and BlockLengths
// recomputes the stream layout independently. The search tests rebuild the choice by hand from
// KZTMeasureResidual passes and compare it with KZTSearchInitialState and the encoded bytes. Coder
// state lives in the encoder and carries over between calls, so tests that need a fresh start make
// a new encoder.
uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(EncoderWorkMemory, SizeCoversFourBuffersTheRecordAndSlack) {
  for (const int max_block_size : {18, 19, 256, 1024, 65535}) {
    // This is the sample count of a mono 2-bit block of the maximum size: 4 samples in the 18-byte
    // block header plus 4 in each further byte. For 256 bytes that is 4 + 238 * 4 = 956.
    const int32_t samples = 4 * (max_block_size - 17);
    // Each of the four buffers takes 4 bytes per sample, hence 16 * samples. The slack of 75
    // equals five times 15, the most that aligning the record and the four buffers to 16 bytes can
    // cost.
    EXPECT_EQ(KZTEncoderWorkSize(static_cast<uint16_t>(max_block_size)),
              16 * samples + static_cast<int32_t>(sizeof(KZTEncoder)) + 75)
        << max_block_size;
  }
  // At 17 the formula would give zero samples. Sizes below the 18-byte block header are reported
  // as -1, not as a small positive size.
  EXPECT_EQ(KZTEncoderWorkSize(17), -1);
  EXPECT_EQ(KZTEncoderWorkSize(0), -1);
}

// kzt_codec.h states the sizes on 32-bit machines, where hosts of the
// library size caller memory; the armhf build checks that statement. A
// change to the encoder or decoder record changes them: update the header.
TEST(WorkMemory, SizesOn32BitMachinesAreTheOnesTheHeaderStates) {
  if (sizeof(void*) != 4) GTEST_SKIP() << "the header states the sizes for 32-bit pointers";
  EXPECT_EQ(KZTDecoderWorkSize(), 135);
  // By the formula of the previous test, 256 gives 16 * 956 + 75 = 15371, which leaves 168 bytes
  // of the 15539 for the record. The other three sizes leave the same 168.
  const std::pair<uint16_t, int32_t> encoder_sizes[] = {
      {18, 307}, {256, 15539}, {1024, 64691}, {65535, 4193395}};
  for (const auto& [max_block_size, size] : encoder_sizes) {
    EXPECT_EQ(KZTEncoderWorkSize(max_block_size), size) << max_block_size;
  }
}

TEST(EncoderWorkMemory, CallerMemoryAtAnyAlignment) {
  constexpr uint16_t kMax = 256;
  const int32_t size = KZTEncoderWorkSize(kMax);
  for (size_t offset = 0; offset < 16; ++offset) {
    SCOPED_TRACE(offset);
    // The 16 extra bytes let each offset from 0 to 15 still leave the full stated size behind
    // start.
    std::vector<uint8_t> memory(static_cast<size_t>(size) + 16);
    uint8_t* start = memory.data() + offset;
    // One byte less is refused at each offset, even where start is already aligned and part of the
    // slack would go unused. The check is on the stated size, not on what this address happens to
    // need.
    EXPECT_EQ(KZTEncoderCreate(kMax, start, size - 1), nullptr);
    KZTEncoder* encoder = KZTEncoderCreate(kMax, start, size);
    ASSERT_NE(encoder, nullptr);
    // Together the three address checks leave one possible place: the first multiple of 16 at or
    // after start.
    EXPECT_EQ(Address(encoder) % 16, 0u);
    EXPECT_GE(Address(encoder), Address(start));
    EXPECT_LT(Address(encoder), Address(start) + 16);
    // The record remembers the address as it was handed in, not the aligned one where the record
    // itself sits.
    EXPECT_EQ(encoder->work_memory, start);
    EXPECT_EQ(encoder->owns_work_memory, 0);
    EXPECT_EQ(encoder->is_parameter_set, 0);
    EXPECT_EQ(encoder->buffer_capacity, 956u);
    // The buffers follow the record in order, aligned, without overlap, and
    // end inside the memory.
    const int32_t* buffers[4] = {encoder->block_buffer[0], encoder->block_buffer[1],
                                 encoder->previous_block_buffer[0],
                                 encoder->previous_block_buffer[1]};
    // end moves past the record and then past each buffer in turn, so requiring the next address
    // to be at least end proves both order and absence of overlap.
    uintptr_t end = Address(encoder) + sizeof(KZTEncoder);
    for (const int32_t* buffer : buffers) {
      EXPECT_EQ(Address(buffer) % 16, 0u);
      EXPECT_GE(Address(buffer), end);
      end = Address(buffer) + 956 * sizeof(int32_t);
    }
    EXPECT_LE(end, Address(start) + static_cast<uintptr_t>(size));
    for (const KZTChannelCoder& coder : encoder->coder) {
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(coder.history[i], 0);
        EXPECT_EQ(coder.weights[i], 0);
      }
    }
    KZTEncoderDestroy(encoder);  // the caller's memory stays the caller's
  }
  std::vector<uint8_t> memory(static_cast<size_t>(size));
  EXPECT_EQ(KZTEncoderCreate(kMax, memory.data(), -1), nullptr);
  EXPECT_EQ(KZTEncoderCreate(17, memory.data(), size), nullptr);
}

// A null pointer with size 0 asks the library to allocate the memory itself. A null pointer with a
// nonzero size is refused, even when that size would be sufficient.
TEST(EncoderWorkMemory, OwnMemory) {
  KZTEncoder* encoder = KZTEncoderCreate(1024, nullptr, 0);
  ASSERT_NE(encoder, nullptr);
  EXPECT_EQ(encoder->owns_work_memory, 1);
  EXPECT_EQ(encoder->buffer_capacity, 4028u);
  KZTEncoderDestroy(encoder);  // the leak checker sees whether it was freed
  EXPECT_EQ(KZTEncoderCreate(1024, nullptr, KZTEncoderWorkSize(1024)), nullptr);
  EXPECT_EQ(KZTEncoderCreate(17, nullptr, 0), nullptr);
  KZTEncoderDestroy(nullptr);
}

Channels Mono(std::vector<int32_t> samples) { return {std::move(samples)}; }

struct EncodeResult {
  KZTResult result;
  Bytes out;
  uint32_t written;
};

// Takes the sample count from the first channel, so channels must hold at least one vector and the
// others must be no shorter. The fill byte 0xEE and the count 0xDEAD stay visible wherever the
// encoder writes nothing.
EncodeResult EncodeWith(KZTEncoder* encoder, const Channels& channels, uint32_t capacity) {
  EncodeResult r{KZT_RESULT_OK, Bytes(capacity, 0xEE), 0xDEAD};
  r.result = KZTEncoderEncodeStream(encoder, kzt_test::Pointers(channels).data(),
                                    static_cast<uint32_t>(channels[0].size()), r.out.data(),
                                    capacity, &r.written);
  return r;
}

// Acceptance by the set-up is no promise that a stream can be encoded: these parameters are stored
// and is_parameter_set becomes 1, yet encoding reports a bad format before it touches the output
// or the count.
TEST(Encoder, SetParameterAcceptsWhatTheStreamRefuses) {
  const Channels input = Mono(kzt_test::Sine(500, 440, 8000, 8000));
  struct Case {
    const char* what;
    KZTEncodeParameter parameter;
  };
  KZTEncodeParameter rate0 = Parameter(1, 2, 256, 1);
  rate0.sampling_rate = 0;
  // The size cases leave no room for a single group of codes after the block headers. Mono at 3
  // bits needs 18 + 3 = 21 bytes, so 20 is too few; stereo needs 36 + 2 = 38 at 2 bits and 36 + 6
  // = 42 at 3 bits.
  const Case cases[] = {
      {"1 bit", Parameter(1, 1, 256, 1)},
      {"mono mid/side", Parameter(1, 2, 256, 1, KZT_CHANNEL_MODE_MS)},
      {"rate 0", rate0},
      {"max 18 mono", Parameter(1, 2, 18, 1)},
      {"max 20 mono 3 bits", Parameter(1, 3, 20, 1)},
      {"max 36 stereo", Parameter(2, 2, 36, 1)},
      {"max 41 stereo 3 bits", Parameter(2, 3, 41, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto encoder = kzt_test::MakeEncoder(256);
    ASSERT_EQ(KZTEncoderSetParameter(encoder.get(), &c.parameter), KZT_RESULT_OK);
    EXPECT_EQ(encoder->is_parameter_set, 1);
    const Channels channels(c.parameter.num_channels, input[0]);
    const EncodeResult r = EncodeWith(encoder.get(), channels, 4096);
    EXPECT_EQ(r.result, KZT_RESULT_BAD_FORMAT);
    EXPECT_EQ(r.out, Bytes(4096, 0xEE));
    EXPECT_EQ(r.written, 0xDEADu);
  }
}

TEST(Encoder, SetParameterRefusals) {
  auto encoder = kzt_test::MakeEncoder(256);
  const KZTEncodeParameter good = Parameter(1, 4, 256, 3);
  ASSERT_EQ(KZTEncoderSetParameter(encoder.get(), &good), KZT_RESULT_OK);
  // The encoder is configured before this snapshot, so the comparison below shows that a refused
  // set-up keeps the earlier valid parameters in full, rather than clearing or partly replacing
  // them.
  const KZTEncoder before = *encoder;
  struct Case {
    const char* what;
    KZTEncodeParameter parameter;
  };
  // Sizes 17 and 35 are one byte short of the block headers, 18 per channel. The stereo 4-bit case
  // of 300 bytes would hold just 4 + 132 * 2 = 268 samples, well within the 956 of the buffers,
  // and is still refused: the limit is on block size, not on samples.
  const Case cases[] = {
      {"5 bits", Parameter(1, 5, 256, 1)},
      {"0 bits", Parameter(1, 0, 256, 1)},
      {"3 channels", Parameter(3, 2, 256, 1)},
      {"0 channels", Parameter(0, 2, 256, 1)},
      {"mode 2", Parameter(1, 2, 256, 1, 2)},
      {"max 17", Parameter(1, 2, 17, 1)},
      {"max 35 stereo", Parameter(2, 2, 35, 1)},
      // The buffers were sized for a maximum of 256 bytes.
      {"max above the creation's", Parameter(1, 2, 257, 1)},
      {"max above the creation's, stereo 4 bits", Parameter(2, 4, 300, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(KZTEncoderSetParameter(encoder.get(), &c.parameter), KZT_RESULT_BAD_FORMAT);
    EXPECT_EQ(std::memcmp(&before, encoder.get(), sizeof before), 0);
  }
  EXPECT_EQ(KZTEncoderSetParameter(nullptr, &good), KZT_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KZTEncoderSetParameter(encoder.get(), nullptr), KZT_RESULT_BAD_ARGUMENT);
}

// 1 bit per sample passes the set-up with the creation's maximum block size
// although its blocks hold more samples than the buffers: every path that
// would copy a block refuses it.
TEST(Encoder, OneBitBlocksNeverOverrunTheBuffers) {
  auto encoder = kzt_test::MakeEncoder(64);
  const KZTEncodeParameter one_bit = Parameter(1, 1, 64, 2);
  ASSERT_EQ(KZTEncoderSetParameter(encoder.get(), &one_bit), KZT_RESULT_OK);
  // By the layout BlockLengths uses, a 64-byte block at 1 bit holds 4 + 46 * 8 = 372 samples,
  // while the buffers hold 4 * (64 - 17) = 188.
  ASSERT_GT(encoder->header.num_samples_per_block, encoder->buffer_capacity);
  const Channels input = Mono(kzt_test::Noise(2000, 7));
  const EncodeResult r = EncodeWith(encoder.get(), input, 4096);
  EXPECT_EQ(r.result, KZT_RESULT_BAD_FORMAT);
  const int32_t* channels[1] = {input[0].data()};
  Bytes out(4096);
  uint32_t written = 0;
  EXPECT_EQ(KZTEncodeBlock(encoder.get(), channels, encoder->header.num_samples_per_block,
                           out.data(), 4096, &written),
            KZT_RESULT_BAD_FORMAT);
  KZTChannelCoder best[2];
  EXPECT_FALSE(KZTSearchInitialState(encoder.get(), channels, 0,
                                     encoder->header.num_samples_per_block, best));
  // The 100 samples asked for would fit. A start of 1000 means there is a previous block to search
  // as well, and that one has the full 372 samples.
  EXPECT_FALSE(KZTSearchInitialState(encoder.get(), channels, 1000, 100, best));
  // The same maximum at 2 bits fills the buffers exactly.
  const KZTEncodeParameter two_bits = Parameter(1, 2, 64, 2);
  ASSERT_EQ(KZTEncoderSetParameter(encoder.get(), &two_bits), KZT_RESULT_OK);
  EXPECT_EQ(encoder->header.num_samples_per_block, encoder->buffer_capacity);
  EXPECT_EQ(EncodeWith(encoder.get(), input, 4096).result, KZT_RESULT_OK);
  // One sample above the capacity is refused even with a valid set-up, so the limit applies to the
  // count passed in and not just to the configured block length.
  EXPECT_FALSE(KZTSearchInitialState(encoder.get(), channels, 0, encoder->buffer_capacity + 1,
                                     best));
}

TEST(Encoder, StreamRefusals) {
  const Channels input = Mono(kzt_test::Sine(100, 440, 8000, 8000));
  auto fresh = kzt_test::MakeEncoder(256);
  // Without parameters the stream call reports its own result code, while the search, which
  // returns a bool, can only answer false.
  EXPECT_EQ(EncodeWith(fresh.get(), input, 4096).result, KZT_RESULT_NOT_CONFIGURED);
  KZTChannelCoder best[2];
  const int32_t* channels[1] = {input[0].data()};
  EXPECT_FALSE(KZTSearchInitialState(fresh.get(), channels, 0, 100, best));

  auto encoder = kzt_test::MakeConfiguredEncoder(Parameter(1, 2, 256, 1));
  // The stream header alone takes 31 bytes, so a capacity of 30 cannot hold even that.
  EXPECT_EQ(EncodeWith(encoder.get(), input, 30).result, KZT_RESULT_DATA_TOO_SHORT);
  // One channel with zero samples, not zero channels: EncodeWith reads channels[0].
  const EncodeResult empty = EncodeWith(encoder.get(), Mono({}), 4096);
  EXPECT_EQ(empty.result, KZT_RESULT_BAD_FORMAT);
  EXPECT_EQ(empty.out, Bytes(4096, 0xEE));
  uint8_t out[64];
  uint32_t written = 0;
  EXPECT_EQ(KZTEncoderEncodeStream(nullptr, channels, 100, out, 64, &written),
            KZT_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KZTEncoderEncodeStream(encoder.get(), nullptr, 100, out, 64, &written),
            KZT_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KZTEncoderEncodeStream(encoder.get(), channels, 100, nullptr, 64, &written),
            KZT_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KZTEncoderEncodeStream(encoder.get(), channels, 100, out, 64, nullptr),
            KZT_RESULT_BAD_ARGUMENT);
  EXPECT_FALSE(KZTSearchInitialState(nullptr, channels, 0, 100, best));
  EXPECT_FALSE(KZTSearchInitialState(encoder.get(), nullptr, 0, 100, best));
  EXPECT_FALSE(KZTSearchInitialState(encoder.get(), channels, 0, 100, nullptr));
}

// Block lengths of a stream, read back from its layout.
std::vector<uint32_t> BlockLengths(const Bytes& stream, uint32_t channels, uint32_t bits,
                                   uint32_t per_block, uint32_t samples) {
  // At 3 bits, codes fill bytes evenly only in groups of 8 codes in 3 bytes. At 1, 2 and 4 bits
  // one byte is a group.
  const uint32_t codes = bits == 3 ? 8 : 8 / bits;
  const uint32_t bytes = bits == 3 ? 3 : 1;
  std::vector<uint32_t> lengths;
  size_t total = KZT_STREAM_HEADER_SIZE;
  for (uint32_t done = 0; done < samples; done += per_block) {
    const uint32_t n = std::min(per_block, samples - done);
    // The first 4 samples are carried by the block header, so a block of 4 or fewer has no groups;
    // the test for that also keeps n - 4 from wrapping. The rest is rounded up to whole groups:
    // 352 samples at 2 bits need 348 / 4 = 87 groups, giving 18 + 87 = 105 bytes.
    const uint32_t groups = n <= 4 ? 0 : (n - 4 + codes - 1) / codes;
    lengths.push_back(18 * channels + groups * channels * bytes);
    total += lengths.back();
  }
  EXPECT_EQ(total, stream.size());
  return lengths;
}

TEST(Encoder, StreamSizes) {
  struct Case {
    const char* what;
    KZTEncodeParameter parameter;
    uint32_t samples;
    uint32_t per_block;
    std::vector<uint32_t> lengths;
    uint32_t total;
  };
  std::vector<uint32_t> mono_lengths(8, 256);
  mono_lengths.push_back(105);
  std::vector<uint32_t> tiny_lengths(12, 19);
  tiny_lengths.push_back(18);
  // For 100 samples in blocks of 8, twelve blocks of 19 bytes leave 4 samples, which fit in a bare
  // 18-byte header: 31 + 12 * 19 + 18 = 277. In stereo, 1000 - 2 * 444 = 112 samples take 36 + 27
  // * 2 = 90 bytes.
  const Case cases[] = {
      {"8000 mono", Parameter(1, 2, 256, 1), 8000, 956, mono_lengths, 2184},
      {"100 mono, max 19", Parameter(1, 2, 19, 1), 100, 8, tiny_lengths, 277},
      {"1000 stereo", Parameter(2, 2, 256, 1), 1000, 444, {256, 256, 90}, 633},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Channels input(c.parameter.num_channels, kzt_test::SpeechLike(c.samples, 8000, 5));
    auto encoder = kzt_test::MakeConfiguredEncoder(c.parameter);
    ASSERT_EQ(encoder->header.num_samples_per_block, c.per_block);
    const EncodeResult r = EncodeWith(encoder.get(), input, 65536);
    ASSERT_EQ(r.result, KZT_RESULT_OK);
    EXPECT_EQ(r.written, c.total);
    const Bytes stream(r.out.begin(), r.out.begin() + static_cast<std::ptrdiff_t>(r.written));
    EXPECT_EQ(BlockLengths(stream, c.parameter.num_channels, c.parameter.bits_per_sample,
                           c.per_block, c.samples),
              c.lengths);
    EXPECT_EQ(r.out[c.total], 0xEE);  // nothing past the stream
  }
  const Channels input = Mono(kzt_test::SpeechLike(8000, 8000, 5));
  const Bytes whole = kzt_test::EncodeStream(Parameter(1, 2, 256, 1), input);
  auto exact = kzt_test::MakeConfiguredEncoder(Parameter(1, 2, 256, 1));
  const EncodeResult fits = EncodeWith(exact.get(), input, 2184);
  ASSERT_EQ(fits.result, KZT_RESULT_OK);
  EXPECT_EQ(fits.out, whole);
  auto short_of_one = kzt_test::MakeConfiguredEncoder(Parameter(1, 2, 256, 1));
  // With one byte too few, the header and eight blocks, 31 + 8 * 256 = 2079 bytes, are already
  // written when the last block fails to fit. None of that block's 105 bytes is written, so the
  // remaining 2183 - 2079 = 104 bytes keep their fill, and the count is not set.
  const EncodeResult cut = EncodeWith(short_of_one.get(), input, 2183);
  EXPECT_EQ(cut.result, KZT_RESULT_DATA_TOO_SHORT);
  EXPECT_EQ(cut.written, 0xDEADu);
  EXPECT_EQ(Bytes(cut.out.begin(), cut.out.begin() + 2079), Bytes(whole.begin(), whole.begin() + 2079));
  EXPECT_EQ(Bytes(cut.out.begin() + 2079, cut.out.end()), Bytes(104, 0xEE));
}

const std::vector<int32_t> kRamp = {0, 300, 600, 900, 1150, 1400, 1600, 1750, 1850, 1900, 1880, 1800};

TEST(ResidualMeasure, WorkedExample) {
  KZTChannelCoder coder{};
  KZTQuantizerSetUp(&coder.quantizer, 4);
  coder.weights[0] = 65536;
  coder.weights[1] = -32768;
  coder.quantizer.step_index = 1600;
  double measure = 0.0;
  ASSERT_TRUE(KZTMeasureResidual(&coder, kRamp.data(), 12, 4, &measure));
  EXPECT_EQ(measure, 40.30405273253134);
  // The sum of squares is divided by all 12 samples, although the first 4 only load the history
  // and add nothing to it. The sum is an integer, so the result can be compared exactly.
  EXPECT_EQ(measure, std::sqrt(19493.0 / 12.0));
  // History runs from newest to oldest: 1818 stands for the last input, 1800, and 1851 for 1850,
  // three samples earlier.
  EXPECT_EQ(std::vector<int16_t>(coder.history, coder.history + 4),
            (std::vector<int16_t>{1818, 1869, 1896, 1851}));
  EXPECT_EQ(std::vector<int32_t>(coder.weights, coder.weights + 4),
            (std::vector<int32_t>{65528, -32775, -6, -6}));
  EXPECT_EQ(coder.quantizer.step_index, 1459);
  EXPECT_EQ(coder.last_difference, -23);

  const KZTChannelCoder before = coder;
  // A value other than zero, so that the check below proves the call writes 0 for a block of 4
  // samples or fewer. Such a call also leaves the coder as it was, history included.
  measure = 5.0;
  ASSERT_TRUE(KZTMeasureResidual(&coder, kRamp.data(), 3, 4, &measure));
  EXPECT_EQ(measure, 0.0);
  EXPECT_EQ(std::memcmp(&before, &coder, sizeof coder), 0);
  EXPECT_FALSE(KZTMeasureResidual(nullptr, kRamp.data(), 12, 4, &measure));
  EXPECT_FALSE(KZTMeasureResidual(&coder, nullptr, 12, 4, &measure));
  EXPECT_FALSE(KZTMeasureResidual(&coder, kRamp.data(), 12, 4, nullptr));
  // A depth the coder is not set up for would index past its tables.
  EXPECT_FALSE(KZTMeasureResidual(&coder, kRamp.data(), 12, 5, &measure));
  EXPECT_FALSE(KZTMeasureResidual(&coder, kRamp.data(), 12, 2, &measure));
}

// The quantizer's own tables repeat in both halves, which the lane loops
// use; any other table of the depth still measures as the scalar steps do.
TEST(ResidualMeasure, AnyAdjustmentTableOfTheDepth) {
  // The two halves of eight entries differ on purpose: a loop that read one half for both would
  // adjust the step index wrongly and drift from the scalar result.
  static const int16_t kUneven[16] = {-18, -17, -14, 16, 32, 64, 128, 256,
                                      -9,  -4,  0,   8,  16, 40, 90,  200};
  const std::vector<int32_t> signal = kzt_test::SpeechLike(700, 8000, 5);
  KZTChannelCoder lanes{};
  KZTQuantizerSetUp(&lanes.quantizer, 4);
  lanes.quantizer.index_adjust_table = kUneven;
  lanes.quantizer.step_index = 900;
  lanes.weights[0] = 30000;
  KZTChannelCoder alone = lanes;
  double measure = 0.0;
  ASSERT_TRUE(KZTMeasureResidual(&lanes, signal.data(), 700, 4, &measure));
  // Loads the first four samples newest first, so signal[3] lands in history[0], as the measure
  // does before it codes sample 4.
  for (std::size_t j = 0; j < 4; ++j) alone.history[3 - j] = static_cast<int16_t>(signal[j]);
  uint64_t sum = 0;
  for (uint32_t i = 4; i < 700; ++i) {
    KZTEncodeSample(&alone, signal[i], 4);
    // Widening before the multiplication keeps the square of a large difference from overflowing
    // 32 bits.
    sum += static_cast<uint64_t>(int64_t{alone.last_difference} * alone.last_difference);
  }
  EXPECT_EQ(measure, std::sqrt(static_cast<double>(sum) / 700.0));
  // Compares the entire record, table pointer included. Equal measures alone could hide a coder
  // state that would go wrong in a later block.
  EXPECT_EQ(std::memcmp(&lanes, &alone, sizeof lanes), 0);
}

// 96 samples make exactly two blocks of the search example: 40 bytes at 4 bits hold 4 + 22 * 2 =
// 48 samples.
std::vector<int32_t> SearchExampleInput() {
  std::vector<int32_t> x;
  for (int i = 0; i < 96; ++i) x.push_back(static_cast<int32_t>(std::lround(3000.0 * std::sin(0.05 * i))));
  return x;
}

// Takes the coder by value, since measuring advances it: the caller can evaluate a state and still
// go on from that same state. Length and depth are fixed to the example's 48 samples and 4 bits.
double Measure(KZTChannelCoder coder, const int32_t* samples) {
  double measure = 0.0;
  EXPECT_TRUE(KZTMeasureResidual(&coder, samples, 48, 4, &measure));
  return measure;
}

// The search example's intermediate states and measures, reproduced step by
// step through the public operations.
TEST(Search, WorkedExampleStepByStep) {
  const std::vector<int32_t> x = SearchExampleInput();
  ASSERT_EQ(std::vector<int32_t>(x.begin(), x.begin() + 5), (std::vector<int32_t>{0, 150, 300, 448, 596}));
  auto encoder = kzt_test::MakeConfiguredEncoder(Parameter(1, 4, 40, 2));
  ASSERT_EQ(encoder->header.block_size, 40);
  ASSERT_EQ(encoder->header.num_samples_per_block, 48u);
  const int32_t* channels[1] = {x.data()};
  const int32_t* block1 = x.data();
  const int32_t* block2 = x.data() + 48;

  // Block 1: kept = the fresh coder; trial 2 = one pass over the block.
  KZTChannelCoder trial = encoder->coder[0];
  EXPECT_NEAR(Measure(trial, block1), 2084.397865, 5e-7);
  double ignored = 0.0;
  ASSERT_TRUE(KZTMeasureResidual(&trial, block1, 48, 4, &ignored));
  EXPECT_EQ(trial.quantizer.step_index, 3052);
  EXPECT_NEAR(Measure(trial, block1), 2013.691459, 5e-7);

  KZTChannelCoder best[2];
  ASSERT_TRUE(KZTSearchInitialState(encoder.get(), channels, 0, 48, best));
  EXPECT_EQ(best[0].quantizer.step_index, 3052);
  EXPECT_EQ(std::vector<int32_t>(best[0].weights, best[0].weights + 4),
            (std::vector<int32_t>{800, 787, 771, 754}));
  // The search only reports its choice in best. It has to be copied into the encoder before the
  // block is encoded, or the block would start from the old state.
  encoder->coder[0] = best[0];
  Bytes out(40);
  uint32_t written = 0;
  ASSERT_EQ(KZTEncodeBlock(encoder.get(), &block1, 48, out.data(), 40, &written), KZT_RESULT_OK);

  // Block 2: kept = the state block 1 left; trials pass the previous block,
  // then the block, alternately.
  const KZTChannelCoder kept = encoder->coder[0];
  EXPECT_EQ(kept.quantizer.step_index, 3020);
  EXPECT_NEAR(Measure(kept, block2), 1430.180408, 5e-7);
  trial = kept;
  ASSERT_TRUE(KZTMeasureResidual(&trial, block1, 48, 4, &ignored));
  EXPECT_EQ(trial.quantizer.step_index, 2958);
  EXPECT_NEAR(Measure(trial, block2), 1314.804651, 5e-7);
  // The trial is not reset between rounds. It runs on through block 2 and again through block 1,
  // so the second trial starts from more adapted weights. Of the measures 1430.18, 1314.80 and
  // 1132.55 the last is the smallest, and its step index, 2898, is the one expected below.
  ASSERT_TRUE(KZTMeasureResidual(&trial, block2, 48, 4, &ignored));
  ASSERT_TRUE(KZTMeasureResidual(&trial, block1, 48, 4, &ignored));
  EXPECT_EQ(trial.quantizer.step_index, 2898);
  EXPECT_NEAR(Measure(trial, block2), 1132.550054, 5e-7);

  ASSERT_TRUE(KZTSearchInitialState(encoder.get(), channels, 48, 48, best));
  EXPECT_EQ(best[0].quantizer.step_index, 2898);
  EXPECT_EQ(std::vector<int32_t>(best[0].weights, best[0].weights + 4),
            (std::vector<int32_t>{3359, 3310, 3251, 3176}));
}

TEST(Search, WorkedExampleStreams) {
  struct Case {
    uint8_t trials;
    uint32_t first_step_index;
    uint32_t second_step_index;
  };
  // The rows follow the passes made so far. With no trials, block 2 starts at 3052, where encoding
  // block 1 left the coder; with one trial, another pass over block 1 moves that to 3020. Two
  // trials give the values worked out step by step above.
  const Case cases[] = {{0, 0, 3052}, {1, 0, 3020}, {2, 3052, 2898}, {3, 3020, 2730}};
  const Channels input = Mono(SearchExampleInput());
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.trials));
    const Bytes stream = kzt_test::EncodeStream(Parameter(1, 4, 40, c.trials), input);
    ASSERT_EQ(stream.size(), 111u);
    // The step index is the upper 12 bits of a block's first two bytes, high byte first: 0xBEC0 >>
    // 4 = 3052. Block 1 starts at 31, after the stream header, and block 2 at 31 + 40 = 71.
    EXPECT_EQ((stream[31] << 8 | stream[32]) >> 4, c.first_step_index);
    EXPECT_EQ((stream[71] << 8 | stream[72]) >> 4, c.second_step_index);
    if (c.trials == 2) {
      EXPECT_EQ(stream[31], 0xBE);
      EXPECT_EQ(stream[32], 0xC0);
      EXPECT_EQ(stream[71], 0xB5);
      EXPECT_EQ(stream[72], 0x20);
      // Weights are stored as 16-bit values, high byte first, at every fourth byte of the block
      // header, so 0x03 0x20 is 800. The two bytes between one weight and the next are skipped
      // here.
      const Bytes weights = {stream[33], stream[34], stream[37], stream[38],
                             stream[41], stream[42], stream[45], stream[46]};
      EXPECT_EQ(weights, (Bytes{0x03, 0x20, 0x03, 0x13, 0x03, 0x03, 0x02, 0xF2}));  // 800 787 771 754
    }
  }
}

TEST(Search, OneTrialNeverChangesTheFirstBlock) {
  const Channels input = Mono(kzt_test::SpeechLike(3000, 8000, 11));
  const Bytes none = kzt_test::EncodeStream(Parameter(1, 2, 256, 0), input);
  const Bytes one = kzt_test::EncodeStream(Parameter(1, 2, 256, 1), input);
  ASSERT_EQ(none.size(), one.size());
  // Covers the stream header and the first block of 256 bytes. The lone trial has no previous
  // block to learn from, so it can only tie with the coder's own state, and a tie replaces
  // nothing.
  EXPECT_EQ(Bytes(none.begin(), none.begin() + 31 + 256), Bytes(one.begin(), one.begin() + 31 + 256));
}

// Where every candidate leaves the same measure (a block of 4 samples or
// fewer measures 0), the block continues from the coder's own state.
TEST(Search, EqualMeasureKeepsTheCoderState) {
  const std::vector<int32_t> x = kzt_test::Noise(200, 3, 20000);
  auto encoder = kzt_test::MakeConfiguredEncoder(Parameter(1, 4, 40, 5));
  // Values a fresh coder does not have, so a search that fell back to a reset state, or took a
  // trial's state on a tie, would show.
  encoder->coder[0].quantizer.step_index = 1234;
  encoder->coder[0].weights[0] = 20000;
  const int32_t* channels[1] = {x.data()};
  for (const uint32_t n : {1u, 3u, 4u}) {
    KZTChannelCoder best[2];
    ASSERT_TRUE(KZTSearchInitialState(encoder.get(), channels, 96, n, best));
    EXPECT_EQ(best[0].quantizer.step_index, 1234) << n;
    EXPECT_EQ(best[0].weights[0], 20000) << n;
  }
}

// With mid/side the search runs on the transformed pair: it chooses what a
// left/right search over the converted signals chooses.
TEST(Search, MidSideSearchesTheTransformedPair) {
  Channels input = {kzt_test::SpeechLike(2000, 8000, 21), kzt_test::SpeechLike(2000, 8000, 22)};
  const Channels original = input;
  Channels converted = input;
  // The conversion works in place, so it is given a copy; input has to stay left/right for the
  // mid/side encoder, which transforms the pair itself.
  int32_t* pair[2] = {converted[0].data(), converted[1].data()};
  KZTConvertToMidSide(pair, 2000);

  auto mid_side = kzt_test::MakeConfiguredEncoder(Parameter(2, 3, 128, 3, KZT_CHANNEL_MODE_MS));
  auto left_right = kzt_test::MakeConfiguredEncoder(Parameter(2, 3, 128, 3));
  for (auto* encoder : {mid_side.get(), left_right.get()}) {
    encoder->coder[0].quantizer.step_index = 1500;
    encoder->coder[1].quantizer.step_index = 700;
  }
  const uint32_t per_block = mid_side->header.num_samples_per_block;
  KZTChannelCoder from_mid_side[2];
  KZTChannelCoder from_converted[2];
  ASSERT_TRUE(KZTSearchInitialState(mid_side.get(), kzt_test::Pointers(input).data(), per_block,
                                    per_block, from_mid_side));
  ASSERT_TRUE(KZTSearchInitialState(left_right.get(), kzt_test::Pointers(converted).data(),
                                    per_block, per_block, from_converted));
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(from_mid_side[k].quantizer.step_index, from_converted[k].quantizer.step_index);
    EXPECT_EQ(std::memcmp(from_mid_side[k].weights, from_converted[k].weights,
                          sizeof from_mid_side[k].weights),
              0);
  }
  // The caller's samples must come back unchanged from the search, and below from encoding, even
  // though both work on the mid/side form.
  EXPECT_EQ(input, original);
  ASSERT_FALSE(kzt_test::EncodeStream(Parameter(2, 3, 128, 3, KZT_CHANNEL_MODE_MS), input).empty());
  EXPECT_EQ(input, original);
}

// The search runs independent passes side by side, both channels' too, and
// a short last block ends its passes before the previous block's: each
// channel still chooses what its own passes, one after another, choose.
TEST(Search, ChannelsChooseAsTheirPassesInTurnChoose) {
  const Channels input = {kzt_test::SpeechLike(600, 8000, 31), kzt_test::Noise(600, 32, 12000)};
  constexpr int kTrials = 3;
  auto encoder = kzt_test::MakeConfiguredEncoder(Parameter(2, 4, 128, kTrials));
  // Poor starting states, different per channel, so that trials win and
  // lanes mixed up would show.
  encoder->coder[0].quantizer.step_index = 0;
  encoder->coder[1].quantizer.step_index = 200;
  encoder->coder[1].weights[0] = -40000;
  const uint32_t per_block = encoder->header.num_samples_per_block;
  const auto channels = kzt_test::Pointers(input);
  int replaced = 0;
  // The lengths cover a full block, one slightly short, one whose passes end far ahead of the
  // previous block's, and one of 2 samples, where every measure is 0 and the coder's own state
  // must be kept.
  for (const uint32_t n : {per_block, per_block - 5, 6u, 2u}) {
    SCOPED_TRACE(n);
    KZTChannelCoder best[2];
    ASSERT_TRUE(KZTSearchInitialState(encoder.get(), channels.data(), per_block, n, best));
    for (std::size_t k = 0; k < 2; ++k) {
      SCOPED_TRACE(k);
      const int32_t* previous = input[k].data();
      const int32_t* block = previous + per_block;
      KZTChannelCoder expected = encoder->coder[k];
      KZTChannelCoder kept = expected;
      double kept_measure = 0.0;
      ASSERT_TRUE(KZTMeasureResidual(&kept, block, n, 4, &kept_measure));
      KZTChannelCoder trial = expected;
      for (int r = 0; r < kTrials; ++r) {
        double measure = 0.0;
        ASSERT_TRUE(KZTMeasureResidual(&trial, previous, per_block, 4, &measure));
        // The candidate is the state after the previous block and before the block itself, because
        // that is the state the block would start from. The trial then runs on through the block
        // into the next round.
        const KZTChannelCoder candidate = trial;
        ASSERT_TRUE(KZTMeasureResidual(&trial, block, n, 4, &measure));
        // Strictly smaller, so on a tie the earlier choice stays, as in the search.
        if (measure < kept_measure) {
          kept_measure = measure;
          expected = candidate;
          ++replaced;
        }
      }
      EXPECT_EQ(best[k].quantizer.step_index, expected.quantizer.step_index);
      EXPECT_EQ(std::memcmp(best[k].weights, expected.weights, sizeof expected.weights), 0);
      EXPECT_EQ(std::memcmp(best[k].history, expected.history, sizeof expected.history), 0);
    }
  }
  // Guards against an empty success: if no trial ever won, the comparisons above would hold for a
  // search that just returned the coder's state.
  EXPECT_GT(replaced, 0);
}

TEST(Encoder, StateRunsOnAcrossCalls) {
  const Channels input = Mono(kzt_test::SpeechLike(2000, 8000, 4));
  const KZTEncodeParameter parameter = Parameter(1, 3, 256, 1);
  auto encoder = kzt_test::MakeConfiguredEncoder(parameter);
  const EncodeResult first = EncodeWith(encoder.get(), input, 8192);
  const EncodeResult second = EncodeWith(encoder.get(), input, 8192);
  ASSERT_EQ(first.result, KZT_RESULT_OK);
  ASSERT_EQ(second.result, KZT_RESULT_OK);
  // Compares the first block's 18-byte header of both streams. The input is the same, so a
  // difference can only come from the coder state the first call left behind.
  EXPECT_NE(Bytes(first.out.begin() + 31, first.out.begin() + 31 + 18),
            Bytes(second.out.begin() + 31, second.out.begin() + 31 + 18));
  // A new encoder reproduces the first stream byte for byte, which shows that the difference above
  // is carried state and not chance. Reproducible output therefore needs a fresh encoder for each
  // stream.
  const Bytes again = kzt_test::EncodeStream(parameter, input);
  EXPECT_EQ(Bytes(first.out.begin(), first.out.begin() + static_cast<std::ptrdiff_t>(first.written)), again);
}

}  // namespace
