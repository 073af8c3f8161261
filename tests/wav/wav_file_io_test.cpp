// SPDX-License-Identifier: MIT
// Writing a clip padded with silence to a longer length gives the bytes of
// the longer clip whose extra samples are 0; padding spans several buffers.
#include "wav/wav_file_io.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/unique_handles.h"
#include "wav_test_files.h"

namespace kzt_test {
namespace {

using UniqueClip = kzt::UniqueHandle<WavClip, WavClipDestroy>;

// Gives the first three frames non-zero values, positive on the left and negative on the right.
// Later samples stay as WavClipCreate leaves them, and the test relies on those being zero. The
// bound on num_samples keeps shorter clips in range.
UniqueClip StereoClip(uint32_t bits, uint32_t num_samples) {
  const WavClipFormat format = {WAV_DATA_FORMAT_PCM, 2, 8000, bits, num_samples};
  UniqueClip clip(WavClipCreate(&format));
  for (uint32_t i = 0; i < num_samples && i < 3; ++i) {
    clip->channel_data[0][i] = static_cast<int32_t>(0x12345678u * (i + 1));
    clip->channel_data[1][i] = -static_cast<int32_t>(0x01020304u * (i + 1));
  }
  return clip;
}

TEST(WavFileIo, PaddedClipEqualsTheLongerSilentTail) {
  for (const uint32_t bits : {8u, 16u, 24u}) {
    // A total of 3 needs no padding, 4 needs one silent frame, and 20000 needs 19997, which is
    // 119982 bytes at 24 bits.
    for (const uint32_t total : {3u, 4u, 20000u}) {
      SCOPED_TRACE(::testing::Message() << bits << " bits, " << total << " samples");
      const UniqueClip longer = StereoClip(bits, total);
      const UniqueFile expected(std::tmpfile());
      ASSERT_EQ(kzt::WavClipWriteStream(expected.get(), *longer), BIT_STREAM_OK);
      const UniqueClip shorter = StereoClip(bits, 3);
      const UniqueFile padded(std::tmpfile());
      ASSERT_EQ(kzt::WavClipWriteStream(padded.get(), *shorter, total), BIT_STREAM_OK);
      // Comparing whole files also checks that the header sizes count the padding.
      EXPECT_EQ(StreamBytes(padded.get()), StreamBytes(expected.get()));
    }
  }
  const UniqueClip clip = StereoClip(16, 3);
  const UniqueFile file(std::tmpfile());
  // A length below the clip's own 3 samples must be refused before any byte, even of the header,
  // is written.
  EXPECT_EQ(kzt::WavClipWriteStream(file.get(), *clip, 2), BIT_STREAM_MISMATCH);
  EXPECT_EQ(StreamBytes(file.get()).size(), 0u);
}

}  // namespace
}  // namespace kzt_test
