// SPDX-License-Identifier: MIT
// Arbitrary settings and bytes for KZTEncodeWavFile. The first five bytes
// choose the settings (bits, maximum block size in two bytes, channel mode,
// trials), the rest is the WAV file. The output name already holds a file:
// a refusal must leave it byte for byte; a success must leave a stream that
// announces the WAV file's channels, rate and length and the settings, and
// whose blocks deliver every announced sample. Refusals print their line
// on stderr; -close_fd_mask=2 keeps a long run quiet.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "tamselwavkzt/kzt_codec.h"
#include "tamselwavkzt/transcode.h"
#include "tamselwavkzt/wav.h"

namespace {

constexpr size_t kSettingBytes = 5;
constexpr uint8_t kMarker[] = {'o', 'l', 'd'};

const kzt_fuzz::FuzzFiles& Files() {
  static const kzt_fuzz::FuzzFiles files("kzt_api_encode_fuzz_", ".wav", ".kzt");
  return files;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) std::abort();
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(file);
  return bytes;
}

// The stream must hold exactly what it announces, every block decoding.
void CheckStream(const std::vector<uint8_t>& stream, const WavClipFormat& format,
                 const KZTEncodeParameter& parameter) {
  KZTStreamHeader header{};
  const auto length = static_cast<uint32_t>(stream.size());
  if (KZTReadStreamHeader(stream.data(), length, &header) != KZT_RESULT_OK ||
      !KZTCheckStreamHeader(&header) || header.num_channels != format.num_channels ||
      header.sampling_rate != format.sampling_rate || header.num_samples != format.num_samples ||
      header.bits_per_sample != parameter.bits_per_sample ||
      header.block_size > parameter.max_block_size ||
      header.channel_mode != parameter.channel_mode) {
    std::abort();
  }
  KZTDecoder* decoder = KZTDecoderCreate(nullptr, 0);
  if (decoder == nullptr || KZTDecoderSetHeader(decoder, &header) != KZT_RESULT_OK) std::abort();
  std::vector<std::vector<int32_t>> samples(header.num_channels,
                                            std::vector<int32_t>(header.num_samples));
  int32_t* arrays[KZT_MAX_CHANNELS] = {};
  for (uint32_t c = 0; c < header.num_channels; ++c) arrays[c] = samples[c].data();
  uint32_t consumed = 0;
  uint32_t produced = 0;
  if (KZTDecoderDecodeBlocks(decoder, stream.data() + KZT_STREAM_HEADER_SIZE,
                             length - KZT_STREAM_HEADER_SIZE, true, header.num_samples, arrays,
                             header.num_channels, header.num_samples, &consumed,
                             &produced) != KZT_RESULT_OK ||
      produced != header.num_samples || consumed != length - KZT_STREAM_HEADER_SIZE) {
    std::abort();
  }
  KZTDecoderDestroy(decoder);
}

void CheckInput(const uint8_t* data, size_t size) {
  if (size < kSettingBytes) return;
  KZTEncodeParameter parameter = {};
  parameter.bits_per_sample = static_cast<uint16_t>(data[0] % 6);  // 2..4 valid
  parameter.max_block_size = static_cast<uint16_t>(data[1] | data[2] << 8);
  parameter.channel_mode = data[3] % 3;  // 0 and 1 valid
  parameter.num_encode_trials = static_cast<uint8_t>(data[4] % 4);
  Files().WriteInput(data + kSettingBytes, size - kSettingBytes);
  const std::string& out = Files().output();
  std::FILE* previous = std::fopen(out.c_str(), "wb");
  if (previous == nullptr || std::fwrite(kMarker, 1, sizeof kMarker, previous) != sizeof kMarker ||
      std::fclose(previous) != 0) {
    std::abort();
  }

  const int status = KZTEncodeWavFile(Files().input().c_str(), out.c_str(), &parameter);
  const std::vector<uint8_t> written = ReadAll(out);
  if (status != 0) {
    if (status != 1 || written != std::vector<uint8_t>(kMarker, kMarker + sizeof kMarker)) {
      std::abort();
    }
    return;
  }
  WavClipFormat format{};
  if (WavClipReadFormat(Files().input().c_str(), &format) != 0) std::abort();
  CheckStream(written, format, parameter);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckInput(data, size);
  Files().Remove();
  return 0;
}
