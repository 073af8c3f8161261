// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "tamselwavkzt/kzt_codec.h"

namespace {

// Checks the codec's block geometry and its 31-byte stream header against fixed numbers.
// MonoParameter feeds ValidHeader, whose header most header tests then alter, write, read back or
// judge. The tests keep four stages apart: making a header checks only what the geometry and mode
// need, writing applies stricter rules, reading looks at length and signature, and the check
// judges the fields of a header already read. Output variables are preloaded with marker values,
// so that a refusal which still wrote something would show.
struct GeometryCase {
  uint16_t max_block_size;
  uint16_t channels;
  uint16_t bits;
  uint16_t block_size;
  uint32_t samples_per_block;
};

TEST(BlockGeometry, WorkedValues) {
  // Each channel has an 18-byte block header that also holds its first four samples; the rest is
  // codes. Mono, 256 bytes, 2 bits: (256 - 18) * 8 / 2 + 4 = 956. With 3 bits, codes come in
  // groups of 8 samples in 3 bytes per channel, so 1024 stereo bytes leave 988, of which 164
  // groups of 6 fit: the block shrinks to 984 + 36 = 1020 and holds 164 * 8 + 4 = 1316 samples.
  const GeometryCase cases[] = {
      {256, 1, 2, 256, 956},     {256, 2, 2, 256, 444},    {1024, 1, 2, 1024, 4028},
      {1024, 2, 2, 1024, 1980},  {1024, 1, 3, 1023, 2684}, {1024, 2, 3, 1020, 1316},
      {1024, 1, 4, 1024, 2016},  {1024, 2, 4, 1024, 992},  {21, 1, 3, 21, 12},
      {20, 1, 3, 18, 4},         {36, 2, 4, 36, 4},        {65535, 1, 2, 65535, 262072},
      {18, 1, 3, 18, 4},         {19, 1, 1, 19, 12},       {36, 2, 2, 36, 4},
  };
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.max_block_size << " bytes, " << c.channels << " ch, "
                                    << c.bits << " bits");
    uint16_t block_size = 0;
    uint32_t samples = 0;
    ASSERT_EQ(KZTComputeBlockGeometry(c.max_block_size, c.channels, c.bits, &block_size, &samples),
              KZT_RESULT_OK);
    EXPECT_EQ(block_size, c.block_size);
    EXPECT_EQ(samples, c.samples_per_block);
    // Cleared so that the second call has to write the size itself; the sample count is optional
    // and may be null.
    block_size = 0;
    ASSERT_EQ(KZTComputeBlockGeometry(c.max_block_size, c.channels, c.bits, &block_size, nullptr),
              KZT_RESULT_OK);
    EXPECT_EQ(block_size, c.block_size);
  }
}

TEST(BlockGeometry, Refusals) {
  struct Case {
    uint16_t max_block_size, channels, bits;
    KZTResult result;
  };
  // Accepted are 1 or 2 channels and 1 to 4 bits. 17 and 35 are one byte less than the block
  // headers of one and two channels.
  const Case cases[] = {
      {256, 0, 2, KZT_RESULT_BAD_FORMAT}, {256, 3, 2, KZT_RESULT_BAD_FORMAT},
      {256, 1, 0, KZT_RESULT_BAD_FORMAT}, {256, 1, 5, KZT_RESULT_BAD_FORMAT},
      {17, 1, 2, KZT_RESULT_BAD_FORMAT},  {35, 2, 2, KZT_RESULT_BAD_FORMAT},
  };
  for (const Case& c : cases) {
    // A refusal must leave both outputs alone, so they start at a value that no row would produce.
    uint16_t block_size = 7;
    uint32_t samples = 7;
    EXPECT_EQ(KZTComputeBlockGeometry(c.max_block_size, c.channels, c.bits, &block_size, &samples),
              c.result);
    EXPECT_EQ(block_size, 7);
    EXPECT_EQ(samples, 7u);
  }
  uint32_t samples = 0;
  // The block size output is required, and its absence is reported ahead of the equally bad
  // channels and bits.
  EXPECT_EQ(KZTComputeBlockGeometry(1, 9, 9, nullptr, &samples), KZT_RESULT_BAD_ARGUMENT);
}

