// SPDX-License-Identifier: MIT
// The host entry points of libtamselwavkzt.so, called with UTF-16 paths as a
// host calls them; messages are read from stderr.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "api/conversion_fixture.h"
#include "support/signals.h"
#include "support/temp_dir.h"
#include "tamselwavkzt/tamselwavkzt.h"

namespace kzt_test {
namespace {

// Gives each test its own temporary directory. The exports take the UTF-16 paths, while the checks
// on the files use the same paths through Utf8().
class ExportsTest : public ::testing::Test {
 protected:
  std::u16string Path(const std::u16string& name) const { return WidePath(dir_.path().string(), name); }

  // Runs one export and returns its stderr; the result must be 999 always.
  std::string Wav2Kzt(const std::u16string& wav, const std::u16string& kzt) const {
    // GoogleTest reports a failed expectation on stdout, so a wrong result does not get mixed into
    // the captured messages.
    return CaptureStderr([&] { EXPECT_EQ(WAV2KZT(wav.c_str(), kzt.c_str()), 999); });
  }
  std::string Kzt2Wav(const std::u16string& kzt, const std::u16string& wav) const {
    return CaptureStderr([&] { EXPECT_EQ(KZT2WAV(kzt.c_str(), wav.c_str()), 999); });
  }

  TempDir dir_;
};

TEST_F(ExportsTest, OneSecondMonoFileHasTheDocumentedHeader) {
  const std::u16string wav = Path(u"voix-\u00e9t\u00e9.wav");
  // U+1F3B5 is a surrogate pair in UTF-16 and four bytes in UTF-8, so the name also exercises the
  // conversion beyond the basic plane.
  const std::u16string kzt = Path(u"\u97f3\u58f0\U0001F3B5.kzt");
  WriteWav(Utf8(wav), {SpeechLike(8000, 8000, 11)}, 8000, 16);
  EXPECT_EQ(Wav2Kzt(wav, kzt), "");
  const std::vector<uint8_t> bytes = ReadFileBytes(Utf8(kzt));
  // 31 header bytes, eight full blocks of 256 (8 * 956 = 7648 samples) and 105 bytes for the
  // remaining 352 samples. ASSERT, because the comparison below reads the first 31 bytes.
  ASSERT_EQ(bytes.size(), 2184u);
  // Big-endian fields: 0x1F40 is 8000, for the sample count and then the rate, {1, 0} is the block
  // size 256 and 0x3BC is 956 samples per block.
  const std::vector<uint8_t> expected = {'K', 'Z', 'T', 0, 0, 0, 0, 4, 0, 0, 0, 0x12, 0, 1,
                                         0, 0, 0x1F, 0x40, 0, 0, 0x1F, 0x40, 0, 2, 1, 0,
                                         0, 0, 3, 0xBC, 0};
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 31), expected);
}

TEST_F(ExportsTest, StereoRoundTripKeepsRateAndLength) {
  const std::u16string wav = Path(u"st\u00e9r\u00e9o.wav");
  const std::u16string kzt = Path(u"st\u00e9r\u00e9o.kzt");
  const std::u16string back = Path(u"retour.wav");
  const uint32_t seed = 29;
  // The channels need different seeds: with equal signals, swapped channels would pass the
  // comparison below.
  const Channels input = {SpeechLike(5000, 44100, seed), SpeechLike(5000, 44100, seed + 1)};
  WriteWav(Utf8(wav), input, 44100, 16);
  EXPECT_EQ(Wav2Kzt(wav, kzt), "");
  EXPECT_EQ(Kzt2Wav(kzt, back), "");
  const DecodedWav decoded = ReadWav16(Utf8(back));
  EXPECT_EQ(decoded.num_channels, 2u);
  EXPECT_EQ(decoded.sampling_rate, 44100u);
  EXPECT_EQ(decoded.bits_per_sample, 16u);
  // The sizes are asserted before they are used as bounds, since a failed read returns no
  // channels.
  ASSERT_EQ(decoded.samples.size(), 2u);
  for (size_t c = 0; c < 2; ++c) {
    ASSERT_EQ(decoded.samples[c].size(), 5000u);
    // A broken predictor or channel swap falls far below this.
    EXPECT_GT(SnrDb(input[c], decoded.samples[c]), 6.0) << "channel " << c << ", seed " << seed;
  }
}

