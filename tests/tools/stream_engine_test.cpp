// SPDX-License-Identifier: MIT
// The kzt tool's streaming conversions, run through the shell as a user runs
// them, against the library's whole-file routines.
#include <sndfile.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "api/conversion_fixture.h"
#include "support/signals.h"
#include "support/temp_dir.h"
#include "tamselwavkzt/transcode.h"

namespace kzt_test {
namespace {

// Runs the kzt tool through a shell and checks its files, exit status and error text, with the
// library's whole-file calls supplying expected bytes. Tests put their inputs in dir_, run lines
// there through Run or Kzt, and get back an Outcome, whose status is -1 when the shell did not
// exit normally. Captured errors and the library's own results go to io_, a second directory, so
// they cannot collide with the tool's files.
struct Outcome {
  int status = -1;
  std::string err;
};

// The structure is filled by position, so the values have to follow the order of its declaration.
KZTEncodeParameter Parameter(uint16_t bits, uint16_t block_size, uint8_t trials, bool mid_side) {
  return {1, 0, bits, block_size, mid_side ? KZT_CHANNEL_MODE_MS : KZT_CHANNEL_MODE_LR, trials};
}

// Interleaved 16-bit samples of any file libsndfile reads.
std::vector<short> ReadSamples(const std::string& path, int* channels) {
  // libsndfile expects a zeroed info structure when it opens a file for reading.
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
  // EXPECT_NE records the failure but carries on, so the null handle needs its own exit. The
  // channel count is then left untouched.
  if (file == nullptr) return {};
  std::vector<short> samples(static_cast<size_t>(info.frames * info.channels));
  EXPECT_EQ(sf_readf_short(file, samples.data(), info.frames), info.frames);
  sf_close(file);
  *channels = info.channels;
  return samples;
}

// Both directories are created anew for each test, so file names may repeat from one test to the
// next without clashing.
class StreamEngineTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return dir_.File(name); }

  // Runs a shell line in the test directory, $KZT naming the tool.
  Outcome Run(const std::string& line) const {
    // The braces make the redirections cover the whole line, including every command of a
    // pipeline, and the shell needs the " ; " before the closing brace. Standard output is
    // dropped, so a line that tests it must pipe or redirect it itself. KZT_TOOL_PATH must be a
    // string literal to join its neighbours.
    const std::string command = "cd '" + dir_.path().string() + "' && KZT='" KZT_TOOL_PATH
                                "' && { " + line + " ; } >/dev/null 2>'" + io_.File("err") + "'";
    const int raw = std::system(command.c_str());
    Outcome outcome;
    // system returns a wait status, not an exit code. For a pipeline the code is that of its last
    // command.
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const auto err = ReadFileBytes(io_.File("err"));
    outcome.err.assign(err.begin(), err.end());
    return outcome;
  }
  Outcome Kzt(const std::string& arguments) const { return Run("\"$KZT\" " + arguments); }

  // The parameter is a copy, as the library takes its address. Each call overwrites library.kzt,
  // but the bytes are returned by value, so earlier results stay valid.
  std::vector<uint8_t> LibraryEncode(const std::string& wav, KZTEncodeParameter parameter) {
    const std::string out = io_.File("library.kzt");
    EXPECT_EQ(KZTEncodeWavFile(File(wav).c_str(), out.c_str(), &parameter), 0) << wav;
    return ReadFileBytes(out);
  }
  // Takes a name in the test directory and decodes it into io_, so a WAV of the same stem that the
  // tool wrote is left alone.
  std::vector<uint8_t> LibraryDecode(const std::string& kzt) {
    const std::string out = io_.File("library.wav");
    EXPECT_EQ(KZTDecodeToWavFile(File(kzt).c_str(), out.c_str()), 0) << kzt;
    return ReadFileBytes(out);
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(File(name)); }

  TempDir dir_;
  TempDir io_;
};

