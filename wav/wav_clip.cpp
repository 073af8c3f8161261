// The WAV clip: creation and destruction, and the whole-file operations that
// read a WAV file into a clip, read only its format, or write a clip.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "tamselwavkzt/wav.h"
#include "wav/wav_layout.h"

namespace {

struct FileCloser {
  void operator()(FILE* file) const noexcept { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

struct ClipDestroyer {
  void operator()(WavClip* clip) const noexcept { WavClipDestroy(clip); }
};
using UniqueClip = std::unique_ptr<WavClip, ClipDestroyer>;

// Zero-filled memory for `count` elements, null when the size cannot be
// represented. An empty array still gets a distinct allocation, so that
// null always means failure.
template <typename T>
T* AllocateZeroed(size_t count) {
  if (count > SIZE_MAX / sizeof(T)) return nullptr;
  return static_cast<T*>(std::calloc(count == 0 ? 1 : count, sizeof(T)));
}

}  // namespace

extern "C" {

WavClip* WavClipCreate(const WavClipFormat* format) {
  if (format == nullptr || format->data_format != WAV_DATA_FORMAT_PCM) return nullptr;
  UniqueClip clip(AllocateZeroed<WavClip>(1));
  if (!clip) return nullptr;
  clip->format = *format;
  clip->channel_data = AllocateZeroed<int32_t*>(format->num_channels);
  if (clip->channel_data == nullptr) return nullptr;
  for (uint32_t c = 0; c < format->num_channels; ++c) {
    clip->channel_data[c] = AllocateZeroed<int32_t>(format->num_samples);
    if (clip->channel_data[c] == nullptr) return nullptr;
  }
  return clip.release();
}

void WavClipDestroy(WavClip* clip) {
  if (clip == nullptr) return;
  if (clip->channel_data != nullptr) {
    for (uint32_t c = 0; c < clip->format.num_channels; ++c) std::free(clip->channel_data[c]);
    std::free(clip->channel_data);
  }
  std::free(clip);
}

WavClip* WavClipReadFile(const char* path) {
  if (path == nullptr) return nullptr;
  UniqueFile file(std::fopen(path, "rb"));
  if (!file) return nullptr;
  BufferedBitReader reader;
  BufferedBitReaderAttach(&reader, file.get());
  WavClipFormat format{};
  UniqueClip clip;
  if (WavClipParseHeader(&reader, &format) == BIT_STREAM_OK) {
    clip.reset(WavClipCreate(&format));
    if (clip && WavClipReadSamples(&reader, clip.get()) != BIT_STREAM_OK) clip.reset();
  }
  BufferedBitReaderDetach(&reader);
  return clip.release();
}

int WavClipReadFormat(const char* path, WavClipFormat* format) {
  if (path == nullptr || format == nullptr) return 1;
  UniqueFile file(std::fopen(path, "rb"));
  if (!file) return 1;
  BufferedBitReader reader;
  BufferedBitReaderAttach(&reader, file.get());
  const BitStreamResult result = WavClipParseHeader(&reader, format);
  BufferedBitReaderDetach(&reader);
  return result == BIT_STREAM_OK ? 0 : 1;
}

int WavClipWriteFile(const char* path, const WavClip* clip) {
  if (path == nullptr || clip == nullptr) return 4;
  // Refused before the file is opened: nothing would be written, so an
  // existing file is left as it was.
  uint32_t data_size = 0;
  if (!kzt::WavDataSize(clip->format, &data_size)) return 1;
  UniqueFile file(std::fopen(path, "wb"));
  if (!file) return 1;
  BufferedBitWriter writer;
  BufferedBitWriterAttach(&writer, file.get());
  if (WavClipWriteHeader(&writer, clip) != BIT_STREAM_OK ||
      WavClipWriteSamples(&writer, clip) != BIT_STREAM_OK ||
      BufferedBitWriterFinish(&writer) != BIT_STREAM_OK) {
    return 1;
  }
  // The stream may still hold the last bytes; closing writes them, and a
  // failure there is a failed write like any other.
  return std::fclose(file.release()) == 0 ? 0 : 1;
}

}  // extern "C"