TEST_F(ExportsTest, EightBitSourceDecodesToSixteenBits) {
  const std::u16string wav = Path(u"huit.wav");
  const std::u16string kzt = Path(u"huit.kzt");
  const std::u16string back = Path(u"seize.wav");
  std::vector<int32_t> samples = Sine(3000, 200.0, 8000.0, 100.0);
  WriteWav(Utf8(wav), {samples}, 8000, 8);
  EXPECT_EQ(Wav2Kzt(wav, kzt), "");
  EXPECT_EQ(Kzt2Wav(kzt, back), "");
  const DecodedWav decoded = ReadWav16(Utf8(back));
  EXPECT_EQ(decoded.bits_per_sample, 16u);
  ASSERT_EQ(decoded.samples.size(), 1u);
  EXPECT_EQ(decoded.samples[0].size(), 3000u);
  // WriteWav shifts an 8-bit value up by 24 bits and ReadWav16 shifts down by 16, which leaves a
  // factor of 256: 100 becomes 25600.
  for (auto& s : samples) s *= 256;  // an 8-bit value arrives as its 16-bit equivalent
  EXPECT_GT(SnrDb(samples, decoded.samples[0]), 6.0);
}

TEST_F(ExportsTest, OneSampleFileEncodes) {
  const std::u16string wav = Path(u"un.wav");
  const std::u16string kzt = Path(u"un.kzt");
  const std::u16string back = Path(u"un-retour.wav");
  WriteWav(Utf8(wav), {{1234}}, 8000, 16);
  // 44 header bytes and one 16-bit sample.
  ASSERT_EQ(std::filesystem::file_size(Utf8(wav)), 46u);
  EXPECT_EQ(Wav2Kzt(wav, kzt), "");
  // Stream header and one block header that carries the sample itself.
  EXPECT_EQ(std::filesystem::file_size(Utf8(kzt)), 49u);
  EXPECT_EQ(Kzt2Wav(kzt, back), "");
  EXPECT_EQ(ReadWav16(Utf8(back)).samples, (Channels{{1234}}));
}

TEST_F(ExportsTest, EncodingRefusalsPrintTheirLine) {
  const std::u16string missing = Path(u"absent-\u00fc.wav");
  const std::u16string three = Path(u"trois.wav");
  const std::u16string empty = Path(u"vide.wav");
  const std::u16string out = Path(u"sortie.kzt");
  WriteWav(Utf8(three), {Silence(10), Silence(10), Silence(10)}, 8000, 16);
  // One channel without samples. It passes the parameter check that stops three channels and is
  // refused by the encoder itself, hence the different line.
  WriteWav(Utf8(empty), {{}}, 8000, 16);
  struct Case {
    std::u16string wav;
    std::string message;
  } cases[] = {
      {missing, "Failed to open " + Utf8(missing) + ". \n"},
      {three, "Failed to set encode parameter. Please check encode parameter. \n"},
      {empty, "Failed to encode. API result:2 \n"},
  };
  // The lines are compared byte for byte, including the space before the newline and the missing
  // one in "result:2", which the decoding messages do have.
  for (const auto& c : cases) {
    EXPECT_EQ(Wav2Kzt(c.wav, out), c.message);
    // The cases share one output path, so a file left by one would also fail those after it.
    EXPECT_FALSE(std::filesystem::exists(Utf8(out))) << c.message;
  }
}

