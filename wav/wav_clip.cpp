// SPDX-License-Identifier: MIT
// The WAV clip: creation and destruction, and the whole-file operations that
// read a WAV file into a clip, read only its format, or write a clip.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/unique_handles.h"
#include "tamselwavkzt/wav.h"
#include "wav/wav_file_io.h"
#include "wav/wav_layout.h"

namespace {

using UniqueClip = kzt::UniqueHandle<WavClip, WavClipDestroy>;

}  // namespace

namespace kzt {

WavClip* WavClipReadStream(std::FILE* file, BitStreamResult* result) {
  BufferedBitReader reader;
  BufferedBitReaderAttach(&reader, file);
  WavClipFormat format{};
  UniqueClip clip;
  *result = WavClipParseHeader(&reader, &format);
  if (*result == BIT_STREAM_OK) {
    clip.reset(WavClipCreate(&format));
    if (clip) {
      *result = WavClipReadSamples(&reader, clip.get());
      if (*result != BIT_STREAM_OK) clip.reset();
    }
  }
  BufferedBitReaderDetach(&reader);
  return clip.release();
}

BitStreamResult WavClipWriteStream(std::FILE* file, const WavClip& clip) {
  return WavClipWriteStream(file, clip, clip.format.num_samples);
}

BitStreamResult WavClipWriteStream(std::FILE* file, const WavClip& clip, uint32_t num_samples) {
  // Refused before anything is written, so an existing file written
  // directly is left as it was.
  const WavClip whole = {{clip.format.data_format, clip.format.num_channels,
                          clip.format.sampling_rate, clip.format.bits_per_sample, num_samples},
                         nullptr};
  uint32_t data_size = 0;
  if (num_samples < clip.format.num_samples || !WavDataSize(whole.format, &data_size)) {
    return BIT_STREAM_MISMATCH;
  }
  BufferedBitWriter writer;
  BufferedBitWriterAttach(&writer, file);
  // The header writer reads only the format.
  BitStreamResult result = WavClipWriteHeader(&writer, &whole);
  if (result == BIT_STREAM_OK) result = WavClipWriteSamples(&writer, &clip);
  if (result == BIT_STREAM_OK) result = BufferedBitWriterFinish(&writer);
  // Silence is the file value of clip sample 0: 128 at 8 bits, 0 above.
  const uint8_t silence = clip.format.bits_per_sample == 8 ? 0x80 : 0x00;
  uint64_t padding = uint64_t{data_size} - uint64_t{WavBytesPerSample(clip.format.bits_per_sample)} *
                                               clip.format.num_channels * clip.format.num_samples;
  uint8_t chunk[BIT_STREAM_BUFFER_SIZE];
  std::memset(chunk, silence, sizeof chunk);
  while (result == BIT_STREAM_OK && padding > 0) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(padding, sizeof chunk));
    if (std::fwrite(chunk, 1, count, file) != count) result = BIT_STREAM_IO_ERROR;
    padding -= count;
  }
  // The stream may still hold the last bytes.
  if (result == BIT_STREAM_OK && std::fflush(file) != 0) result = BIT_STREAM_IO_ERROR;
  return result;
}

}  // namespace kzt

extern "C" {

WavClip* WavClipCreate(const WavClipFormat* format) {
  if (format == nullptr || format->data_format != WAV_DATA_FORMAT_PCM) return nullptr;
  UniqueClip clip(kzt::AllocateZeroed<WavClip>(1));
  if (!clip) return nullptr;
  clip->format = *format;
  clip->channel_data = kzt::AllocateZeroed<int32_t*>(format->num_channels);
  if (clip->channel_data == nullptr) return nullptr;
  for (uint32_t c = 0; c < format->num_channels; ++c) {
    clip->channel_data[c] = kzt::AllocateZeroed<int32_t>(format->num_samples);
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
  const kzt::UniqueFile file(std::fopen(path, "rb"));
  if (!file) return nullptr;
  BitStreamResult result = BIT_STREAM_OK;
  return kzt::WavClipReadStream(file.get(), &result);
}

int WavClipReadFormat(const char* path, WavClipFormat* format) {
  if (path == nullptr || format == nullptr) return 1;
  const kzt::UniqueFile file(std::fopen(path, "rb"));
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
  kzt::UniqueFile file(std::fopen(path, "wb"));
  if (!file) return 1;
  if (kzt::WavClipWriteStream(file.get(), *clip) != BIT_STREAM_OK) return 1;
  // A failure in closing is a failed write like any other.
  return std::fclose(file.release()) == 0 ? 0 : 1;
}

}  // extern "C"
