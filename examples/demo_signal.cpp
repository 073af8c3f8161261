// SPDX-License-Identifier: MIT
// The demo's sample and its measurement:
//   kzt_demo_signal generate OUT.wav [SECONDS]   speech-like 8000 Hz 16-bit mono
//   kzt_demo_signal compare REF.wav DECODED.wav  signal-to-noise ratio in dB
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "support/signals.h"
#include "tamselwavkzt/wav.h"

namespace {

// Writes a generated test clip, or prints how closely a decoded clip matches its reference. Both
// commands pass through WavClip, whose 32-bit samples hold the 16-bit values in their upper half,
// so Generate scales up and FirstChannel scales down. The exit code is 0 on success, 1 when a
// command fails and 2 for wrong usage.
constexpr uint32_t kRate = 8000;

// Lets unique_ptr release the clip on every return path, early failures included.
struct ClipDestroyer {
  void operator()(WavClip* clip) const { WavClipDestroy(clip); }
};
using UniqueClip = std::unique_ptr<WavClip, ClipDestroyer>;

int Generate(const char* path, double seconds) {
  // The fraction of a sample is cut off: 3.0 seconds give 24000 samples.
  const auto count = static_cast<uint32_t>(seconds * kRate);
  const std::vector<int32_t> samples = kzt_test::SpeechLike(count, kRate, 2024);
  const WavClipFormat format = {WAV_DATA_FORMAT_PCM, 1, kRate, 16, count};
  const UniqueClip clip(WavClipCreate(&format));
  if (!clip) return 1;
  // A sample of -3 is stored as -196608, and the shift by 16 in FirstChannel brings back -3.
  for (uint32_t i = 0; i < count; ++i) clip->channel_data[0][i] = samples[i] * 65536;
  if (WavClipWriteFile(path, clip.get()) != 0) {
    std::fprintf(stderr, "kzt_demo_signal: cannot write %s\n", path);
    return 1;
  }
  return 0;
}

// The first channel's samples as 16-bit values.
bool FirstChannel(const char* path, std::vector<int32_t>* out) {
  const UniqueClip clip(WavClipReadFile(path));
  if (!clip || clip->format.num_channels == 0) {
    std::fprintf(stderr, "kzt_demo_signal: cannot read %s\n", path);
    return false;
  }
  for (uint32_t i = 0; i < clip->format.num_samples; ++i) {
    out->push_back(clip->channel_data[0][i] >> 16);
  }
  return true;
}

int Compare(const char* reference_path, const char* decoded_path) {
  std::vector<int32_t> reference;
  std::vector<int32_t> decoded;
  // The second file is not opened when the first cannot be read.
  if (!FirstChannel(reference_path, &reference) || !FirstChannel(decoded_path, &decoded)) return 1;
  std::printf("%.1f\n", kzt_test::SnrDb(reference, decoded));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && argc <= 4 && std::strcmp(argv[1], "generate") == 0) {
    return Generate(argv[2], argc == 4 ? std::atof(argv[3]) : 3.0);
  }
  if (argc == 4 && std::strcmp(argv[1], "compare") == 0) return Compare(argv[2], argv[3]);
  std::fprintf(stderr, "usage: kzt_demo_signal generate OUT.wav [SECONDS]\n"
                       "       kzt_demo_signal compare REF.wav DECODED.wav\n");
  return 2;
}
