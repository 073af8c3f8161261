// SPDX-License-Identifier: MIT
// Parameters, an effort level and samples from the bytes: every block the
// searching encoder writes must decode with our decoder to exactly the
// reconstruction the encoder reports, and have the announced length.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/block_layout.h"
#include "codec/search_encoder.h"
#include "fuzz_bytes.h"
#include "tamselwavkzt/kzt_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kzt_fuzz::ByteSource in{data, size};
  KZTEncodeParameter parameter = kzt_fuzz::TakeLayout(in, 4);
  uint32_t effort = 1 + in.Take() % kzt::kMaxEffort;
  // Samples either as given, or scaled up past 16 bits to reach the limits.
  const uint32_t scale = (in.Take() & 3) == 0 ? 4 : 1;

  const uint32_t channels = parameter.num_channels;
  const auto samples = static_cast<uint32_t>(std::clamp<size_t>(in.size / (2 * channels), 1, 4096));
  // The wider searches only on short inputs, so that each run stays quick.
  if (samples * channels > 256) effort = std::min(effort, 3u);
  if (samples * channels > 1024) effort = std::min(effort, 2u);
  std::vector<std::vector<int32_t>> input(channels, std::vector<int32_t>(samples));
  for (uint32_t i = 0; i < samples; ++i) {
    for (uint32_t k = 0; k < channels; ++k) {
      const auto high = static_cast<uint32_t>(in.Take()) << 8;
      input[k][i] = int32_t{static_cast<int16_t>(static_cast<uint16_t>(high | in.Take()))} *
                    static_cast<int32_t>(scale);
    }
  }

  KZTStreamHeader header{};
  if (!KZTMakeStreamHeader(&parameter, samples, &header)) __builtin_trap();
  std::vector<uint8_t> stream(KZT_STREAM_HEADER_SIZE);
  if (KZTWriteStreamHeader(&header, stream.data(), KZT_STREAM_HEADER_SIZE) != KZT_RESULT_OK) {
    return 0;  // no group fits beside the block headers: not a stream
  }
  std::vector<std::vector<int32_t>> recon(channels, std::vector<int32_t>(samples));
  kzt::SearchScratch scratch;
  const kzt::SearchLevel level = kzt::SearchLevelFor(effort);
  const kzt::GroupShape shape = kzt::GroupShapeFor(header.bits_per_sample);
  for (uint32_t position = 0; position < samples; position += header.num_samples_per_block) {
    const uint32_t n = std::min(header.num_samples_per_block, samples - position);
    // The block carries mid and side in a mid/side stream.
    std::vector<std::vector<int32_t>> block(channels);
    int32_t* block_in[2] = {};
    for (uint32_t k = 0; k < channels; ++k) {
      block[k].assign(input[k].begin() + position, input[k].begin() + position + n);
      block_in[k] = block[k].data();
    }
    if (parameter.channel_mode == KZT_CHANNEL_MODE_MS) KZTConvertToMidSide(block_in, n);
    int32_t* block_recon[2] = {recon[0].data() + position,
                               channels > 1 ? recon[1].data() + position : nullptr};
    const size_t at = stream.size();
    stream.resize(at + header.block_size);
    const uint32_t bytes = kzt::EncodeSearchedBlock(header, block_in, n, level, scratch,
                                                    stream.data() + at, block_recon);
    if (bytes != kzt::BlockLength(channels, shape, n)) __builtin_trap();
    stream.resize(at + bytes);
  }

  KZTDecoder* decoder = KZTDecoderCreate(nullptr, 0);
  if (decoder == nullptr) __builtin_trap();
  std::vector<std::vector<int32_t>> decoded(channels, std::vector<int32_t>(samples));
  int32_t* arrays[KZT_MAX_CHANNELS] = {};
  for (uint32_t k = 0; k < channels; ++k) arrays[k] = decoded[k].data();
  if (KZTDecoderDecodeStream(decoder, stream.data(), static_cast<uint32_t>(stream.size()), arrays,
                             channels, samples) != KZT_RESULT_OK ||
      decoded != recon) {
    __builtin_trap();
  }
  KZTDecoderDestroy(decoder);
  return 0;
}
