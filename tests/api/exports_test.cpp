// The host entry points of libtamselwavkzt.so, called with UTF-16 paths as a
// host calls them; messages are read from stderr.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "api/conversion_fixture.h"
#include "support/signals.h"
#include "support/temp_dir.h"
#include "tamselwavkzt/tamselwavkzt.h"

namespace kzt_test {
namespace {

class ExportsTest : public ::testing::Test {
 protected:
  std::u16string Path(const std::u16string& name) const { return WidePath(dir_.path().string(), name); }

  // Runs one export and returns its stderr; the result must be 999 always.
  std::string Wav2Kzt(const std::u16string& wav, const std::u16string& kzt) const {
    return CaptureStderr([&] { EXPECT_EQ(WAV2KZT(wav.c_str(), kzt.c_str()), 999); });
  }
  std::string Kzt2Wav(const std::u16string& kzt, const std::u16string& wav) const {
    return CaptureStderr([&] { EXPECT_EQ(KZT2WAV(kzt.c_str(), wav.c_str()), 999); });
  }

  TempDir dir_;
};

TEST_F(ExportsTest, OneSecondMonoFileHasTheDocumentedHeader) {
  const std::u16string wav = Path(u"voix-\u00e9t\u00e9.wav");
  const std::u16string kzt = Path(u"\u97f3\u58f0\U0001F3B5.kzt");
  WriteWav(Utf8(wav), {SpeechLike(8000, 8000, 11)}, 8000, 16);
  EXPECT_EQ(Wav2Kzt(wav, kzt), "");
  const std::vector<uint8_t> bytes = ReadFileBytes(Utf8(kzt));
  ASSERT_EQ(bytes.size(), 2184u);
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
  const Channels input = {SpeechLike(5000, 44100, seed), SpeechLike(5000, 44100, seed + 1)};
  WriteWav(Utf8(wav), input, 44100, 16);
  EXPECT_EQ(Wav2Kzt(wav, kzt), "");
  EXPECT_EQ(Kzt2Wav(kzt, back), "");
  const DecodedWav decoded = ReadWav16(Utf8(back));
  EXPECT_EQ(decoded.num_channels, 2u);
  EXPECT_EQ(decoded.sampling_rate, 44100u);
  EXPECT_EQ(decoded.bits_per_sample, 16u);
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
  for (auto& s : samples) s *= 256;  // an 8-bit value arrives as its 16-bit equivalent
  EXPECT_GT(SnrDb(samples, decoded.samples[0]), 6.0);
}

TEST_F(ExportsTest, OneSampleFileEncodes) {
  const std::u16string wav = Path(u"un.wav");
  const std::u16string kzt = Path(u"un.kzt");
  const std::u16string back = Path(u"un-retour.wav");
  WriteWav(Utf8(wav), {{1234}}, 8000, 16);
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
  WriteWav(Utf8(empty), {{}}, 8000, 16);
  struct Case {
    std::u16string wav;
    std::string message;
  } cases[] = {
      {missing, "Failed to open " + Utf8(missing) + ". \n"},
      {three, "Failed to set encode parameter. Please check encode parameter. \n"},
      {empty, "Failed to encode. API result:2 \n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Wav2Kzt(c.wav, out), c.message);
    EXPECT_FALSE(std::filesystem::exists(Utf8(out))) << c.message;
  }
}

TEST_F(ExportsTest, DecodingRefusalsPrintTheirLine) {
  const std::u16string kzt = Path(u"entr\u00e9e.kzt");
  const std::u16string wav = Path(u"sortie.wav");
  std::vector<uint8_t> bad_signature = KztHeaderBytes({});
  bad_signature[2] = 'X';
  HeaderFields five_bits;
  five_bits.bits_per_sample = 5;
  HeaderFields three_channels;
  three_channels.num_channels = 3;
  HeaderFields beyond_riff;  // 2 bytes a sample: one sample more than a RIFF size can count
  beyond_riff.num_samples = (0xFFFFFFFFu - 36) / 2 + 1;
  HeaderFields beyond_riff_stereo;
  beyond_riff_stereo.num_channels = 2;
  beyond_riff_stereo.num_samples = 0x40000000u;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string message;
  } cases[] = {
      {"bad signature", bad_signature, "Failed to read header. API result: 2 \n"},
      {"5 bits", KztHeaderBytes(five_bits), "Failed to decode. API result: 2 \n"},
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
      EXPECT_NE(std::count(samples.begin(), samples.begin() + delivered, 0), delivered);
    }
  }
  // Cut inside a block: a failure, and no WAV file.
  std::filesystem::remove(Utf8(back));
  WriteFileBytes(Utf8(kzt), std::vector<uint8_t>(full.begin(), full.begin() + 31 + 256 + 100));
  EXPECT_EQ(Kzt2Wav(kzt, back), "Failed to decode. API result: 4 \n");
  EXPECT_FALSE(std::filesystem::exists(Utf8(back)));
}

TEST_F(ExportsTest, SecondPathOfWav2KztIsNeverWritten) {
  // A KZT file given as the WAV source: encoding fails, and the file named
  // as the KZT output is not decoded over.
  const std::u16string wav = Path(u"a.wav");
  const std::u16string kzt = Path(u"a.kzt");
  WriteWav(Utf8(wav), {SpeechLike(1000, 8000, 3)}, 8000, 16);
  EXPECT_EQ(Wav2Kzt(wav, kzt), "");
  const std::vector<uint8_t> original_wav = ReadFileBytes(Utf8(wav));
  EXPECT_EQ(Wav2Kzt(kzt, wav), "Failed to open " + Utf8(kzt) + ". \n");
  EXPECT_EQ(ReadFileBytes(Utf8(wav)), original_wav);
}

TEST_F(ExportsTest, PathsThatDoNotConvertAreRefused) {
  const std::u16string good = Path(u"x.wav");
  const std::u16string unpaired = Path(std::u16string(u"x") + char16_t{0xD800} + u".wav");
  const std::u16string too_long(5000, u'p');
  const std::string null_line = "Failed to convert WAV path: no path given. \n";
  EXPECT_EQ(CaptureStderr([&] { EXPECT_EQ(WAV2KZT(nullptr, good.c_str()), 999); }), null_line);
  EXPECT_EQ(CaptureStderr([&] { EXPECT_EQ(KZT2WAV(good.c_str(), nullptr), 999); }), null_line);
  EXPECT_EQ(CaptureStderr([&] { EXPECT_EQ(KZT2WAV(nullptr, nullptr), 999); }),
            "Failed to convert KZT path: no path given. \n");
  EXPECT_EQ(Wav2Kzt(good, unpaired),
            "Failed to convert KZT path: path is not valid UTF-16 (unpaired surrogate). \n");
  EXPECT_EQ(Kzt2Wav(too_long, good), "Failed to convert KZT path: path too long. \n");
}

TEST_F(ExportsTest, PathsLongerThan199BytesWork) {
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

}  // namespace
}  // namespace kzt_test
