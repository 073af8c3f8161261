// SPDX-License-Identifier: MIT
// The transcoding routines' results and the failures that only they report
// to a caller: output files that cannot be created or written.
#include "tamselwavkzt/transcode.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "api/conversion_fixture.h"
#include "api/host_settings.h"
#include "api/transcode_core.h"
#include "support/signals.h"
#include "support/temp_dir.h"

namespace kzt_test {
namespace {

// Runs the file-to-file routines inside a temporary directory and compares their return values,
// their stderr text and the result struct of the core underneath. SetUp writes a two-channel 16
// kHz WAV, which tests encode to kzt_ before they decode from it. The two table tests provoke one
// failure per row; the last test hands the core an open stream and expects the bytes that the
// path-based routine wrote. dir_ has to be declared ahead of the path members, because their
// initializers call dir_.File and members are initialized in declaration order.
class TranscodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteWav(wav_, {SpeechLike(3000, 16000, 7), SpeechLike(3000, 16000, 8)}, 16000, 16);
  }

  TempDir dir_;
  const std::string wav_ = dir_.File("in.wav");
  const std::string kzt_ = dir_.File("in.kzt");
  // The parent directory does not exist, so opening this path for writing fails with ENOENT.
  const std::string missing_dir_ = dir_.File("no-such-dir/out");
};

TEST_F(TranscodeTest, SuccessReturnsZeroAndPrintsNothing) {
  const KZTEncodeParameter parameter = {0, 0, 3, 1024, KZT_CHANNEL_MODE_MS, 2};
  // The inner check tests the return value, while the outer one requires that the call left stderr
  // empty.
  EXPECT_EQ(CaptureStderr([&] { EXPECT_EQ(KZTEncodeWavFile(wav_.c_str(), kzt_.c_str(), &parameter), 0); }), "");
  const std::string back = dir_.File("back.wav");
  EXPECT_EQ(CaptureStderr([&] { EXPECT_EQ(KZTDecodeToWavFile(kzt_.c_str(), back.c_str()), 0); }), "");
  const DecodedWav decoded = ReadWav16(back);
  ASSERT_EQ(decoded.samples.size(), 2u);
  // Coding is lossy, so the shape is compared and not the values: two channels, 3000 samples, the
  // original rate.
  EXPECT_EQ(decoded.samples[1].size(), 3000u);
  EXPECT_EQ(decoded.sampling_rate, 16000u);
}

TEST_F(TranscodeTest, OutputFailuresReturnOne) {
  const KZTEncodeParameter parameter = kzt::kHostEncodeParameter;
  // The decode rows below read kzt_, so a valid stream has to exist before the table runs.
  ASSERT_EQ(KZTEncodeWavFile(wav_.c_str(), kzt_.c_str(), &parameter), 0);
  struct Case {
    std::function<int()> call;
    std::string message;
  } cases[] = {
      {[&] { return KZTEncodeWavFile(wav_.c_str(), missing_dir_.c_str(), &parameter); },
       "Failed to open output file " + missing_dir_ + " \n"},
      // The stream is smaller than stdio's buffer: the failure shows at close.
      {[&] { return KZTEncodeWavFile(wav_.c_str(), "/dev/full", &parameter); },
       "Warning: failed to write encoded data \n"},
      {[&] { return KZTDecodeToWavFile(kzt_.c_str(), missing_dir_.c_str()); },
       "Failed to write " + missing_dir_ + ". \n"},
      {[&] { return KZTDecodeToWavFile(kzt_.c_str(), "/dev/full"); },
       "Failed to write /dev/full. \n"},
      {[&] { return KZTEncodeWavFile(wav_.c_str(), kzt_.c_str(), nullptr); },
       "Failed to set encode parameter. Please check encode parameter. \n"},
      {[&] { return KZTDecodeToWavFile(dir_.path().c_str(), kzt_.c_str()); },
       "Failed to read " + dir_.path().string() + ". \n"},
  };
  for (const auto& c : cases) {
    // CaptureStderr hands back the text, so the return value leaves the lambda through this
    // variable.
    int result = 0;
    EXPECT_EQ(CaptureStderr([&] { result = c.call(); }), c.message);
    EXPECT_EQ(result, 1) << c.message;
  }
}