TEST_F(ExportsTest, DecodingRefusalsPrintTheirLine) {
  const std::u16string kzt = Path(u"entr\u00e9e.kzt");
  const std::u16string wav = Path(u"sortie.wav");
  // Only the signature is damaged, so the refusal comes from reading the header; the headers
  // altered below are well formed and get as far as the decoding step.
  std::vector<uint8_t> bad_signature = KztHeaderBytes({});
  bad_signature[2] = 'X';
  HeaderFields five_bits;
  five_bits.bits_per_sample = 5;
  HeaderFields three_channels;
  three_channels.num_channels = 3;
  HeaderFields beyond_riff;  // 2 bytes a sample: one sample more than a RIFF size can count
  // (4294967295 - 36) / 2 rounds down to 2147483629 samples, and one more gives the 2147483630 in
  // the expected message.
  beyond_riff.num_samples = (0xFFFFFFFFu - 36) / 2 + 1;
  HeaderFields overclaiming_blocks;  // 256-byte blocks cannot code 838860848 samples
  overclaiming_blocks.num_samples = 300000;
  overclaiming_blocks.num_samples_per_block = 0x32000030u;
  std::vector<uint8_t> overclaiming = KztHeaderBytes(overclaiming_blocks);
  // 600 bytes cover two whole 256-byte blocks, so the first block is there in full. At 2 bits a
  // code, 256 bytes could hold at most 1024 codes, far below the claim.
  overclaiming.resize(overclaiming.size() + 600, 0x11);
  HeaderFields beyond_riff_stereo;
  beyond_riff_stereo.num_channels = 2;
  // 2^30 samples in 2 channels of 2 bytes make 2^32 data bytes, one more than 32 bits can state.
  // The count per channel alone would pass the mono limit.
  beyond_riff_stereo.num_samples = 0x40000000u;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string message;
  } cases[] = {
      {"bad signature", bad_signature, "Failed to read header. API result: 2 \n"},
      {"5 bits", KztHeaderBytes(five_bits), "Failed to decode. API result: 2 \n"},
      {"blocks claim too many samples", overclaiming, "Failed to decode. API result: 4 \n"},
      {"3 channels", KztHeaderBytes(three_channels), "Failed to decode. API result: 2 \n"},
      {"beyond RIFF", KztHeaderBytes(beyond_riff),
       "Failed to decode. Too many samples for a WAV file: 2147483630 per channel. \n"},
      {"beyond RIFF stereo", KztHeaderBytes(beyond_riff_stereo),
       "Failed to decode. Too many samples for a WAV file: 1073741824 per channel. \n"},
  };
  for (const auto& c : cases) {
    WriteFileBytes(Utf8(kzt), c.bytes);
    EXPECT_EQ(Kzt2Wav(kzt, wav), c.message) << c.name;
    EXPECT_FALSE(std::filesystem::exists(Utf8(wav))) << c.name;
  }
  const std::vector<uint8_t> header = KztHeaderBytes({});
  // Tries each proper prefix of a valid header, from the empty file to 30 bytes. The full 31 bytes
  // are left out because a bare header is a valid stream that decodes to silence.
  for (std::ptrdiff_t length = 0; length < 31; ++length) {
    WriteFileBytes(Utf8(kzt), std::vector<uint8_t>(header.begin(), header.begin() + length));
    EXPECT_EQ(Kzt2Wav(kzt, wav), "Failed to read header. API result: 4 \n") << length << " bytes";
  }
  const std::u16string missing = Path(u"absent-\u00fc.kzt");
  EXPECT_EQ(Kzt2Wav(missing, wav), "Failed to open " + Utf8(missing) + ". \n");
  EXPECT_FALSE(std::filesystem::exists(Utf8(wav)));
}