// The mono baseline: 2 bits in 256 bytes give 956 samples per block, the number the byte test
// below expects.
KZTEncodeParameter MonoParameter() {
  KZTEncodeParameter parameter{};
  parameter.num_channels = 1;
  parameter.sampling_rate = 8000;
  parameter.bits_per_sample = 2;
  parameter.max_block_size = 256;
  parameter.channel_mode = KZT_CHANNEL_MODE_LR;
  parameter.num_encode_trials = 1;
  return parameter;
}

KZTStreamHeader ValidHeader() {
  const KZTEncodeParameter parameter = MonoParameter();
  KZTStreamHeader header{};
  EXPECT_TRUE(KZTMakeStreamHeader(&parameter, 8000, &header));
  return header;
}

TEST(StreamHeader, WrittenBytesOfTheWorkedExample) {
  const KZTStreamHeader header = ValidHeader();
  // Making a header leaves the format words at 0. The writer puts 4 and 18 into the bytes
  // regardless, so only a header that was read back carries them.
  EXPECT_EQ(header.format_word_1, 0u);
  EXPECT_EQ(header.format_word_2, 0u);
  // Longer than the header, so the filler at index 31 reveals a write past the end.
  std::array<uint8_t, 40> out{};
  out.fill(0xAA);
  ASSERT_EQ(KZTWriteStreamHeader(&header, out.data(), 31), KZT_RESULT_OK);
  // Big-endian fields after the 4-byte signature: format words 4 and 18, channels (2 bytes),
  // samples and rate (0x1F40 = 8000, 4 bytes each), bits and block size (2 each), samples per
  // block (0x03BC = 956, 4 bytes) and the mode in the last byte.
  const uint8_t expected[31] = {'K',  'Z',  'T',  0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
                                0x12, 0x00, 0x01, 0x00, 0x00, 0x1F, 0x40, 0x00, 0x00, 0x1F, 0x40,
                                0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x03, 0xBC, 0x00};
  EXPECT_EQ(std::memcmp(out.data(), expected, 31), 0);
  EXPECT_EQ(out[31], 0xAA);
}

TEST(StreamHeader, WriteReadCheckRoundTrip) {
  KZTStreamHeader header = ValidHeader();
  EXPECT_FALSE(KZTCheckStreamHeader(&header));  // format words still 0
  header.num_channels = 2;
  header.channel_mode = KZT_CHANNEL_MODE_MS;
  // Distinct bytes within a field make a swapped or dropped byte visible. The samples per block
  // need not fit the block size: neither the writer nor the check compares the two.
  header.num_samples = 0x01020304;
  header.sampling_rate = 0xA0B0C0D0;
  header.num_samples_per_block = 0x00FEDCBA;
  std::array<uint8_t, 31> bytes{};
  ASSERT_EQ(KZTWriteStreamHeader(&header, bytes.data(), 31), KZT_RESULT_OK);
  KZTStreamHeader read{};
  ASSERT_EQ(KZTReadStreamHeader(bytes.data(), 31, &read), KZT_RESULT_OK);
  EXPECT_EQ(read.format_word_1, 4u);
  EXPECT_EQ(read.format_word_2, 18u);
  EXPECT_EQ(read.num_channels, header.num_channels);
  EXPECT_EQ(read.num_samples, header.num_samples);
  EXPECT_EQ(read.sampling_rate, header.sampling_rate);
  EXPECT_EQ(read.bits_per_sample, header.bits_per_sample);
  EXPECT_EQ(read.block_size, header.block_size);
  EXPECT_EQ(read.num_samples_per_block, header.num_samples_per_block);
  EXPECT_EQ(read.channel_mode, header.channel_mode);
  EXPECT_TRUE(KZTCheckStreamHeader(&read));
}