// The core names the step that failed, its code and the file; the printing
// routines print exactly the core's line for it.
TEST_F(TranscodeTest, CoreNamesTheFailingStepCodeAndFile) {
  using kzt::TranscodeStage;
  const KZTEncodeParameter host = kzt::kHostEncodeParameter;
  // Differs from the host parameter in the depth alone, so its row gets past reading the WAV and
  // fails at kSetParameter.
  KZTEncodeParameter five_bits = host;
  five_bits.bits_per_sample = 5;
  ASSERT_EQ(KZTEncodeWavFile(wav_.c_str(), kzt_.c_str(), &host), 0);
  const std::string cut = dir_.File("cut.kzt");
  const std::vector<uint8_t> stream = ReadFileBytes(kzt_);
  // Twenty bytes are too few for the stream header, so decoding stops at kReadHeader.
  WriteFileBytes(cut, std::vector<uint8_t>(stream.begin(), stream.begin() + 20));
  const std::string missing = dir_.File("missing.wav");
  // Rows that name this path fail before the output is opened; the loop checks that the file does
  // not appear.
  const std::string out = dir_.File("out");
  struct Case {
    const char* name;
    bool encode;
    std::string input;
    std::string output;
    const KZTEncodeParameter* parameter;
    TranscodeStage stage;
    int code;   // KZTResult, or BitStreamResult at kReadInput
    int error;  // errno
    std::string path;
  } cases[] = {
      {"missing WAV", true, missing, out, &host, TranscodeStage::kOpenInput, 0, ENOENT, missing},
      {"KZT as WAV", true, kzt_, out, &host, TranscodeStage::kReadInput, BIT_STREAM_MISMATCH, 0, kzt_},
      {"5 bits", true, wav_, out, &five_bits, TranscodeStage::kSetParameter, KZT_RESULT_BAD_FORMAT, 0, wav_},
      {"no directory", true, wav_, missing_dir_, &host, TranscodeStage::kOpenOutput, 0, ENOENT, missing_dir_},
      {"full device", true, wav_, "/dev/full", &host, TranscodeStage::kWriteOutput, 0, ENOSPC, "/dev/full"},
      {"cut header", false, cut, out, nullptr, TranscodeStage::kReadHeader, KZT_RESULT_DATA_TOO_SHORT, 0, cut},
      {"into a directory", false, kzt_, dir_.path().string(), nullptr, TranscodeStage::kOpenOutput, 0, EISDIR,
       dir_.path().string()},
      {"full device", false, kzt_, "/dev/full", nullptr, TranscodeStage::kWriteOutput, 0, ENOSPC, "/dev/full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kzt::TranscodeOutput output;
    output.path = c.output.c_str();
    const kzt::TranscodeResult result =
        c.encode ? kzt::EncodeWavFile(c.input.c_str(), output, c.parameter)
                 : kzt::DecodeToWavFile(c.input.c_str(), output);
    EXPECT_EQ(result.stage, c.stage);
    // The stage decides which field holds the code: bit_stream at kReadInput, code elsewhere. Rows
    // where opening or writing a file failed expect 0 here and the errno in the next check.
    EXPECT_EQ(c.stage == TranscodeStage::kReadInput ? static_cast<int>(result.bit_stream)
                                                      : static_cast<int>(result.code),
              c.code);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.path, c.path);
    // Provokes the same failure again through the printing routine, whose text must equal the
    // message built from the core's result.
    const std::string printed = CaptureStderr([&] {
      EXPECT_EQ(c.encode ? KZTEncodeWavFile(c.input.c_str(), c.output.c_str(), c.parameter)
                         : KZTDecodeToWavFile(c.input.c_str(), c.output.c_str()),
                1);
    });
    EXPECT_EQ(printed, kzt::TranscodeMessage(result));
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST_F(TranscodeTest, CoreWritesIntoTheCallersStream) {
  const KZTEncodeParameter host = kzt::kHostEncodeParameter;
  ASSERT_EQ(KZTEncodeWavFile(wav_.c_str(), kzt_.c_str(), &host), 0);
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  kzt::TranscodeOutput output;
  output.path = "stream";
  output.stream = stream;
  EXPECT_TRUE(kzt::EncodeWavFile(wav_.c_str(), output, &host).ok());
  // The core leaves the stream open and positioned after the last byte, so ftell gives the encoded
  // length.
  std::vector<uint8_t> written(static_cast<size_t>(std::ftell(stream)));
  // C requires a repositioning call between writing to a stream and reading from it.
  std::rewind(stream);
  ASSERT_EQ(std::fread(written.data(), 1, written.size(), stream), written.size());
  std::fclose(stream);
  // The same WAV and parameter must give identical bytes by either route.
  EXPECT_EQ(written, ReadFileBytes(kzt_));
}

}  // namespace
}  // namespace kzt_test