TEST_F(ExportsTest, StreamEndingAtABlockBoundaryDecodesToSilence) {
  const std::u16string wav = Path(u"source.wav");
  const std::u16string kzt = Path(u"court.kzt");
  const std::u16string back = Path(u"court.wav");
  WriteWav(Utf8(wav), {SpeechLike(8000, 8000, 5)}, 8000, 16);
  EXPECT_EQ(Wav2Kzt(wav, kzt), "");
  const std::vector<uint8_t> full = ReadFileBytes(Utf8(kzt));
  // No block at all, then two: 31 + 512 = 543 bytes, which deliver 1912 of the 8000 announced
  // samples and leave 6088 zeros.
  for (const std::ptrdiff_t blocks : {0, 2}) {
    WriteFileBytes(Utf8(kzt), std::vector<uint8_t>(full.begin(), full.begin() + 31 + 256 * blocks));
    EXPECT_EQ(Kzt2Wav(kzt, back), "") << blocks << " blocks";
    const DecodedWav decoded = ReadWav16(Utf8(back));
    ASSERT_EQ(decoded.samples.size(), 1u);
    ASSERT_EQ(decoded.samples[0].size(), 8000u) << blocks << " blocks";
    const std::ptrdiff_t delivered = 956 * blocks;
    const auto& samples = decoded.samples[0];
    EXPECT_EQ(std::count(samples.begin() + delivered, samples.end(), 0), 8000 - delivered);
    if (blocks > 0) {
      // Makes sure that the blocks present were decoded; a decoder that returned nothing but
      // silence would satisfy the count of zeros above.
      EXPECT_NE(std::count(samples.begin(), samples.begin() + delivered, 0), delivered);
    }
  }
  // Cut inside a block: a failure, and no WAV file.
  std::filesystem::remove(Utf8(back));
  // 387 bytes: the header, one whole block and 100 bytes of the second. The WAV file from the loop
  // had to be removed first, because a failed conversion keeps an existing output and the last
  // check would find it.
  WriteFileBytes(Utf8(kzt), std::vector<uint8_t>(full.begin(), full.begin() + 31 + 256 + 100));
  EXPECT_EQ(Kzt2Wav(kzt, back), "Failed to decode. API result: 4 \n");
  EXPECT_FALSE(std::filesystem::exists(Utf8(back)));
}

TEST_F(ExportsTest, AnnouncedSilenceIsWrittenInFull) {
  // A bare header announcing 2^24 samples: nothing to store, 32 MiB to write.
  const std::u16string kzt = Path(u"annonce.kzt");
  const std::u16string wav = Path(u"silence.wav");
  HeaderFields fields;
  fields.num_samples = 1u << 24;
  WriteFileBytes(Utf8(kzt), KztHeaderBytes(fields));
  EXPECT_EQ(Kzt2Wav(kzt, wav), "");
  // 2u << 24 is 2^24 samples of two bytes each, after the 44-byte WAV header.
  EXPECT_EQ(std::filesystem::file_size(Utf8(wav)), 44u + (2u << 24));
}

TEST_F(ExportsTest, SecondPathOfWav2KztIsNeverWritten) {
  // A KZT file given as the WAV source: encoding fails, and the file named
  // as the KZT output is not decoded over.
  const std::u16string wav = Path(u"a.wav");
  const std::u16string kzt = Path(u"a.kzt");
  WriteWav(Utf8(wav), {SpeechLike(1000, 8000, 3)}, 8000, 16);
  EXPECT_EQ(Wav2Kzt(wav, kzt), "");
  const std::vector<uint8_t> original_wav = ReadFileBytes(Utf8(wav));
  // The arguments are swapped on purpose. A source that exists but is not a WAV file gets the same
  // line as a missing one.
  EXPECT_EQ(Wav2Kzt(kzt, wav), "Failed to open " + Utf8(kzt) + ". \n");
  EXPECT_EQ(ReadFileBytes(Utf8(wav)), original_wav);
}

