// SPDX-License-Identifier: MIT
// Parameters and samples from the bytes: whatever the encoder accepts must
// decode with KZT_RESULT_OK into exactly the announced number of samples,
// with every block's first four samples verbatim when coded left/right.
// Encoding the same samples block at a time, in chunks whose sizes the bytes
// choose, from channel arrays or interleaved frames, on one or two threads,
// must give the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_bytes.h"
#include "tamselwavkzt/kzt_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kzt_fuzz::ByteSource in{data, size};
  KZTEncodeParameter parameter = kzt_fuzz::TakeLayout(in, 2);
  parameter.num_encode_trials = static_cast<uint8_t>(in.Take() % 5);
  // An encoder created for a larger maximum than the parameter's.
  const auto creation_max = static_cast<uint16_t>(parameter.max_block_size + in.Take() % 64);
  // One byte steers the whole streaming run: bit 7 picks the chunk unit, bit 6 interleaved input,
  // the low six bits the chunk size, and bit 0 also the thread count. So 0x43 means chunks of 1 +
  // 3 * 4 = 13 samples, interleaved, on two threads.
  const uint8_t chunking = in.Take();

  const uint32_t channels = parameter.num_channels;
  // At least one sample is coded even when no bytes are left, because Take then supplies zeros.
  // Seven bytes left for two channels give 7 / 4 = 1 sample each.
  const auto samples = static_cast<uint32_t>(std::max<size_t>(in.size / (2 * channels), 1));
  std::vector<std::vector<int32_t>> input(channels, std::vector<int32_t>(samples));
  for (uint32_t i = 0; i < samples; ++i) {
    for (uint32_t k = 0; k < channels; ++k) {
      // The high byte is taken in its own statement because two Take calls in one expression would
      // have no fixed order. Bytes 0xFF and 0x38 give 0xFF38, which is -200.
      const auto high = static_cast<uint32_t>(in.Take()) << 8;
      input[k][i] = static_cast<int16_t>(static_cast<uint16_t>(high | in.Take()));
    }
  }
  const int32_t* inputs[KZT_MAX_CHANNELS] = {};
  for (uint32_t k = 0; k < channels; ++k) inputs[k] = input[k].data();

  KZTEncoder* encoder = KZTEncoderCreate(creation_max, nullptr, 0);
  if (encoder == nullptr || KZTEncoderSetParameter(encoder, &parameter) != KZT_RESULT_OK) {
    __builtin_trap();
  }
  // This refers into the encoder and must not be used once it is destroyed; per_block is a copy
  // because the chunk size and the final check still need it.
  const KZTStreamHeader& header = encoder->header;
  const uint32_t per_block = header.num_samples_per_block;
  // Rounds up so that a partial last block gets room: 100 samples at 40 per block need 3 blocks.
  const size_t blocks = (samples + per_block - 1) / per_block;
  std::vector<uint8_t> stream(KZT_STREAM_HEADER_SIZE + blocks * header.block_size);
  uint32_t written = 0;
  if (KZTEncoderEncodeStream(encoder, inputs, samples, stream.data(),
                             static_cast<uint32_t>(stream.size()), &written) != KZT_RESULT_OK) {
    __builtin_trap();
  }
  KZTEncoderDestroy(encoder);
  stream.resize(written);

  // Chunks of 1 to 256 samples, or (with the top bit) of up to 64 blocks.
  const uint32_t chunk = (chunking & 0x80) != 0 ? (1 + (chunking & 0x3F)) * per_block
                                                : 1 + (chunking & 0x3F) * 4;
  const bool interleaved = (chunking & 0x40) != 0;
  std::vector<int16_t> frames(size_t{samples} * channels);
  for (uint32_t i = 0; i < samples; ++i) {
    for (uint32_t k = 0; k < channels; ++k) {
      frames[size_t{i} * channels + k] = static_cast<int16_t>(input[k][i]);
    }
  }
  KZTEncoder* streamer = KZTEncoderCreate(creation_max, nullptr, 0);
  if (streamer == nullptr || KZTEncoderSetParameter(streamer, &parameter) != KZT_RESULT_OK ||
      KZTEncoderSetThreads(streamer, 1 + (chunking & 1)) != KZT_RESULT_OK) {
    __builtin_trap();
  }
  // The stream begins with a length of 0, as if the total were not known yet. These header bytes
  // are overwritten once the stream has ended.
  std::vector<uint8_t> streamed(KZT_STREAM_HEADER_SIZE);
  if (KZTEncoderBeginStream(streamer, 0, streamed.data(), KZT_STREAM_HEADER_SIZE, &written) !=
      KZT_RESULT_OK) {
    __builtin_trap();
  }
  for (uint32_t position = 0; position < samples;) {
    const uint32_t count = std::min(chunk, samples - position);
    // The bound is asked for anew for each chunk, since a chunk need not end on a block boundary
    // and earlier samples may come out with this one.
    std::vector<uint8_t> out(KZTEncoderOutputBound(streamer, count));
    const int32_t* from[KZT_MAX_CHANNELS] = {};
    for (uint32_t k = 0; k < channels; ++k) from[k] = inputs[k] + position;
    const KZTResult result =
        interleaved
            ? KZTEncoderEncodeInterleaved16(streamer, frames.data() + size_t{position} * channels,
                                            count, out.data(), static_cast<uint32_t>(out.size()),
                                            &written)
            : KZTEncoderEncodeSamples(streamer, from, count, out.data(),
                                      static_cast<uint32_t>(out.size()), &written);
    // The size test must come before the insert, which would otherwise read past the end of out.
    if (result != KZT_RESULT_OK || written > out.size()) __builtin_trap();
    streamed.insert(streamed.end(), out.begin(), out.begin() + written);
    position += count;
  }
  // No new samples are added here, so the bound for 0 covers just what ending the stream may still
  // write.
  std::vector<uint8_t> last(KZTEncoderOutputBound(streamer, 0));
  if (KZTEncoderEndStream(streamer, last.data(), static_cast<uint32_t>(last.size()), &written) !=
      KZT_RESULT_OK) {
    __builtin_trap();
  }
  streamed.insert(streamed.end(), last.begin(), last.begin() + written);
  // The header can be filled in only after KZTEncoderEndStream, when the length is final. It
  // replaces the first bytes of streamed before the comparison, so header and blocks must both
  // match.
  if (KZTWriteStreamHeader(KZTEncoderStreamHeader(streamer), streamed.data(),
                           KZT_STREAM_HEADER_SIZE) != KZT_RESULT_OK ||
      streamed != stream) {
    __builtin_trap();
  }
  KZTEncoderDestroy(streamer);
  // The streaming calls reused written, so it is set back to the size of the reference stream for
  // the decoder.
  written = static_cast<uint32_t>(stream.size());

  // No 16-bit sample can equal this value. The decoder is offered one sample more than announced,
  // and that last slot must keep it.
  constexpr int32_t kUntouched = INT32_MIN;
  std::vector<std::vector<int32_t>> output(channels, std::vector<int32_t>(samples + 1, kUntouched));
  int32_t* outputs[KZT_MAX_CHANNELS] = {};
  for (uint32_t k = 0; k < channels; ++k) outputs[k] = output[k].data();
  KZTDecoder* decoder = KZTDecoderCreate(nullptr, 0);
  if (decoder == nullptr ||
      KZTDecoderDecodeStream(decoder, stream.data(), written, outputs, channels, samples + 1) !=
          KZT_RESULT_OK) {
    __builtin_trap();
  }
  KZTDecoderDestroy(decoder);
  for (uint32_t k = 0; k < channels; ++k) {
    if (output[k][samples] != kUntouched) __builtin_trap();
    for (uint32_t i = 0; i < samples; ++i) {
      // This also catches a sample that was never delivered, since kUntouched lies below -32768.
      if (output[k][i] < -32768 || output[k][i] > 32767) __builtin_trap();
      // With 40 samples per block, samples 0 to 3, 40 to 43 and so on must match exactly. The rest
      // are only checked for range, because the coding is lossy.
      if (parameter.channel_mode == KZT_CHANNEL_MODE_LR && i % per_block < 4 &&
          output[k][i] != input[k][i]) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
