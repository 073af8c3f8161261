// SPDX-License-Identifier: MIT
// Arbitrary bytes as a KZT stream. The arrays are sized from the header, as
// a caller would, but bounded so that memory stays small; the decoder must
// refuse or decode without reading or writing out of bounds. Decoding the
// same bytes in runs of blocks, into channel arrays and into interleaved
// frames, with the input arriving in pieces, must give the same result and
// samples. Decoded in lanes (baseline and best vector code) and block by
// block, everything must agree, the decoder's coder state included.
#include <algorithm>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/lane_block_decoder.h"
#include "tamselwavkzt/kzt_codec.h"

namespace {

// The loop covers all KZT_MAX_CHANNELS coders, not just the channels a stream uses, so a decoder
// that touched an extra coder would differ too. One unequal field is enough to fail.
bool SameCoders(const KZTDecoder* a, const KZTDecoder* b) {
  for (int k = 0; k < KZT_MAX_CHANNELS; ++k) {
    const KZTChannelCoder& x = a->coder[k];
    const KZTChannelCoder& y = b->coder[k];
    if (std::memcmp(x.history, y.history, sizeof x.history) != 0 ||
        std::memcmp(x.weights, y.weights, sizeof x.weights) != 0 ||
        x.quantizer.step_index != y.quantizer.step_index || x.last_difference != y.last_difference) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint32_t kMaxSamples = 1 << 16;
  const auto length = static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX));
  // If no header can be read, these defaults still give the decoder one real array of 16 samples,
  // so its refusal is tested with valid arguments.
  KZTStreamHeader header{};
  uint32_t channels = 1;
  uint32_t samples = 16;
  if (KZTReadStreamHeader(data, length, &header) == KZT_RESULT_OK) {
    // Reading a header is separate from checking it, so the count may still be out of range here.
    // The clamp keeps the pointers array in bounds and turns 0 channels into 1.
    channels = std::clamp<uint32_t>(header.num_channels, 1, KZT_MAX_CHANNELS);
    samples = std::min(header.num_samples, kMaxSamples);
  }
  std::vector<std::vector<int32_t>> arrays(channels, std::vector<int32_t>(samples));
  int32_t* pointers[KZT_MAX_CHANNELS] = {};
  for (uint32_t k = 0; k < channels; ++k) pointers[k] = arrays[k].data();

  alignas(16) uint8_t memory[512];
  KZTDecoder* decoder = KZTDecoderCreate(memory, KZTDecoderWorkSize());
  if (decoder == nullptr) __builtin_trap();
  // The lane choice is not tied to a decoder, so it has to be set before each decode. This run
  // with lanes off is the reference for all the later ones.
  kzt::SetLaneDecoding(kzt::LaneDecoding::kOff);
  const KZTResult result = KZTDecoderDecodeStream(decoder, data, length, pointers, channels, samples);
  for (const kzt::LaneDecoding choice : {kzt::LaneDecoding::kBaseline, kzt::LaneDecoding::kBest}) {
    kzt::SetLaneDecoding(choice);
    std::vector<std::vector<int32_t>> lanes(channels, std::vector<int32_t>(samples));
    int32_t* lane_pointers[KZT_MAX_CHANNELS] = {};
    for (uint32_t k = 0; k < channels; ++k) lane_pointers[k] = lanes[k].data();
    alignas(16) uint8_t lane_memory[512];
    KZTDecoder* lane_decoder = KZTDecoderCreate(lane_memory, KZTDecoderWorkSize());
    if (lane_decoder == nullptr) __builtin_trap();
    // Refusals are compared as well: both sample arrays started as zeros, so a stream refused
    // halfway must leave the same partial output and coder state in every mode.
    if (KZTDecoderDecodeStream(lane_decoder, data, length, lane_pointers, channels, samples) !=
            result ||
        lanes != arrays || !SameCoders(lane_decoder, decoder)) {
      __builtin_trap();
    }
    KZTDecoderDestroy(lane_decoder);
  }
  if (result == KZT_RESULT_OK) {
    for (uint32_t k = 0; k < channels; ++k) {
      for (const int32_t v : arrays[k]) {
        if (v < -32768 || v > 32767) __builtin_trap();
      }
    }
  }
  // The length test also keeps the modulo by length below from dividing by zero. The sample limit
  // means samples was not cut, so the arrays hold everything announced.
  if (length >= KZT_STREAM_HEADER_SIZE && KZTCheckStreamHeader(&header) &&
      header.num_samples <= kMaxSamples) {
    // The header was set; the piece and room sizes come from the stream's
    // own bytes.
    for (const int pass : {0, 1, 2, 3}) {
      // Passes 0 and 2 fill channel arrays, 1 and 3 interleaved frames. All four reuse one
      // decoder, so nothing left over from an earlier pass may change the samples.
      const bool interleaved = (pass & 1) != 0;
      kzt::SetLaneDecoding(pass < 2 ? kzt::LaneDecoding::kBaseline : kzt::LaneDecoding::kBest);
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
        // turn grows on every call, so the pick moves on even when position stands still.
        const uint8_t pick = data[(position + turn++) % length];
        // At least one byte arrives each turn, so the end is reached eventually. A pick of 0x23
        // adds 1 + 3 * 37 = 112 bytes and offers room for 2 * 300 = 600 samples.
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
        // Frames are spread back into channel arrays so that one comparison serves both forms:
        // with two channels, sample 3 of channel 1 comes from frames[7].
        if (interleaved) {
          for (uint32_t i = done; i < done + produced; ++i) {
            for (uint32_t k = 0; k < channels; ++k) runs[k][i] = frames[size_t{i} * channels + k];
          }
        }
        done += produced;
        // Too little room is no failure if the call made no progress: the next turn offers all the
        // remaining room instead.
        widen = run_result == KZT_RESULT_BUFFER_TOO_SMALL;
        if (widen && consumed + produced == 0) continue;
        if (run_result != KZT_RESULT_OK || done == samples) break;
        // Input that ends early without an error stops here. The samples never delivered stay zero
        // in runs, as they do in arrays.
        if (at_end && consumed == 0 && produced == 0) break;
      }
      if (run_result != result) __builtin_trap();
      if (runs != arrays) __builtin_trap();
    }
  }
  KZTDecoderDestroy(decoder);
  return 0;
}
