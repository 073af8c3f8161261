// SPDX-License-Identifier: MIT
// WAV sample data: frames of little-endian samples converted to and from the
// clip's left-justified 32-bit samples. Each sample goes through the bit
// reader or writer as one little-endian integer; while whole samples lie in
// the stream's buffer at a byte boundary they are taken from it directly,
// which leaves the stream in the same state and cannot change a result.
#include <algorithm>
#include <cstdint>

#include "tamselwavkzt/wav.h"
#include "wav/bit_stream_internal.h"
#include "wav/little_endian.h"

namespace {

// File value (unsigned, as read) to clip sample: the file sample's top bit
// becomes bit 31. 8-bit samples are offset by 128.
template <uint32_t kBytes>
int32_t FileToClip(uint32_t x) {
  if constexpr (kBytes == 1) {
    return (static_cast<int32_t>(x) - 128) * (int32_t{1} << 24);
  } else {
    return static_cast<int32_t>(x << (32 - 8 * kBytes));
  }
}

// Clip sample to file value: the bits below the file's width are dropped.
template <uint32_t kBytes>
uint32_t ClipToFile(int32_t s) {
  if constexpr (kBytes == 1) {
    return static_cast<uint32_t>((s >> 24) + 128);
  } else {
    return static_cast<uint32_t>(s >> (32 - 8 * kBytes));
  }
}

// Walks the clip's samples in the file's frame order: for each sample
// index, every channel.
class FrameCursor {
 public:
  explicit FrameCursor(const WavClip& clip)
      : clip_(clip),
        remaining_(uint64_t{clip.format.num_samples} * clip.format.num_channels) {}

  uint64_t remaining() const { return remaining_; }
  int32_t& sample() const { return clip_.channel_data[channel_][index_]; }
  void Advance() {
    --remaining_;
    if (++channel_ == clip_.format.num_channels) {
      channel_ = 0;
      ++index_;
    }
  }

 private:
  const WavClip& clip_;
  uint64_t remaining_;
  uint32_t channel_ = 0;
  uint32_t index_ = 0;
};

template <uint32_t kBytes>
BitStreamResult ReadSamples(BufferedBitReader* reader, const WavClip& clip) {
  FrameCursor cursor(clip);
  while (cursor.remaining() != 0) {
    const uint8_t* bytes = nullptr;
    const uint64_t buffered = kzt::BitReaderBufferedBytes(*reader, &bytes) / kBytes;
    if (buffered == 0) {
      uint64_t x = 0;
      if (BufferedBitReaderGetLittleEndian(reader, kBytes, &x) != BIT_STREAM_OK) {
        return BIT_STREAM_IO_ERROR;
      }
      cursor.sample() = FileToClip<kBytes>(static_cast<uint32_t>(x));
      cursor.Advance();
      continue;
    }
    const auto count = static_cast<uint32_t>(std::min(buffered, cursor.remaining()));
    for (uint32_t i = 0; i < count; ++i, bytes += kBytes) {
      cursor.sample() = FileToClip<kBytes>(kzt::LoadLittleEndian(bytes, kBytes));
      cursor.Advance();
    }
    kzt::BitReaderConsumeBytes(*reader, count * kBytes);
  }
  return BIT_STREAM_OK;
}

template <uint32_t kBytes>
BitStreamResult WriteSamples(BufferedBitWriter* writer, const WavClip& clip) {
  FrameCursor cursor(clip);
  while (cursor.remaining() != 0) {
    uint8_t* bytes = nullptr;
    const uint64_t room = kzt::BitWriterBufferRoom(*writer, &bytes) / kBytes;
    if (room == 0) {
      if (BufferedBitWriterPutLittleEndian(writer, kBytes, ClipToFile<kBytes>(cursor.sample())) !=
          BIT_STREAM_OK) {
        return BIT_STREAM_IO_ERROR;
      }
      cursor.Advance();
      continue;
    }
    const auto count = static_cast<uint32_t>(std::min(room, cursor.remaining()));
    for (uint32_t i = 0; i < count; ++i, bytes += kBytes) {
      kzt::StoreLittleEndian(bytes, ClipToFile<kBytes>(cursor.sample()), kBytes);
      cursor.Advance();
    }
    kzt::BitWriterCommitBytes(*writer, count * kBytes);
  }
  return BIT_STREAM_OK;
}

}  // namespace

extern "C" {

BitStreamResult WavClipReadSamples(BufferedBitReader* reader, WavClip* clip) {
  if (reader == nullptr || clip == nullptr) return BIT_STREAM_BAD_ARGUMENT;
  switch (clip->format.bits_per_sample) {
    case 8: return ReadSamples<1>(reader, *clip);
    case 16: return ReadSamples<2>(reader, *clip);
    case 24: return ReadSamples<3>(reader, *clip);
    case 32: return ReadSamples<4>(reader, *clip);
    default: return BIT_STREAM_MISMATCH;
  }
}

BitStreamResult WavClipWriteSamples(BufferedBitWriter* writer, const WavClip* clip) {
  if (writer == nullptr || clip == nullptr) return BIT_STREAM_BAD_ARGUMENT;
  switch (clip->format.bits_per_sample) {
    case 8: return WriteSamples<1>(writer, *clip);
    case 16: return WriteSamples<2>(writer, *clip);
    case 24: return WriteSamples<3>(writer, *clip);
    case 32: return WriteSamples<4>(writer, *clip);
    default: return BIT_STREAM_MISMATCH;
  }
}

}  // extern "C"