TEST_F(ExportsTest, PathsThatDoNotConvertAreRefused) {
  const std::u16string good = Path(u"x.wav");
  const std::u16string unpaired = Path(std::u16string(u"x") + char16_t{0xD800} + u".wav");
  const std::u16string too_long(5000, u'p');
  const std::string null_line = "Failed to convert WAV path: no path given. \n";
  // Called directly, since the fixture's helpers take strings and cannot pass null.
  EXPECT_EQ(CaptureStderr([&] { EXPECT_EQ(WAV2KZT(nullptr, good.c_str()), 999); }), null_line);
  EXPECT_EQ(CaptureStderr([&] { EXPECT_EQ(KZT2WAV(good.c_str(), nullptr), 999); }), null_line);
  // With both paths null there is one line, for the KZT path: the source is converted first and
  // its failure ends the call.
  EXPECT_EQ(CaptureStderr([&] { EXPECT_EQ(KZT2WAV(nullptr, nullptr), 999); }),
            "Failed to convert KZT path: no path given. \n");
  // The source x.wav does not exist either, yet only the bad output path is reported, so both
  // paths are converted before a file is opened.
  EXPECT_EQ(Wav2Kzt(good, unpaired),
            "Failed to convert KZT path: path is not valid UTF-16 (unpaired surrogate). \n");
  EXPECT_EQ(Kzt2Wav(too_long, good), "Failed to convert KZT path: path too long. \n");
}

TEST_F(ExportsTest, PathsLongerThan199BytesWork) {
  // An empty name leaves a trailing slash, which is dropped because the loop adds its own. The
  // length is measured in UTF-8, where each added part has 17 bytes for 16 UTF-16 units, and it is
  // spread over many parts because a single file name is limited to 255 bytes.
  std::u16string directory = WidePath(dir_.path().string(), u"");
  directory.pop_back();
  while (Utf8(directory).size() < 300) directory += u"/r\u00e9pertoire-long";
  std::filesystem::create_directories(Utf8(directory));
  const std::u16string wav = directory + u"/long.wav";
  const std::u16string kzt = directory + u"/long.kzt";
  WriteWav(Utf8(wav), {SpeechLike(500, 8000, 1)}, 8000, 16);
  EXPECT_EQ(Wav2Kzt(wav, kzt), "");
  EXPECT_TRUE(std::filesystem::exists(Utf8(kzt)));
}

// ---- The previous file survives every failure ------------------------------

// Runs body in a child process, which then exits; returns its wait status.
int RunInChild(const std::function<void()>& body) {
  // Output still buffered here would be copied into the child and printed twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    std::fflush(nullptr);
    // The child has to end here: if it returned, it would run the rest of the test a second time.
    // _exit also skips the exit handlers and static destructors that belong to the parent.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

std::vector<std::string> NamesIn(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, so the names are sorted for comparison with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// A converted file is replaced by a new conversion with different content,
// with the output's write failing in some way; each case must leave the
// old bytes and nothing beside them.
class ExportsKeepFilesTest : public ExportsTest {
 protected:
  void SetUp() override {
    // 80000 samples make a WAV file of about 160 KB and a KZT stream of about 21 KB, so both
    // outputs exceed the 4096-byte limit set in the file size test.
    WriteWav(Utf8(wav_), {SpeechLike(80000, 8000, 41)}, 8000, 16);
    EXPECT_EQ(Wav2Kzt(wav_, kzt_), "");
  }

  struct Direction {
    const char* name;
    std::function<std::string(const std::u16string& out)> convert;  // returns stderr
    std::string write_failure;  // the line for a failed write of out
  };
  // The failure line is built for out at once, while the path to write is passed to convert later.
  // The lambdas use the fixture's members through this, so they must not outlive the test.
  std::vector<Direction> Directions(const std::u16string& out) const {
    return {
        {"WAV2KZT", [&](const std::u16string& o) { return Wav2Kzt(wav_, o); },
         "Warning: failed to write encoded data \n"},
        {"KZT2WAV", [&](const std::u16string& o) { return Kzt2Wav(kzt_, o); },
         "Failed to write " + Utf8(out) + ". \n"},
    };
  }

  // These initialisers call Path, which needs dir_; that works because the base class is
  // constructed first.
  const std::u16string wav_ = Path(u"source.wav");
  const std::u16string kzt_ = Path(u"source.kzt");
  // Neither a WAV file nor a KZT stream, so the result of a conversion cannot be mistaken for it.
  const std::vector<uint8_t> precious_ = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'};
};

TEST_F(ExportsKeepFilesTest, FileSizeLimitLeavesTheOldFile) {
  const std::u16string out = Path(u"old.out");
  for (const auto& direction : Directions(out)) {
    // A write beyond the limit raises SIGXFSZ. Ignored, it lets the write fail with EFBIG and the
    // export report it; by default it kills the process in the middle of the write.
    for (const bool killed : {false, true}) {
      SCOPED_TRACE(std::string(direction.name) + (killed ? ", killed by SIGXFSZ" : ", SIGXFSZ ignored"));
      WriteFileBytes(Utf8(out), precious_);
      const std::string messages = dir_.File("child-stderr");
      const int status = RunInChild([&] {
        if (!killed) signal(SIGXFSZ, SIG_IGN);
        // Set in the child, because the limit would otherwise hold for the rest of the test run.
        const rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        const std::string line = direction.convert(out);
        // The child's memory is lost when it exits, so the captured line travels to the parent in
        // a file; it is short enough to fit the limit.
        WriteFileBytes(messages, std::vector<uint8_t>(line.begin(), line.end()));
      });
      if (killed) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
      } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const std::vector<uint8_t> line = ReadFileBytes(messages);
        EXPECT_EQ(std::string(line.begin(), line.end()), direction.write_failure);
      }
      // Goes before the directory is listed. In the killed case the file does not exist, which
      // remove accepts without an error.
      std::filesystem::remove(messages);
      EXPECT_EQ(ReadFileBytes(Utf8(out)), precious_);
      // A killed process cannot tidy up after itself, so this list holds only if the unfinished
      // output has no name in the directory.
      EXPECT_EQ(NamesIn(dir_.path()), (std::vector<std::string>{"old.out", "source.kzt", "source.wav"}));
    }
  }
}

