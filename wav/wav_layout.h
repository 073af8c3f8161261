// SPDX-License-Identifier: MIT
// Sizes of the WAV file as this library writes it: a 44-byte header whose
// 32-bit size fields must describe the sample data truthfully.
#pragma once

#include <cstdint>

#include "tamselwavkzt/wav.h"

namespace kzt {

inline constexpr uint32_t kWavHeaderSize = 44;
// The RIFF size field holds the data size plus the 36 header bytes after it.
inline constexpr uint64_t kWavMaxDataSize = uint64_t{UINT32_MAX} - (kWavHeaderSize - 8);

constexpr uint32_t WavBytesPerSample(uint32_t bits_per_sample) { return bits_per_sample / 8; }

// The 44-byte header of PCM data of data_size bytes: the one image that the
// clip writer and the recorder both write. Block alignment and byte rate are
// unsigned 32-bit products of the fields, and a 2-byte field takes the low
// 16 bits of its value. data_size must be at most kWavMaxDataSize.
void WavFillHeaderImage(uint32_t num_channels, uint32_t sampling_rate, uint32_t bits_per_sample,
                        uint32_t data_size, uint8_t image[kWavHeaderSize]);

// The data chunk size of a clip of this format; false when the header's
// size fields cannot hold it.
constexpr bool WavDataSize(const WavClipFormat& format, uint32_t* data_size) {
  // Below 2^61, so this product cannot wrap; the next is bounded by division.
  const uint64_t channel_bytes = uint64_t{WavBytesPerSample(format.bits_per_sample)} *
                               format.num_samples;
  if (format.num_channels != 0 && channel_bytes > kWavMaxDataSize / format.num_channels) {
    return false;
  }
  const uint64_t size = channel_bytes * format.num_channels;
  *data_size = static_cast<uint32_t>(size);
  return true;
}

}  // namespace kzt
