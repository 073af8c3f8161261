// SPDX-License-Identifier: MIT
// `kzt record` through a real sound server started by the test: ALSA's
// default routed to a private PulseAudio whose source plays a 440 Hz tone.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/wave_input.h"
#include "recorded_file.h"
#include "recorder/sound_recorder.h"
#include "sound_server.h"
#include "support/temp_dir.h"
#include "tools/kzt/record_command.h"

namespace {

using kzt_test::RecordedData;

constexpr double kToneHz = 440;
constexpr double kToneAmplitude = 12000;

int RunRecord(std::vector<std::string> words) {
  words.insert(words.begin(), "record");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  return KztRecordCommand(static_cast<int>(argv.size()), argv.data());
}

std::vector<int16_t> Samples(const std::vector<uint8_t>& data) {
  std::vector<int16_t> samples(data.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  return samples;
}

// Every tenth of a second after the first carries the tone: its level and
// its count of sign changes (two per period).
void ExpectTone(const std::vector<int16_t>& samples) {
  constexpr size_t kWindow = 800;
  ASSERT_GE(samples.size(), 2 * kWindow);
  for (size_t start = kWindow; start + kWindow <= samples.size(); start += kWindow) {
    double energy = 0;
    int crossings = 0;
    for (size_t i = start; i < start + kWindow; ++i) {
      energy += static_cast<double>(samples[i]) * samples[i];
      if (i > start && (samples[i] >= 0) != (samples[i - 1] >= 0)) ++crossings;
    }
    const double rms = std::sqrt(energy / kWindow);
    SCOPED_TRACE(::testing::Message() << "samples from " << start);
    EXPECT_NEAR(rms, kToneAmplitude / std::sqrt(2.0), kToneAmplitude * 0.1);
    EXPECT_NEAR(crossings, 2 * kToneHz * kWindow / 8000, 3);
  }
}

class SoundServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string program = kzt_test::FindPulseAudio();
    if (program.empty()) GTEST_SKIP() << "pulseaudio is not installed";
    server_ = std::make_unique<kzt_test::PulseServer>(program, dir_);
    server_->UseAsAlsaDefault();
  }

  void PlayTone() {
    tone_ = std::make_unique<kzt_test::ToneFeeder>(server_->source_fifo(), kToneHz, kToneAmplitude);
  }

  kzt_test::TempDir dir_;
  std::string out_ = dir_.File("take.wav");
  std::unique_ptr<kzt_test::PulseServer> server_;
  std::unique_ptr<kzt_test::ToneFeeder> tone_;
};

// The tone arrives whole for the seconds asked, and the capture loop sleeps
// between periods: it wakes about once per read, never spinning on events
// that carry no input.
TEST_F(SoundServerTest, RecordsTheToneForTheRequestedSeconds) {
  PlayTone();
  const KZTWaveInAlsaCounters before = KZTWaveInGetAlsaCounters();
  ASSERT_EQ(RunRecord({out_, "--seconds", "2", "-q"}), 0);
  const KZTWaveInAlsaCounters after = KZTWaveInGetAlsaCounters();

  const std::vector<uint8_t> data = RecordedData(out_);
  ASSERT_EQ(data.size(), 2 * kzt::kRecorderBufferSize);
  ExpectTone(Samples(data));

  const uint64_t reads = after.reads - before.reads;
  const uint64_t wakeups = after.wakeups - before.wakeups;
  RecordProperty("reads", std::to_string(reads));
  RecordProperty("wakeups", std::to_string(wakeups));
  EXPECT_GE(after.frames - before.frames, 2 * kzt::kRecorderRate);
  EXPECT_GT(reads, 0u);
  EXPECT_LE(wakeups, 2 * reads + 4) << reads << " reads";
}

// The server dies mid-recording: the command ends at once with the audio so
// far under the output name, and fails.
TEST_F(SoundServerTest, KillingTheServerKeepsTheAudioSoFarAndFails) {
  PlayTone();
  std::thread killer([this] {
    // Once a second of audio is in the file.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    kzt::RecorderProgress progress;
    while (progress.data_bytes < kzt::kRecorderBufferSize &&
           std::chrono::steady_clock::now() < deadline) {
      progress = kzt::SoundRecorderAwait(progress, std::chrono::milliseconds(100));
    }
    server_->Kill();
  });
  const int status = RunRecord({out_, "--seconds", "30", "-q"});
  killer.join();
  EXPECT_EQ(status, 1);
  const std::vector<uint8_t> data = RecordedData(out_);
  EXPECT_GE(data.size(), kzt::kRecorderBufferSize);
  EXPECT_LT(data.size(), 10 * kzt::kRecorderBufferSize);
  ExpectTone(Samples(data));
}

// A source that delivers nothing (as a server that never links the stream)
// ends the recording as a failure instead of waiting without end.
TEST_F(SoundServerTest, ASilentServerFailsTheRecording) {
  EXPECT_EQ(RunRecord({out_, "--seconds", "30", "-q"}), 1);
  EXPECT_TRUE(RecordedData(out_).empty());
}

}  // namespace
