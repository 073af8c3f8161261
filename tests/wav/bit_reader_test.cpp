// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tamselwavkzt/wav.h"
#include "wav_test_files.h"

namespace {

using kzt_test::Bytes;
using kzt_test::IndexedByte;
using kzt_test::IndexedBytes;
using kzt_test::StreamWithBytes;
using kzt_test::UniqueFile;

// A fill loads at most this many bytes, so the reader's state changes at multiples of it. The
// end-of-data, straddling and skip tests put their reads just before, on and just after those
// offsets, and derive the expected positions and fill lengths from this constant.
constexpr uint32_t kBufferSize = BIT_STREAM_BUFFER_SIZE;

// A reader attached to a temporary file holding the given bytes.
class Reader {
 public:
  // The reader borrows the FILE pointer while file_ keeps ownership. The destructor's body runs
  // before the members are destroyed, so the reader is detached before the stream closes.
  explicit Reader(const Bytes& bytes) : file_(StreamWithBytes(bytes)) {
    BufferedBitReaderAttach(&reader_, file_.get());
  }
  ~Reader() { BufferedBitReaderDetach(&reader_); }
  BufferedBitReader* get() { return &reader_; }
  FILE* file() { return file_.get(); }

  // The check is non-fatal because gtest's ASSERT macros cannot be used in a function that returns
  // a value. A failed read leaves value alone, so the caller then gets 0 and the test goes on.
  uint64_t Bits(uint32_t count) {
    uint64_t value = 0;
    EXPECT_EQ(BufferedBitReaderGetBits(&reader_, count, &value), BIT_STREAM_OK) << count;
    return value;
  }
  // Hands back the raw result, for tests in which the read is expected to fail; Bits would record
  // that as a test failure.
  BitStreamResult Read8(uint64_t* value) { return BufferedBitReaderGetBits(&reader_, 8, value); }
  // Consumes by reading, not through BufferedBitReaderSkip, so the buffer is filled and used up
  // just as in ordinary reads.
  void SkipBytes(size_t count) {
    for (size_t i = 0; i < count; ++i) Bits(8);
  }

 private:
  UniqueFile file_;
  BufferedBitReader reader_{};
};

// counts and values run in parallel: values[i] is what a read of counts[i] bits must return, so
// both need the same length.
struct BitsCase {
  const char* name;
  Bytes bytes;
  std::vector<uint32_t> counts;
  std::vector<uint64_t> values;
};

// In the first case 0xA5 is 1010 0101: three bits give 101 = 5 and the next five give 00101 = 5.
// In the nine-byte case the 64-bit read starts in the middle of a byte, so it takes the low half
// of 0xF1, seven whole bytes and more, ending with the high half of 0x01.
TEST(BitReader, HandsOutBitsMostSignificantFirst) {
  const BitsCase cases[] = {
      {"3, 5, 16 bits", {0xA5, 0x12, 0x34}, {3, 5, 16}, {5, 5, 0x1234}},
      {"one 64-bit read", {1, 2, 3, 4, 5, 6, 7, 8}, {64}, {0x0102030405060708}},
      {"64 bits across nine bytes",
       {0xF1, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01},
       {4, 64, 4},
       {0xF, 0x123456789ABCDEF0, 0x1}},
      {"64 bits after a used-up byte", {0xFF, 1, 2, 3, 4, 5, 6, 7, 8}, {8, 64}, {0xFF, 0x0102030405060708}},
      {"single bits", {0xB4}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 0, 1, 1, 0, 1, 0, 0}},
      {"zero bits read nothing", {0x80}, {0, 1, 0, 7}, {0, 1, 0, 0}},
  };
  for (const BitsCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reader reader(c.bytes);
    for (size_t i = 0; i < c.counts.size(); ++i) EXPECT_EQ(reader.Bits(c.counts[i]), c.values[i]);
  }
}

TEST(BitReader, ReadsLittleEndianIntegersZeroExtended) {
  struct Case {
    uint32_t byte_count;
    uint64_t value;
  };
  // The low byte comes first: 0xF1, 0x02 reads as 0x02F1. 0xF1 has its top bit set, so a signed
  // widening of the byte would show up in the upper bits. The 0 case must still store a 0 over the
  // starting 99.
  const Case cases[] = {{0, 0}, {1, 0xF1}, {2, 0x02F1}, {4, 0x040302F1}, {8, 0x08070605040302F1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byte_count);
    Reader reader({0xF1, 2, 3, 4, 5, 6, 7, 8, 0x55});
    uint64_t value = 99;
    ASSERT_EQ(BufferedBitReaderGetLittleEndian(reader.get(), c.byte_count, &value), BIT_STREAM_OK);
    EXPECT_EQ(value, c.value);
  }
}

