// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "codec_test_util.h"
#include "support/signals.h"
#include "tamselwavkzt/kzt_codec.h"

namespace {

using kzt_test::Parameter;
using Bytes = std::vector<uint8_t>;
using Channels = std::vector<std::vector<int32_t>>;

// Checks the decoder against streams made on the spot by the encoder: its work memory, its
// refusals, cut streams and altered headers. Most tests go through Decode, which fills the output
// arrays with this marker before the call, so that a sample the decoder left alone can be told
// from one it wrote. The marker is 1515870810, far outside the 16-bit range, and the tests rely on
// no decoded sample being equal to it. A decoder keeps its header between calls, so the order of
// calls on one decoder is part of what is tested.
constexpr int32_t kUntouched = 0x5A5A5A5A;

// The outcome of one call together with the whole arrays, including whatever the decoder did not
// write.
struct Decoded {
  KZTResult result;
  Channels channels;
};

// Decodes from an exactly sized copy of the bytes, so that any read past
// `length` hits the sanitizer's redzone.
Decoded Decode(KZTDecoder* decoder, const Bytes& stream, uint32_t arrays, uint32_t array_length) {
  Decoded d{KZT_RESULT_OK, Channels(arrays, std::vector<int32_t>(array_length, kUntouched))};
  // An array new of zero bytes still gives a non-null pointer, so an empty stream reaches the
  // decoder as data of length 0 and is not mistaken for a missing argument.
  const std::unique_ptr<uint8_t[]> copy(new uint8_t[stream.size()]);
  std::copy(stream.begin(), stream.end(), copy.get());
  // The temporary pointer list lives until the end of this full expression, which covers the call.
  d.result = KZTDecoderDecodeStream(decoder, copy.get(), static_cast<uint32_t>(stream.size()),
                                    kzt_test::Pointers(d.channels).data(), arrays, array_length);
  return d;
}

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Creation in caller memory must work from any start address. The decoder is placed at a 16-byte
// boundary, so up to 15 bytes can be skipped in front of it: a start one past a boundary skips all
// 15, which is why the work size is the struct plus 15.
TEST(DecoderWorkMemory, CreateAndDestroy) {
  const int32_t size = KZTDecoderWorkSize();
  EXPECT_EQ(size, static_cast<int32_t>(sizeof(KZTDecoder)) + 15);
  for (size_t offset = 0; offset < 16; ++offset) {
    SCOPED_TRACE(offset);
    // The 16 extra bytes keep start + size inside the vector for the largest offset, 15.
    std::vector<uint8_t> memory(static_cast<size_t>(size) + 16);
    uint8_t* start = memory.data() + offset;
    // One byte less is refused at every offset, even where the start is already aligned and the
    // struct itself would fit. The same memory is then used for the real creation.
    EXPECT_EQ(KZTDecoderCreate(start, size - 1), nullptr);
    KZTDecoder* decoder = KZTDecoderCreate(start, size);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(Address(decoder) % 16, 0u);
    EXPECT_GE(Address(decoder), Address(start));
    EXPECT_LE(Address(decoder) + sizeof(KZTDecoder), Address(start) + static_cast<size_t>(size));
    // The decoder remembers the address it was given, not the aligned one it sits at, and does not
    // own that memory.
    EXPECT_EQ(decoder->work_memory, start);
    EXPECT_EQ(decoder->owns_work_memory, 0);
    EXPECT_EQ(decoder->is_header_set, 0);
    KZTDecoderDestroy(decoder);
  }
  // A negative size is refused, and so is a null address with a size. Null together with size 0 is
  // the one form that makes the decoder allocate for itself, and it then owns the memory.
  uint8_t memory[256];
  EXPECT_EQ(KZTDecoderCreate(memory, -1), nullptr);
  EXPECT_EQ(KZTDecoderCreate(nullptr, size), nullptr);
  KZTDecoder* own = KZTDecoderCreate(nullptr, 0);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->owns_work_memory, 1);
  KZTDecoderDestroy(own);
  // Destroying null has to be harmless.
  KZTDecoderDestroy(nullptr);
}

// Encodes 8000 samples into 2184 bytes: 31 of header, eight blocks of 256 (2048) and a shorter
// last block of 105. Tests that use this stream depend on those numbers.
Bytes MonoStream() {
  return kzt_test::EncodeStream(Parameter(1, 2, 256, 1), {kzt_test::SpeechLike(8000, 8000, 9)});
}

