// SPDX-License-Identifier: MIT
// Arbitrary bytes as a KZT stream. The arrays are sized from the header, as
// a caller would, but bounded so that memory stays small; the decoder must
// refuse or decode without reading or writing out of bounds. Decoding the
// same bytes in runs of blocks, into channel arrays and into interleaved
// frames, with the input arriving in pieces, must give the same result and
// samples.
#include <algorithm>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tamselwavkzt/kzt_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint32_t kMaxSamples = 1 << 16;
  const auto length = static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX));
  KZTStreamHeader header{};
  uint32_t channels = 1;
  uint32_t samples = 16;
  if (KZTReadStreamHeader(data, length, &header) == KZT_RESULT_OK) {
    channels = std::clamp<uint32_t>(header.num_channels, 1, KZT_MAX_CHANNELS);
    samples = std::min(header.num_samples, kMaxSamples);
  }
  std::vector<std::vector<int32_t>> arrays(channels, std::vector<int32_t>(samples));
  int32_t* pointers[KZT_MAX_CHANNELS] = {};
  for (uint32_t k = 0; k < channels; ++k) pointers[k] = arrays[k].data();

  alignas(16) uint8_t memory[512];
  KZTDecoder* decoder = KZTDecoderCreate(memory, KZTDecoderWorkSize());
  if (decoder == nullptr) __builtin_trap();
  const KZTResult result = KZTDecoderDecodeStream(decoder, data, length, pointers, channels, samples);
  if (result == KZT_RESULT_OK) {
    for (uint32_t k = 0; k < channels; ++k) {
      for (const int32_t v : arrays[k]) {
        if (v < -32768 || v > 32767) __builtin_trap();
      }
    }
  }
  if (length >= KZT_STREAM_HEADER_SIZE && KZTCheckStreamHeader(&header) &&
      header.num_samples <= kMaxSamples) {
    // The header was set; the piece and room sizes come from the stream's
    // own bytes.
    for (const bool interleaved : {false, true}) {
      std::vector<std::vector<int32_t>> runs(channels, std::vector<int32_t>(samples));
      std::vector<int16_t> frames(size_t{samples} * channels);
      int32_t* whole[KZT_MAX_CHANNELS] = {};
      for (uint32_t k = 0; k < channels; ++k) whole[k] = runs[k].data();
      uint32_t position = KZT_STREAM_HEADER_SIZE;
      uint32_t arrived = position;
      uint32_t done = 0;
      uint32_t turn = 0;
      bool widen = false;
      KZTResult run_result = KZT_RESULT_OK;
      for (;;) {
        const uint8_t pick = data[(position + turn++) % length];
        arrived = std::min(length, arrived + 1 + (pick & 0x0F) * 37u);
        const bool at_end = arrived == length;
        const uint32_t room = widen || (pick >> 4) == 0 ? samples - done : (pick >> 4) * 300u;
        int32_t* at[KZT_MAX_CHANNELS] = {};
        for (uint32_t k = 0; k < channels; ++k) at[k] = whole[k] + done;
        uint32_t consumed = 0;
        uint32_t produced = 0;
        run_result = interleaved
                         ? KZTDecoderDecodeBlocksInterleaved16(
                               decoder, data + position, arrived - position, at_end,
                               samples - done, frames.data() + size_t{done} * channels,
                               std::min(room, samples - done), &consumed, &produced)
                         : KZTDecoderDecodeBlocks(decoder, data + position, arrived - position,
                                                  at_end, samples - done, at, channels,
                                                  std::min(room, samples - done), &consumed,
                                                  &produced);
        if (consumed > arrived - position || produced > samples - done) __builtin_trap();
        position += consumed;
        if (interleaved) {
          for (uint32_t i = done; i < done + produced; ++i) {
            for (uint32_t k = 0; k < channels; ++k) runs[k][i] = frames[size_t{i} * channels + k];
          }
        }
        done += produced;
        widen = run_result == KZT_RESULT_BUFFER_TOO_SMALL;
        if (widen && consumed + produced == 0) continue;
        if (run_result != KZT_RESULT_OK || done == samples) break;
        if (at_end && consumed == 0 && produced == 0) break;
      }
      if (run_result != result) __builtin_trap();
      if (runs != arrays) __builtin_trap();
    }
  }
  KZTDecoderDestroy(decoder);
  return 0;
}
