// The recorder over the scripted device: completions, failures at each step,
// calls out of order, and Stop racing a completion.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "platform/wave_input.h"
#include "recorded_file.h"
#include "recorder/wav_layout.h"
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
  EXPECT_EQ(kzt_test::ReadFileBytes(path_).size(), kKZTRecorderHeaderSize);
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

TEST_F(SoundRecorderTest, StartFailuresReturnTheirStepAndStopFinalizesAnEmptyFile) {
  struct Case {
    const char* step;
    bool KZTWaveInScript::*fail;
    int32_t result;
  };
  const Case cases[] = {{"open", &KZTWaveInScript::fail_open, 1},
                        {"queue", &KZTWaveInScript::fail_queue, 2},
                        {"start", &KZTWaveInScript::fail_start, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    KZTWaveInScript script;
    script.entries = {Entry(Bytes(16000, 8))};
    script.*c.fail = true;
    KZTWaveInUseScript(&script);
    EXPECT_EQ(Start(), c.result);
    EXPECT_EQ(kzt_test::ReadFileBytes(path_).size(), kKZTRecorderHeaderSize);
    EXPECT_EQ(KZTSoundRecorderStop(), 0);
    EXPECT_TRUE(RecordedData(path_).empty());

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

TEST_F(SoundRecorderTest, UncreatablePathReturns4AndOpensNothing) {
  KZTWaveInScript script;
  script.fail_open = true;  // would turn into 1 if the device were tried
  KZTWaveInUseScript(&script);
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
  limit.rlim_cur = kKZTRecorderHeaderSize + 16000 + 5000;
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

}  // namespace
