// SPDX-License-Identifier: MIT
// Arbitrary bytes as a KZT file for the decoding conversion. Whatever the
// header announces, the outcome is checked against an independent block by
// block decode of the same bytes: a refusal names the step and code that
// decode meets and writes nothing; a success writes a 16-bit WAV file of
// exactly the announced length, the delivered samples and silence after
// them. Large announcements go to a counting stream, so a 31-byte file that
// announces a billion samples runs in memory the size of the file. Small
// ones also go through KZTDecodeToWavFile to a file that already exists,
// which a refusal must leave as it was. Refusals print their line on stderr;
// -close_fd_mask=2 keeps a long run quiet.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/transcode_core.h"
#include "fuzz_files.h"
#include "tamselwavkzt/kzt_codec.h"
#include "tamselwavkzt/transcode.h"

namespace {

constexpr uint64_t kWavHeaderSize = 44;
// WAV files up to this many sample bytes are also written to a real file.
constexpr uint64_t kMaxFileSampleBytes = 256 * 1024;
constexpr uint8_t kMarker[] = {'o', 'l', 'd'};

const kzt_fuzz::FuzzFiles& Files() {
  static const kzt_fuzz::FuzzFiles files("kzt_api_decode_fuzz_", ".kzt", ".wav");
  return files;
}

// What the conversion must do with the bytes.
struct Expected {
  kzt::TranscodeStage stage = kzt::TranscodeStage::kDone;
  KZTResult code = KZT_RESULT_OK;
  KZTStreamHeader header{};
  std::vector<std::vector<int16_t>> samples;  // per channel, as delivered
};

Expected Expect(const uint8_t* data, size_t size) {
  Expected expected;
  const uint32_t length = static_cast<uint32_t>(size);
  KZTStreamHeader& header = expected.header;
  expected.code = KZTReadStreamHeader(data, length, &header);
  if (expected.code != KZT_RESULT_OK) {
    expected.stage = kzt::TranscodeStage::kReadHeader;
    return expected;
  }
  if (!KZTCheckStreamHeader(&header)) {
    expected.stage = kzt::TranscodeStage::kDecode;
    expected.code = KZT_RESULT_BAD_FORMAT;
    return expected;
  }
  if (uint64_t{2} * header.num_channels * header.num_samples > 0xFFFFFFFFu - 36) {
    expected.stage = kzt::TranscodeStage::kWavTooLong;
    return expected;
  }
  KZTDecoder* decoder = KZTDecoderCreate(nullptr, 0);
  if (decoder == nullptr || KZTDecoderSetHeader(decoder, &header) != KZT_RESULT_OK) std::abort();
  // One block per call, into room for that block. A block that claims more
  // samples than the bytes left could code (4 in its headers, bits each
  // after them) is refused for its missing bytes before anything is written.
  std::vector<std::vector<int32_t>> block(header.num_channels);
  int32_t* arrays[KZT_MAX_CHANNELS] = {};
  expected.samples.resize(header.num_channels);
  uint32_t offset = KZT_STREAM_HEADER_SIZE;
  uint32_t owed = header.num_samples;
  while (offset < length && owed > 0) {
    const uint32_t n = std::min(header.num_samples_per_block, owed);
    if (n > 4 + uint64_t{8} * (length - offset) / header.bits_per_sample) {
      expected.stage = kzt::TranscodeStage::kDecode;
      expected.code = KZT_RESULT_DATA_TOO_SHORT;
      break;
    }
    for (uint32_t c = 0; c < header.num_channels; ++c) {
      block[c].resize(n);
      arrays[c] = block[c].data();
    }
    uint32_t consumed = 0;
    uint32_t produced = 0;
    const KZTResult result = KZTDecoderDecodeBlocks(decoder, data + offset, length - offset, true,
                                                    owed, arrays, header.num_channels, n,
                                                    &consumed, &produced);
    if (result != KZT_RESULT_OK) {
      expected.stage = kzt::TranscodeStage::kDecode;
      expected.code = result;
      break;
    }
    if (consumed == 0 || produced != n) std::abort();
    for (uint32_t c = 0; c < header.num_channels; ++c) {
      expected.samples[c].insert(expected.samples[c].end(), block[c].begin(), block[c].end());
    }
    offset += consumed;
    owed -= produced;
  }
  KZTDecoderDestroy(decoder);
  return expected;
}

// A write-only stream that counts every byte, keeps the first `keep` of
// them and notes any other nonzero byte.
struct Sink {
  uint64_t size = 0;
  uint64_t keep = 0;
  std::vector<uint8_t> head;
  bool nonzero_beyond = false;
};

// Silence of gigabytes is compared a block at a time.
ssize_t SinkWrite(void* cookie, const char* bytes, size_t count) {
  static const char kZeros[65536] = {};
  Sink& sink = *static_cast<Sink*>(cookie);
  size_t i = 0;
  for (; i < count && sink.size < sink.keep; ++i, ++sink.size) {
    sink.head.push_back(static_cast<uint8_t>(bytes[i]));
  }
  while (i < count) {
    const size_t part = std::min(count - i, sizeof kZeros);
    if (std::memcmp(bytes + i, kZeros, part) != 0) sink.nonzero_beyond = true;
    i += part;
    sink.size += part;
  }
  return static_cast<ssize_t>(count);
}

uint32_t Field(const std::vector<uint8_t>& bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = width; i-- > 0;) value = (value << 8) | bytes[at + i];
  return value;
}