TEST_F(StreamEngineTest, EncodeEqualsTheLibraryAtEveryDepthAndSetting) {
  struct Setting {
    const char* arguments;
    KZTEncodeParameter parameter;
  };
  // Each row pairs command-line options with the parameters they must amount to. The empty first
  // row fixes the tool's defaults: 2 bits, 256-byte blocks, one trial, left/right. The last row
  // relies on the default of one trial.
  const Setting settings[] = {
      {"", Parameter(2, 256, 1, false)},
      {"--bits 3 --block-size 1024 --trials 2", Parameter(3, 1024, 2, false)},
      {"--bits 4 --block-size 40 --trials 0 --mid-side", Parameter(4, 40, 0, true)},
      {"--bits 2 --block-size 65535 --mid-side", Parameter(2, 65535, 1, true)},
  };
  // Longer than two reads of the tool, and a last block of every kind.
  const uint32_t count = 40001;
  for (const uint32_t depth : {8u, 16u, 24u, 32u}) {
    for (const uint32_t channels : {1u, 2u}) {
      // The largest positive value at this depth: 127 for 8 bits, 2147483647 for 32. The shift is
      // done in 64 bits because the intermediate 2147483648 does not fit an int32_t.
      const int32_t peak = static_cast<int32_t>((uint64_t{1} << (depth - 1)) - 1);
      // The first channel has a third of the second's peak, 42 against 127 at 8 bits, so the two
      // channels differ in level as well as in seed.
      Channels samples = {Noise(count, depth, peak / 3)};
      if (channels == 2) samples.push_back(Noise(count, depth + 100, peak));
      WriteWav(File("in.wav"), samples, 16000, depth);
      for (const Setting& setting : settings) {
        SCOPED_TRACE(std::to_string(depth) + " bits, " + std::to_string(channels) +
                     " channels, settings '" + setting.arguments + "', noise seeds " +
                     std::to_string(depth) + " and " + std::to_string(depth + 100));
        // Without -o the output is named after the input, in.kzt. It is still there from the
        // previous setting, hence -f.
        const Outcome outcome =
            Kzt(std::string("encode -f --effort 0 in.wav ") + setting.arguments);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        // The tool codes a mono file as it is; the library refuses mid/side for it.
        KZTEncodeParameter parameter = setting.parameter;
        if (channels == 1) parameter.channel_mode = KZT_CHANNEL_MODE_LR;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both byte vectors.
        EXPECT_TRUE(ReadFileBytes(File("in.kzt")) == LibraryEncode("in.wav", parameter));
      }
    }
  }
}

TEST_F(StreamEngineTest, EveryInputKindGivesTheStreamOfItsSixteenBitSource) {
  WriteWav(File("speech.wav"), {SpeechLike(30000, 22050, 5), Noise(30000, 6, 9000)}, 22050, 16);
  // One reference serves every input kind below, since each carries the same 16-bit samples in
  // another container or sample format. The parameters are the tool's defaults.
  const std::vector<uint8_t> expected = LibraryEncode("speech.wav", Parameter(2, 256, 1, false));
  // A JUNK chunk (and a bext-like one) ahead of "fmt ", as broadcast tools write.
  std::vector<uint8_t> junk = ReadFileBytes(File("speech.wav"));
  const std::vector<uint8_t> chunk = {'J', 'U', 'N', 'K', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      'b', 'e', 'x', 't', 3, 0, 0, 0, 1, 2, 3, 0};
  // Offset 12 is just past "RIFF", the size field and "WAVE", where the first chunk begins. The
  // insert is 26 bytes: 8 + 6 for JUNK, and 8 + 3 for bext plus the pad byte that an odd length
  // needs.
  junk.insert(junk.begin() + 12, chunk.begin(), chunk.end());
  WriteFileBytes(File("junk.wav"), junk);
  const struct {
    const char* make;
    const char* file;
  } kinds[] = {
      {"sox speech.wav -b 24 x.wav", "x.wav"},  // WAVE_FORMAT_EXTENSIBLE
      {"sox speech.wav -b 32 x32.wav", "x32.wav"},
      {"sox speech.wav -e floating-point -b 32 f32.wav", "f32.wav"},
      {"sox speech.wav -e floating-point -b 64 f64.wav", "f64.wav"},
      {"sox speech.wav x.w64", "x.w64"},
      {"sox speech.wav x.aiff", "x.aiff"},
      {"flac -s speech.wav -o x.flac", "x.flac"},
      {"ffmpeg -loglevel error -i speech.wav -rf64 always r.wav", "r.wav"},
      {"ffmpeg -loglevel error -i speech.wav -f wav pipe:1 > piped.wav", "piped.wav"},
      {"true", "junk.wav"},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.make);
    // sox, flac and ffmpeg must be installed; a missing one makes the shell return 127 and ends
    // the test here. For junk.wav, written above, the command is just "true".
    ASSERT_EQ(Run(kind.make).status, 0);
    // All kinds share out.kzt, so -f is needed from the second round on.
    const Outcome outcome = Kzt(std::string("encode -f --effort 0 ") + kind.file + " -o out.kzt");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_TRUE(ReadFileBytes(File("out.kzt")) == expected);
  }
}

