// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "tamselwavkzt/wav.h"
#include "wav_test_files.h"

namespace {

using kzt_test::Bytes;
using kzt_test::StreamBytes;
using kzt_test::StreamWithBytes;
using kzt_test::UniqueFile;

// The writer hands its buffer to the stream when the byte at this count is completed. Tests below
// stop one byte short of it, then complete that byte, to see on which put the write takes place.
constexpr uint32_t kBufferSize = BIT_STREAM_BUFFER_SIZE;

// The wrapper has no destructor of its own and so does not flush. A test must flush or finish
// before it looks at the stream, or bytes still in the writer's buffer will be missing from what
// it reads.
class Writer {
 public:
  // The FILE pointer must be taken from file_, since the parameter is empty once it has been moved
  // from.
  explicit Writer(UniqueFile file) : file_(std::move(file)) {
    BufferedBitWriterAttach(&writer_, file_.get());
  }
  Writer() : Writer(StreamWithBytes({})) {}
  BufferedBitWriter* get() { return &writer_; }
  FILE* file() { return file_.get(); }
  // The stream position equals the count of bytes the writer has handed over, because these
  // streams start empty. Bytes still in the writer's own buffer are not included.
  long Written() { return std::ftell(file_.get()); }

 private:
  UniqueFile file_;
  BufferedBitWriter writer_{};
};

// /dev/full unbuffered, so that every write reaches the device and fails.
UniqueFile FullDevice() {
  UniqueFile file(std::fopen("/dev/full", "wb"));
  // Has to come before the first write on the stream. Without it, stdio would hold small writes
  // and report success, and the error would appear too late.
  if (file) std::setvbuf(file.get(), nullptr, _IONBF, 0);
  return file;
}

// A nonzero little_endian_bytes selects the little-endian call, and count is then ignored.
struct Put {
  uint64_t value;
  uint32_t count;
  uint32_t little_endian_bytes = 0;  // when set, a little-endian put of that many bytes
};

// The bits 101 and 00101 join to 1010 0101, or 0xA5. One bit followed by 64 makes 65 ones: eight
// bytes of 0xFF and a last bit that the flush pads to 0x80. After 4 bits, the little-endian bytes
// 01, 02 and so on are each split across two output bytes, giving A0, 10, 20.
TEST(BitWriter, PacksBitsMostSignificantFirst) {
  struct Case {
    const char* name;
    std::vector<Put> puts;
    Bytes bytes;  // after a flush
  };
  const Case cases[] = {
      {"3 and 5 bits", {{0b101, 3}, {0b00101, 5}}, {0xA5}},
      {"a flush completes the byte with zeros", {{0xF, 4}}, {0xF0}},
      {"bits above the count are ignored", {{0xFF, 3}, {0, 5}}, {0xE0}},
      {"64 bits", {{0x0102030405060708, 64}}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"64 bits after one", {{1, 1}, {0xFFFFFFFFFFFFFFFF, 64}},
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80}},
      {"zero bits put nothing", {{0xFF, 0}}, {}},
      {"2-byte little-endian", {{0x1234, 0, 2}}, {0x34, 0x12}},
      {"3-byte little-endian", {{0x123456, 0, 3}}, {0x56, 0x34, 0x12}},
      {"8-byte little-endian after 4 bits", {{0xA, 4}, {0x0807060504030201, 0, 8}},
       {0xA0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Writer writer;
    for (const Put& put : c.puts) {
      const BitStreamResult result =
          put.little_endian_bytes != 0
              ? BufferedBitWriterPutLittleEndian(writer.get(), put.little_endian_bytes, put.value)
              : BufferedBitWriterPutBits(writer.get(), put.value, put.count);
      ASSERT_EQ(result, BIT_STREAM_OK);
    }
    // The cases are far smaller than the buffer, so nothing reaches the stream before this flush.
    ASSERT_EQ(BufferedBitWriterFlush(writer.get()), BIT_STREAM_OK);
    EXPECT_EQ(StreamBytes(writer.file()), c.bytes);
  }
}

// Three bits go in first so that a refused call has a partial byte it could disturb. Afterwards 5
// bits are still free, and the flush gives 101 padded with zeros, 0xA0.
TEST(BitWriter, RefusesBadArgumentsWithoutChange) {
  Writer writer;
  ASSERT_EQ(BufferedBitWriterPutBits(writer.get(), 0x5, 3), BIT_STREAM_OK);
  EXPECT_EQ(BufferedBitWriterPutBits(writer.get(), 0, 65), BIT_STREAM_BAD_ARGUMENT);
  EXPECT_EQ(BufferedBitWriterPutBits(nullptr, 0, 8), BIT_STREAM_BAD_ARGUMENT);
  EXPECT_EQ(BufferedBitWriterFlush(nullptr), BIT_STREAM_BAD_ARGUMENT);
  EXPECT_EQ(BufferedBitWriterFinish(nullptr), BIT_STREAM_BAD_ARGUMENT);
  // A byte count that would wrap when turned into bits puts nothing.
  EXPECT_EQ(BufferedBitWriterPutLittleEndian(writer.get(), 9, 0), BIT_STREAM_IO_ERROR);
  // Times 8 this is 0x100000008, or 8 in 32 bits, so an unchecked product would put one byte of
  // 0xFF.
  EXPECT_EQ(BufferedBitWriterPutLittleEndian(writer.get(), 0x20000001, 0xFF), BIT_STREAM_IO_ERROR);
  EXPECT_EQ(BufferedBitWriterPutLittleEndian(nullptr, 1, 0), BIT_STREAM_IO_ERROR);
  EXPECT_EQ(writer.get()->free_bits, 5U);
  EXPECT_EQ(writer.get()->length, 0U);
  ASSERT_EQ(BufferedBitWriterFlush(writer.get()), BIT_STREAM_OK);
  EXPECT_EQ(StreamBytes(writer.file()), Bytes{0xA0});
}

TEST(BitWriter, WritesAFullBufferTheMomentItFills) {
  Writer writer;
  for (uint32_t i = 0; i + 1 < kBufferSize; ++i) {
    // i runs past 255, but a put uses just the low 8 bits of it, so the bytes repeat 0 to 255.
    ASSERT_EQ(BufferedBitWriterPutBits(writer.get(), i, 8), BIT_STREAM_OK);
  }
  EXPECT_EQ(writer.Written(), 0);
  EXPECT_EQ(writer.get()->length, kBufferSize - 1);
  // The last byte arrives split, so the write happens inside a put.
  ASSERT_EQ(BufferedBitWriterPutBits(writer.get(), 0xA, 4), BIT_STREAM_OK);
  // The 0xB half completes the last byte as 0xAB and triggers the write. The 0x7 half is kept in
  // the high bits of pending_byte, hence 0x70 with 4 bits free.
  ASSERT_EQ(BufferedBitWriterPutBits(writer.get(), 0xB7, 8), BIT_STREAM_OK);
  EXPECT_EQ(writer.Written(), long{kBufferSize});
  EXPECT_EQ(writer.get()->length, 0U);
  EXPECT_EQ(writer.get()->free_bits, 4U);
  EXPECT_EQ(writer.get()->pending_byte, 0x70U);
  const Bytes written = StreamBytes(writer.file());
  EXPECT_EQ(written.back(), 0xABU);
  // Checks a byte from before the split one: 10238 is 0x27FE, so 0xFE is expected.
  EXPECT_EQ(written[kBufferSize - 2], static_cast<uint8_t>(kBufferSize - 2));
}

TEST(BitWriter, FlushWithNothingBufferedWritesNothing) {
  Writer writer;
  EXPECT_EQ(BufferedBitWriterFlush(writer.get()), BIT_STREAM_OK);
  EXPECT_EQ(writer.Written(), 0);
  for (uint32_t i = 0; i < kBufferSize; ++i) {
    ASSERT_EQ(BufferedBitWriterPutBits(writer.get(), i, 8), BIT_STREAM_OK);
  }
  // The 10240th byte was written by its put; the flush finds nothing left.
  EXPECT_EQ(writer.Written(), long{kBufferSize});
  EXPECT_EQ(writer.get()->length, 0U);
  // A second write here would move the stream position past one buffer's length.
  EXPECT_EQ(BufferedBitWriterFlush(writer.get()), BIT_STREAM_OK);
  EXPECT_EQ(writer.Written(), long{kBufferSize});
}

// The bits 11 are padded to 0xC0. Finishing detaches without closing, so the stream can still be
// read through file_, which owns it, and the writer is back in its empty state.
TEST(BitWriter, FinishFlushesAndDetaches) {
  Writer writer;
  BufferedBitWriterPutBits(writer.get(), 0x3, 2);
  EXPECT_EQ(BufferedBitWriterFinish(writer.get()), BIT_STREAM_OK);
  EXPECT_EQ(writer.get()->file, nullptr);
  EXPECT_EQ(writer.get()->free_bits, 8U);
  EXPECT_EQ(writer.get()->length, 0U);
  EXPECT_EQ(StreamBytes(writer.file()), Bytes{0xC0});
}

TEST(BitWriter, ShortWritesFailAndKeepTheBytes) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  {
    SCOPED_TRACE("flush");
    Writer writer(FullDevice());
    BufferedBitWriterPutBits(writer.get(), 0xABCD, 16);
    BufferedBitWriterPutBits(writer.get(), 0x1, 1);
    EXPECT_EQ(BufferedBitWriterFlush(writer.get()), BIT_STREAM_IO_ERROR);
    // The flush had already padded the single bit to a third byte, 0x80, before its write failed.
    // All three bytes stay buffered.
    EXPECT_EQ(writer.get()->length, 3U);
    EXPECT_EQ(writer.get()->buffer[2], 0x80U);
    // Finishing tries the kept bytes again and reports the failure, but it detaches all the same.
    EXPECT_EQ(BufferedBitWriterFinish(writer.get()), BIT_STREAM_IO_ERROR);
    EXPECT_EQ(writer.get()->file, nullptr);
  }
  {
    SCOPED_TRACE("full buffer");
    Writer writer(FullDevice());
    for (uint32_t i = 0; i + 1 < kBufferSize; ++i) {
      ASSERT_EQ(BufferedBitWriterPutBits(writer.get(), i, 8), BIT_STREAM_OK);
    }
    // The first 8 of these 12 bits fill the buffer and start the write that fails, so the error
    // comes out of the put itself.
    EXPECT_EQ(BufferedBitWriterPutBits(writer.get(), 0xFFF, 12), BIT_STREAM_IO_ERROR);
    // A writer that failed refuses more bytes rather than overrun its buffer.
    EXPECT_EQ(BufferedBitWriterPutBits(writer.get(), 0xFF, 8), BIT_STREAM_IO_ERROR);
    EXPECT_EQ(BufferedBitWriterPutLittleEndian(writer.get(), 8, 0), BIT_STREAM_IO_ERROR);
    EXPECT_EQ(BufferedBitWriterFlush(writer.get()), BIT_STREAM_IO_ERROR);
    // The length has stayed at exactly the buffer's capacity through the two refused puts and the
    // failed flush.
    EXPECT_EQ(writer.get()->length, kBufferSize);
  }
}

}  // namespace
