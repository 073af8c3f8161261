// `kzt record` over ALSA's file PCM.
#include "tools/kzt/record_command.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "alsa_file_device.h"
#include "recorded_file.h"
#include "recorder/wav_layout.h"
#include "support/signals.h"
#include "support/temp_dir.h"

namespace {

using kzt_test::RecordedData;

int RunRecord(std::vector<std::string> words) {
  words.insert(words.begin(), "record");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  return KztRecordCommand(static_cast<int>(argv.size()), argv.data());
}

class RecordCommandTest : public ::testing::Test {
 protected:
  // A paced default device with three seconds of speech.
  void FeedDevice() {
    const std::string fifo = dir_.File("in.fifo");
    kzt_test::UseAlsaFileDevice(dir_, fifo);
    feed_ = std::make_unique<kzt_test::PacedFifo>(
        fifo, kzt_test::SampleBytes(kzt_test::SpeechLike(24000, 8000, 3)));
  }

  void ExpectFedData(size_t min_bytes, size_t max_bytes) {
    const std::vector<uint8_t> data = RecordedData(out_);
    EXPECT_GE(data.size(), min_bytes);
    EXPECT_LT(data.size(), max_bytes);
    ASSERT_LE(data.size(), feed_->bytes().size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), feed_->bytes().begin()));
  }

  kzt_test::TempDir dir_;
  std::string out_ = dir_.File("take.wav");
  std::unique_ptr<kzt_test::PacedFifo> feed_;
};

TEST_F(RecordCommandTest, BadUsageReturns2) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {out_, dir_.File("other.wav")},
      {out_, "--seconds"},
      {out_, "--seconds", "0"},
      {out_, "--seconds", "268436"},
      {out_, "--seconds=1x"},
      {out_, "--bogus"},
  };
  for (const auto& words : cases) {
    EXPECT_EQ(RunRecord(words), 2) << ::testing::PrintToString(words);
  }
  EXPECT_EQ(RunRecord({"--help"}), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(RecordCommandTest, RecordsTheGivenSecondsAndEncodes) {
  FeedDevice();
  ASSERT_EQ(RunRecord({out_, "--seconds", "1", "-q", "--kzt"}), 0);
  ExpectFedData(kKZTRecorderBufferSize, 2 * kKZTRecorderBufferSize);
  const std::string kzt = dir_.File("take.kzt");
  ASSERT_TRUE(std::filesystem::exists(kzt));
  EXPECT_GT(std::filesystem::file_size(kzt), 31u);  // more than a stream header
}

// Ctrl-C, a kill and a closed terminal all finish the file. A signal for the
// process may land on any thread that does not block it, here on one other
// than the waiting thread.
TEST_F(RecordCommandTest, StopSignalsStopCleanly) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::testing::Message() << "signal " << signal_number);
    FeedDevice();
    std::thread interrupter([this, signal_number] {
      // The command takes the signals over before it creates the file.
      while (!std::filesystem::exists(out_)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      pthread_kill(pthread_self(), signal_number);
    });
    const int status = RunRecord({out_});
    interrupter.join();
    EXPECT_EQ(status, 0);
    ExpectFedData(0, kKZTRecorderBufferSize);
    feed_.reset();
    std::filesystem::remove(dir_.File("in.fifo"));
    std::filesystem::remove(out_);
  }
}

TEST_F(RecordCommandTest, NoDeviceFails) {
  kzt_test::UseAlsaFileDevice(dir_, dir_.File("missing.raw"));
  EXPECT_EQ(RunRecord({out_, "--seconds", "1"}), 1);
  EXPECT_TRUE(RecordedData(out_).empty());
}

}  // namespace
