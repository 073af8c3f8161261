// SPDX-License-Identifier: MIT
// Arbitrary bytes as a WAV file: the reader must refuse or load them without
// a fault or a leak, agree with the format-only reader, and whatever it
// loads must write out and load back unchanged.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_files.h"
#include "tamselwavkzt/wav.h"

namespace {

const kzt_fuzz::FuzzFiles& Files() {
  static const kzt_fuzz::FuzzFiles files("kzt_wav_fuzz_", ".wav", ".wav");
  return files;
}

bool SameFormat(const WavClipFormat& a, const WavClipFormat& b) {
  return a.data_format == b.data_format && a.num_channels == b.num_channels &&
         a.sampling_rate == b.sampling_rate && a.bits_per_sample == b.bits_per_sample &&
         a.num_samples == b.num_samples;
}

bool SameSamples(const WavClip& a, const WavClip& b) {
  for (uint32_t c = 0; c < a.format.num_channels; ++c) {
    if (a.format.num_samples != 0 &&
        std::memcmp(a.channel_data[c], b.channel_data[c],
                    size_t{a.format.num_samples} * sizeof(int32_t)) != 0) {
      return false;
    }
  }
  return true;
}

// Refuses or loads `data`, and checks what loads; aborts on a broken invariant.
void CheckInput(const uint8_t* data, size_t size) {
  Files().WriteInput(data, size);

  WavClipFormat format{};
  const int format_result = WavClipReadFormat(Files().input().c_str(), &format);
  WavClip* clip = WavClipReadFile(Files().input().c_str());
  if (clip == nullptr) return;
  if (format_result != 0 || !SameFormat(format, clip->format)) std::abort();

  if (WavClipWriteFile(Files().output().c_str(), clip) != 0) std::abort();
  WavClip* back = WavClipReadFile(Files().output().c_str());
  if (back == nullptr || !SameFormat(clip->format, back->format) || !SameSamples(*clip, *back)) {
    std::abort();
  }
  WavClipDestroy(back);
  WavClipDestroy(clip);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckInput(data, size);
  Files().Remove();
  return 0;
}
