// WAV read and write throughput for 16-bit stereo, in bytes of WAV file per
// second, through the whole-file operations; and the per-sample bit-stream
// calls alone, for comparison with the whole-byte path of the sample loops.
// Wall-clock time, since the file system takes part.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tamselwavkzt/wav.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kSamples = kRate * 10;  // ten seconds per channel
// With 441000 samples per channel this comes to 44 + 441000 * 4 = 1764044 bytes. The product is
// widened to 64 bits before the benchmarks multiply it by their iteration count.
constexpr int64_t kFileBytes = 44 + int64_t{kSamples} * 2 * 2;

// The process id keeps two runs at the same time from sharing a file, and role does the same for
// the benchmarks within one run.
std::string BenchPath(const char* role) {
  return (std::filesystem::temp_directory_path() /
          ("kzt_wav_bench_" + std::to_string(getpid()) + "_" + role + ".wav"))
      .string();
}

// The caller owns the clip and has to destroy it; a null result means it could not be created.
WavClip* MakeStereoClip() {
  const WavClipFormat format{WAV_DATA_FORMAT_PCM, 2, kRate, 16, kSamples};
  WavClip* clip = WavClipCreate(&format);
  if (clip == nullptr) return nullptr;
  // A fixed seed gives every benchmark and every run the same samples.
  uint32_t state = 12345;
  for (uint32_t i = 0; i < kSamples; ++i) {
    for (uint32_t c = 0; c < 2; ++c) {
      state = state * 1664525U + 1013904223U;
      // Keeps the upper half, so a 16-bit sample sits left-justified in 32 bits: 0x1234ABCD
      // becomes 0x12340000.
      clip->channel_data[c][i] = static_cast<int32_t>(state & 0xFFFF0000U);
    }
  }
  return clip;
}

void BM_WavWrite16Stereo(benchmark::State& state) {
  WavClip* clip = MakeStereoClip();
  const std::string path = BenchPath("write");
  // The clip is built before the loop, so only the write is timed; each iteration writes to the
  // same path again.
  for (auto _ : state) {
    if (WavClipWriteFile(path.c_str(), clip) != 0) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
  WavClipDestroy(clip);
  std::remove(path.c_str());
}
BENCHMARK(BM_WavWrite16Stereo)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WavRead16Stereo(benchmark::State& state) {
  WavClip* clip = MakeStereoClip();
  const std::string path = BenchPath("read");
  if (WavClipWriteFile(path.c_str(), clip) != 0) state.SkipWithError("write failed");
  // The loop needs only the file, so the source clip is released before timing begins.
  WavClipDestroy(clip);
  for (auto _ : state) {
    WavClip* loaded = WavClipReadFile(path.c_str());
    if (loaded == nullptr) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(loaded);
    // Freed inside the loop so that clips do not pile up over the iterations; the measured time
    // therefore includes the release.
    WavClipDestroy(loaded);
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
  std::remove(path.c_str());
}
BENCHMARK(BM_WavRead16Stereo)->Unit(benchmark::kMillisecond)->UseRealTime();

// One 2-byte little-endian call per sample, as the sample loops would make
// without their whole-byte path.
void BM_BitReaderLittleEndian16(benchmark::State& state) {
  const std::string path = BenchPath("bits");
  WavClip* clip = MakeStereoClip();
  if (WavClipWriteFile(path.c_str(), clip) != 0) state.SkipWithError("write failed");
  WavClipDestroy(clip);
  for (auto _ : state) {
    FILE* file = std::fopen(path.c_str(), "rb");
    BufferedBitReader reader;
    BufferedBitReaderAttach(&reader, file);
    uint64_t value = 0;
    // Adding up the values gives the reads a result that has to be kept. The loop runs until the
    // reader reports something other than OK, and the file's header is read as 16-bit values like
    // the rest.
    uint64_t sum = 0;
    while (BufferedBitReaderGetLittleEndian(&reader, 2, &value) == BIT_STREAM_OK) sum += value;
    benchmark::DoNotOptimize(sum);
    BufferedBitReaderDetach(&reader);
    std::fclose(file);
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
  std::remove(path.c_str());
}
BENCHMARK(BM_BitReaderLittleEndian16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BitWriterLittleEndian16(benchmark::State& state) {
  const std::string path = BenchPath("bits_out");
  for (auto _ : state) {
    FILE* file = std::fopen(path.c_str(), "wb");
    BufferedBitWriter writer;
    BufferedBitWriterAttach(&writer, file);
    // 882022 calls of two bytes each, the same volume as one WAV file.
    for (int64_t i = 0; i < kFileBytes / 2; ++i) {
      BufferedBitWriterPutLittleEndian(&writer, 2, static_cast<uint64_t>(i));
    }
    // Finishing comes before fclose because the writer is still attached to the open file.
    BufferedBitWriterFinish(&writer);
    std::fclose(file);
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
  std::remove(path.c_str());
}
BENCHMARK(BM_BitWriterLittleEndian16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
