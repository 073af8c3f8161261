// SPDX-License-Identifier: MIT
// The recorder over the scripted device: completions, failures at each step,
// calls out of order, and Stop racing a completion.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/wave_input.h"
#include "recorded_file.h"
#include "recorder/sound_recorder.h"
#include "support/signals.h"
#include "support/temp_dir.h"
#include "tamselwavkzt/tamselwavkzt.h"

namespace {

using kzt_test::RecordedData;
using kzt_test::SampleBytes;
using kzt_test::WidePath;

constexpr int32_t kStarted = 999;

std::vector<uint8_t> Bytes(uint32_t count, uint32_t seed) {
  return SampleBytes(kzt_test::Noise(count / 2, seed));
}

std::vector<uint8_t> Concat(std::initializer_list<const std::vector<uint8_t>*> parts) {
  std::vector<uint8_t> all;
  for (const auto* part : parts) all.insert(all.end(), part->begin(), part->end());
  return all;
}

KZTWaveInScriptEntry Entry(std::vector<uint8_t> bytes, bool completes = true,
                           std::chrono::microseconds delay = {}) {
  return KZTWaveInScriptEntry{std::move(bytes), completes, delay};
}

class SoundRecorderTest : public ::testing::Test {
 protected:
  ~SoundRecorderTest() override {
    KZTSoundRecorderStop();  // closes what a failed expectation left open
    KZTWaveInUseScript(nullptr);
  }

  // Installs a script whose entries are followed by a marker, and returns a
  // future that is ready once the device has handed back every entry before
  // it (the handler has run for each).
  std::future<void> Play(KZTWaveInScript script) {
    auto reached = std::make_shared<std::promise<void>>();
    const size_t marker = script.entries.size();
    script.entries.push_back(Entry({}, false));
    auto inner = script.on_entry;
    script.on_entry = [reached, marker, inner](size_t index) {
      if (inner) inner(index);
      if (index == marker) reached->set_value();
    };
    KZTWaveInUseScript(&script);
    return reached->get_future();
  }

  int32_t Start() { return KZTSoundRecorderStart(WidePath(path_).c_str()); }

