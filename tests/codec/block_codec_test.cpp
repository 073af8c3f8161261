// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <vector>

#include "codec_test_util.h"
#include "tamselwavkzt/kzt_codec.h"

namespace {

using kzt_test::Parameter;
using Bytes = std::vector<uint8_t>;

// An encoder whose blocks hold `samples_per_block` samples, with the given
// starting state in every channel slot.
struct BlockEncoder {
  // Overwrites the weights and step index of the configured encoder, so a test can begin from a
  // chosen state without encoding earlier blocks. The slots start alike, which is why both channel
  // headers of a stereo block carry the same step index and weights.
  BlockEncoder(const KZTEncodeParameter& parameter, std::array<int32_t, 4> weights,
               int16_t step_index)
      : encoder(kzt_test::MakeConfiguredEncoder(parameter)) {
    for (KZTChannelCoder& coder : encoder->coder) {
      std::memcpy(coder.weights, weights.data(), sizeof coder.weights);
      coder.quantizer.step_index = step_index;
    }
  }

  // Returns the routine's result and leaves the bytes in out. On success out is cut to the written
  // length; on refusal it keeps its room bytes of 0xEE, so a caller can see whether anything was
  // touched.
  KZTResult Encode(const std::vector<std::vector<int32_t>>& channels, uint32_t block_samples,
                   Bytes& out, uint32_t room) {
    out.assign(room, 0xEE);
    uint32_t written = 0;
    const KZTResult result = KZTEncodeBlock(encoder.get(), kzt_test::Pointers(channels).data(),
                                            block_samples, out.data(), room, &written);
    if (result == KZT_RESULT_OK) out.resize(written);
    return result;
  }

  kzt_test::UniqueEncoder encoder;
};

// A decoder configured with the block layout of an encoder's header.
kzt_test::UniqueDecoder DecoderFor(const KZTEncoder& encoder) {
  kzt_test::UniqueDecoder decoder = kzt_test::MakeDecoder();
  // The header is completed in a copy, so the encoder's own stays as it is. A total of 1000
  // samples is more than the 12-sample blocks decoded here.
  KZTStreamHeader header = encoder.header;
  header.format_word_1 = 4;
  header.format_word_2 = 18;
  header.num_samples = 1000;
  EXPECT_EQ(KZTDecoderSetHeader(decoder.get(), &header), KZT_RESULT_OK);
  return decoder;
}

// Decodes into arrays prefilled with a marker, so untouched positions show.
constexpr int32_t kUntouched = 0x5A5A5A5A;
// Sizes the arrays from the decoder's channel count and passes room as their capacity. The eight
// extra positions per channel are not announced to the routine, so a write slightly past room
// lands in owned memory and shows as a missing marker.
KZTResult DecodeBlock(KZTDecoder* decoder, const Bytes& block, uint32_t room,
                      std::vector<std::vector<int32_t>>& channels, uint32_t* produced) {
  const uint32_t count = decoder->header.num_channels;
  channels.assign(count, std::vector<int32_t>(room + 8, kUntouched));
  return KZTDecodeBlock(decoder, block.data(), static_cast<uint32_t>(block.size()),
                        kzt_test::Pointers(channels).data(), count, room, produced);
}

// n must not exceed v.size(); nothing here checks it.
std::vector<int32_t> Prefix(const std::vector<int32_t>& v, size_t n) {
  return {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n)};
}

// Twelve samples fill one four-bit mono block of 22 bytes: the first four are stored in the
// header, the other eight become codes.
const std::vector<int32_t> kRamp = {0, 300, 600, 900, 1150, 1400, 1600, 1750, 1850, 1900, 1880, 1800};

