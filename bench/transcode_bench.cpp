// Whole-file conversion speed, input file to output file, in samples per
// channel per second (items) and WAV bytes per second. Wall-clock time, as
// the file system takes part. The host settings (2 bits, blocks of 256
// bytes, one trial) on 8000 Hz mono, and 4 bits with mid/side and blocks of
// 1024 bytes on 44100 Hz stereo.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "api/host_settings.h"
#include "tamselwavkzt/transcode.h"
#include "tamselwavkzt/wav.h"

namespace {

struct Setting {
  uint32_t channels;
  uint32_t rate;
  KZTEncodeParameter parameter;
};

constexpr Setting kSettings[] = {
    {1, 8000, kzt::kHostEncodeParameter},
    {2, 44100, {2, 0, 4, 1024, KZT_CHANNEL_MODE_MS, 1}},
};
constexpr uint32_t kSeconds = 10;

std::string BenchPath(const char* role) {
  return (std::filesystem::temp_directory_path() /
          ("kzt_transcode_bench_" + std::to_string(getpid()) + "_" + role))
      .string();
}

// Ten seconds of a tone with a little noise, written once per run.
bool WriteSource(const Setting& setting, const std::string& path) {
  const uint32_t count = setting.rate * kSeconds;
  const WavClipFormat format{WAV_DATA_FORMAT_PCM, setting.channels, setting.rate, 16, count};
  WavClip* clip = WavClipCreate(&format);
  if (clip == nullptr) return false;
  uint32_t noise = 12345;
  for (uint32_t c = 0; c < setting.channels; ++c) {
    for (uint32_t i = 0; i < count; ++i) {
      noise = noise * 1664525U + 1013904223U;
      const double tone = 8000.0 * std::sin(0.03 * (c + 1) * i);
      const auto value = static_cast<int32_t>(tone) + static_cast<int32_t>(noise >> 24) - 128;
      clip->channel_data[c][i] = value * 65536;
    }
  }
  const bool written = WavClipWriteFile(path.c_str(), clip) == 0;
  WavClipDestroy(clip);
  return written;
}

void Report(benchmark::State& state, const Setting& setting) {
  const int64_t samples = int64_t{setting.rate} * kSeconds;
  state.SetItemsProcessed(state.iterations() * samples);
  state.SetBytesProcessed(state.iterations() * (44 + samples * 2 * setting.channels));
}

void BM_EncodeWavFile(benchmark::State& state) {
  const Setting& setting = kSettings[state.range(0)];
  const std::string wav = BenchPath("in.wav");
  const std::string kzt = BenchPath("out.kzt");
  if (!WriteSource(setting, wav)) state.SkipWithError("cannot write the source");
  for (auto _ : state) {
    if (KZTEncodeWavFile(wav.c_str(), kzt.c_str(), &setting.parameter) != 0) {
      state.SkipWithError("encode failed");
    }
  }
  Report(state, setting);
  std::remove(wav.c_str());
  std::remove(kzt.c_str());
}
BENCHMARK(BM_EncodeWavFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeToWavFile(benchmark::State& state) {
  const Setting& setting = kSettings[state.range(0)];
  const std::string wav = BenchPath("in.wav");
  const std::string kzt = BenchPath("in.kzt");
  const std::string back = BenchPath("back.wav");
  if (!WriteSource(setting, wav) ||
      KZTEncodeWavFile(wav.c_str(), kzt.c_str(), &setting.parameter) != 0) {
    state.SkipWithError("cannot prepare the stream");
  }
  for (auto _ : state) {
    if (KZTDecodeToWavFile(kzt.c_str(), back.c_str()) != 0) state.SkipWithError("decode failed");
  }
  Report(state, setting);
  std::remove(wav.c_str());
  std::remove(kzt.c_str());
  std::remove(back.c_str());
}
BENCHMARK(BM_DecodeToWavFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
