// Arbitrary bytes as a KZT file for KZTDecodeToWavFile: it must refuse them
// or write a WAV file of the announced format and length, without a fault or
// a leak, and a refusal must leave no output file. Every refused input
// prints its one line on stderr; -close_fd_mask=2 keeps a long run quiet.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_files.h"
#include "tamselwavkzt/kzt_codec.h"
#include "tamselwavkzt/transcode.h"
#include "tamselwavkzt/wav.h"

namespace {

// A header may announce up to about a billion samples; the routine then
// allocates and writes all of them. Such inputs are skipped so that each
// run stays short and small; announcements the routine refuses still run.
constexpr uint64_t kMaxOutputSampleBytes = 256 * 1024;
constexpr uint64_t kMaxRiffSampleBytes = 0xFFFFFFFFu - 36;

const kzt_fuzz::FuzzFiles& Files() {
  static const kzt_fuzz::FuzzFiles files("kzt_api_decode_fuzz_", ".kzt", ".wav");
  return files;
}

bool Exists(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0;
}

// Whether the header announces a valid stream whose WAV file would be large.
bool AnnouncesLargeOutput(const uint8_t* data, size_t size, KZTStreamHeader* header) {
  if (size < KZT_STREAM_HEADER_SIZE ||
      KZTReadStreamHeader(data, KZT_STREAM_HEADER_SIZE, header) != KZT_RESULT_OK ||
      !KZTCheckStreamHeader(header)) {
    return false;
  }
  const uint64_t bytes = uint64_t{2} * header->num_channels * header->num_samples;
  return bytes > kMaxOutputSampleBytes && bytes <= kMaxRiffSampleBytes;
}

// Decodes `data` and checks the outcome; aborts on a broken invariant.
void CheckInput(const uint8_t* data, size_t size) {
  KZTStreamHeader header{};
  if (AnnouncesLargeOutput(data, size, &header)) return;

  Files().WriteInput(data, size);

  if (KZTDecodeToWavFile(Files().input().c_str(), Files().output().c_str()) != 0) {
    if (Exists(Files().output())) std::abort();
    return;
  }
  // Success needs a readable header, so `header` now holds it.
  if (KZTReadStreamHeader(data, KZT_STREAM_HEADER_SIZE, &header) != KZT_RESULT_OK) std::abort();
  WavClip* clip = WavClipReadFile(Files().output().c_str());
  if (clip == nullptr || clip->format.bits_per_sample != 16 ||
      clip->format.num_channels != header.num_channels ||
      clip->format.sampling_rate != header.sampling_rate ||
      clip->format.num_samples != header.num_samples) {
    std::abort();
  }
  WavClipDestroy(clip);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckInput(data, size);
  Files().Remove();
  return 0;
}