  static void AwaitPlayed(std::future<void>& played) {
    ASSERT_EQ(played.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }

  kzt_test::TempDir dir_;
  std::string path_ = dir_.File("take.wav");
};

TEST_F(SoundRecorderTest, NothingCompletedLeavesHeaderOnly) {
  std::future<void> played = Play({});
  ASSERT_EQ(Start(), kStarted);
  AwaitPlayed(played);
  EXPECT_EQ(KZTSoundRecorderStop(), 0);
  EXPECT_EQ(kzt_test::ReadFileBytes(path_).size(), kzt::kWavHeaderSize);
  EXPECT_TRUE(RecordedData(path_).empty());
}

TEST_F(SoundRecorderTest, FullBuffersAreAppendedInOrder) {
  const auto a = Bytes(16000, 1), b = Bytes(16000, 2), c = Bytes(16000, 3);
  KZTWaveInScript script;
  script.entries = {Entry(a), Entry(b), Entry(c)};
  std::future<void> played = Play(script);
  ASSERT_EQ(Start(), kStarted);
  AwaitPlayed(played);
  EXPECT_EQ(KZTSoundRecorderStop(), 3);
  EXPECT_EQ(RecordedData(path_), Concat({&a, &b, &c}));
}

// A partly filled buffer adds only its recorded bytes, not the rest of the
// copy buffer, which still holds the second before.
TEST_F(SoundRecorderTest, PartialBuffersAddOnlyTheirRecordedBytes) {
  const auto a = Bytes(16000, 4), b = Bytes(6000, 5), c = Bytes(16000, 6), d = Bytes(5000, 7);
  KZTWaveInScript script;
  script.entries = {Entry(a), Entry(b), Entry(c), Entry(d, false)};  // d is pending at Stop
  std::future<void> played = Play(script);
  ASSERT_EQ(Start(), kStarted);
  AwaitPlayed(played);
  EXPECT_EQ(KZTSoundRecorderStop(), 2);  // 43000 bytes: two whole seconds
  EXPECT_EQ(RecordedData(path_), Concat({&a, &b, &c, &d}));
}

// The device is opened and its buffer queued before the file is created, so
// those failures leave an existing file alone; a failed start of the input
// leaves an empty recording. Nothing stays open for Stop either way.
TEST_F(SoundRecorderTest, StartFailuresReturnTheirStepAndLeaveNothingOpen) {
  struct Case {
    const char* step;
    bool KZTWaveInScript::*fail;
    int32_t result;
    bool file_replaced;
  };
  const Case cases[] = {{"open", &KZTWaveInScript::fail_open, 1, false},
                        {"queue", &KZTWaveInScript::fail_queue, 2, false},
                        {"start", &KZTWaveInScript::fail_start, 3, true}};
  const std::vector<uint8_t> precious = {'k', 'e', 'e', 'p'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    kzt_test::WriteFileBytes(path_, precious);
    KZTWaveInScript script;
    script.entries = {Entry(Bytes(16000, 8))};
    script.*c.fail = true;
    KZTWaveInUseScript(&script);
    EXPECT_EQ(Start(), c.result);
    if (c.file_replaced) {
      EXPECT_TRUE(RecordedData(path_).empty());
    } else {
      EXPECT_EQ(kzt_test::ReadFileBytes(path_), precious);
    }
    EXPECT_EQ(KZTSoundRecorderStop(), 0);

    // The device was closed: it can be opened again.
    std::future<void> played = Play({});
    EXPECT_EQ(Start(), kStarted);
    AwaitPlayed(played);
    EXPECT_EQ(KZTSoundRecorderStop(), 0);
  }
}

// The buffer is queued again after the last completion, so unpreparing it
// fails too; Stop must still close the device and write the header.
TEST_F(SoundRecorderTest, StopClosesTheDeviceAndWritesTheHeaderWhenStoppingFails) {
  const auto a = Bytes(16000, 9);
  KZTWaveInScript script;
  script.entries = {Entry(a)};
  script.fail_stop = true;
  std::future<void> played = Play(script);
  ASSERT_EQ(Start(), kStarted);
  AwaitPlayed(played);
  EXPECT_EQ(KZTSoundRecorderStop(), 1);
  EXPECT_EQ(RecordedData(path_), a);

  played = Play({});
  EXPECT_EQ(Start(), kStarted);
  AwaitPlayed(played);
  EXPECT_EQ(KZTSoundRecorderStop(), 0);
}

TEST_F(SoundRecorderTest, CallsOutOfOrderLeaveTheRecordingAlone) {
  EXPECT_EQ(KZTSoundRecorderStop(), 0);  // no Start before it

  const auto a = Bytes(16000, 10);
  KZTWaveInScript script;
  script.entries = {Entry(a)};
  std::future<void> played = Play(script);
  ASSERT_EQ(Start(), kStarted);
  const std::string second = dir_.File("second.wav");
  EXPECT_EQ(KZTSoundRecorderStart(WidePath(second).c_str()), 5);
  EXPECT_EQ(Start(), 5);  // even for the same path, which must not be truncated
  AwaitPlayed(played);
  EXPECT_EQ(KZTSoundRecorderStop(), 1);
  EXPECT_EQ(RecordedData(path_), a);
  EXPECT_FALSE(std::filesystem::exists(second));
  EXPECT_EQ(KZTSoundRecorderStop(), 0);  // a second Stop
}

TEST_F(SoundRecorderTest, UncreatablePathReturns4AndClosesTheDevice) {
  std::future<void> played = Play({});
  const std::string missing_dir = dir_.File("no/such/dir/take.wav");
  const std::u16string unpaired = WidePath(dir_.File("x")) + char16_t{0xD800};
  // /dev/full opens but takes no header.
  const std::u16string paths[] = {WidePath(missing_dir), WidePath(dir_.path().string()),
                                  unpaired, u"/dev/full"};
  for (const std::u16string& path : paths) {
    EXPECT_EQ(KZTSoundRecorderStart(path.c_str()), 4);
    EXPECT_EQ(KZTSoundRecorderStop(), 0);
  }
  EXPECT_EQ(KZTSoundRecorderStart(nullptr), 4);
  EXPECT_EQ(KZTSoundRecorderStop(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
  ASSERT_EQ(Start(), kStarted);  // the scripted device, open only once at a time, is free
  AwaitPlayed(played);
  EXPECT_EQ(KZTSoundRecorderStop(), 0);
}

// The device is inside a completion when Stop comes: Stop waits for it, and
// the second it delivers is in the file and in the count.
TEST_F(SoundRecorderTest, StopWaitsForACompletionUnderWay) {
  const auto a = Bytes(16000, 11), b = Bytes(16000, 12);
  auto second_begun = std::make_shared<std::promise<void>>();
  KZTWaveInScript script;
  script.entries = {Entry(a), Entry(b, true, std::chrono::milliseconds(100))};
  script.on_entry = [second_begun](size_t index) {
    if (index == 1) second_begun->set_value();
  };
  KZTWaveInUseScript(&script);
  ASSERT_EQ(Start(), kStarted);
  ASSERT_EQ(second_begun->get_future().wait_for(std::chrono::seconds(10)),
            std::future_status::ready);
  EXPECT_EQ(KZTSoundRecorderStop(), 2);
  EXPECT_EQ(RecordedData(path_), Concat({&a, &b}));
}

TEST_F(SoundRecorderTest, StopAtAnyMomentLeavesAConsistentFile) {
  const uint32_t seed = 20240605;
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pause_us(0, 3000);
  const auto a = Bytes(16000, 13), b = Bytes(4000, 14);
  KZTWaveInScript script;
  script.entries = {Entry(a, true, std::chrono::microseconds(300)),
                    Entry(b, false, std::chrono::microseconds(300))};
  script.repeat = true;
  KZTWaveInUseScript(&script);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    ASSERT_EQ(Start(), kStarted);
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
    const int32_t seconds = KZTSoundRecorderStop();
    const std::vector<uint8_t> data = RecordedData(path_);
    EXPECT_EQ(seconds, static_cast<int32_t>(data.size() / 16000));
    // The script's bytes, a and b alternating, each uncut but the last.
    for (size_t at = 0, part = 0; at < data.size(); ++part) {
      const auto& expected = part % 2 == 0 ? a : b;
      const size_t count = std::min(expected.size(), data.size() - at);
      ASSERT_TRUE(std::equal(expected.begin(), expected.begin() + static_cast<long>(count),
                             data.begin() + static_cast<long>(at)))
          << "at byte " << at;
      at += count;
    }
  }
}

// Writes that fail or fall short (here: past the process's file size limit)
// count only what reached the file.
TEST_F(SoundRecorderTest, HeaderStatesOnlyTheBytesWritten) {
  const auto a = Bytes(16000, 15), b = Bytes(16000, 16), c = Bytes(16000, 17);
  KZTWaveInScript script;
  script.entries = {Entry(a), Entry(b), Entry(c)};
  std::future<void> played = Play(script);

  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit previous_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous_limit), 0);
  rlimit limit = previous_limit;
  limit.rlim_cur = kzt::kWavHeaderSize + 16000 + 5000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const int32_t started = Start();
  if (started == kStarted) AwaitPlayed(played);
  const int32_t seconds = KZTSoundRecorderStop();
  setrlimit(RLIMIT_FSIZE, &previous_limit);
  std::signal(SIGXFSZ, previous_handler);

