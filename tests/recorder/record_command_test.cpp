// SPDX-License-Identifier: MIT
// `kzt record` over ALSA's file PCM.
#include "tools/kzt/record_command.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "alsa_file_device.h"
#include "platform/wave_input.h"
#include "recorded_file.h"
#include "recorder/sound_recorder.h"
#include "tamselwavkzt/kzt_codec.h"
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

  // A temporary file left beside the output (where the file system has no
  // unnamed ones, temporary files are hidden ones).
  bool HasTemporaryFile() const {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      if (entry.path().filename().string().rfind('.', 0) == 0) return true;
    }
    return false;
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
      {"-"},  // standard output is refused
  };
  for (const auto& words : cases) {
    EXPECT_EQ(RunRecord(words), 2) << ::testing::PrintToString(words);
  }
  EXPECT_EQ(RunRecord({"--help"}), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

// The file PCM delivers faster than real time; the file still ends at the
// seconds asked for, and holds the first of the fed samples.
TEST_F(RecordCommandTest, RecordsTheGivenSecondsFromAFastDevice) {
  const std::vector<uint8_t> fed = kzt_test::SampleBytes(kzt_test::SpeechLike(40000, 8000, 4));
  const std::string infile = dir_.File("in.raw");
  kzt_test::WriteFileBytes(infile, fed);
  kzt_test::UseAlsaFileDevice(dir_, infile);
  ASSERT_EQ(RunRecord({out_, "--seconds", "2", "-q"}), 0);
  const std::vector<uint8_t> data = RecordedData(out_);
  ASSERT_EQ(data.size(), 2 * kzt::kRecorderBufferSize);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), fed.begin()));
}

// --kzt also writes the recording as a KZT stream beside the WAV file.
TEST_F(RecordCommandTest, KztAlsoWritesAKztStream) {
  const std::string infile = dir_.File("in.raw");
  kzt_test::WriteFileBytes(infile, kzt_test::SampleBytes(kzt_test::SpeechLike(24000, 8000, 5)));
  kzt_test::UseAlsaFileDevice(dir_, infile);
  ASSERT_EQ(RunRecord({out_, "--seconds", "1", "-q", "--kzt"}), 0);
  EXPECT_EQ(RecordedData(out_).size(), kzt::kRecorderBufferSize);
  const std::vector<uint8_t> stream = kzt_test::ReadFileBytes(dir_.File("take.kzt"));
  KZTStreamHeader header{};
  ASSERT_EQ(KZTReadStreamHeader(stream.data(), static_cast<uint32_t>(stream.size()), &header),
            KZT_RESULT_OK);
  EXPECT_EQ(header.num_samples, kzt::kRecorderRate);
  EXPECT_EQ(header.sampling_rate, kzt::kRecorderRate);
  // Nothing else is left beside them.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            4);  // asound.conf, in.raw, take.wav, take.kzt
}

// Ctrl-C, a kill and a closed terminal all finish the file. A signal for the
// process may land on any thread that does not block it, here on one other
// than the waiting thread.
TEST_F(RecordCommandTest, StopSignalsStopCleanly) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::testing::Message() << "signal " << signal_number);
    FeedDevice();
    std::thread interrupter([signal_number] {
      // The command takes the signals over before it starts recording.
      kzt::RecorderProgress progress;
      while (!progress.recording) {
        progress = kzt::SoundRecorderAwait(progress, std::chrono::milliseconds(100));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      pthread_kill(pthread_self(), signal_number);
    });
    const int status = RunRecord({out_, "-q"});
    interrupter.join();
    EXPECT_EQ(status, 0);
    ExpectFedData(0, kzt::kRecorderBufferSize);
    EXPECT_FALSE(HasTemporaryFile());
    feed_.reset();
    std::filesystem::remove(dir_.File("in.fifo"));
    std::filesystem::remove(out_);
  }
}

// A file already there survives every way a recording can fail to start,
// and without -f it is refused before any device is tried.
TEST_F(RecordCommandTest, AnExistingFileSurvivesAFailedStart) {
  const std::vector<uint8_t> precious = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'};
  const std::string missing = dir_.File("missing.raw");
  const std::string infile = dir_.File("in.raw");
  kzt_test::WriteFileBytes(infile, kzt_test::SampleBytes(kzt_test::Silence(16000)));
  struct Case {
    std::vector<std::string> words;
    const std::string* device;
  };
  const Case cases[] = {
      {{out_, "--seconds", "1"}, &missing},         // no device
      {{out_, "--seconds", "1", "-f"}, &missing},   // no device, even with -f
      {{out_, "--seconds", "1", "-f", "--kzt"}, &missing},
      {{out_, "--seconds", "1"}, &infile},          // a device, but no -f
      {{out_, "--seconds", "1", "--kzt"}, &infile},
      {{dir_.File("new.wav"), "--seconds", "1", "--kzt"}, &infile},  // new.kzt is kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    kzt_test::WriteFileBytes(out_, precious);
    kzt_test::WriteFileBytes(dir_.File("new.kzt"), precious);
    kzt_test::UseAlsaFileDevice(dir_, *c.device);
    EXPECT_EQ(RunRecord(c.words), 1);
    EXPECT_EQ(kzt_test::ReadFileBytes(out_), precious);
    EXPECT_EQ(kzt_test::ReadFileBytes(dir_.File("new.kzt")), precious);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("new.wav")));
    EXPECT_FALSE(HasTemporaryFile());
  }
}

// The device fails mid-recording: the audio so far is kept under the
// output name, and the command fails.
TEST_F(RecordCommandTest, DeviceFailureKeepsTheRecordingAndFails) {
  const std::vector<uint8_t> fed = kzt_test::SampleBytes(kzt_test::SpeechLike(12000, 8000, 6));
  KZTWaveInScript script;
  script.entries = {KZTWaveInScriptEntry{{fed.begin(), fed.begin() + 16000}, true, {}},
                    KZTWaveInScriptEntry{{fed.begin() + 16000, fed.end()}, false, {}}};
  script.fail_at_end = true;
  KZTWaveInUseScript(&script);
  const int status = RunRecord({out_, "--seconds", "5", "-q"});
  KZTWaveInUseScript(nullptr);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(RecordedData(out_), fed);
}

}  // namespace
