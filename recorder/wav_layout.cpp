/*
 * Lays out the header one byte at a time, so it is little-endian on any host, and limits each
 * append so that the sizes stated there cannot wrap.
 */
#include "recorder/wav_layout.h"

#include <algorithm>
#include <cstring>

namespace {

void PutLittleEndian16(uint16_t value, uint8_t* out) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

void PutLittleEndian32(uint32_t value, uint8_t* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

void KZTRecorderFillHeaderImage(uint32_t data_bytes, uint8_t image[kKZTRecorderHeaderSize]) {
  std::memcpy(image + 0, "RIFF", 4);
  // Counts what follows this field: 44 - 8 = 36 header bytes plus the data.
  PutLittleEndian32(data_bytes + 36, image + 4);
  std::memcpy(image + 8, "WAVE", 4);
  std::memcpy(image + 12, "fmt ", 4);
  PutLittleEndian32(16, image + 16);
  PutLittleEndian16(1, image + 20);  // PCM
  PutLittleEndian16(1, image + 22);  // channels
  PutLittleEndian32(8000, image + 24);
  PutLittleEndian32(16000, image + 28);
  PutLittleEndian16(2, image + 32);   // block alignment
  PutLittleEndian16(16, image + 34);  // bits per sample
  std::memcpy(image + 36, "data", 4);
  PutLittleEndian32(data_bytes, image + 40);
}

uint32_t KZTRecorderAppendSize(uint32_t bytes_recorded, uint32_t data_bytes) {
  // The comparison keeps the unsigned subtraction from wrapping. With 6000 bytes of room left, a
  // full 16000-byte buffer yields 6000.
  const uint32_t room =
      data_bytes < kKZTRecorderMaxDataBytes ? kKZTRecorderMaxDataBytes - data_bytes : 0;
  return std::min({bytes_recorded, kKZTRecorderBufferSize, room});
}