TEST(BlockCodec, FourBitBlock) {
  // Weights count in units of 1/32768, so this state predicts twice the newest sample minus the
  // one before it: 2 * 900 - 600 = 1200 for the first coded sample.
  BlockEncoder block(Parameter(1, 4, 22, 0), {65536, -32768, 0, 0}, 1600);
  ASSERT_EQ(block.encoder->header.num_samples_per_block, 12u);
  Bytes out;
  ASSERT_EQ(block.Encode({kRamp}, 12, out, 22), KZT_RESULT_OK);
  // The first 16 bits, 0x6402, hold step index 0x640 = 1600 and shift 2. Pairs of weight and
  // sample follow, newest sample first: 0x4000 is 65536 >> 2 and 0x0384 is 900. In the code bytes
  // the earlier sample takes the high nibble, so 0x88 0x98 reads 8, 8, 9, 8.
  EXPECT_EQ(out, (Bytes{0x64, 0x02, 0x40, 0x00, 0x03, 0x84, 0xE0, 0x00, 0x02, 0x58, 0x00,
                        0x00, 0x01, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x88, 0x98, 0x89, 0x98}));
  const KZTChannelCoder& coder = block.encoder->coder[0];
  // The encoder remembers its own reconstruction, not the input: 1818 stands where the input was
  // 1800. The decoded samples below end with these four values in reverse order.
  EXPECT_EQ(std::vector<int16_t>(coder.history, coder.history + 4),
            (std::vector<int16_t>{1818, 1869, 1896, 1851}));
  EXPECT_EQ(std::vector<int32_t>(coder.weights, coder.weights + 4),
            (std::vector<int32_t>{65528, -32775, -6, -6}));
  // Five codes of magnitude 0 lower the index by 18 each and three of magnitude 1 by 17 each: 1600
  // - 90 - 51 = 1459.
  EXPECT_EQ(coder.quantizer.step_index, 1459);

  auto decoder = DecoderFor(*block.encoder);
  std::vector<std::vector<int32_t>> decoded;
  uint32_t produced = 0;
  ASSERT_EQ(DecodeBlock(decoder.get(), out, 12, decoded, &produced), KZT_RESULT_OK);
  EXPECT_EQ(produced, 12u);
  EXPECT_EQ(Prefix(decoded[0], 12), (std::vector<int32_t>{0, 300, 600, 900, 1173, 1420, 1589,
                                                           1733, 1851, 1896, 1869, 1818}));
  EXPECT_EQ(decoded[0][12], kUntouched);
  EXPECT_EQ(std::memcmp(decoder->coder[0].weights, coder.weights, sizeof coder.weights), 0);
  EXPECT_EQ(decoder->coder[0].quantizer.step_index, 1459);
}

// Half the sum is 100 * i and half the difference a constant 1000, both whole numbers, so the
// mid/side conversion loses nothing on this input.
std::vector<std::vector<int32_t>> MidSidePair() {
  std::vector<int32_t> left, right;
  for (int i = 0; i < 12; ++i) {
    left.push_back(1000 + 100 * i);
    right.push_back(-1000 + 100 * i);
  }
  return {left, right};
}

// The first four values are exact because they travel in the block header. From the fifth on the
// coding error shows: 1422 for an input of 1400.
const std::vector<int32_t> kMidSideLeft = {1000, 1100, 1200, 1300, 1422, 1509,
                                           1639, 1690, 1823, 1877, 2011, 2116};
const std::vector<int32_t> kMidSideRight = {-1000, -900, -800, -700, -618, -491,
                                            -399,  -310, -213, -123, -23,  116};