// One reader serves all the refused calls, so the final read of 0x42 shows that none of them moved
// it, and value staying 7 shows that none stored a result.
TEST(BitReader, RefusesBadArgumentsWithoutConsuming) {
  Reader reader({0x42, 0x43});
  uint64_t value = 7;
  EXPECT_EQ(BufferedBitReaderGetBits(reader.get(), 65, &value), BIT_STREAM_BAD_ARGUMENT);
  EXPECT_EQ(BufferedBitReaderGetBits(reader.get(), 8, nullptr), BIT_STREAM_BAD_ARGUMENT);
  EXPECT_EQ(BufferedBitReaderGetBits(nullptr, 8, &value), BIT_STREAM_BAD_ARGUMENT);
  // The byte-level reads report every failure below them as 2; a count
  // that would wrap when turned into bits must not read a single byte.
  EXPECT_EQ(BufferedBitReaderGetLittleEndian(reader.get(), 9, &value), BIT_STREAM_IO_ERROR);
  // Times 8 this is 0x100000008, which is 8 in 32 bits: an unchecked product would look like a
  // valid one-byte read.
  EXPECT_EQ(BufferedBitReaderGetLittleEndian(reader.get(), 0x20000001, &value), BIT_STREAM_IO_ERROR);
  EXPECT_EQ(BufferedBitReaderGetLittleEndian(reader.get(), 1, nullptr), BIT_STREAM_IO_ERROR);
  EXPECT_EQ(BufferedBitReaderGetBytes(reader.get(), nullptr, 1), BIT_STREAM_IO_ERROR);
  EXPECT_EQ(BufferedBitReaderExpectBytes(nullptr, reinterpret_cast<const uint8_t*>("B"), 1),
            BIT_STREAM_IO_ERROR);
  EXPECT_EQ(BufferedBitReaderSkip(nullptr, 1), BIT_STREAM_BAD_ARGUMENT);
  // Neither call returns a result; the test passes here if they come back without touching the
  // null reader.
  BufferedBitReaderAttach(nullptr, reader.file());
  BufferedBitReaderDetach(nullptr);
  EXPECT_EQ(value, 7U);
  EXPECT_EQ(reader.Bits(8), 0x42U);

  // A detached reader has no file to fill from.
  BufferedBitReader detached;
  // Attach sets up the otherwise uninitialised struct, so the read below fails on the missing file
  // and not on stray field values.
  BufferedBitReaderAttach(&detached, nullptr);
  EXPECT_EQ(BufferedBitReaderGetBits(&detached, 8, &value), BIT_STREAM_IO_ERROR);
}