TEST(Decoder, WorkedExampleStream) {
  const Bytes stream = MonoStream();
  ASSERT_EQ(stream.size(), 2184u);
  auto decoder = kzt_test::MakeDecoder();
  int32_t sample = 0;
  int32_t* arrays[1] = {&sample};
  // Offset 31 is the first block, right behind the header. The call must fail here because a block
  // cannot be read until a header has told the decoder its layout.
  uint32_t produced = 0;
  EXPECT_EQ(KZTDecodeBlock(decoder.get(), stream.data() + 31, 256, arrays, 1, 1, &produced),
            KZT_RESULT_NOT_CONFIGURED);
  const Decoded d = Decode(decoder.get(), stream, 1, 8100);
  ASSERT_EQ(d.result, KZT_RESULT_OK);
  // Checks both sides at once: the first 8000 samples must have been written and the last 100 must
  // not.
  for (size_t i = 0; i < 8100; ++i) {
    ASSERT_EQ(d.channels[0][i] == kUntouched, i >= 8000) << i;
  }
  // The same call now succeeds, since decoding the stream left its header in the decoder. The
  // array has room for one sample, so one is produced although the block holds more.
  EXPECT_EQ(KZTDecodeBlock(decoder.get(), stream.data() + 31, 256, arrays, 1, 1, &produced),
            KZT_RESULT_OK);
  EXPECT_EQ(produced, 1u);
  // Extra bytes after the stream change nothing.
  Bytes longer = stream;
  longer.insert(longer.end(), 300, 0x77);
  const Decoded extra = Decode(decoder.get(), longer, 1, 8100);
  ASSERT_EQ(extra.result, KZT_RESULT_OK);
  EXPECT_EQ(extra.channels, d.channels);
  // A mono stream given two arrays writes only the first.
  const Decoded two = Decode(decoder.get(), stream, 2, 8000);
  ASSERT_EQ(two.result, KZT_RESULT_OK);
  EXPECT_EQ(two.channels[1], std::vector<int32_t>(8000, kUntouched));
}