TEST(BlockCodec, ThreeBitMidSideBlock) {
  BlockEncoder block(Parameter(2, 3, 42, 0, KZT_CHANNEL_MODE_MS), {32768, 0, 0, 0}, 800);
  ASSERT_EQ(block.encoder->header.num_samples_per_block, 12u);
  const auto input = MidSidePair();
  Bytes out;
  ASSERT_EQ(block.Encode(input, 12, out, 42), KZT_RESULT_OK);
  // The block is an 18-byte header for mid, one for side, then three code bytes for each, 42 in
  // total. Weight 32768 does not fit a signed 16-bit field, so shift 1 stores it as 0x4000. Eight
  // three-bit codes fill three bytes, high bits first: 0x49 0x14 0x52 starts 010 010 010 001.
  EXPECT_EQ(out, (Bytes{0x32, 0x01, 0x40, 0x00, 0x01, 0x2C, 0x00, 0x00, 0x00, 0xC8, 0x00,
                        0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x32, 0x01, 0x40, 0x00,
                        0x03, 0xE8, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x00, 0x03, 0xE8, 0x00,
                        0x00, 0x03, 0xE8, 0x49, 0x14, 0x52, 0x10, 0x41, 0x04}));
  EXPECT_EQ(input, MidSidePair());  // the caller's samples are only read

  auto decoder = DecoderFor(*block.encoder);
  // Room limits the output, not the block: 2 ends among the header's samples, 4 right after them
  // and 5 inside the group of codes. One decoder can serve these calls in turn because a block
  // header restores the weights, samples and step index it needs.
  for (const uint32_t room : {12u, 2u, 4u, 5u}) {
    SCOPED_TRACE(room);
    std::vector<std::vector<int32_t>> decoded;
    uint32_t produced = 0;
    ASSERT_EQ(DecodeBlock(decoder.get(), out, room, decoded, &produced), KZT_RESULT_OK);
    ASSERT_EQ(produced, room);
    EXPECT_EQ(Prefix(decoded[0], room), Prefix(kMidSideLeft, room));
    EXPECT_EQ(Prefix(decoded[1], room), Prefix(kMidSideRight, room));
    EXPECT_EQ(decoded[0][room], kUntouched);
    EXPECT_EQ(decoded[1][room], kUntouched);
  }
}

TEST(BlockCodec, TwoBitLastBlock) {
  BlockEncoder block(Parameter(1, 2, 20, 0), {0, 0, 0, 0}, 2000);
  ASSERT_EQ(block.encoder->header.num_samples_per_block, 12u);
  Bytes out;
  // Four samples go to the header and two become codes. Four two-bit codes share a byte, so the
  // block takes 18 + 1 = 19 bytes of the 20 offered, and the unused code positions are zero.
  ASSERT_EQ(block.Encode({{10, 20, 30, 40, 50, 60}}, 6, out, 20), KZT_RESULT_OK);
  EXPECT_EQ(out, (Bytes{0x7D, 0x00, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x1E, 0x00,
                        0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x0A, 0x00}));
  auto decoder = DecoderFor(*block.encoder);
  std::vector<std::vector<int32_t>> decoded;
  uint32_t produced = 0;
  ASSERT_EQ(DecodeBlock(decoder.get(), out, 6, decoded, &produced), KZT_RESULT_OK);
  EXPECT_EQ(produced, 6u);
  // With zero weights the prediction for 50 is 0, and 50 is so small against the step that it gets
  // code 0. That code stands for a range of differences, not for zero, hence 182. The seventh
  // position stays untouched although the code byte has two spare codes.
  EXPECT_EQ(Prefix(decoded[0], 7), (std::vector<int32_t>{10, 20, 30, 40, 182, 178, kUntouched}));
}

TEST(BlockCodec, ThreeSampleBlockHasNoGroups) {
  BlockEncoder block(Parameter(1, 4, 22, 0), {0, 0, 0, 0}, 100);
  Bytes out;
  ASSERT_EQ(block.Encode({{7, 8, 9}}, 3, out, 22), KZT_RESULT_OK);
  // The header has fields for four samples, newest first. The fourth sample is absent here, so its
  // field is zero and 9, 8, 7 follow. Step index 100 with shift 0 appears as 0x0640.
  EXPECT_EQ(out, (Bytes{0x06, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00,
                        0x00, 0x08, 0x00, 0x00, 0x00, 0x07}));
  // One sample and four samples also take just the header. The round with four has to come last,
  // because the decoder below reads what it leaves in out.
  for (const uint32_t samples : {1u, 4u}) {
    ASSERT_EQ(block.Encode({{7, 8, 9, 10}}, samples, out, 22), KZT_RESULT_OK);
    EXPECT_EQ(out.size(), 18u);
  }
  auto decoder = DecoderFor(*block.encoder);
  std::vector<std::vector<int32_t>> decoded;
  uint32_t produced = 0;
  ASSERT_EQ(DecodeBlock(decoder.get(), out, 4, decoded, &produced), KZT_RESULT_OK);
  EXPECT_EQ(Prefix(decoded[0], 5), (std::vector<int32_t>{7, 8, 9, 10, kUntouched}));
}

