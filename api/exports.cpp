// SPDX-License-Identifier: MIT
// The conversion entry points of libtamselwavkzt.so. Hosts pass UTF-16 paths
// and get 999 back whatever happens; reasons for a failure go to stderr.
#include <cstdint>
#include <cstdio>

#include "api/host_settings.h"
#include "platform/path_conversion.h"
#include "tamselwavkzt/tamselwavkzt.h"
#include "tamselwavkzt/transcode.h"

namespace {

constexpr int32_t kExportResult = 999;

// Sized for the longest path the system accepts, so no valid path is cut.
struct NarrowPath {
  char text[kKZTNarrowPathCapacity];
};

bool ConvertPath(const char16_t* wide, const char* role, NarrowPath* narrow) {
  const KZTPathResult result = KZTConvertWidePath(wide, narrow->text, sizeof narrow->text);
  if (result != KZT_PATH_OK) {
    std::fprintf(stderr, "Failed to convert %s path: %s. \n", role, KZTPathResultText(result));
    return false;
  }
  return true;
}

}  // namespace

int32_t WAV2KZT(const char16_t* wav_path, const char16_t* kzt_path) {
  NarrowPath wav;
  NarrowPath kzt;
  if (ConvertPath(wav_path, "WAV", &wav) && ConvertPath(kzt_path, "KZT", &kzt)) {
    KZTEncodeWavFile(wav.text, kzt.text, &kzt::kHostEncodeParameter);
  }
  return kExportResult;
}

int32_t KZT2WAV(const char16_t* kzt_path, const char16_t* wav_path) {
  NarrowPath kzt;
  NarrowPath wav;
  if (ConvertPath(kzt_path, "KZT", &kzt) && ConvertPath(wav_path, "WAV", &wav)) {
    KZTDecodeToWavFile(kzt.text, wav.text);
  }
  return kExportResult;
}