// One field changed per row: whether the writer and the check accept it.
TEST(StreamHeader, WriterAndCheckRules) {
  struct Case {
    const char* what;
    void (*change)(KZTStreamHeader&);
    bool valid;
  };
  const Case cases[] = {
      {"unchanged", [](KZTStreamHeader&) {}, true},
      {"0 channels", [](KZTStreamHeader& h) { h.num_channels = 0; }, false},
      {"3 channels", [](KZTStreamHeader& h) { h.num_channels = 3; }, false},
      {"0 samples", [](KZTStreamHeader& h) { h.num_samples = 0; }, false},
      {"rate 0", [](KZTStreamHeader& h) { h.sampling_rate = 0; }, false},
      {"1 bit", [](KZTStreamHeader& h) { h.bits_per_sample = 1; }, false},
      {"5 bits", [](KZTStreamHeader& h) { h.bits_per_sample = 5; }, false},
      {"4 bits", [](KZTStreamHeader& h) { h.bits_per_sample = 4; }, true},
      {"block 18", [](KZTStreamHeader& h) { h.block_size = 18; }, false},
      {"block 19", [](KZTStreamHeader& h) { h.block_size = 19; }, true},
      {"0 per block", [](KZTStreamHeader& h) { h.num_samples_per_block = 0; }, false},
      {"mode 2", [](KZTStreamHeader& h) { h.channel_mode = 2; }, false},
      {"mode -1", [](KZTStreamHeader& h) { h.channel_mode = -1; }, false},
      {"mono mid/side", [](KZTStreamHeader& h) { h.channel_mode = KZT_CHANNEL_MODE_MS; }, false},
      {"stereo block 36",
       [](KZTStreamHeader& h) {
         // 36 is refused only for two channels, where it is just the two 18-byte headers without
         // codes; a mono block of 36 bytes has room for 18 bytes of codes.
         h.num_channels = 2;
         h.block_size = 36;
       },
       false},
      {"stereo mid/side",
       [](KZTStreamHeader& h) {
         h.num_channels = 2;
         h.channel_mode = KZT_CHANNEL_MODE_MS;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KZTStreamHeader header = ValidHeader();
    c.change(header);
    std::array<uint8_t, 31> out{};
    EXPECT_EQ(KZTWriteStreamHeader(&header, out.data(), 31),
              c.valid ? KZT_RESULT_OK : KZT_RESULT_BAD_FORMAT);
    if (!c.valid) {
      EXPECT_EQ(out, (std::array<uint8_t, 31>{}));
    }
    // The length is tested before the fields, so rows with a bad field also report a short buffer
    // here.
    EXPECT_EQ(KZTWriteStreamHeader(&header, out.data(), 30), KZT_RESULT_DATA_TOO_SHORT);
    // The check, unlike the writer, looks at the format words, so they are set by hand before the
    // changed field can decide the result.
    header.format_word_1 = 4;
    header.format_word_2 = 18;
    EXPECT_EQ(KZTCheckStreamHeader(&header), c.valid);
    header.format_word_1 = 5;
    EXPECT_FALSE(KZTCheckStreamHeader(&header));
    header.format_word_1 = 4;
    header.format_word_2 = 17;
    EXPECT_FALSE(KZTCheckStreamHeader(&header));
  }
  const KZTStreamHeader header = ValidHeader();
  std::array<uint8_t, 31> out{};
  EXPECT_EQ(KZTWriteStreamHeader(nullptr, out.data(), 31), KZT_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KZTWriteStreamHeader(&header, nullptr, 31), KZT_RESULT_BAD_ARGUMENT);
}

TEST(StreamHeader, MakeAcceptsWhatTheWriterRefuses) {
  struct Case {
    const char* what;
    void (*change)(KZTEncodeParameter&);
    bool made;
  };
  // The first four rows pass the geometry, such as a maximum of 18 giving an 18-byte block of 4
  // samples, but break a rule of the writer.
  const Case cases[] = {
      {"1 bit", [](KZTEncodeParameter& p) { p.bits_per_sample = 1; }, true},
      {"mono mid/side", [](KZTEncodeParameter& p) { p.channel_mode = KZT_CHANNEL_MODE_MS; }, true},
      {"rate 0", [](KZTEncodeParameter& p) { p.sampling_rate = 0; }, true},
      {"max 18", [](KZTEncodeParameter& p) { p.max_block_size = 18; }, true},
      {"0 bits", [](KZTEncodeParameter& p) { p.bits_per_sample = 0; }, false},
      {"5 bits", [](KZTEncodeParameter& p) { p.bits_per_sample = 5; }, false},
      {"max 17", [](KZTEncodeParameter& p) { p.max_block_size = 17; }, false},
      {"mode 2", [](KZTEncodeParameter& p) { p.channel_mode = 2; }, false},
      {"0 channels", [](KZTEncodeParameter& p) { p.num_channels = 0; }, false},
      {"3 channels", [](KZTEncodeParameter& p) { p.num_channels = 3; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KZTEncodeParameter parameter = MonoParameter();
    c.change(parameter);
    KZTStreamHeader header{};
    // Marks the header, so that a failed call can be seen to leave it unchanged.
    header.num_samples = 77;
    ASSERT_EQ(KZTMakeStreamHeader(&parameter, 8000, &header), c.made);
    if (!c.made) {
      EXPECT_EQ(header.num_samples, 77u);
      continue;
    }
    EXPECT_EQ(header.num_samples, 8000u);
    std::array<uint8_t, 31> out{};
    EXPECT_EQ(KZTWriteStreamHeader(&header, out.data(), 31), KZT_RESULT_BAD_FORMAT);
  }
  const KZTEncodeParameter parameter = MonoParameter();
  KZTStreamHeader header{};
  EXPECT_FALSE(KZTMakeStreamHeader(nullptr, 1, &header));
  EXPECT_FALSE(KZTMakeStreamHeader(&parameter, 1, nullptr));
}

TEST(StreamHeader, ReadJudgesOnlyTheSignature) {
  const KZTStreamHeader valid = ValidHeader();
  std::array<uint8_t, 31> bytes{};
  ASSERT_EQ(KZTWriteStreamHeader(&valid, bytes.data(), 31), KZT_RESULT_OK);
  KZTStreamHeader read{};
  // Stays 99 through the refusals below, since a failed read must not touch the header.
  read.num_samples = 99;
  EXPECT_EQ(KZTReadStreamHeader(bytes.data(), 30, &read), KZT_RESULT_DATA_TOO_SHORT);
  EXPECT_EQ(KZTReadStreamHeader(nullptr, 31, &read), KZT_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KZTReadStreamHeader(bytes.data(), 31, nullptr), KZT_RESULT_BAD_ARGUMENT);
  // The signature is four bytes, the zero after the letters included; one flipped bit in any of
  // them is enough for a refusal.
  for (size_t offset = 0; offset < 4; ++offset) {
    std::array<uint8_t, 31> bad = bytes;
    bad[offset] ^= 0x01;
    EXPECT_EQ(KZTReadStreamHeader(bad.data(), 31, &read), KZT_RESULT_BAD_FORMAT);
  }
  EXPECT_EQ(read.num_samples, 99u);

  std::array<uint8_t, 31> odd = bytes;
  // The low byte of the big-endian bits field at offsets 22 and 23. Reading passes the value on
  // and leaves the verdict to the check.
  odd[23] = 5;  // bits per sample
  ASSERT_EQ(KZTReadStreamHeader(odd.data(), 31, &read), KZT_RESULT_OK);
  EXPECT_EQ(read.bits_per_sample, 5);
  EXPECT_FALSE(KZTCheckStreamHeader(&read));
  // 128 and 255 show that the mode byte is read as unsigned: 255 arrives as 255 and not as -1.
  for (const int mode : {2, 128, 255}) {
    odd = bytes;
    odd[30] = static_cast<uint8_t>(mode);
    ASSERT_EQ(KZTReadStreamHeader(odd.data(), 31, &read), KZT_RESULT_OK);
    EXPECT_EQ(read.channel_mode, mode);
    EXPECT_FALSE(KZTCheckStreamHeader(&read));
  }
}

}  // namespace