TEST_F(StreamEngineTest, PipesStreamBothWays) {
  WriteWav(File("speech.wav"), {SpeechLike(50000, 8000, 9)}, 8000, 16);
  const std::vector<uint8_t> expected = LibraryEncode("speech.wav", Parameter(2, 256, 1, false));
  // ffmpeg does not seek back on its pipe output to fill in the sizes, so this WAV's header does
  // not tell its length, even though the shell stores it in a file.
  ASSERT_EQ(Run("ffmpeg -loglevel error -i speech.wav -f wav pipe:1 > unsized.wav").status, 0);
  const struct {
    const char* line;
    const char* result;
  } cases[] = {
      // Unknown length, seekable output: the header is rewritten at the end.
      {"cat speech.wav | \"$KZT\" encode --effort 0 - -o seek.kzt", "seek.kzt"},
      {"cat unsized.wav | \"$KZT\" encode --effort 0 - -o seek2.kzt", "seek2.kzt"},
      // Unknown length, output a pipe: spooled.
      {"cat unsized.wav | \"$KZT\" encode --effort 0 - -o - | cat > spooled.kzt", "spooled.kzt"},
      {"cat speech.wav | \"$KZT\" encode --effort 0 - | cat > spooled2.kzt", "spooled2.kzt"},
      // Known length: streamed straight through.
      {"\"$KZT\" encode --effort 0 speech.wav -o - | cat > direct.kzt", "direct.kzt"},
      {"\"$KZT\" encode --effort 0 - -o redirected.kzt < speech.wav", "redirected.kzt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Outcome outcome = Run(c.line);
    // For the lines that end in "| cat" this is the status of cat, so a failure of the tool shows
    // in the byte comparison below instead.
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(ReadFileBytes(File(c.result)) == expected);
  }
  // direct.kzt comes from the loop above, so these decoding steps cannot be moved ahead of it.
  const std::vector<uint8_t> wav = LibraryDecode("direct.kzt");
  ASSERT_EQ(Run("cat direct.kzt | \"$KZT\" decode - -o - | cat > back.wav").status, 0);
  EXPECT_TRUE(ReadFileBytes(File("back.wav")) == wav);
  // The same piped input, now with a named file as output in place of a pipe; both must give the
  // library's bytes.
  ASSERT_EQ(Run("cat direct.kzt | \"$KZT\" decode - -o back2.wav").status, 0);
  EXPECT_TRUE(ReadFileBytes(File("back2.wav")) == wav);
}

TEST_F(StreamEngineTest, UnreadableInputsGetOneLineAndNoOutput) {
  WriteFileBytes(File("text.wav"), {'h', 'e', 'l', 'l', 'o', '\n'});
  WriteFileBytes(File("empty.wav"), {});
  WriteWav(File("three.wav"), {Silence(100), Silence(100), Silence(100)}, 8000, 16);
  // One channel without samples, which is a valid WAV with nothing to encode, unlike the zero-byte
  // file above.
  WriteWav(File("none.wav"), {std::vector<int32_t>{}}, 8000, 16);
  const struct {
    const char* file;
    const char* reason;
  } cases[] = {
      {"text.wav", "kzt: text.wav: not an audio file that can be read"},
      {"empty.wav", "kzt: empty.wav: "},
      {"three.wav", "kzt: three.wav: 3 channels; a KZT file holds one or two\n"},
      {"none.wav", "kzt: none.wav: no samples to encode\n"},
      {"missing.wav", "kzt: missing.wav: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Outcome outcome = Kzt(std::string("encode ") + c.file + " -o out.kzt");
    EXPECT_EQ(outcome.status, 1);
    // rfind with position 0 matches only at the start, so the message must begin with the reason.
    // Reasons without a newline leave the rest of the message open; the count below still holds it
    // to one line.
    EXPECT_EQ(outcome.err.rfind(c.reason, 0), 0u) << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    // All cases name the same output. None may create it, so no cleanup is needed between them.
    EXPECT_FALSE(Exists("out.kzt"));
  }
}

TEST_F(StreamEngineTest, DecodeWritesTheLibrarysWavOrTheFormatItsNameAsks) {
  WriteWav(File("stereo.wav"), {SpeechLike(70000, 44100, 3), Noise(70000, 4, 20000)}, 44100, 16);
  ASSERT_EQ(Kzt("encode --mid-side stereo.wav").status, 0);
  // The expected WAV is decoded from the tool's own stereo.kzt, so this test checks decoding alone
  // and does not depend on how the encoder chose its codes.
  const std::vector<uint8_t> wav = LibraryDecode("stereo.kzt");
  ASSERT_EQ(Kzt("decode stereo.kzt -o back.wav").status, 0);
  EXPECT_TRUE(ReadFileBytes(File("back.wav")) == wav);
  int channels = 0;
  const std::vector<short> samples = ReadSamples(File("back.wav"), &channels);
  // These containers hold 16-bit samples without loss. Their bytes differ from the WAV's, so the
  // decoded samples and the channel count are compared instead.
  for (const char* name : {"back.flac", "back.aiff", "back.w64"}) {
    SCOPED_TRACE(name);
    const Outcome outcome = Kzt(std::string("decode stereo.kzt -o ") + name);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    int other_channels = 0;
    EXPECT_TRUE(ReadSamples(File(name), &other_channels) == samples);
    EXPECT_EQ(other_channels, channels);
  }
  // A lossy container gets its own coding, not WAV under its name.
  ASSERT_EQ(Kzt("decode stereo.kzt -o back.ogg").status, 0);
  const std::vector<uint8_t> ogg = ReadFileBytes(File("back.ogg"));
  // The size is tested first because std::equal reads four bytes without checking. "OggS" opens
  // every Ogg page.
  EXPECT_TRUE(ogg.size() > 4 && std::equal(ogg.begin(), ogg.begin() + 4, "OggS"));
}

TEST_F(StreamEngineTest, ThreadsChangeNothingInTheOutput) {
  // A stream of several read batches, and three files side by side.
  WriteWav(File("long.wav"), {SpeechLike(1500000, 8000, 11), Noise(1500000, 12, 3000)}, 8000, 16);
  WriteWav(File("a.wav"), {SpeechLike(9000, 8000, 1)}, 8000, 16);
  WriteWav(File("b.wav"), {Noise(7000, 2, 9000), Noise(7000, 3, 9000)}, 16000, 16);
  ASSERT_EQ(Kzt("encode -j 1 --bits 3 long.wav").status, 0);
  const std::vector<uint8_t> wav = LibraryDecode("long.kzt");
  for (const char* threads : {"1", "3", "16"}) {
    SCOPED_TRACE(threads);
    // Decoding writes long.wav over the original input, hence -f. From here on long.wav holds
    // decoded audio, and the expected bytes are already in memory.
    ASSERT_EQ(Kzt(std::string("decode -f -j ") + threads + " long.kzt").status, 0);
    EXPECT_TRUE(ReadFileBytes(File("long.wav")) == wav);
  }
  ASSERT_EQ(Kzt("encode --effort 0 -j 3 a.wav b.wav long.wav -f --bits 3").status, 0);
  // The library must read a.wav and b.wav now, while they are still the sources the tool encoded;
  // the decode step below overwrites both.
  EXPECT_TRUE(ReadFileBytes(File("a.kzt")) == LibraryEncode("a.wav", Parameter(3, 256, 1, false)));
  EXPECT_TRUE(ReadFileBytes(File("b.kzt")) == LibraryEncode("b.wav", Parameter(3, 256, 1, false)));
  ASSERT_EQ(Kzt("decode -f -j 2 a.kzt b.kzt").status, 0);
  EXPECT_TRUE(ReadFileBytes(File("b.wav")) == LibraryDecode("b.kzt"));
  // The searching encoder shares a call's blocks among threads.
  ASSERT_EQ(Kzt("encode -f --bits 3 --effort 1 -j 1 b.wav -o one.kzt").status, 0);
  ASSERT_EQ(Kzt("encode -f --bits 3 --effort 1 -j 5 b.wav -o five.kzt").status, 0);
  EXPECT_TRUE(ReadFileBytes(File("one.kzt")) == ReadFileBytes(File("five.kzt")));
  EXPECT_FALSE(ReadFileBytes(File("one.kzt")) == ReadFileBytes(File("b.kzt")));
}

TEST_F(StreamEngineTest, LargeBlocksDecodeInWholeLaneGroups) {
  // 37 blocks of 8192 bytes: nine groups of the four stereo blocks the
  // decoder steps side by side and a short one, in batches of whole groups.
  // A stream this short decodes on one thread whatever -j asks for (threads
  // start only for a thousand blocks or more each); the split of long
  // streams among threads is ThreadsChangeNothingInTheOutput's.
  WriteWav(File("large.wav"), {SpeechLike(400000, 8000, 21), Noise(400000, 22, 3000)}, 8000, 16);
  ASSERT_EQ(Kzt("encode --effort 0 --trials 0 --bits 3 --block-size 8192 large.wav").status, 0);
  // Taken from large.kzt, which the loop only reads, while large.wav is overwritten in each round.
  const std::vector<uint8_t> wav = LibraryDecode("large.kzt");
  for (const char* threads : {"1", "3", "16"}) {
    SCOPED_TRACE(threads);
    ASSERT_EQ(Kzt(std::string("decode -f -j ") + threads + " large.kzt").status, 0);
    EXPECT_TRUE(ReadFileBytes(File("large.wav")) == wav);
  }
}

TEST_F(StreamEngineTest, IncompleteStreamsFailUnlessDecodedThroughErrors) {
  WriteWav(File("speech.wav"), {SpeechLike(20000, 8000, 17)}, 8000, 16);
  const std::vector<uint8_t> stream = LibraryEncode("speech.wav", Parameter(2, 256, 1, false));
  // A 31-byte header, 20 full blocks and a short one. The full blocks hold 20 * 956 = 19120
  // samples, leaving 880. At 2 bits, 956 samples take 239 of 256 bytes, which leaves 17; the last
  // block is 880 / 4 + 17 = 237 bytes.
  ASSERT_EQ(stream.size(), 31u + 20 * 256 + 237);  // 956 samples per 256-byte block
  // A header that announces 2147483648 samples with no block behind it. Decoded through errors, it
  // must still give a WAV with one channel, of length 0.
  std::vector<uint8_t> bomb = KztHeaderBytes({1, 2147483648u, 8000, 2, 256, 956, 0});
  // Cut exactly after five blocks, which hold 5 * 956 = 4780 samples.
  std::vector<uint8_t> boundary(stream.begin(), stream.begin() + 31 + 5 * 256);
  // Cut 100 bytes into the sixth block. The partial block counts for nothing, so the total is
  // again 4780.
  std::vector<uint8_t> inside(stream.begin(), stream.begin() + 31 + 5 * 256 + 100);
  std::vector<uint8_t> resized = stream;
  // The field is stored high byte first: 1024 is written as 4, 0. The 5357 bytes after the header
  // then divide into five blocks of 1024 with 237 over, and at the header's 956 samples per block
  // the expected count is 4780.
  resized[24] = 1024 >> 8;  // the block size field says 1024, the blocks are 256
  resized[25] = 0;
  const struct {
    const char* name;
    // A reference, so the vectors above have to outlive this table.
    const std::vector<uint8_t>& bytes;
    const char* line;
    uint32_t decoded;
  } cases[] = {
      {"bomb.kzt", bomb, "stream ends early: 0 of 2147483648 announced", 0},
      {"boundary.kzt", boundary, "stream ends early: 4780 of 20000 announced", 4780},
      {"inside.kzt", inside, "stream ends early: 4780 of 20000 announced", 4780},
      {"resized.kzt", resized, "block geometry does not match the block size", 5 * 956},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(File(c.name), c.bytes);
    // Each stream is read once by file name and once through a pipe, as the tool must fail in the
    // same way for both.
    for (const char* reader : {"\"$KZT\" decode %s -o out.wav", "cat %s | \"$KZT\" decode - -o out.wav"}) {
      std::string line = reader;
      line.replace(line.find("%s"), 2, c.name);
      SCOPED_TRACE(line);
      const Outcome refused = Run(line);
      EXPECT_EQ(refused.status, 1);
      EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
      EXPECT_NE(refused.err.find(c.line), std::string::npos) << refused.err;
      EXPECT_FALSE(Exists("out.wav"));
      // The same command with -F added must succeed, yet still warn, and keep the samples decoded
      // before the fault.
      const Outcome kept = Run(line + " -F");
      EXPECT_EQ(kept.status, 0) << kept.err;
      EXPECT_NE(kept.err.find("warning"), std::string::npos) << kept.err;
      const DecodedWav wav = ReadWav16(File("out.wav"));
      ASSERT_EQ(wav.samples.size(), 1u);
      EXPECT_EQ(wav.samples[0].size(), c.decoded);
      // The next round checks that a refused decode leaves no out.wav, so the one kept here has to
      // go.
      std::filesystem::remove(File("out.wav"));
    }
  }
}

}  // namespace
}  // namespace kzt_test
