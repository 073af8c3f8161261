// SPDX-License-Identifier: MIT
// The WAV header: parsing a RIFF/WAVE file up to its first sample byte, and
// writing the fixed 44-byte header of a clip.
#include <cstdio>
#include <cstring>

#include "tamselwavkzt/wav.h"
#include "wav/bit_stream_internal.h"
#include "wav/little_endian.h"
#include "wav/wav_layout.h"

namespace {

constexpr uint8_t kRiffId[4] = {'R', 'I', 'F', 'F'};
constexpr uint8_t kWaveId[4] = {'W', 'A', 'V', 'E'};
constexpr uint8_t kFormatId[4] = {'f', 'm', 't', ' '};
constexpr uint8_t kDataId[4] = {'d', 'a', 't', 'a'};
constexpr uint32_t kFormatFieldsSize = 16;
constexpr uint32_t kFormatTagPcm = 1;

constexpr char kFormatExtensionWarning[] = "Warning: skip fmt chunk extention (unsupported). \n";

// Reads a little-endian field; any failure is an unreadable field.
bool ReadField(BufferedBitReader* reader, uint32_t byte_count, uint32_t* field) {
  uint64_t value = 0;
  if (BufferedBitReaderGetLittleEndian(reader, byte_count, &value) != BIT_STREAM_OK) return false;
  *field = static_cast<uint32_t>(value);
  return true;
}

// Skips a chunk body and, after an odd size, its pad byte. Two skips add up
// to the same move as one, and `size` + 1 may not fit in 32 bits.
void SkipChunkBody(BufferedBitReader* reader, uint32_t size) {
  BufferedBitReaderSkip(reader, size);
  if (size % 2 != 0) BufferedBitReaderSkip(reader, 1);
}

}  // namespace

namespace kzt {

void WavFillHeaderImage(uint32_t num_channels, uint32_t sampling_rate, uint32_t bits_per_sample,
                        uint32_t data_size, uint8_t image[kWavHeaderSize]) {
  const uint32_t block_align = WavBytesPerSample(bits_per_sample) * num_channels;
  std::memcpy(image + 0, kRiffId, 4);
  StoreLittleEndian(image + 4, data_size + (kWavHeaderSize - 8), 4);
  std::memcpy(image + 8, kWaveId, 4);
  std::memcpy(image + 12, kFormatId, 4);
  StoreLittleEndian(image + 16, kFormatFieldsSize, 4);
  StoreLittleEndian(image + 20, kFormatTagPcm, 2);
  StoreLittleEndian(image + 22, num_channels, 2);
  StoreLittleEndian(image + 24, sampling_rate, 4);
  StoreLittleEndian(image + 28, sampling_rate * block_align, 4);
  StoreLittleEndian(image + 32, block_align, 2);
  StoreLittleEndian(image + 34, bits_per_sample, 2);
  std::memcpy(image + 36, kDataId, 4);
  StoreLittleEndian(image + 40, data_size, 4);
}

}  // namespace kzt

extern "C" {

BitStreamResult WavClipParseHeader(BufferedBitReader* reader, WavClipFormat* format) {
  if (reader == nullptr || format == nullptr) return BIT_STREAM_BAD_ARGUMENT;
  WavClipFormat parsed{};
  uint32_t unused = 0;
  if (BufferedBitReaderExpectBytes(reader, kRiffId, 4) != BIT_STREAM_OK) return BIT_STREAM_MISMATCH;
  if (!ReadField(reader, 4, &unused)) return BIT_STREAM_IO_ERROR;
  if (BufferedBitReaderExpectBytes(reader, kWaveId, 4) != BIT_STREAM_OK ||
      BufferedBitReaderExpectBytes(reader, kFormatId, 4) != BIT_STREAM_OK) {
    return BIT_STREAM_MISMATCH;
  }
  uint32_t format_size = 0;
  uint32_t format_tag = 0;
  if (!ReadField(reader, 4, &format_size) || !ReadField(reader, 2, &format_tag)) {
    return BIT_STREAM_IO_ERROR;
  }
  if (format_tag != kFormatTagPcm) return BIT_STREAM_MISMATCH;
  parsed.data_format = WAV_DATA_FORMAT_PCM;
  if (!ReadField(reader, 2, &parsed.num_channels) || !ReadField(reader, 4, &parsed.sampling_rate) ||
      !ReadField(reader, 4, &unused) || !ReadField(reader, 2, &unused) ||
      !ReadField(reader, 2, &parsed.bits_per_sample)) {
    return BIT_STREAM_IO_ERROR;
  }
  // Such a format has no whole bytes per frame to count samples by.
  if (parsed.num_channels == 0 || kzt::WavBytesPerSample(parsed.bits_per_sample) == 0) {
    return BIT_STREAM_MISMATCH;
  }
  if (format_size > kFormatFieldsSize) {
    std::fputs(kFormatExtensionWarning, stderr);
    SkipChunkBody(reader, format_size - kFormatFieldsSize);
  }
  for (;;) {
    uint8_t id[4] = {};
    uint32_t size = 0;
    if (BufferedBitReaderGetBytes(reader, id, 4) != BIT_STREAM_OK || !ReadField(reader, 4, &size)) {
      return BIT_STREAM_IO_ERROR;
    }
    if (std::memcmp(id, kDataId, sizeof id) != 0) {
      SkipChunkBody(reader, size);
      continue;
    }
    // A data chunk longer than the file is refused here, before anyone
    // allocates a clip for it; a stream that cannot tell its size is
    // refused too, since nothing else bounds that allocation.
    uint64_t remaining = 0;
    if (!kzt::BitReaderRemainingBytes(*reader, &remaining) || remaining < size) {
      return BIT_STREAM_IO_ERROR;
    }
    parsed.num_samples =
        size / (parsed.num_channels * kzt::WavBytesPerSample(parsed.bits_per_sample));
    *format = parsed;
    return BIT_STREAM_OK;
  }
}

BitStreamResult WavClipWriteHeader(BufferedBitWriter* writer, const WavClip* clip) {
  if (writer == nullptr || clip == nullptr) return BIT_STREAM_BAD_ARGUMENT;
  const WavClipFormat& format = clip->format;
  uint32_t data_size = 0;
  // A header must never lie, so data its size fields cannot hold is refused.
  if (format.data_format != WAV_DATA_FORMAT_PCM || !kzt::WavDataSize(format, &data_size)) {
    return BIT_STREAM_MISMATCH;
  }
  uint8_t image[kzt::kWavHeaderSize];
  kzt::WavFillHeaderImage(format.num_channels, format.sampling_rate, format.bits_per_sample,
                          data_size, image);
  for (const uint8_t byte : image) {
    if (BufferedBitWriterPutBits(writer, byte, 8) != BIT_STREAM_OK) return BIT_STREAM_IO_ERROR;
  }
  return BIT_STREAM_OK;
}

}  // extern "C"
