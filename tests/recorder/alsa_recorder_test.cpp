// SPDX-License-Identifier: MIT
// The recorder through the ALSA backend, on ALSA's file PCM.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "alsa_file_device.h"
#include "recorded_file.h"
#include "recorder/sound_recorder.h"
#include "support/signals.h"
#include "support/temp_dir.h"
#include "tamselwavkzt/tamselwavkzt.h"

namespace {

using kzt_test::RecordedData;
using kzt_test::SampleBytes;
using kzt_test::WidePath;

// Waits until the file holds at least the given data bytes.
bool AwaitDataBytes(const std::string& path, uintmax_t bytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::error_code error;
  while (std::filesystem::file_size(path, error) < kzt::kWavHeaderSize + bytes || error) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class AlsaRecorderTest : public ::testing::Test {
 protected:
  ~AlsaRecorderTest() override { KZTSoundRecorderStop(); }

  kzt_test::TempDir dir_;
  std::string path_ = dir_.File("take.wav");
};

// The file PCM is not paced: it runs through the infile at once and then
// repeats stale data, so only the infile's span is compared.
TEST_F(AlsaRecorderTest, RecordsTheDefaultDeviceByteForByte) {
  const std::vector<uint8_t> fed = SampleBytes(kzt_test::SpeechLike(20000, 8000, 1));
  const std::string infile = dir_.File("in.raw");
  kzt_test::WriteFileBytes(infile, fed);
  kzt_test::UseAlsaFileDevice(dir_, infile);

  ASSERT_EQ(KZTSoundRecorderStart(WidePath(path_).c_str()), 999);
  ASSERT_TRUE(AwaitDataBytes(path_, 3 * kzt::kRecorderBufferSize));
  const int32_t seconds = KZTSoundRecorderStop();
  const std::vector<uint8_t> data = RecordedData(path_);
  EXPECT_GE(seconds, 3);
  EXPECT_EQ(seconds, static_cast<int32_t>(data.size() / kzt::kRecorderBufferSize));
  ASSERT_GE(data.size(), fed.size());
  EXPECT_TRUE(std::equal(fed.begin(), fed.end(), data.begin()));
}

TEST_F(AlsaRecorderTest, PacedCaptureRecordsExactlyWhatWasFed) {
  const std::string fifo = dir_.File("in.fifo");
  kzt_test::UseAlsaFileDevice(dir_, fifo);
  // Three seconds, far more than the test waits for.
  const kzt_test::PacedFifo feed(fifo, SampleBytes(kzt_test::SpeechLike(24000, 8000, 2)));

  ASSERT_EQ(KZTSoundRecorderStart(WidePath(path_).c_str()), 999);
  ASSERT_TRUE(AwaitDataBytes(path_, kzt::kRecorderBufferSize));
  const auto stop_begun = std::chrono::steady_clock::now();
  EXPECT_EQ(KZTSoundRecorderStop(), 1);
  // A read waits for the next write at most.
  EXPECT_LT(std::chrono::steady_clock::now() - stop_begun, std::chrono::milliseconds(600));
  const std::vector<uint8_t> data = RecordedData(path_);
  ASSERT_GE(data.size(), kzt::kRecorderBufferSize);
  ASSERT_LT(data.size(), 2 * kzt::kRecorderBufferSize);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), feed.bytes().begin()));
}

// Without a device nothing is created, and ALSA's own words reach the
// failure text rather than the console.
TEST_F(AlsaRecorderTest, MissingInfileMeansNoDeviceAndNoFile) {
  kzt_test::UseAlsaFileDevice(dir_, dir_.File("missing.raw"));
  EXPECT_EQ(KZTSoundRecorderStart(WidePath(path_).c_str()), 1);
  EXPECT_EQ(KZTSoundRecorderStop(), 0);
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_NE(kzt::SoundRecorderFailureText().find("ALSA's default capture device: "),
            std::string::npos)
      << kzt::SoundRecorderFailureText();
}

}  // namespace
