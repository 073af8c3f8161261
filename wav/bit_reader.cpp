// SPDX-License-Identifier: MIT
// Buffered bit reader: hands out a file's bits most significant first,
// through a buffer filled 10240 bytes at a time. Moving to the next byte is
// lazy, so a read that ends on a byte's last bit triggers no fill.
#include <sys/types.h>

#include <cstdio>
#include <cstring>
#include <limits>

#include "tamselwavkzt/wav.h"
#include "wav/bit_stream_internal.h"

namespace {

// A skip seeks by at most count + 1 bytes relative to the file position;
// off_t must hold every such offset, so no count turns into a backward move.
// (long would not on 32-bit machines; the build asks for a 64-bit off_t.)
static_assert(std::numeric_limits<off_t>::max() >=
              int64_t{std::numeric_limits<uint32_t>::max()} + BIT_STREAM_BUFFER_SIZE);

// Asks the file for a whole buffer; returns the number of bytes delivered.
uint32_t Fill(BufferedBitReader* reader) {
  if (reader->file == nullptr) return 0;
  return static_cast<uint32_t>(
      std::fread(reader->buffer, 1, BIT_STREAM_BUFFER_SIZE, reader->file));
}

uint8_t CurrentByte(const BufferedBitReader* reader) {
  return reader->buffer[reader->position];
}

uint64_t LowBits(uint64_t value, uint32_t count) {
  return count == 0 ? 0 : value & (~uint64_t{0} >> (64 - count));
}

void Reset(BufferedBitReader* reader, FILE* file) {
  reader->file = file;
  std::memset(reader->buffer, 0, sizeof reader->buffer);
  reader->bits_left = 0;
  reader->position = -1;
  reader->fill_length = 0;
}

}  // namespace

extern "C" {

void BufferedBitReaderAttach(BufferedBitReader* reader, FILE* file) {
  if (reader != nullptr) Reset(reader, file);
}

void BufferedBitReaderDetach(BufferedBitReader* reader) {
  if (reader != nullptr) Reset(reader, nullptr);
}

BitStreamResult BufferedBitReaderGetBits(BufferedBitReader* reader, uint32_t count,
                                         uint64_t* value) {
  if (reader == nullptr || value == nullptr || count > 64) return BIT_STREAM_BAD_ARGUMENT;
  if (reader->position < 0 || static_cast<uint32_t>(reader->position) == reader->fill_length) {
    const uint32_t delivered = Fill(reader);
    if (delivered == 0) return BIT_STREAM_IO_ERROR;
    reader->fill_length = delivered;
    reader->position = 0;
    reader->bits_left = 8;
  }
  uint64_t result = 0;
  while (count > reader->bits_left) {
    count -= reader->bits_left;
    // Skipping the empty take keeps the shift below 64 when a whole 64-bit
    // read starts on a used-up byte.
    if (reader->bits_left != 0) {
      result |= LowBits(CurrentByte(reader), reader->bits_left) << count;
    }
    reader->bits_left = 8;
    ++reader->position;
    if (static_cast<uint32_t>(reader->position) == reader->fill_length) {
      const uint32_t delivered = Fill(reader);
      if (delivered == 0) return BIT_STREAM_IO_ERROR;
      reader->fill_length = delivered;
      reader->position = 0;
    }
  }
  reader->bits_left -= count;
  result |= LowBits(uint64_t{CurrentByte(reader)} >> reader->bits_left, count);
  *value = result;
  return BIT_STREAM_OK;
}

BitStreamResult BufferedBitReaderGetLittleEndian(BufferedBitReader* reader, uint32_t byte_count,
                                                 uint64_t* value) {
  // Checked before multiplying so that a huge count cannot wrap into a
  // small one; the bits are gathered in a local, so `value` is checked here.
  if (byte_count > 8 || value == nullptr) return BIT_STREAM_IO_ERROR;
  uint64_t bits = 0;
  if (BufferedBitReaderGetBits(reader, byte_count * 8, &bits) != BIT_STREAM_OK) {
    return BIT_STREAM_IO_ERROR;
  }
  uint64_t result = 0;
  for (uint32_t i = 0; i < byte_count; ++i) {
    result = (result << 8) | (bits & 0xFF);
    bits >>= 8;
  }
  *value = result;
  return BIT_STREAM_OK;
}

BitStreamResult BufferedBitReaderGetBytes(BufferedBitReader* reader, uint8_t* bytes,
                                          uint32_t count) {
  if (count != 0 && bytes == nullptr) return BIT_STREAM_IO_ERROR;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t byte = 0;
    if (BufferedBitReaderGetBits(reader, 8, &byte) != BIT_STREAM_OK) return BIT_STREAM_IO_ERROR;
    bytes[i] = static_cast<uint8_t>(byte);
  }
  return BIT_STREAM_OK;
}

BitStreamResult BufferedBitReaderExpectBytes(BufferedBitReader* reader, const uint8_t* expected,
                                             uint32_t count) {
  if (count != 0 && expected == nullptr) return BIT_STREAM_IO_ERROR;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t byte = 0;
    if (BufferedBitReaderGetBits(reader, 8, &byte) != BIT_STREAM_OK) return BIT_STREAM_IO_ERROR;
    if (byte != expected[i]) return BIT_STREAM_MISMATCH;
  }
  return BIT_STREAM_OK;
}

BitStreamResult BufferedBitReaderSkip(BufferedBitReader* reader, uint32_t count) {
  if (reader == nullptr) return BIT_STREAM_BAD_ARGUMENT;
  // The current byte counts as used up and the bytes buffered after it are
  // given up, so the offset is relative to the file's own position.
  int64_t offset = count;
  if (reader->position >= 0) {
    offset += int64_t{reader->position} + 1 - int64_t{reader->fill_length};
  }
  // A target beyond the end is accepted: the next read reports it.
  if (reader->file != nullptr) fseeko(reader->file, static_cast<off_t>(offset), SEEK_CUR);
  reader->position = -1;
  return BIT_STREAM_OK;
}

}  // extern "C"

namespace kzt {

uint32_t BitReaderBufferedBytes(const BufferedBitReader& reader, const uint8_t** bytes) {
  if (reader.bits_left != 0 || reader.position < 0 ||
      static_cast<uint32_t>(reader.position) >= reader.fill_length) {
    return 0;
  }
  const auto next = static_cast<uint32_t>(reader.position) + 1;
  *bytes = reader.buffer + next;
  return reader.fill_length - next;
}

void BitReaderConsumeBytes(BufferedBitReader& reader, uint32_t count) {
  reader.position += static_cast<int32_t>(count);
}

bool BitReaderRemainingBytes(const BufferedBitReader& reader, uint64_t* remaining) {
  FILE* file = reader.file;
  if (file == nullptr) return false;
  const off_t here = ftello(file);
  if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return false;
  const off_t end = ftello(file);
  if (fseeko(file, here, SEEK_SET) != 0 || end < here) return false;
  uint64_t buffered = 0;
  if (reader.position >= 0 && static_cast<uint32_t>(reader.position) < reader.fill_length) {
    // A byte with unread bits still counts as unread.
    buffered = reader.fill_length - static_cast<uint32_t>(reader.position) -
               (reader.bits_left == 0 ? 1U : 0U);
  }
  *remaining = static_cast<uint64_t>(end - here) + buffered;
  return true;
}

}  // namespace kzt