TEST_F(ExportsKeepFilesTest, FullFileSystemLeavesTheOldFile) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const std::filesystem::path mount_point = dir_.path() / "small";
  std::filesystem::create_directory(mount_point);
  if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  }
  // Unmounts on each way out of the test, a failed ASSERT included, and before the fixture's
  // directory is destroyed. MNT_DETACH works even while the mount is busy.
  struct Unmount {
    const std::filesystem::path& path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{mount_point};
  const std::u16string out = WidePath(mount_point.string(), u"old.out");
  for (const auto& direction : Directions(out)) {
    SCOPED_TRACE(direction.name);
    // Has to be written before the filler, which leaves no room for it.
    WriteFileBytes(Utf8(out), precious_);
    // Fill what is left of the file system.
    {
      std::FILE* filler = std::fopen((mount_point / "filler").c_str(), "wb");
      ASSERT_NE(filler, nullptr);
      const std::vector<char> chunk(1024, 'f');
      // The flush matters: fwrite may only fill the stdio buffer, and the lack of space shows when
      // the bytes reach the file system. Without the filler, the KZT stream of about 21 KB would
      // fit into 64 KB.
      while (std::fwrite(chunk.data(), 1, chunk.size(), filler) == chunk.size() &&
             std::fflush(filler) == 0) {
      }
      std::fclose(filler);
    }
    EXPECT_EQ(direction.convert(out), direction.write_failure);
    EXPECT_EQ(ReadFileBytes(Utf8(out)), precious_);
    EXPECT_EQ(NamesIn(mount_point), (std::vector<std::string>{"filler", "old.out"}));
    // Frees the space, so that the next direction can write the old file and its own filler.
    std::filesystem::remove(mount_point / "filler");
  }
}

TEST_F(ExportsKeepFilesTest, DevicesAreWrittenNotReplaced) {
  const std::u16string full = u"/dev/full";
  for (const auto& direction : Directions(full)) {
    SCOPED_TRACE(direction.name);
    // Writes to /dev/full fail with ENOSPC, while /dev/null accepts them. If the output were
    // renamed over the path, a regular file would take the place of the device, which the checks
    // for a character file would show.
    EXPECT_EQ(direction.convert(full), direction.write_failure);
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
    EXPECT_EQ(direction.convert(u"/dev/null"), "");
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  }
}

