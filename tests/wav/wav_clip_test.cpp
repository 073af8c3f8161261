// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/unique_handles.h"
#include "support/temp_dir.h"
#include "tamselwavkzt/wav.h"
#include "wav/wav_layout.h"
#include "wav_test_files.h"

namespace {

using kzt_test::Bytes;
using kzt_test::Chunk;
using kzt_test::Concat;
using kzt_test::FormatBody;
using kzt_test::Id;
using kzt_test::LittleEndian;
using kzt_test::ReadFileBytes;
using kzt_test::Riff;
using kzt_test::SimpleWav;
using kzt_test::StreamWithBytes;
using kzt_test::TempDir;
using kzt_test::UniqueFile;
using kzt_test::WriteFileBytes;

// Compared character for character with what was captured from stderr, including the space before
// the newline, so any edit to the library's message must be made here too.
constexpr char kWarning[] = "Warning: skip fmt chunk extention (unsupported). \n";

using UniqueClip = kzt::UniqueHandle<WavClip, WavClipDestroy>;

// The null check is non-fatal, as the function returns a value; a caller that dereferences the
// result relies on creation having worked. Depths that cannot be read or written, such as 12 bits,
// still give a clip, which the refusal tests use.
UniqueClip MakeClip(uint32_t channels, uint32_t bits, uint32_t samples, uint32_t rate = 8000) {
  const WavClipFormat format{WAV_DATA_FORMAT_PCM, channels, rate, bits, samples};
  UniqueClip clip(WavClipCreate(&format));
  EXPECT_NE(clip, nullptr);
  return clip;
}

class WavFiles : public testing::Test {
 protected:
  // Numbered names keep the inputs of one test apart, so a later case does not overwrite an
  // earlier file.
  std::string Put(const Bytes& bytes) {
    const std::string path = dir_.File("in" + std::to_string(count_++) + ".wav");
    WriteFileBytes(path, bytes);
    return path;
  }
  // The temporary path string lives until the end of the full expression, so the pointer from
  // c_str() is valid for the whole call. The result is null when the file is refused.
  UniqueClip Load(const Bytes& bytes) { return UniqueClip(WavClipReadFile(Put(bytes).c_str())); }
  std::string Path(const char* name) const { return dir_.File(name); }