TEST(Decoder, ArgumentAndArrayRefusals) {
  const Bytes mono = MonoStream();
  const Bytes stereo = kzt_test::EncodeStream(
      Parameter(2, 3, 256, 1, KZT_CHANNEL_MODE_MS),
      {kzt_test::SpeechLike(1000, 8000, 1), kzt_test::SpeechLike(1000, 8000, 2)});
  auto decoder = kzt_test::MakeDecoder();
  // The stream has two channels, so a single array is refused even though it is long enough.
  const Decoded one_array = Decode(decoder.get(), stereo, 1, 1000);
  EXPECT_EQ(one_array.result, KZT_RESULT_BUFFER_TOO_SMALL);
  // One sample short of the 8000 in the header. The refusal comes before any output, so the array
  // must still be all marker.
  const Decoded short_arrays = Decode(decoder.get(), mono, 1, 7999);
  EXPECT_EQ(short_arrays.result, KZT_RESULT_BUFFER_TOO_SMALL);
  EXPECT_EQ(short_arrays.channels[0], std::vector<int32_t>(7999, kUntouched));
  int32_t* arrays[1] = {nullptr};
  EXPECT_EQ(KZTDecoderDecodeStream(nullptr, mono.data(), 2184, arrays, 1, 8000),
            KZT_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KZTDecoderDecodeStream(decoder.get(), nullptr, 2184, arrays, 1, 8000),
            KZT_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KZTDecoderDecodeStream(decoder.get(), mono.data(), 2184, nullptr, 1, 8000),
            KZT_RESULT_BAD_ARGUMENT);
  KZTStreamHeader header{};
  EXPECT_EQ(KZTDecoderSetHeader(nullptr, &header), KZT_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(KZTDecoderSetHeader(decoder.get(), nullptr), KZT_RESULT_BAD_ARGUMENT);
}

// Every cut of a valid stream: before the header is whole, too short; at a
// block boundary, the blocks so far and success; inside a block, too short
// with the earlier blocks in place.
TEST(Decoder, EveryTruncationPoint) {
  struct Case {
    const char* what;
    KZTEncodeParameter parameter;
    uint32_t samples;
  };
  const Case cases[] = {
      {"mono 2 bits", Parameter(1, 2, 64, 1), 700},
      {"stereo 3 bits mid/side", Parameter(2, 3, 90, 1, KZT_CHANNEL_MODE_MS), 500},
      {"mono 4 bits", Parameter(1, 4, 40, 0), 301},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Channels input(c.parameter.num_channels, kzt_test::SpeechLike(c.samples, 8000, 3));
    const Bytes stream = kzt_test::EncodeStream(c.parameter, input);
    ASSERT_FALSE(stream.empty());
    const uint32_t channels = c.parameter.num_channels;
    auto decoder = kzt_test::MakeDecoder();
    // The uncut decode comes first: it is the reference for the cuts and leaves the block layout
    // in the decoder's header, where the next lines read it.
    const Decoded full = Decode(decoder.get(), stream, channels, c.samples);
    ASSERT_EQ(full.result, KZT_RESULT_OK);
    const uint32_t block_size = decoder->header.block_size;
    const uint32_t per_block = decoder->header.num_samples_per_block;
    for (size_t length = 0; length < stream.size(); ++length) {
      SCOPED_TRACE(length);
      const Decoded cut = Decode(decoder.get(), Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(length)),
                                 channels, c.samples);
      // Length 0 belongs here too. With less than a header there are no blocks to compare.
      if (length < KZT_STREAM_HEADER_SIZE) {
        ASSERT_EQ(cut.result, KZT_RESULT_DATA_TOO_SHORT);
        continue;
      }
      const size_t whole_blocks = (length - KZT_STREAM_HEADER_SIZE) / block_size;
      const bool at_boundary = (length - KZT_STREAM_HEADER_SIZE) % block_size == 0;
      ASSERT_EQ(cut.result, at_boundary ? KZT_RESULT_OK : KZT_RESULT_DATA_TOO_SHORT);
      // The last block may carry fewer samples than per_block, so the count is capped at the array
      // length.
      const size_t kept = std::min<size_t>(whole_blocks * per_block, c.samples);
      for (uint32_t k = 0; k < channels; ++k) {
        ASSERT_TRUE(std::equal(full.channels[k].begin(), full.channels[k].begin() + static_cast<std::ptrdiff_t>(kept),
                               cut.channels[k].begin()));
        // The rest must be untouched only when the cut is at a boundary. Inside a block, nothing
        // is claimed about samples after the whole blocks.
        if (at_boundary) {
          ASSERT_TRUE(std::all_of(cut.channels[k].begin() + static_cast<std::ptrdiff_t>(kept), cut.channels[k].end(),
                                  [](int32_t v) { return v == kUntouched; }));
        }
      }
    }
  }
}

// Header fields are big-endian, so the top byte goes first: 1001 is stored as 00 00 03 E9.
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
// Only the low 16 bits of v are stored.
void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