// Weights in, shift and carried weights out; the encoder continues from the
// carried weights, and the decoder rebuilds exactly those.
TEST(BlockCodec, WeightTrimming) {
  struct Case {
    std::array<int32_t, 4> weights;
    uint32_t shift;
    std::array<int32_t, 4> carried;
  };
  constexpr int32_t kTop = (1 << 30) - 32768;  // 32767 << 15
  // The shift is the smallest that brings the largest magnitude down to 32767: 70001 >> 1 is
  // 35000, still too large, while 70001 >> 2 is 17500. Shifting rounds toward minus infinity, so
  // -5 >> 2 is -2 and is carried as -8. The rule looks at magnitudes, so -32768 takes shift 1
  // although it would fit a signed 16-bit field.
  const Case cases[] = {
      {{70001, -70001, 5, -5}, 2, {70000, -70004, 4, -8}},
      {{32767, -32767, 0, 1}, 0, {32767, -32767, 0, 1}},
      {{32768, 0, 0, 0}, 1, {32768, 0, 0, 0}},
      {{-32768, 3, 0, 0}, 1, {-32768, 2, 0, 0}},
      {{(1 << 30) - 1, 0, 0, 0}, 15, {kTop, 0, 0, 0}},
      // Magnitudes from 2^30 on are limited to the largest the header carries.
      {{1 << 30, -(1 << 30), 0, 0}, 15, {kTop, -(1 << 30), 0, 0}},
      {{INT32_MAX, INT32_MIN, 12345, -12345}, 15, {kTop, -(1 << 30), 0, -32768}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.weights[0] << ", " << c.weights[1]);
    BlockEncoder block(Parameter(1, 4, 22, 0), c.weights, 1600);
    Bytes out;
    // Four samples fit the header, so no code is formed and no weight adapts; what the coder holds
    // afterwards is the effect of trimming alone.
    ASSERT_EQ(block.Encode({kRamp}, 4, out, 22), KZT_RESULT_OK);
    ASSERT_EQ(out.size(), 18u);
    EXPECT_EQ((out[1] & 0x0F), c.shift);
    const KZTChannelCoder& coder = block.encoder->coder[0];
    EXPECT_EQ(std::vector<int32_t>(coder.weights, coder.weights + 4),
              std::vector<int32_t>(c.carried.begin(), c.carried.end()));
    for (size_t i = 0; i < 4; ++i) {
      // Weight i sits at byte 2 + 4 * i, high byte first, with a sample behind it. The cast
      // restores the sign, and the check multiplies so that no negative value is shifted left.
      const auto field = static_cast<int16_t>((out[2 + 4 * i] << 8) | out[3 + 4 * i]);
      EXPECT_EQ(int32_t{field} * (1 << c.shift), c.carried[i]) << i;
    }
  }
  BlockEncoder block(Parameter(1, 4, 22, 0), {70001, -70001, 5, -5}, 1600);
  Bytes out;
  ASSERT_EQ(block.Encode({kRamp}, 4, out, 22), KZT_RESULT_OK);
  // 17500 is 0x445C. In the next check -70001 >> 2 is -17501, which is 0xBBA3.
  EXPECT_EQ(Bytes(out.begin() + 2, out.begin() + 4), (Bytes{0x44, 0x5C}));
  EXPECT_EQ(Bytes(out.begin() + 6, out.begin() + 8), (Bytes{0xBB, 0xA3}));
  EXPECT_EQ(Bytes(out.begin() + 10, out.begin() + 12), (Bytes{0x00, 0x01}));
  EXPECT_EQ(Bytes(out.begin() + 14, out.begin() + 16), (Bytes{0xFF, 0xFE}));
}