 private:
  TempDir dir_;
  int count_ = 0;
};

// The file value of a clip sample, as documented per depth.
uint32_t FileValue(int32_t s, uint32_t bits) {
  // 8-bit file samples are unsigned with 128 as silence. The top byte of the clip sample is
  // shifted down with its sign and then offset: -1 becomes -1 + 128 = 127, and INT32_MIN becomes
  // 0.
  if (bits == 8) return static_cast<uint32_t>((s >> 24) + 128);
  // Wider depths keep their top bits: 0x12345678 at 24 bits gives 0x123456. Shifting as unsigned
  // fills with zeros, so the result fits the sample's width in the file.
  return static_cast<uint32_t>(s) >> (32 - bits);
}

// Random samples whose bits below the depth are 0, as a file can hold them.
std::vector<int32_t> RandomSamples(size_t count, uint32_t bits, uint32_t seed) {
  // The standard fixes this generator's sequence for a given seed, so a failure can be repeated
  // from the seed in the trace message.
  std::mt19937 random(seed);
  std::vector<int32_t> samples(count);
  // Clears the bits a file of this depth cannot store; at 24 bits the mask is 0xFFFFFF00. Without
  // it, samples read back could not equal the originals exactly.
  const uint32_t mask = bits == 32 ? ~0U : ~((1U << (32 - bits)) - 1);
  for (int32_t& s : samples) s = static_cast<int32_t>(static_cast<uint32_t>(random()) & mask);
  return samples;
}

// The file value ends up in the top bits with zeros below. 8-bit 0xFF is 255 - 128 = 127, placed
// at bit 24; 16-bit FF FF is -1, which becomes -65536; the 24-bit bytes 56 34 12 become
// 0x12345600.
TEST_F(WavFiles, ConvertsFileSamplesToLeftJustifiedClipSamples) {
  struct Case {
    uint32_t bits;
    Bytes file;
    int32_t sample;
  };
  const Case cases[] = {
      {8, {0x00}, INT32_MIN},
      {8, {0x80}, 0},
      {8, {0xFF}, 127 << 24},
      {16, {0x00, 0x80}, INT32_MIN},
      {16, {0xFF, 0x7F}, 32767 << 16},
      {16, {0xFF, 0xFF}, -65536},
      {24, {0x56, 0x34, 0x12}, 0x12345600},
      {24, {0x00, 0x00, 0x80}, INT32_MIN},
      {32, {0x78, 0x56, 0x34, 0x12}, 0x12345678},
      {32, {0xFF, 0xFF, 0xFF, 0xFF}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits " << testing::PrintToString(c.file));
    const UniqueClip clip = Load(SimpleWav(1, 8000, c.bits, c.file));
    ASSERT_NE(clip, nullptr);
    ASSERT_EQ(clip->format.num_samples, 1U);
    EXPECT_EQ(clip->channel_data[0][0], c.sample);
  }
}

// Lower bits are cut off, not rounded: 0x12345678 at 16 bits is 0x1234. At 8 bits its top byte
// 0x12 plus the offset 0x80 gives 0x92. A sample of -1 stays -1 at 16 bits and becomes 0x7F at 8
// bits, one step below silence.
TEST_F(WavFiles, ConvertsClipSamplesToFileSamples) {
  struct Case {
    uint32_t bits;
    int32_t sample;
    Bytes file;
  };
  const Case cases[] = {
      {8, 0x12345678, {0x92}},
      {16, 0x12345678, {0x34, 0x12}},
      {24, 0x12345678, {0x56, 0x34, 0x12}},
      {32, 0x12345678, {0x78, 0x56, 0x34, 0x12}},
      {8, -1, {0x7F}},
      {16, -1, {0xFF, 0xFF}},
      {8, INT32_MIN, {0x00}},
      {16, INT32_MIN, {0x00, 0x80}},
      {8, INT32_MAX, {0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, sample " << c.sample);
    const UniqueClip clip = MakeClip(1, c.bits, 1);
    clip->channel_data[0][0] = c.sample;
    const std::string path = Path("out.wav");
    ASSERT_EQ(WavClipWriteFile(path.c_str(), clip.get()), 0);
    const Bytes written = ReadFileBytes(path);
    // The samples start at 44: 12 bytes of RIFF header, 24 of format chunk and 8 of data chunk
    // header.
    EXPECT_EQ(Bytes(written.begin() + 44, written.end()), c.file);
  }
}

// Whole files are compared for 16-bit stereo and for an empty clip, so each header field is
// covered.
TEST_F(WavFiles, WritesTheHeaderAndFramesInOrder) {
  const UniqueClip stereo16 = MakeClip(2, 16, 2, 44100);
  stereo16->channel_data[0][0] = 0x01020000;
  stereo16->channel_data[1][0] = 0x03040000;
  stereo16->channel_data[0][1] = 0x05060000;
  stereo16->channel_data[1][1] = 0x07080000;
  // The RIFF size is 36 header bytes after that field plus 8 data bytes, 44. A frame takes 2
  // channels x 2 bytes = 4, and 44100 frames a second make 176400 bytes. The samples follow frame
  // by frame, left before right, each with its low byte first.
  const Bytes header52 = Concat({Id("RIFF"), LittleEndian(44, 4), Id("WAVE"), Id("fmt "),
                                 LittleEndian(16, 4), LittleEndian(1, 2), LittleEndian(2, 2),
                                 LittleEndian(44100, 4), LittleEndian(176400, 4),
                                 LittleEndian(4, 2), LittleEndian(16, 2), Id("data"),
                                 LittleEndian(8, 4), {2, 1, 4, 3, 6, 5, 8, 7}});

  const UniqueClip stereo8 = MakeClip(2, 8, 2);
  // Negative values in the second frame check the 8-bit offset below silence: -0x33 + 0x80 is 0x4D
  // and -0x44 + 0x80 is 0x3C.
  const int32_t l0 = 0x11000000, r0 = 0x22000000, l1 = -0x33000000, r1 = -0x44000000;
  stereo8->channel_data[0][0] = l0;
  stereo8->channel_data[1][0] = r0;
  stereo8->channel_data[0][1] = l1;
  stereo8->channel_data[1][1] = r1;

  const UniqueClip empty = MakeClip(1, 16, 0);
  // Without samples the RIFF size is 36 and the data size 0, and the header is still written in
  // full.
  const Bytes header44 = Concat({Id("RIFF"), LittleEndian(36, 4), Id("WAVE"), Id("fmt "),
                                 LittleEndian(16, 4), LittleEndian(1, 2), LittleEndian(1, 2),
                                 LittleEndian(8000, 4), LittleEndian(16000, 4),
                                 LittleEndian(2, 2), LittleEndian(16, 2), Id("data"),
                                 LittleEndian(0, 4)});

  // The three clips go to the same path in order of falling size, 52, 48 and 44 bytes, so
  // leftovers of an earlier, longer file would break the comparison.
  const std::string path = Path("out.wav");
  ASSERT_EQ(WavClipWriteFile(path.c_str(), stereo16.get()), 0);
  EXPECT_EQ(ReadFileBytes(path), header52);
  ASSERT_EQ(WavClipWriteFile(path.c_str(), stereo8.get()), 0);
  const Bytes written8 = ReadFileBytes(path);
  ASSERT_EQ(written8.size(), 48U);
  EXPECT_EQ(Bytes(written8.begin() + 44, written8.end()),
            (Bytes{0x91, 0xA2, 0x4D, 0x3C}));
  ASSERT_EQ(WavClipWriteFile(path.c_str(), empty.get()), 0);
  EXPECT_EQ(ReadFileBytes(path), header44);
}

TEST_F(WavFiles, ReadsEveryDepthAcrossBufferBoundaries) {
  // Chunks of these sizes before the data shift the samples against the
  // 10240-byte buffer, so that samples of every width straddle its end.
  const uint32_t extra_chunk_sizes[] = {0, 1, 3, 5};
  const uint32_t seed = 20240601;
  for (const uint32_t bits : {8U, 16U, 24U, 32U}) {
    for (const uint32_t channels : {1U, 2U, 3U}) {
      for (const uint32_t extra : extra_chunk_sizes) {
        SCOPED_TRACE(testing::Message() << bits << " bits, " << channels << " channels, chunk "
                                        << extra << ", seed " << seed);
        const uint32_t samples = 9001;
        // Values are laid out frame by frame, in file order; the loops below find channel c of
        // frame i at i * channels + c.
        const std::vector<int32_t> values = RandomSamples(size_t{samples} * channels, bits, seed);
        Bytes data;
        for (const int32_t s : values) {
          // The file bytes are built by the test's own helpers and not by the library's writer, so
          // this checks reading on its own.
          const Bytes le = LittleEndian(FileValue(s, bits), bits / 8);
          data.insert(data.end(), le.begin(), le.end());
        }
        // An extra size of 0 means no chunk at all, not an empty one. The chunk goes after the
        // format chunk, because a file with anything before that is refused.
        const Bytes extra_chunk = extra == 0 ? Bytes{} : Chunk("odd ", Bytes(extra, 0xEE));
        const UniqueClip clip = Load(Riff(Concat({Chunk("fmt ", FormatBody(1, channels, 16000, bits)),
                                                  extra_chunk, Chunk("data", data)})));
        ASSERT_NE(clip, nullptr);
        ASSERT_EQ(clip->format.num_samples, samples);
        for (uint32_t i = 0; i < samples; ++i) {
          for (uint32_t c = 0; c < channels; ++c) {
            ASSERT_EQ(clip->channel_data[c][i], values[size_t{i} * channels + c])
                << "sample " << i << " channel " << c;
          }
        }
      }
    }
  }
}

// The written bytes are compared with bytes built independently before the file is read back, so
// matching mistakes in the writer and the reader cannot cancel out.
TEST_F(WavFiles, RoundTripsEveryDepth) {
  const uint32_t seed = 77;
  for (const uint32_t bits : {8U, 16U, 24U, 32U}) {
    for (const uint32_t channels : {1U, 2U, 5U}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, " << channels << " channels, seed " << seed);
      const uint32_t samples = 7919;
      const UniqueClip clip = MakeClip(channels, bits, samples, 22050);
      const std::vector<int32_t> values = RandomSamples(size_t{samples} * channels, bits, seed);
      Bytes data;
      for (uint32_t i = 0; i < samples; ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
          const int32_t s = values[size_t{i} * channels + c];
          // Fills the clip channel by channel and the expected data frame by frame from the same
          // value, which ties the clip's separate arrays to the interleaved file order.
          clip->channel_data[c][i] = s;
          const Bytes le = LittleEndian(FileValue(s, bits), bits / 8);
          data.insert(data.end(), le.begin(), le.end());
        }
      }
      const std::string path = Path("round.wav");
      ASSERT_EQ(WavClipWriteFile(path.c_str(), clip.get()), 0);
      const Bytes written = ReadFileBytes(path);
      // The file is the 44-byte header and the samples with nothing after them, even where the
      // data has an odd length, as with 7919 bytes of 8-bit mono.
      ASSERT_EQ(written.size(), 44 + data.size());
      EXPECT_TRUE(std::equal(data.begin(), data.end(), written.begin() + 44));

      const UniqueClip back(WavClipReadFile(path.c_str()));
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(back->format.data_format, WAV_DATA_FORMAT_PCM);
      EXPECT_EQ(back->format.num_channels, channels);
      EXPECT_EQ(back->format.sampling_rate, 22050U);
      EXPECT_EQ(back->format.bits_per_sample, bits);
      ASSERT_EQ(back->format.num_samples, samples);
      for (uint32_t c = 0; c < channels; ++c) {
        // Exact equality is possible because RandomSamples left the bits below the depth at 0.
        EXPECT_TRUE(std::equal(clip->channel_data[c], clip->channel_data[c] + samples,
                               back->channel_data[c]))
            << "channel " << c;
      }
    }
  }
}

// The extension bytes must be stepped over so that the data chunk is found, with one warning
// whatever their number. Small data leaves the whole file in the first fill, while the large sizes
// need further fills after the skip.
TEST_F(WavFiles, ExtendedFormatChunkWarnsOnceAndLoads) {
  struct Case {
    const char* name;
    Bytes extension;
    size_t data_size;
  };
  const Case cases[] = {
      {"18 bytes, short file", {0, 0}, 6},
      {"18 bytes, long file", {0, 0}, 30000},
      {"odd size 17 with its pad byte", {0x55}, 6},
      {"22 bytes", {4, 0, 1, 2, 3, 4}, 12000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes data = kzt_test::IndexedBytes(c.data_size);
    const Bytes file = Riff(Concat({Chunk("fmt ", FormatBody(1, 2, 8000, 16, c.extension)),
                                    Chunk("data", data)}));
    testing::internal::CaptureStderr();
    const UniqueClip clip = Load(file);
    // The capture is ended before the fatal check below. Leaving the test with it still open would
    // disturb the next capture, since gtest allows one at a time.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kWarning);
    ASSERT_NE(clip, nullptr);
    // Two channels of 16 bits make 4-byte frames: 6 data bytes give one whole frame and 30000 give
    // 7500.
    ASSERT_EQ(clip->format.num_samples, c.data_size / 4);
    const uint32_t last = clip->format.num_samples - 1;
    // Looks at the right channel of the last frame, bytes 2 and 3 of its four. An offset that is
    // wrong by even one byte after the extension would show here.
    EXPECT_EQ(clip->channel_data[1][last],
              static_cast<int32_t>((uint32_t{data[4 * last + 3]} << 24) | uint32_t{data[4 * last + 2]} << 16));
  }
  testing::internal::CaptureStderr();
  EXPECT_NE(Load(SimpleWav(1, 8000, 16, {1, 2})), nullptr);
  // A plain 16-byte format chunk must load without a word on stderr.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// An odd-sized chunk is followed by a pad byte that its size does not count. If the skip missed
// it, the next chunk id would be read one byte off and the data chunk not found. The last case
// stops at an empty data chunk and must not go on to the one after it.
TEST_F(WavFiles, SkipsOtherChunksWithTheirPadBytes) {
  const Bytes fmt = Chunk("fmt ", FormatBody(1, 1, 8000, 8));
  const Bytes data = Chunk("data", {0x10, 0x20, 0x30});
  struct Case {
    const char* name;
    Bytes file;
    uint32_t num_samples;
  };
  const Case cases[] = {
      {"LIST/INFO", Riff(Concat({fmt, Chunk("LIST", Concat({Id("INFO"), Chunk("ISFT", {'x', 'y', 'z', 0})})), data})),
       3},
      {"odd sizes 3 and 1", Riff(Concat({fmt, Chunk("abc ", {1, 2, 3}), Chunk("LIST", {1}), data})), 3},
      {"the first data chunk counts, even empty",
       Riff(Concat({fmt, Chunk("fact", LittleEndian(3, 4)), Chunk("data", {}), data})), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UniqueClip clip = Load(c.file);
    ASSERT_NE(clip, nullptr);
    ASSERT_EQ(clip->format.num_samples, c.num_samples);
    if (c.num_samples != 0) {
      // The last data byte is 0x30 = 48, so the sample is -80 in the top byte. Multiplying avoids
      // a left shift of a negative number.
      EXPECT_EQ(clip->channel_data[0][2], (0x30 - 128) * (1 << 24));
    }
  }
}

TEST_F(WavFiles, DataBeyondTheLastWholeFrameIsIgnored) {
  // A frame is 4 bytes, so 13 bytes hold 3 frames and 1 byte over.
  const UniqueClip clip = Load(SimpleWav(2, 8000, 16, kzt_test::IndexedBytes(13)));
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->format.num_samples, 3U);
}

// Files that end within the RIFF id count as a mismatch, as do wrong ids and unusable formats.
// Once the id has matched, running out of data is an I/O error, and so is a data size larger than
// what remains: 9 bytes announced with 8 present. The LIST chunk of 0xFFFFFFFF bytes is skipped
// without complaint, and the read after it fails.
TEST_F(WavFiles, RefusesUnusableHeaders) {
  const Bytes fmt16 = Chunk("fmt ", FormatBody(1, 2, 8000, 16));
  struct Case {
    const char* name;
    Bytes file;
    BitStreamResult parse;
  };
  const Case cases[] = {
      {"empty file", {}, BIT_STREAM_MISMATCH},
      {"ends inside RIFF", {'R', 'I'}, BIT_STREAM_MISMATCH},
      {"RIFX", Concat({Id("RIFX"), LittleEndian(36, 4), Id("WAVE")}), BIT_STREAM_MISMATCH},
      {"ends in the RIFF size", Concat({Id("RIFF"), {1, 2}}), BIT_STREAM_IO_ERROR},
      {"not WAVE", Concat({Id("RIFF"), LittleEndian(4, 4), Id("AVI ")}), BIT_STREAM_MISMATCH},
      {"a chunk before fmt",
       Riff(Concat({Chunk("JUNK", Bytes(28, 0)), fmt16, Chunk("data", {1, 2, 3, 4})})),
       BIT_STREAM_MISMATCH},
      {"format tag 3", Riff(Concat({Chunk("fmt ", FormatBody(3, 1, 8000, 32)), Chunk("data", {1, 2, 3, 4})})),
       BIT_STREAM_MISMATCH},
      {"extensible format tag",
       Riff(Concat({Chunk("fmt ", FormatBody(0xFFFE, 2, 48000, 24, Bytes(24, 0))),
                    Chunk("data", Bytes(6, 0))})),
       BIT_STREAM_MISMATCH},
      {"0 channels", SimpleWav(0, 8000, 16, {1, 2}), BIT_STREAM_MISMATCH},
      {"4 bits per sample", SimpleWav(1, 8000, 4, {1, 2}), BIT_STREAM_MISMATCH},
      {"0 bits per sample", SimpleWav(1, 8000, 0, {1, 2}), BIT_STREAM_MISMATCH},
      {"ends in the format fields",
       Concat({Id("RIFF"), LittleEndian(30, 4), Id("WAVE"), Id("fmt "), LittleEndian(16, 4),
               LittleEndian(1, 2), LittleEndian(1, 2)}),
       BIT_STREAM_IO_ERROR},
      {"no data chunk", Riff(Concat({fmt16, Chunk("LIST", {1, 2, 3, 4})})), BIT_STREAM_IO_ERROR},
      {"ends in a chunk header", Riff(Concat({fmt16, {'d', 'a'}})), BIT_STREAM_IO_ERROR},
      {"data longer than the file",
       Concat({Riff(fmt16), Id("data"), LittleEndian(9, 4), Bytes(8, 0)}), BIT_STREAM_IO_ERROR},
      {"huge data in a tiny file",
       Concat({Riff(fmt16), Id("data"), LittleEndian(0xFFFFFFF0, 4), Bytes(16, 0)}),
       BIT_STREAM_IO_ERROR},
      {"a chunk skipped past the end",
       Riff(Concat({fmt16, Id("LIST"), LittleEndian(0xFFFFFFFF, 4), Chunk("data", {1, 2, 3, 4})})),
       BIT_STREAM_IO_ERROR},
  };
  // Recognisable values, so that a write to the checked fields by a refused parse can be seen.
  const WavClipFormat untouched{7, 7, 7, 7, 7};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UniqueFile stream = StreamWithBytes(c.file);
    BufferedBitReader reader;
    BufferedBitReaderAttach(&reader, stream.get());
    WavClipFormat format = untouched;
    // Some of these files have an extended format chunk, which can print the warning; the captured
    // text is thrown away at the end of the case.
    testing::internal::CaptureStderr();
    EXPECT_EQ(WavClipParseHeader(&reader, &format), c.parse);
    // Detached while the stream is still open, as the reader does not own it.
    BufferedBitReaderDetach(&reader);
    EXPECT_EQ(format.num_samples, untouched.num_samples);

    // The same bytes are tried again through the path-based calls, which turn both kinds of parse
    // failure into 1 or a null clip.
    const std::string path = Put(c.file);
    EXPECT_EQ(WavClipReadFormat(path.c_str(), &format), 1);
    EXPECT_EQ(format.num_channels, untouched.num_channels);
    EXPECT_EQ(WavClipReadFile(path.c_str()), nullptr);
    testing::internal::GetCapturedStderr();
  }
}

// Bytes per sample is the depth divided by 8 and rounded down, 12 / 8 = 1, so six data bytes count
// as six samples. The header is therefore accepted, and the refusal comes when the samples are to
// be read. At 4 bits the same division gives 0, and the header itself is refused.
TEST_F(WavFiles, TwelveBitFilesHaveAFormatButNoClip) {
  const std::string path = Put(SimpleWav(1, 8000, 12, {1, 2, 3, 4, 5, 6}));
  WavClipFormat format{};
  ASSERT_EQ(WavClipReadFormat(path.c_str(), &format), 0);
  EXPECT_EQ(format.bits_per_sample, 12U);
  EXPECT_EQ(format.num_samples, 6U);
  EXPECT_EQ(WavClipReadFile(path.c_str()), nullptr);
}

TEST_F(WavFiles, ParseLeavesTheReaderOnTheFirstSampleAndSamplesCanRunShort) {
  const UniqueFile stream =
      StreamWithBytes(SimpleWav(2, 8000, 16, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
  BufferedBitReader reader;
  BufferedBitReaderAttach(&reader, stream.get());
  WavClipFormat format{};
  ASSERT_EQ(WavClipParseHeader(&reader, &format), BIT_STREAM_OK);
  EXPECT_EQ(format.num_samples, 2U);
  // A clip asking for one frame more than the file holds.
  format.num_samples = 3;
  const UniqueClip clip(WavClipCreate(&format));
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(WavClipReadSamples(&reader, clip.get()), BIT_STREAM_IO_ERROR);
  // Frames read before the end stay in the clip: bytes 11 22 became 0x2211 in the top half. The
  // right channel of the second frame is the last sample that the file holds.
  EXPECT_EQ(clip->channel_data[0][0], 0x22110000);
  EXPECT_EQ(clip->channel_data[1][1], static_cast<int32_t>(0x88770000));
  BufferedBitReaderDetach(&reader);
}

TEST(WavClipParseHeader, RefusesAStreamThatCannotTellItsSize) {
  // Through a pipe nothing bounds the data size, and skips cannot move.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const Bytes file = SimpleWav(1, 8000, 16, {1, 2, 3, 4});
  // The small file fits in the pipe's own buffer, so this write finishes although nobody is
  // reading yet.
  ASSERT_EQ(write(fds[1], file.data(), file.size()), static_cast<ssize_t>(file.size()));
  // With the write end closed, the reader meets the end of the data instead of waiting for more.
  close(fds[1]);
  // From here the stream owns the read end and closes it, so fds[0] needs no close of its own.
  const UniqueFile stream(fdopen(fds[0], "rb"));
  ASSERT_NE(stream, nullptr);
  BufferedBitReader reader;
  BufferedBitReaderAttach(&reader, stream.get());
  WavClipFormat format{};
  EXPECT_EQ(WavClipParseHeader(&reader, &format), BIT_STREAM_IO_ERROR);
  BufferedBitReaderDetach(&reader);
}

// Reader and writer have no file, so a step that went on to read would report an I/O error.
// Getting a bad argument or a mismatch shows that the check came first.
TEST(WavClipSteps, RefuseNullArgumentsAndUnsupportedDepths) {
  BufferedBitReader reader;
  BufferedBitReaderAttach(&reader, nullptr);
  BufferedBitWriter writer;
  BufferedBitWriterAttach(&writer, nullptr);
  WavClipFormat format{};
  const UniqueClip clip12 = MakeClip(1, 12, 2);
  // A shallow copy: it shares the channel arrays with clip12, which stays their owner. The copy
  // must not be passed to WavClipDestroy.
  WavClip foreign = *clip12;
  // 1 is the PCM tag inside a file but not the value of WAV_DATA_FORMAT_PCM, so the library
  // refuses it in a clip's format.
  foreign.format.data_format = 1;

  EXPECT_EQ(WavClipParseHeader(nullptr, &format), BIT_STREAM_BAD_ARGUMENT);
  EXPECT_EQ(WavClipParseHeader(&reader, nullptr), BIT_STREAM_BAD_ARGUMENT);
  EXPECT_EQ(WavClipReadSamples(nullptr, clip12.get()), BIT_STREAM_BAD_ARGUMENT);
  EXPECT_EQ(WavClipReadSamples(&reader, nullptr), BIT_STREAM_BAD_ARGUMENT);
  EXPECT_EQ(WavClipReadSamples(&reader, clip12.get()), BIT_STREAM_MISMATCH);
  EXPECT_EQ(WavClipWriteHeader(nullptr, clip12.get()), BIT_STREAM_BAD_ARGUMENT);
  EXPECT_EQ(WavClipWriteHeader(&writer, nullptr), BIT_STREAM_BAD_ARGUMENT);
  EXPECT_EQ(WavClipWriteHeader(&writer, &foreign), BIT_STREAM_MISMATCH);
  EXPECT_EQ(WavClipWriteSamples(&writer, nullptr), BIT_STREAM_BAD_ARGUMENT);
  EXPECT_EQ(WavClipWriteSamples(&writer, clip12.get()), BIT_STREAM_MISMATCH);
  // Puts are buffered and would succeed without a file, so the empty buffer is the proof that the
  // refused calls put nothing.
  EXPECT_EQ(writer.length, 0U);
  EXPECT_EQ(WavClipReadFile(nullptr), nullptr);
  EXPECT_EQ(WavClipReadFile("/nonexistent/in.wav"), nullptr);
  EXPECT_EQ(WavClipReadFormat(nullptr, &format), 1);
  EXPECT_EQ(WavClipReadFormat("/nonexistent/in.wav", &format), 1);
  EXPECT_EQ(WavClipReadFormat("x.wav", nullptr), 1);
}

// A null format or a foreign data format gives no clip, and destroying null is allowed. Samples
// start at 0, so a clip can be used before it is filled.
TEST(WavClipCreate, AllocatesZeroedChannelsOrNothing) {
  const WavClipFormat foreign{1, 2, 8000, 16, 10};
  EXPECT_EQ(WavClipCreate(nullptr), nullptr);
  EXPECT_EQ(WavClipCreate(&foreign), nullptr);
  WavClipDestroy(nullptr);

  const UniqueClip clip = MakeClip(3, 24, 1000);
  EXPECT_EQ(clip->format.num_samples, 1000U);
  for (uint32_t c = 0; c < 3; ++c) {
    for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(clip->channel_data[c][i], 0);
  }
  const UniqueClip empty = MakeClip(2, 16, 0);
  // Channels without samples still get a pointer that is not null, so code using the clip need not
  // treat the empty case apart.
  EXPECT_NE(empty->channel_data[0], nullptr);
  EXPECT_NE(empty->channel_data[1], nullptr);
}

// The RIFF size field holds the data size plus 36, so the largest data size is 4294967295 - 36 =
// 4294967259. With 4-byte samples that allows 1073741814 of them. 65536 channels x 2 bytes x 32768
// samples is exactly 2^32, which would wrap to 0 in 32 bits, and the cases with the largest counts
// overflow 64 bits as well.
TEST(WavDataSize, FitsTheHeaderSizeFields) {
  struct Case {
    uint32_t channels;
    uint32_t bits;
    uint32_t samples;
    bool fits;
  };
  const Case cases[] = {
      {1, 8, 4294967259U, true},
      {1, 8, 4294967260U, false},
      {1, 32, 1073741814U, true},
      {1, 32, 1073741815U, false},
      {65535, 16, 32768, true},
      {65536, 16, 32768, false},
      {UINT32_MAX, 32, UINT32_MAX, false},
      {UINT32_MAX, UINT32_MAX, UINT32_MAX, false},
      {0, 16, UINT32_MAX, true},
      {2, 12, 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " x " << c.bits << " x " << c.samples);
    uint32_t size = 0;
    const WavClipFormat format{WAV_DATA_FORMAT_PCM, c.channels, 8000, c.bits, c.samples};
    EXPECT_EQ(kzt::WavDataSize(format, &size), c.fits);
    // The size is compared just for formats that fit; nothing is asked of it after a refusal.
    if (c.fits) {
      EXPECT_EQ(size, uint64_t{c.bits / 8} * c.channels * c.samples);
    }
  }
}

// Null arguments give 4, while the other failures here give 1, so callers can tell the two apart.
TEST_F(WavFiles, WriteFailuresReturnOne) {
  const UniqueClip clip = MakeClip(2, 16, 100);
  EXPECT_EQ(WavClipWriteFile(nullptr, clip.get()), 4);
  EXPECT_EQ(WavClipWriteFile(Path("x.wav").c_str(), nullptr), 4);
  EXPECT_EQ(WavClipWriteFile(Path("no/such/dir.wav").c_str(), clip.get()), 1);

  // Refused once the file is open: it is left empty.
  const UniqueClip clip12 = MakeClip(1, 12, 2);
  // Shares its channel arrays with clip, which remains the owner and must outlive it.
  WavClip foreign = *clip;
  foreign.format.data_format = 1;
  for (const WavClip* refused : {static_cast<const WavClip*>(clip12.get()),
                                 static_cast<const WavClip*>(&foreign)}) {
    const std::string path = Path("refused.wav");
    // Existing content makes the effect visible: opening for writing cuts the file to nothing, and
    // the refusal then leaves it that way.
    WriteFileBytes(path, {1, 2, 3});
    EXPECT_EQ(WavClipWriteFile(path.c_str(), refused), 1);
    EXPECT_EQ(ReadFileBytes(path), Bytes{});
  }

  // Too large for the size fields: refused before the file is touched.
  // The samples are never reached, so the clip needs none.
  WavClip huge{{WAV_DATA_FORMAT_PCM, 2, 48000, 32, 0x20000000}, nullptr};
  const std::string kept = Path("kept.wav");
  WriteFileBytes(kept, {1, 2, 3});
  EXPECT_EQ(WavClipWriteFile(kept.c_str(), &huge), 1);
  EXPECT_EQ(ReadFileBytes(kept), (Bytes{1, 2, 3}));
  BufferedBitWriter writer;
  BufferedBitWriterAttach(&writer, nullptr);
  // The header step refuses the size by itself too, for callers that do not go through
  // WavClipWriteFile.
  EXPECT_EQ(WavClipWriteHeader(&writer, &huge), BIT_STREAM_MISMATCH);
}

TEST(WavClipWriteFile, FullDeviceReturnsOne) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // A small clip fails only when the stream writes its last bytes at close;
  // a large one already in the eager buffer writes.
  for (const uint32_t samples : {0U, 10U, 100000U}) {
    SCOPED_TRACE(samples);
    const UniqueClip clip = MakeClip(2, 16, samples);
    EXPECT_EQ(WavClipWriteFile("/dev/full", clip.get()), 1);
  }
}

}  // namespace