  ASSERT_EQ(started, kStarted);
  EXPECT_EQ(seconds, 1);
  std::vector<uint8_t> expected = Concat({&a, &b});
  expected.resize(21000);
  EXPECT_EQ(RecordedData(path_), expected);
}

// A device that fails mid-recording ends it: the bytes it delivered are
// kept, and the progress says the device failed.
TEST_F(SoundRecorderTest, DeviceFailureEndsTheRecordingWithTheDataSoFar) {
  const auto a = Bytes(16000, 18), b = Bytes(7000, 19);
  KZTWaveInScript script;
  script.entries = {Entry(a), Entry(b, false)};
  script.fail_at_end = true;
  KZTWaveInUseScript(&script);
  ASSERT_EQ(Start(), kStarted);
  kzt::RecorderProgress progress;
  progress.recording = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!progress.device_failed && std::chrono::steady_clock::now() < deadline) {
    progress = kzt::SoundRecorderAwait(progress, std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(progress.device_failed);
  const kzt::RecorderOutcome outcome = kzt::SoundRecorderFinish();
  EXPECT_TRUE(outcome.finished);
  EXPECT_TRUE(outcome.progress.device_failed);
  EXPECT_EQ(outcome.progress.data_bytes, 23000u);
  EXPECT_EQ(RecordedData(path_), Concat({&a, &b}));
  EXPECT_EQ(kzt::SoundRecorderFailureText(), "the scripted device failed");
}

// From a device faster than real time the file still ends at the length
// asked for, and the recording reports itself complete.
TEST_F(SoundRecorderTest, RecordingEndsAtTheRequestedLength) {
  const auto a = Bytes(16000, 20);
  KZTWaveInScript script;
  script.entries = {Entry(a)};
  script.repeat = true;
  KZTWaveInUseScript(&script);
  kzt::RecorderStartRequest request;
  request.create_file = [this] { return std::fopen(path_.c_str(), "wb"); };
  request.max_data_bytes = 40001;  // odd: whole samples only
  ASSERT_EQ(kzt::SoundRecorderStart(request), kStarted);
  kzt::RecorderProgress progress;
  progress.recording = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!progress.complete && std::chrono::steady_clock::now() < deadline) {
    progress = kzt::SoundRecorderAwait(progress, std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(progress.complete);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // time for more, if it came
  EXPECT_EQ(KZTSoundRecorderStop(), 2);
  std::vector<uint8_t> expected = Concat({&a, &a, &a});
  expected.resize(40000);
  EXPECT_EQ(RecordedData(path_), expected);
}

// Start and Stop from many threads at once, in any order: each call either
// takes the one device or is told that a recording is under way, no capture
// outlives its Stop, and every file left is a finished recording.
TEST_F(SoundRecorderTest, ThreadsHammeringStartAndStopStaySerialised) {
  KZTWaveInScript script;
  script.entries = {Entry(Bytes(4000, 21), true, std::chrono::microseconds(200))};
  script.repeat = true;
  KZTWaveInUseScript(&script);
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  std::vector<std::string> paths;
  for (int t = 0; t < kThreads; ++t) paths.push_back(dir_.File("take" + std::to_string(t) + ".wav"));
  std::atomic<int> started{0};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::u16string path = WidePath(paths[static_cast<size_t>(t)]);
      for (int round = 0; round < kRounds; ++round) {
        const int32_t result = KZTSoundRecorderStart(path.c_str());
        if (result == kStarted) {
          ++started;
        } else if (result != 5) {
          ++unexpected;
        }
        if ((round + t) % 3 != 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
        if (KZTSoundRecorderStop() < 0) ++unexpected;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_GT(started.load(), 0);
  EXPECT_EQ(KZTSoundRecorderStop(), 0);  // nothing left running
  for (const std::string& path : paths) {
    if (std::filesystem::exists(path)) RecordedData(path);  // fails on an unfinished header
  }
  // The device was released: it opens again.
  std::future<void> played = Play({});
  ASSERT_EQ(Start(), kStarted);
  AwaitPlayed(played);
  EXPECT_EQ(KZTSoundRecorderStop(), 0);
}

}  // namespace