// One header field changed per row, on a 700-sample mono stream of 64-byte
// blocks with 188 samples each, decoded into arrays of 1000 samples.
TEST(Decoder, FlippedHeaderFieldsAndAbsurdCounts) {
  const Bytes good = kzt_test::EncodeStream(Parameter(1, 2, 64, 1),
                                            {kzt_test::SpeechLike(700, 8000, 8)});
  struct Case {
    const char* what;
    void (*change)(Bytes&);
    KZTResult result;
  };
  // The result shows which check fails. A value that is wrong in itself is a bad format; a valid
  // header that needs more or longer arrays is a small buffer; fields that ask more of a block
  // than it holds are short data. For example, 188 samples of 3 bits take over 70 bytes and cannot
  // come from a 64-byte block.
  const Case cases[] = {
      {"signature", [](Bytes& b) { b[2] = 'X'; }, KZT_RESULT_BAD_FORMAT},
      {"signature zero byte", [](Bytes& b) { b[3] = 1; }, KZT_RESULT_BAD_FORMAT},
      {"format word 1", [](Bytes& b) { Put32(b, 4, 5); }, KZT_RESULT_BAD_FORMAT},
      {"format word 2", [](Bytes& b) { Put32(b, 8, 19); }, KZT_RESULT_BAD_FORMAT},
      {"0 channels", [](Bytes& b) { Put16(b, 12, 0); }, KZT_RESULT_BAD_FORMAT},
      {"3 channels", [](Bytes& b) { Put16(b, 12, 3); }, KZT_RESULT_BAD_FORMAT},
      {"2 channels", [](Bytes& b) { Put16(b, 12, 2); }, KZT_RESULT_BUFFER_TOO_SMALL},
      {"0 samples", [](Bytes& b) { Put32(b, 14, 0); }, KZT_RESULT_BAD_FORMAT},
      {"more samples than the arrays", [](Bytes& b) { Put32(b, 14, 1001); },
       KZT_RESULT_BUFFER_TOO_SMALL},
      {"all samples", [](Bytes& b) { Put32(b, 14, 0xFFFFFFFF); }, KZT_RESULT_BUFFER_TOO_SMALL},
      {"more samples than the stream holds", [](Bytes& b) { Put32(b, 14, 1000); },
       KZT_RESULT_DATA_TOO_SHORT},
      {"rate 0", [](Bytes& b) { Put32(b, 18, 0); }, KZT_RESULT_BAD_FORMAT},
      {"1 bit", [](Bytes& b) { Put16(b, 22, 1); }, KZT_RESULT_BAD_FORMAT},
      {"5 bits", [](Bytes& b) { Put16(b, 22, 5); }, KZT_RESULT_BAD_FORMAT},
      {"4 bits", [](Bytes& b) { Put16(b, 22, 4); }, KZT_RESULT_DATA_TOO_SHORT},
      {"3 bits", [](Bytes& b) { Put16(b, 22, 3); }, KZT_RESULT_DATA_TOO_SHORT},
      {"block size 18", [](Bytes& b) { Put16(b, 24, 18); }, KZT_RESULT_BAD_FORMAT},
      {"block size 19", [](Bytes& b) { Put16(b, 24, 19); }, KZT_RESULT_DATA_TOO_SHORT},
      // The rest of the stream is taken as one block; its first block's worth decodes.
      {"block size 65535", [](Bytes& b) { Put16(b, 24, 65535); }, KZT_RESULT_OK},
      {"0 per block", [](Bytes& b) { Put32(b, 26, 0); }, KZT_RESULT_BAD_FORMAT},
      {"1 per block", [](Bytes& b) { Put32(b, 26, 1); }, KZT_RESULT_OK},
      {"huge per block", [](Bytes& b) { Put32(b, 26, 0xFFFFFFFF); }, KZT_RESULT_DATA_TOO_SHORT},
      {"mid/side on mono", [](Bytes& b) { b[30] = 1; }, KZT_RESULT_BAD_FORMAT},
      {"mode 255", [](Bytes& b) { b[30] = 255; }, KZT_RESULT_BAD_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    c.change(bad);
    // A fresh decoder for each row, so no header accepted earlier can affect the result.
    auto decoder = kzt_test::MakeDecoder();
    EXPECT_EQ(Decode(decoder.get(), bad, 1, 1000).result, c.result);
  }
}

// A header must be checked in full before it replaces the stored one, or a failed decode would
// spoil a decoder that was already set up.
TEST(Decoder, RefusedHeaderKeepsThePreviousOne) {
  const Bytes good = MonoStream();
  auto decoder = kzt_test::MakeDecoder();
  ASSERT_EQ(Decode(decoder.get(), good, 1, 8000).result, KZT_RESULT_OK);
  const KZTStreamHeader before = decoder->header;
  // The unary plus turns each lambda into a plain function pointer. Without it the two have
  // different types and the braced list has no common element type.
  for (const auto change : {+[](Bytes& b) { Put16(b, 22, 5); }, +[](Bytes& b) { b[30] = 1; }}) {
    Bytes bad = good;
    change(bad);
    EXPECT_EQ(Decode(decoder.get(), bad, 1, 8000).result, KZT_RESULT_BAD_FORMAT);
    EXPECT_EQ(decoder->is_header_set, 1);
    EXPECT_EQ(std::memcmp(&before, &decoder->header, sizeof before), 0);
  }
  // A header with no blocks behind it counts as a cut at a block boundary: success, and nothing is
  // written.
  const Decoded header_only = Decode(decoder.get(), Bytes(good.begin(), good.begin() + 31), 1, 8000);
  EXPECT_EQ(header_only.result, KZT_RESULT_OK);
  EXPECT_EQ(header_only.channels[0], std::vector<int32_t>(8000, kUntouched));
}

}  // namespace