// Weights beyond the header's reach: the full block decodes to the encoder's
// own reconstruction and end state.
TEST(BlockCodec, HugeWeightsKeepEncoderAndDecoderInStep) {
  // The weights set here cannot be carried as they are, so the encoder has to code its eight
  // samples from the limited ones. Otherwise the decoder, which knows just the header's weights,
  // would predict differently from the first code on.
  BlockEncoder block(Parameter(1, 4, 22, 0), {INT32_MIN, INT32_MAX, 1 << 30, -(1 << 30)}, 3000);
  Bytes out;
  ASSERT_EQ(block.Encode({kRamp}, 12, out, 22), KZT_RESULT_OK);
  auto decoder = DecoderFor(*block.encoder);
  std::vector<std::vector<int32_t>> decoded;
  uint32_t produced = 0;
  ASSERT_EQ(DecodeBlock(decoder.get(), out, 12, decoded, &produced), KZT_RESULT_OK);
  const KZTChannelCoder& encoded = block.encoder->coder[0];
  const KZTChannelCoder& rebuilt = decoder->coder[0];
  EXPECT_EQ(std::memcmp(encoded.weights, rebuilt.weights, sizeof encoded.weights), 0);
  EXPECT_EQ(std::memcmp(encoded.history, rebuilt.history, sizeof encoded.history), 0);
  EXPECT_EQ(encoded.quantizer.step_index, rebuilt.quantizer.step_index);
  // history[0] is the newest reconstruction, so it must equal the last decoded sample.
  EXPECT_EQ(decoded[0][11], encoded.history[0]);
}

TEST(BlockCodec, MidSideIsNotExact) {
  std::vector<int32_t> left = {1, -1, 3, -32768};
  std::vector<int32_t> right = {0, 0, 3, 32767};
  int32_t* pair[2] = {left.data(), right.data()};
  // Works in place: left becomes mid, right becomes side, both halves rounded down. The pair 1, 0
  // gives 0 and 0, so its odd unit is lost. The pair -32768, 32767 gives -1 and -32768, which
  // still fit 16 bits.
  KZTConvertToMidSide(pair, 4);
  EXPECT_EQ(left, (std::vector<int32_t>{0, -1, 3, -1}));
  EXPECT_EQ(right, (std::vector<int32_t>{0, -1, 0, -32768}));

  BlockEncoder block(Parameter(2, 2, 38, 0, KZT_CHANNEL_MODE_MS), {0, 0, 0, 0}, 0);
  Bytes out;
  // Four samples travel in the headers unquantized, so any difference after decoding comes from
  // the mid/side conversion alone.
  ASSERT_EQ(block.Encode({{1, -1, 3, -32768}, {0, 0, 3, 32767}}, 4, out, 38), KZT_RESULT_OK);
  auto decoder = DecoderFor(*block.encoder);
  std::vector<std::vector<int32_t>> decoded;
  uint32_t produced = 0;
  ASSERT_EQ(DecodeBlock(decoder.get(), out, 4, decoded, &produced), KZT_RESULT_OK);
  // Decoding adds side to mid for the left channel and subtracts it for the right: -1 and -1
  // return as -2 and 0. For the last pair -1 - 32768 = -32769 is limited to -32768, which restores
  // the input.
  EXPECT_EQ(Prefix(decoded[0], 4), (std::vector<int32_t>{0, -2, 3, -32768}));
  EXPECT_EQ(Prefix(decoded[1], 4), (std::vector<int32_t>{0, 0, 3, 32767}));
}

