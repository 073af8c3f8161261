// SPDX-License-Identifier: MIT
#include "wav_test_files.h"

#include <stdexcept>

namespace kzt_test {

// Throws instead of returning an empty handle, so callers need no check. Empty input passes, since
// writing zero bytes returns 0.
UniqueFile StreamWithBytes(const Bytes& bytes) {
  UniqueFile file(std::tmpfile());
  if (!file) throw std::runtime_error("tmpfile failed");
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    throw std::runtime_error("writing the temporary file failed");
  }
  // Besides going back to the start, this is the repositioning C requires between writing and
  // reading the same stream.
  std::rewind(file.get());
  return file;
}

// Reads the stream from its start to the end, then puts the position back, so a caller can go on
// where it was.
Bytes StreamBytes(FILE* file) {
  std::fflush(file);
  const long here = std::ftell(file);
  std::rewind(file);
  Bytes bytes;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    bytes.push_back(static_cast<uint8_t>(c));
  }
  std::fseek(file, here, SEEK_SET);
  return bytes;
}

// As 7 is odd, any 256 consecutive indexes give different bytes; then the pattern repeats. Index
// 36 gives 255 and index 37 wraps to 6.
uint8_t IndexedByte(size_t index) { return static_cast<uint8_t>(index * 7 + 3); }

Bytes IndexedBytes(size_t count) {
  Bytes bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = IndexedByte(i);
  return bytes;
}

// Bits above byte_count bytes are dropped: 0x12345 in two bytes gives 45 23.
Bytes LittleEndian(uint64_t value, uint32_t byte_count) {
  Bytes bytes;
  for (uint32_t i = 0; i < byte_count; ++i, value >>= 8) {
    bytes.push_back(static_cast<uint8_t>(value));
  }
  return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Copies exactly four characters, so shorter names need their trailing space, as in "fmt ".
Bytes Id(const char* id) { return Bytes(id, id + 4); }

Bytes Chunk(const char* id, const Bytes& body) {
  Bytes chunk = Concat({Id(id), LittleEndian(body.size(), 4), body});
  if (body.size() % 2 != 0) chunk.push_back(0);
  return chunk;
}

Bytes FormatBody(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t bits,
                 const Bytes& extension) {
  // Bits round up to whole bytes: 24-bit stereo gives 2 * 3 = 6, and at 48000 Hz a byte rate of
  // 288000.
  const uint32_t block_align = channels * ((bits + 7) / 8);
  return Concat({LittleEndian(tag, 2), LittleEndian(channels, 2), LittleEndian(rate, 4),
                 LittleEndian(uint64_t{rate} * block_align, 4), LittleEndian(block_align, 2),
                 LittleEndian(bits, 2), extension});
}

Bytes Riff(const Bytes& chunks) {
  // The added 4 covers "WAVE"; the identifier and the size field itself are not counted.
  return Concat({Id("RIFF"), LittleEndian(chunks.size() + 4, 4), Id("WAVE"), chunks});
}

Bytes SimpleWav(uint32_t channels, uint32_t rate, uint32_t bits, const Bytes& data) {
  return Riff(Concat({Chunk("fmt ", FormatBody(1, channels, rate, bits)), Chunk("data", data)}));
}

}  // namespace kzt_test
