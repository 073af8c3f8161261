// SPDX-License-Identifier: MIT
// The whole-file conversion routines of the public header: the core's
// conversions, each failure printed as its one line on stderr.
#include "tamselwavkzt/transcode.h"

#include <cstdio>
#include <new>

#include "api/transcode_core.h"

namespace {

int Report(const kzt::TranscodeResult& result) {
  if (result.ok()) return 0;
  std::fputs(kzt::TranscodeMessage(result).c_str(), stderr);
  return 1;
}

// No exception may leave a C entry point; the core's only one is a string
// that cannot be allocated.
int ReportOutOfMemory(const char* path) {
  std::fprintf(stderr, "Failed to allocate memory for %s. \n", path != nullptr ? path : "(null)");
  return 1;
}

}  // namespace

int KZTEncodeWavFile(const char* wav_path, const char* kzt_path,
                     const KZTEncodeParameter* parameter) {
  try {
    kzt::TranscodeOutput output;
    output.path = kzt_path;
    return Report(kzt::EncodeWavFile(wav_path, output, parameter));
  } catch (const std::bad_alloc&) {
    return ReportOutOfMemory(wav_path);
  }
}

int KZTDecodeToWavFile(const char* kzt_path, const char* wav_path) {
  try {
    kzt::TranscodeOutput output;
    output.path = wav_path;
    return Report(kzt::DecodeToWavFile(kzt_path, output));
  } catch (const std::bad_alloc&) {
    return ReportOutOfMemory(kzt_path);
  }
}