TEST(BlockCodec, EncodeRefusalsLeaveEverythingAsItWas) {
  struct Case {
    const char* what;
    KZTEncodeParameter parameter;
    uint32_t block_samples;
    uint32_t room;
    KZTResult result;
  };
  // A block of five samples needs the 18-byte header and one byte for its single code, so 18 bytes
  // of room are one short.
  const Case cases[] = {
      {"room one short", Parameter(1, 4, 22, 0), 12, 21, KZT_RESULT_DATA_TOO_SHORT},
      {"partial block, room one short", Parameter(1, 4, 22, 0), 5, 18, KZT_RESULT_DATA_TOO_SHORT},
      {"0 samples", Parameter(1, 4, 22, 0), 0, 22, KZT_RESULT_BAD_ARGUMENT},
      {"more than a block", Parameter(1, 4, 22, 0), 13, 64, KZT_RESULT_BAD_ARGUMENT},
      {"mono mid/side", Parameter(1, 4, 22, 0, KZT_CHANNEL_MODE_MS), 12, 22,
       KZT_RESULT_BAD_FORMAT},
      {"1 bit", Parameter(1, 1, 22, 0), 12, 64, KZT_RESULT_BAD_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // With 65536 in the set the shift would be 2 and trimming would turn the 5 into 4, so the
    // comparison below would notice weights trimmed ahead of a refusal.
    BlockEncoder block(c.parameter, {65536, -32768, 5, 0}, 1600);
    ASSERT_NE(block.encoder, nullptr);
    const KZTChannelCoder before = block.encoder->coder[0];
    Bytes out;
    EXPECT_EQ(block.Encode({kRamp, kRamp}, c.block_samples, out, c.room), c.result);
    EXPECT_EQ(out, Bytes(c.room, 0xEE));
    EXPECT_EQ(std::memcmp(&before, &block.encoder->coder[0], sizeof before), 0);
  }
  BlockEncoder block(Parameter(1, 4, 22, 0), {0, 0, 0, 0}, 0);
  Bytes out;
  // Counterpart of the first row: exactly 22 bytes of room are enough.
  ASSERT_EQ(block.Encode({kRamp}, 12, out, 22), KZT_RESULT_OK);
  EXPECT_EQ(out.size(), 22u);
  const int32_t* channels[1] = {kRamp.data()};
  // A single byte is passed with an announced room of 22, which works because the null argument is
  // refused before any write.
  uint8_t byte = 0;
  uint32_t written = 0;
  EXPECT_EQ(KZTEncodeBlock(nullptr, channels, 12, &byte, 22, &written), KZT_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KZTEncodeBlock(block.encoder.get(), nullptr, 12, &byte, 22, &written),
            KZT_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KZTEncodeBlock(block.encoder.get(), channels, 12, nullptr, 22, &written),
            KZT_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KZTEncodeBlock(block.encoder.get(), channels, 12, &byte, 22, nullptr),
            KZT_RESULT_BAD_ARGUMENT);
}

TEST(BlockCodec, DecodeRefusals) {
  BlockEncoder mono(Parameter(1, 4, 22, 0), {65536, -32768, 0, 0}, 1600);
  Bytes block;
  ASSERT_EQ(mono.Encode({kRamp}, 12, block, 22), KZT_RESULT_OK);
  int32_t sample[16] = {};
  int32_t* arrays[2] = {sample, sample};
  uint32_t produced = 0;

  auto fresh = kzt_test::MakeDecoder();
  // An unconfigured decoder is reported as such even with a block length of 0, so that check comes
  // before the one on the length.
  EXPECT_EQ(KZTDecodeBlock(fresh.get(), block.data(), 0, arrays, 1, 12, &produced),
            KZT_RESULT_NOT_CONFIGURED);
  auto decoder = DecoderFor(*mono.encoder);
  // 17 bytes cannot hold one channel's header. 21 bytes hold it and three code bytes, that is 4 +
  // 6 samples: too short for 12, enough for the 10 requested further down. The length needed
  // follows the samples asked for, not the full block.
  EXPECT_EQ(KZTDecodeBlock(decoder.get(), block.data(), 17, arrays, 1, 12, &produced),
            KZT_RESULT_DATA_TOO_SHORT);
  EXPECT_EQ(KZTDecodeBlock(decoder.get(), block.data(), 21, arrays, 1, 12, &produced),
            KZT_RESULT_DATA_TOO_SHORT);
  EXPECT_EQ(KZTDecodeBlock(decoder.get(), block.data(), 21, arrays, 1, 10, &produced),
            KZT_RESULT_OK);
  EXPECT_EQ(KZTDecodeBlock(decoder.get(), block.data(), 22, arrays, 0, 12, &produced),
            KZT_RESULT_BUFFER_TOO_SMALL);
  EXPECT_EQ(KZTDecodeBlock(nullptr, block.data(), 22, arrays, 1, 12, &produced),
            KZT_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KZTDecodeBlock(decoder.get(), nullptr, 22, arrays, 1, 12, &produced),
            KZT_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KZTDecodeBlock(decoder.get(), block.data(), 22, nullptr, 1, 12, &produced),
            KZT_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KZTDecodeBlock(decoder.get(), block.data(), 22, arrays, 1, 12, nullptr),
            KZT_RESULT_BAD_ARGUMENT);

  BlockEncoder stereo(Parameter(2, 3, 42, 0, KZT_CHANNEL_MODE_MS), {32768, 0, 0, 0}, 800);
  Bytes stereo_block;
  ASSERT_EQ(stereo.Encode(MidSidePair(), 12, stereo_block, 42), KZT_RESULT_OK);
  auto stereo_decoder = DecoderFor(*stereo.encoder);
  // The block is complete; what is refused is one output array for a two-channel stream.
  EXPECT_EQ(KZTDecodeBlock(stereo_decoder.get(), stereo_block.data(), 42, arrays, 1, 12, &produced),
            KZT_RESULT_BUFFER_TOO_SMALL);
}

// A block header's step index above 4080 would read past the step table; no
// encoder writes one, and the block is refused before anything is written.
TEST(BlockCodec, StepIndexBeyondTheTableIsRefused) {
  BlockEncoder block(Parameter(2, 3, 42, 0, KZT_CHANNEL_MODE_MS), {32768, 0, 0, 0}, 800);
  Bytes good;
  ASSERT_EQ(block.Encode(MidSidePair(), 12, good, 42), KZT_RESULT_OK);
  auto decoder = DecoderFor(*block.encoder);
  struct Case {
    size_t channel;
    uint32_t step_index;
    KZTResult result;
  };
  // The field is 12 bits wide and could carry 4095, but 4080 = 255 * 16 already stands for the
  // last of the 256 step sizes.
  const Case cases[] = {{0, 4080, KZT_RESULT_OK},         {1, 4080, KZT_RESULT_OK},
                        {0, 4081, KZT_RESULT_BAD_FORMAT}, {1, 4087, KZT_RESULT_BAD_FORMAT},
                        {0, 4088, KZT_RESULT_BAD_FORMAT}, {1, 4095, KZT_RESULT_BAD_FORMAT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "channel " << c.channel << " step " << c.step_index);
    Bytes bad = good;
    // The index shares its 16 bits with the weight shift, so the low nibble is kept. Channel 1's
    // header begins at byte 18.
    const uint32_t first = (c.step_index << 4) | (bad[18 * c.channel + 1] & 0x0Fu);
    bad[18 * c.channel] = static_cast<uint8_t>(first >> 8);
    bad[18 * c.channel + 1] = static_cast<uint8_t>(first);
    std::vector<std::vector<int32_t>> decoded;
    uint32_t produced = 0;
    ASSERT_EQ(DecodeBlock(decoder.get(), bad, 12, decoded, &produced), c.result);
    if (c.result != KZT_RESULT_OK) {
      // Channel 0 must be untouched even when the bad index is in channel 1, so both headers have
      // to be checked before any sample is stored.
      EXPECT_EQ(decoded[0][0], kUntouched);
      EXPECT_EQ(decoded[1][0], kUntouched);
    }
  }
}


// A header may announce up to 2^32 - 1 samples per block; near that count
// the block's length must still come out right, or the length check lets
// the groups be read far past the bytes given. Refused before any output.
TEST(BlockCodec, LengthCheckHoldsNearTheLargestSampleCount) {
  for (uint16_t bits = 2; bits <= 4; ++bits) {
    SCOPED_TRACE(bits);
    KZTStreamHeader header{4, 18, 1, 0xFFFFFFFFu, 8000, bits, 21, 0xFFFFFFFFu, KZT_CHANNEL_MODE_LR};
    auto decoder = kzt_test::MakeDecoder();
    ASSERT_EQ(KZTDecoderSetHeader(decoder.get(), &header), KZT_RESULT_OK);
    Bytes block(21, 0x00);
    int32_t sample[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
    int32_t* arrays[1] = {sample};
    uint32_t produced = 0;
    // At four bits the count asks for 18 + 2147483646 bytes, against 21 given. Rounding up a count
    // this close to 2^32 in 32-bit arithmetic would wrap and yield a tiny length. sample has four
    // entries, so the announced room is harmless just as long as the call is refused.
    EXPECT_EQ(KZTDecodeBlock(decoder.get(), block.data(), 21, arrays, 1, 0xFFFFFFFFu, &produced),
              KZT_RESULT_DATA_TOO_SHORT);
    EXPECT_EQ(sample[0], kUntouched);
  }
}

}  // namespace
