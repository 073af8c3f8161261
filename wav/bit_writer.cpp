// SPDX-License-Identifier: MIT
// Buffered bit writer: collects bits most significant first into bytes and
// bytes into a 10240-byte buffer. A full buffer is written the moment it
// fills, so between calls it always has room for the next byte.
#include <cstdio>
#include <cstring>

#include "tamselwavkzt/wav.h"
#include "wav/bit_stream_internal.h"

namespace {

// Hands `count` buffered bytes to the file; false when it takes fewer.
bool WriteBuffered(const BufferedBitWriter* writer, uint32_t count) {
  if (count == 0) return true;
  if (writer->file == nullptr) return false;
  return std::fwrite(writer->buffer, 1, count, writer->file) == count;
}

void Reset(BufferedBitWriter* writer, FILE* file) {
  writer->file = file;
  writer->pending_byte = 0;
  writer->free_bits = 8;
  std::memset(writer->buffer, 0, sizeof writer->buffer);
  writer->length = 0;
}

}  // namespace

extern "C" {

void BufferedBitWriterAttach(BufferedBitWriter* writer, FILE* file) {
  if (writer != nullptr) Reset(writer, file);
}

BitStreamResult BufferedBitWriterPutBits(BufferedBitWriter* writer, uint64_t value,
                                         uint32_t count) {
  if (writer == nullptr || count > 64) return BIT_STREAM_BAD_ARGUMENT;
  // Only a failed write leaves the buffer full; the writer then refuses
  // further bytes instead of storing them past its end.
  if (writer->length >= BIT_STREAM_BUFFER_SIZE) return BIT_STREAM_IO_ERROR;
  while (count >= writer->free_bits) {
    count -= writer->free_bits;
    const uint64_t mask = (uint64_t{1} << writer->free_bits) - 1;
    writer->pending_byte |= static_cast<uint32_t>((value >> count) & mask);
    writer->buffer[writer->length] = static_cast<uint8_t>(writer->pending_byte);
    ++writer->length;
    if (writer->length == BIT_STREAM_BUFFER_SIZE) {
      if (!WriteBuffered(writer, BIT_STREAM_BUFFER_SIZE)) return BIT_STREAM_IO_ERROR;
      writer->length = 0;
    }
    writer->pending_byte = 0;
    writer->free_bits = 8;
  }
  writer->free_bits -= count;
  const uint64_t mask = (uint64_t{1} << count) - 1;
  writer->pending_byte |= static_cast<uint32_t>((value & mask) << writer->free_bits);
  return BIT_STREAM_OK;
}

BitStreamResult BufferedBitWriterPutLittleEndian(BufferedBitWriter* writer, uint32_t byte_count,
                                                 uint64_t value) {
  // Checked before multiplying so that a huge count cannot wrap into a small one.
  if (byte_count > 8) return BIT_STREAM_IO_ERROR;
  uint64_t reversed = 0;
  for (uint32_t i = 0; i < byte_count; ++i) {
    reversed = (reversed << 8) | (value & 0xFF);
    value >>= 8;
  }
  if (BufferedBitWriterPutBits(writer, reversed, byte_count * 8) != BIT_STREAM_OK) {
    return BIT_STREAM_IO_ERROR;
  }
  return BIT_STREAM_OK;
}

BitStreamResult BufferedBitWriterFlush(BufferedBitWriter* writer) {
  if (writer == nullptr) return BIT_STREAM_BAD_ARGUMENT;
  if (writer->free_bits != 8 &&
      BufferedBitWriterPutBits(writer, 0, writer->free_bits) != BIT_STREAM_OK) {
    return BIT_STREAM_IO_ERROR;
  }
  if (!WriteBuffered(writer, writer->length)) return BIT_STREAM_IO_ERROR;
  writer->length = 0;
  return BIT_STREAM_OK;
}

BitStreamResult BufferedBitWriterFinish(BufferedBitWriter* writer) {
  const BitStreamResult result = BufferedBitWriterFlush(writer);
  if (writer != nullptr) Reset(writer, nullptr);
  return result;
}

}  // extern "C"

namespace kzt {

uint32_t BitWriterBufferRoom(BufferedBitWriter& writer, uint8_t** bytes) {
  if (writer.free_bits != 8 || writer.length + 1 >= BIT_STREAM_BUFFER_SIZE) return 0;
  *bytes = writer.buffer + writer.length;
  return BIT_STREAM_BUFFER_SIZE - 1 - writer.length;
}

void BitWriterCommitBytes(BufferedBitWriter& writer, uint32_t count) {
  writer.length += count;
}

}  // namespace kzt