// The failure must be lasting: three attempts in a row are refused, also when 0 bits are asked
// for, and the caller's 0x5A survives them all.
TEST(BitReader, EndOfDataIsReportedByEveryLaterRead) {
  struct Case {
    const char* name;
    size_t size;
  };
  // 10240 bytes fit one fill; the read after them makes a second attempt.
  const Case cases[] = {{"empty", 0}, {"3 bytes", 3}, {"one full buffer", kBufferSize},
                        {"one byte more", kBufferSize + 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader reader(IndexedBytes(c.size));
    for (size_t i = 0; i < c.size; ++i) ASSERT_EQ(reader.Bits(8), IndexedByte(i)) << i;
    if (c.size == kBufferSize) {
      // Lazy: the last byte stays current and nothing more has been asked.
      EXPECT_EQ(reader.get()->position, int32_t{kBufferSize - 1});
      // The last byte is used up but still current; the next fill waits for the next read. The
      // stream therefore stands at exactly one buffer's length.
      EXPECT_EQ(reader.get()->bits_left, 0U);
      EXPECT_EQ(std::ftell(reader.file()), long{kBufferSize});
    }
    uint64_t value = 0x5A;
    for (int attempt = 0; attempt < 3; ++attempt) {
      EXPECT_EQ(reader.Read8(&value), BIT_STREAM_IO_ERROR);
      EXPECT_EQ(BufferedBitReaderGetBits(reader.get(), 0, &value), BIT_STREAM_IO_ERROR);
    }
    EXPECT_EQ(value, 0x5AU);
  }
}

// The file holds two full fills and one byte. The 16-bit read takes the last byte of the first
// fill as its high half and the first byte of the second as its low half, which leaves position at
// 0.
TEST(BitReader, ReadStraddlingTheBufferEndJoinsBothFills) {
  Reader reader(IndexedBytes(2 * kBufferSize + 1));
  reader.SkipBytes(kBufferSize - 1);
  EXPECT_EQ(reader.Bits(16), uint64_t{IndexedByte(kBufferSize - 1)} << 8 | IndexedByte(kBufferSize));
  EXPECT_EQ(reader.get()->fill_length, kBufferSize);
  EXPECT_EQ(reader.get()->position, 0);
  // Now 3 bits before the end of the second fill, which a 1-byte fill follows.
  reader.SkipBytes(kBufferSize - 2);
  reader.Bits(5);
  EXPECT_EQ(reader.Bits(11),
            (uint64_t{IndexedByte(2 * kBufferSize - 1)} & 0x7U) << 8 | IndexedByte(2 * kBufferSize));
  EXPECT_EQ(reader.get()->fill_length, 1U);
}

// After 4 bits, 12 remain. The 16-bit read uses them up before it fails, so even the following
// 8-bit read finds nothing. BufferedBitReaderGetBytes differs: the three bytes it got stay in the
// output and the rest is untouched.
TEST(BitReader, FailedReadLosesItsBitsAndLeavesValueUnwritten) {
  Reader reader({0xAB, 0xCD});
  reader.Bits(4);
  uint64_t value = 0x77;
  EXPECT_EQ(BufferedBitReaderGetBits(reader.get(), 16, &value), BIT_STREAM_IO_ERROR);
  EXPECT_EQ(value, 0x77U);
  EXPECT_EQ(reader.Read8(&value), BIT_STREAM_IO_ERROR);

  Reader bytes_reader({1, 2, 3});
  uint8_t bytes[5] = {9, 9, 9, 9, 9};
  EXPECT_EQ(BufferedBitReaderGetBytes(bytes_reader.get(), bytes, 5), BIT_STREAM_IO_ERROR);
  EXPECT_EQ(Bytes(bytes, bytes + 5), (Bytes{1, 2, 3, 9, 9}));
}

// A differing byte is consumed: RIFX stops at position 3, a leading X at 0. For the two-byte file,
// position 2 is where the failed attempt at a third byte ends, one past the last byte held.
TEST(BitReader, ExpectBytesStopsAtFirstDifference) {
  struct Case {
    Bytes file;
    BitStreamResult result;
    int32_t position;  // of the last byte read
  };
  const Case cases[] = {
      {{'R', 'I', 'F', 'F', 'x'}, BIT_STREAM_OK, 3},
      {{'R', 'I', 'F', 'X', 'x'}, BIT_STREAM_MISMATCH, 3},
      {{'X', 'I', 'F', 'F', 'x'}, BIT_STREAM_MISMATCH, 0},
      {{'R', 'I'}, BIT_STREAM_IO_ERROR, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.file));
    Reader reader(c.file);
    EXPECT_EQ(BufferedBitReaderExpectBytes(reader.get(), reinterpret_cast<const uint8_t*>("RIFF"), 4),
              c.result);
    EXPECT_EQ(reader.get()->position, c.position);
  }
}

// Skips count from the byte after the current one, so a part-read byte is dropped. A 0-bit read
// already makes byte 0 current, hence 1 + 5. The short and long files differ in how far the first
// fill moved the stream, 300 or 10240 bytes, yet both must land on 108.
TEST(BitReader, SkipMovesForwardFromTheCurrentByte) {
  struct Case {
    const char* name;
    size_t file_size;
    std::vector<uint32_t> reads_before;  // bit counts
    uint32_t skip;
    int64_t next_offset;  // -1: the next read finds the end of the file
  };
  const Case cases[] = {
      {"after two 4-byte reads, short file", 300, {32, 32}, 100, 108},
      {"after two 4-byte reads, long file", 20000, {32, 32}, 100, 108},
      {"skip 0 drops the rest of a part-read byte", 300, {3}, 0, 1},
      {"nothing loaded yet", 300, {}, 5, 5},
      {"after a read of 0 bits", 300, {0}, 5, 1 + 5},
      {"across the end of the buffer", 20000, {8, 8}, 15000, 15002},
      {"from the last byte of a full buffer", 20000, std::vector<uint32_t>(kBufferSize, 8), 0,
       kBufferSize},
      {"to the last byte", 300, {8}, 298, 299},
      {"to just beyond the end", 300, {8}, 299, -1},
      {"the largest count does not wrap backwards", 20000, {8}, UINT32_MAX, -1},
      {"the largest count from nothing loaded", 20000, {}, UINT32_MAX, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader reader(IndexedBytes(c.file_size));
    for (const uint32_t count : c.reads_before) reader.Bits(count);
    // Moving beyond the end of the file still reports success; the next read is what finds the
    // end.
    EXPECT_EQ(BufferedBitReaderSkip(reader.get(), c.skip), BIT_STREAM_OK);
    // -1 means no byte is loaded: the skip drops the buffer and the next read fills it from the
    // new offset.
    EXPECT_EQ(reader.get()->position, -1);
    uint64_t value = 0;
    if (c.next_offset < 0) {
      EXPECT_EQ(reader.Read8(&value), BIT_STREAM_IO_ERROR);
    } else {
      ASSERT_EQ(reader.Read8(&value), BIT_STREAM_OK);
      EXPECT_EQ(value, IndexedByte(static_cast<size_t>(c.next_offset)));
    }
  }
}

}  // namespace
