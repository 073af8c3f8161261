// SPDX-License-Identifier: MIT
// Owning handles and small helpers shared by the codec tests.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tamselwavkzt/kzt_codec.h"

namespace kzt_test {

using UniqueEncoder = std::unique_ptr<KZTEncoder, decltype(&KZTEncoderDestroy)>;
using UniqueDecoder = std::unique_ptr<KZTDecoder, decltype(&KZTDecoderDestroy)>;

// Gives the tests codec objects, parameter sets and a whole encode in one call. The handles
// returned by the create functions are tied to their destroy functions here, so a test that stops
// early still releases them. EncodeStream runs the full chain: configure an encoder, collect
// channel pointers, size the output, encode, then trim to the bytes written.
inline UniqueEncoder MakeEncoder(uint16_t max_block_size) {
  return UniqueEncoder(KZTEncoderCreate(max_block_size, nullptr, 0), &KZTEncoderDestroy);
}

inline UniqueDecoder MakeDecoder() {
  return UniqueDecoder(KZTDecoderCreate(nullptr, 0), &KZTDecoderDestroy);
}

inline KZTEncodeParameter Parameter(uint16_t channels, uint16_t bits, uint16_t max_block_size,
                                    uint8_t trials, int32_t mode = KZT_CHANNEL_MODE_LR) {
  KZTEncodeParameter parameter{};
  parameter.num_channels = channels;
  parameter.sampling_rate = 8000;
  parameter.bits_per_sample = bits;
  parameter.max_block_size = max_block_size;
  parameter.channel_mode = mode;
  parameter.num_encode_trials = trials;
  return parameter;
}

// An encoder created for the parameter's own maximum block size, configured.
inline UniqueEncoder MakeConfiguredEncoder(const KZTEncodeParameter& parameter) {
  UniqueEncoder encoder = MakeEncoder(parameter.max_block_size);
  // A refused parameter ends as a null handle, just like a failed creation, so callers have one
  // condition to check.
  if (encoder != nullptr && KZTEncoderSetParameter(encoder.get(), &parameter) != KZT_RESULT_OK) {
    encoder.reset();
  }
  return encoder;
}

// The pointers are borrowed from the inner vectors and hold only while those vectors live and keep
// their size.
inline std::vector<const int32_t*> Pointers(const std::vector<std::vector<int32_t>>& channels) {
  std::vector<const int32_t*> pointers;
  for (const auto& channel : channels) pointers.push_back(channel.data());
  return pointers;
}

inline std::vector<int32_t*> Pointers(std::vector<std::vector<int32_t>>& channels) {
  std::vector<int32_t*> pointers;
  for (auto& channel : channels) pointers.push_back(channel.data());
  return pointers;
}

// Encodes with a fresh encoder; an empty result means the encoder refused.
inline std::vector<uint8_t> EncodeStream(const KZTEncodeParameter& parameter,
                                         const std::vector<std::vector<int32_t>>& channels) {
  UniqueEncoder encoder = MakeConfiguredEncoder(parameter);
  if (encoder == nullptr) return {};
  const uint32_t samples = channels.empty() ? 0 : static_cast<uint32_t>(channels[0].size());
  // Room for the header, four bytes per sample and 64 more: 8000 mono samples with the 31-byte
  // header get 31 + 32000 + 64 = 32095. Widening samples first forms the product in size_t.
  std::vector<uint8_t> out(KZT_STREAM_HEADER_SIZE + 4 * size_t{samples} * channels.size() + 64);
  uint32_t written = 0;
  if (KZTEncoderEncodeStream(encoder.get(), Pointers(channels).data(), samples, out.data(),
                             static_cast<uint32_t>(out.size()), &written) != KZT_RESULT_OK) {
    return {};
  }
  out.resize(written);
  return out;
}

}  // namespace kzt_test