void CheckWav(const Expected& expected, const Sink& sink) {
  const KZTStreamHeader& header = expected.header;
  const uint64_t data_size = uint64_t{2} * header.num_channels * header.num_samples;
  if (sink.size != kWavHeaderSize + data_size || sink.nonzero_beyond) std::abort();
  const std::vector<uint8_t>& wav = sink.head;
  if (std::memcmp(wav.data(), "RIFF", 4) != 0 || Field(wav, 22, 2) != header.num_channels ||
      Field(wav, 24, 4) != header.sampling_rate || Field(wav, 34, 2) != 16 ||
      Field(wav, 40, 4) != data_size) {
    std::abort();
  }
  size_t at = kWavHeaderSize;
  const size_t delivered = expected.samples[0].size();
  for (size_t i = 0; i < delivered; ++i) {
    for (uint32_t c = 0; c < header.num_channels; ++c, at += 2) {
      if (static_cast<int16_t>(Field(wav, at, 2)) != expected.samples[c][i]) std::abort();
    }
  }
}

void CheckInput(const uint8_t* data, size_t size) {
  const Expected expected = Expect(data, size);
  Files().WriteInput(data, size);

  Sink sink;
  if (expected.stage == kzt::TranscodeStage::kDone) {
    sink.keep = kWavHeaderSize + uint64_t{2} * expected.header.num_channels *
                                     expected.samples[0].size();
  }
  const cookie_io_functions_t functions = {nullptr, SinkWrite, nullptr, nullptr};
  std::FILE* stream = fopencookie(&sink, "wb", functions);
  if (stream == nullptr) std::abort();
  kzt::TranscodeOutput output;
  output.path = "sink";
  output.stream = stream;
  const kzt::TranscodeResult result = kzt::DecodeToWavFile(Files().input().c_str(), output);
  std::fclose(stream);
  if (result.stage != expected.stage) std::abort();
  if (expected.stage == kzt::TranscodeStage::kDone) {
    CheckWav(expected, sink);
  } else {
    if (sink.size != 0) std::abort();
    if (expected.stage != kzt::TranscodeStage::kWavTooLong && result.code != expected.code) {
      std::abort();
    }
  }

  const uint64_t sample_bytes = uint64_t{2} * expected.header.num_channels *
                                expected.header.num_samples;
  if (expected.stage == kzt::TranscodeStage::kDone && sample_bytes > kMaxFileSampleBytes) return;
  const std::string& out = Files().output();
  std::FILE* previous = std::fopen(out.c_str(), "wb");
  if (previous == nullptr || std::fwrite(kMarker, 1, sizeof kMarker, previous) != sizeof kMarker ||
      std::fclose(previous) != 0) {
    std::abort();
  }
  const int status = KZTDecodeToWavFile(Files().input().c_str(), out.c_str());
  if (status != (expected.stage == kzt::TranscodeStage::kDone ? 0 : 1)) std::abort();
  std::FILE* written = std::fopen(out.c_str(), "rb");
  if (written == nullptr) std::abort();
  uint8_t first[sizeof kMarker] = {};
  const size_t got = std::fread(first, 1, sizeof first, written);
  std::fseek(written, 0, SEEK_END);
  const long written_size = std::ftell(written);
  std::fclose(written);
  if (status != 0) {
    if (written_size != sizeof kMarker || got != sizeof kMarker ||
        std::memcmp(first, kMarker, sizeof kMarker) != 0) {
      std::abort();
    }
  } else if (static_cast<uint64_t>(written_size) != kWavHeaderSize + sample_bytes) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckInput(data, size);
  Files().Remove();
  return 0;
}
