// SPDX-License-Identifier: MIT
#include "recorder/sound_recorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Checks the recorder's size arithmetic without a device or a file: the header bytes made from a
// data size, and how much of a delivered buffer may still be appended.
TEST(RecorderHeader, HeaderImageOfThreeSeconds) {
  const uint8_t expected[kzt::kWavHeaderSize] = {
      'R', 'I', 'F', 'F', 0xA4, 0xBB, 0x00, 0x00,  // 48036
      'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
      16, 0, 0, 0, 1, 0, 1, 0,                     // fmt size, PCM, mono
      0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0,          // 8000 Hz, 16000 bytes/s
      2, 0, 16, 0, 'd', 'a', 't', 'a',
      0x80, 0xBB, 0x00, 0x00};                     // 48000
  uint8_t image[kzt::kWavHeaderSize];
  // The filler does not occur in the expected bytes, so a byte left unwritten shows as a mismatch.
  std::memset(image, 0xEE, sizeof image);
  kzt::RecorderFillHeaderImage(3 * kzt::kRecorderBufferSize, image);
  EXPECT_EQ(std::vector<uint8_t>(image, image + sizeof image),
            std::vector<uint8_t>(expected, expected + sizeof expected));
}

TEST(RecorderHeader, HeaderImageOfAnEmptyRecordingStatesRiffSize36) {
  uint8_t image[kzt::kWavHeaderSize];
  kzt::RecorderFillHeaderImage(0, image);
  // The RIFF size leaves out the first 8 bytes: 44 - 8 = 36 when there is no data.
  EXPECT_EQ(image[4], 36);
  EXPECT_EQ(image[5] | image[6] | image[7], 0);
  EXPECT_EQ(image[40] | image[41] | image[42] | image[43], 0);
}

TEST(RecorderHeader, AppendSizeKeepsToRecordedBytesBufferAndHeaderLimit) {
  struct Case {
    uint32_t bytes_recorded;
    uint32_t data_bytes;
    uint32_t expected;
  };
  constexpr uint32_t kMax = kzt::kRecorderMaxDataBytes;
  // Unsigned addition wraps, so the second condition fails if the limit plus 36 exceeds 32 bits.
  // An even limit ends on a whole 16-bit sample.
  static_assert(kMax % 2 == 0 && kMax + 36 >= kMax, "the limit fits the RIFF size");
  const Case cases[] = {
      {16000, 0, 16000},       // a full buffer
      {6000, 16000, 6000},     // a partly filled one: only what was recorded
      {0, 16000, 0},
      {20000, 0, 16000},       // a device claiming more than the buffer holds
      {16000, kMax - 100, 100},  // the header cannot state more
      {16000, kMax, 0},
  };
  // Each expected value is the smallest of the bytes recorded, the 16000-byte buffer and the room
  // left; after kMax - 100 bytes that is min(16000, 16000, 100) = 100.
  for (const Case& c : cases) {
    EXPECT_EQ(kzt::RecorderAppendSize(c.bytes_recorded, c.data_bytes, kMax), c.expected)
        << "recorded " << c.bytes_recorded << " after " << c.data_bytes;
  }
}

}  // namespace