TEST_F(ExportsKeepFilesTest, ForeignLinkInAStickyDirectoryIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  const std::filesystem::path sticky = dir_.path() / "shared";
  std::filesystem::create_directory(sticky);
  // World-writable with the sticky bit, as /tmp usually is.
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  const std::string victim = dir_.File("victim");
  WriteFileBytes(victim, precious_);
  const std::u16string planted = WidePath(sticky.string(), u"out");
  std::filesystem::create_symlink(victim, Utf8(planted));
  // lchown changes the owner of the link itself; chown would follow it and change the victim. The
  // link now belongs neither to the caller nor to the directory's owner.
  ASSERT_EQ(lchown(Utf8(planted).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  // In the order of Directions: encoding first, then decoding. The encoder reports a failed open
  // here, not the failed write that its write_failure describes.
  const std::string lines[] = {"Failed to open output file " + Utf8(planted) + " \n",
                               "Failed to write " + Utf8(planted) + ". \n"};
  size_t line = 0;
  for (const auto& direction : Directions(planted)) {
    SCOPED_TRACE(direction.name);
    EXPECT_EQ(direction.convert(planted), lines[line++]);
    EXPECT_EQ(ReadFileBytes(victim), precious_);
    // The link must survive as well: the export may neither write through it nor put a file in its
    // place.
    EXPECT_TRUE(std::filesystem::is_symlink(Utf8(planted)));
  }
}

TEST_F(ExportsKeepFilesTest, RacingExportsLeaveOneWholeStream) {
  constexpr int kWriters = 20;
  constexpr int kRounds = 3;
  // Every writer encodes a different signal, so a mixture of two streams
  // matches none of them.
  std::vector<std::u16string> inputs;
  std::vector<std::vector<uint8_t>> streams;
  for (int w = 0; w < kWriters; ++w) {
    // Names run from ina to int, one letter for each writer, which limits kWriters to 26.
    const std::u16string name = u"in" + std::u16string(1, static_cast<char16_t>(u'a' + w));
    inputs.push_back(Path(name + u".wav"));
    WriteWav(Utf8(inputs.back()), {SpeechLike(40000, 8000, 100 + static_cast<uint32_t>(w))}, 8000, 16);
    // Encodes each input alone first, as the reference. The comparison relies on the same input
    // giving the same bytes again.
    EXPECT_EQ(Wav2Kzt(inputs.back(), Path(name + u".kzt")), "");
    streams.push_back(ReadFileBytes(Utf8(Path(name + u".kzt"))));
  }
  const std::u16string shared = Path(u"shared.kzt");
  for (int round = 0; round < kRounds; ++round) {
    std::vector<pid_t> writers;
    std::fflush(nullptr);
    for (int w = 0; w < kWriters; ++w) {
      const pid_t pid = fork();
      if (pid == 0) {
        // Calls the export directly, since a failed expectation in a child would not reach the
        // parent. The exit status only tells that the child did not crash; the shared file is what
        // shows the outcome.
        WAV2KZT(inputs[static_cast<size_t>(w)].c_str(), shared.c_str());
        _exit(0);
      }
      writers.push_back(pid);
    }
    // All writers must be done before the file is read. The first round creates it and the later
    // ones replace it.
    for (const pid_t pid : writers) {
      int status = 0;
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    const std::vector<uint8_t> result = ReadFileBytes(Utf8(shared));
    // Any writer may come last, so the result has to equal one of the streams, whichever it is.
    EXPECT_NE(std::find(streams.begin(), streams.end(), result), streams.end())
        << "round " << round << ": " << result.size() << " bytes match no writer's stream";
  }
  // After all the races, no file with a leading dot may be left beside the outputs.
  for (const auto& name : NamesIn(dir_.path())) EXPECT_NE(name[0], '.') << name;
}

}  // namespace
}  // namespace kzt_test
