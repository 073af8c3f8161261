// The transcoding routines' results and the failures that only they report
// to a caller: output files that cannot be created or written.
#include "tamselwavkzt/transcode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "api/conversion_fixture.h"
#include "support/signals.h"
#include "support/temp_dir.h"

namespace kzt_test {
namespace {

class TranscodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteWav(wav_, {SpeechLike(3000, 16000, 7), SpeechLike(3000, 16000, 8)}, 16000, 16);
  }

  TempDir dir_;
  const std::string wav_ = dir_.File("in.wav");
  const std::string kzt_ = dir_.File("in.kzt");
  const std::string missing_dir_ = dir_.File("no-such-dir/out");
};

TEST_F(TranscodeTest, SuccessReturnsZeroAndPrintsNothing) {
  const KZTEncodeParameter parameter = {0, 0, 3, 1024, KZT_CHANNEL_MODE_MS, 2};
  EXPECT_EQ(CaptureStderr([&] { EXPECT_EQ(KZTEncodeWavFile(wav_.c_str(), kzt_.c_str(), &parameter), 0); }), "");
  const std::string back = dir_.File("back.wav");
  EXPECT_EQ(CaptureStderr([&] { EXPECT_EQ(KZTDecodeToWavFile(kzt_.c_str(), back.c_str()), 0); }), "");
  const DecodedWav decoded = ReadWav16(back);
  ASSERT_EQ(decoded.samples.size(), 2u);
  EXPECT_EQ(decoded.samples[1].size(), 3000u);
  EXPECT_EQ(decoded.sampling_rate, 16000u);
}

TEST_F(TranscodeTest, OutputFailuresReturnOne) {
  const KZTEncodeParameter parameter = {1, 0, 2, 256, KZT_CHANNEL_MODE_LR, 1};
  ASSERT_EQ(KZTEncodeWavFile(wav_.c_str(), kzt_.c_str(), &parameter), 0);
  struct Case {
    std::function<int()> call;
    std::string message;
  } cases[] = {
      {[&] { return KZTEncodeWavFile(wav_.c_str(), missing_dir_.c_str(), &parameter); },
       "Failed to open output file " + missing_dir_ + " \n"},
      // The stream is smaller than stdio's buffer: the failure shows at close.
      {[&] { return KZTEncodeWavFile(wav_.c_str(), "/dev/full", &parameter); },
       "Warning: failed to write encoded data \n"},
      {[&] { return KZTDecodeToWavFile(kzt_.c_str(), missing_dir_.c_str()); },
       "Failed to write " + missing_dir_ + ". \n"},
      {[&] { return KZTDecodeToWavFile(kzt_.c_str(), "/dev/full"); },
       "Failed to write /dev/full. \n"},
      {[&] { return KZTEncodeWavFile(wav_.c_str(), kzt_.c_str(), nullptr); },
       "Failed to set encode parameter. Please check encode parameter. \n"},
      {[&] { return KZTDecodeToWavFile(dir_.path().c_str(), kzt_.c_str()); },
       "Failed to read " + dir_.path().string() + ". \n"},
  };
  for (const auto& c : cases) {
    int result = 0;
    EXPECT_EQ(CaptureStderr([&] { result = c.call(); }), c.message);
    EXPECT_EQ(result, 1) << c.message;
  }
}

}  // namespace
}  // namespace kzt_test
