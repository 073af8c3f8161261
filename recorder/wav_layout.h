// The recorder's WAV file: a fixed 44-byte header for 8000 Hz 16-bit mono
// PCM, then the samples as captured.
#pragma once

#include <cstdint>

inline constexpr uint32_t kKZTRecorderHeaderSize = 44;
inline constexpr uint32_t kKZTRecorderBufferSize = 16000;  // one second of samples
// The most data bytes the header can state: its RIFF size is data + 36 in 32
// bits. Kept even so that the file never ends in half a sample.
inline constexpr uint32_t kKZTRecorderMaxDataBytes = (UINT32_MAX - 36) & ~uint32_t{1};

void KZTRecorderFillHeaderImage(uint32_t data_bytes, uint8_t image[kKZTRecorderHeaderSize]);

// How many bytes of a completed buffer go into the file, given the data bytes
// already there: those the device recorded, never more than the buffer holds
// nor more than the header can state.
uint32_t KZTRecorderAppendSize(uint32_t bytes_recorded, uint32_t data_bytes);
