// SPDX-License-Identifier: MIT
// The decoder object: work memory, configuration from a stream header, and
// decoding runs of whole blocks straight into the caller's arrays or
// interleaved frames; whole-stream decoding is one such run.
#include <algorithm>
#include <cstdlib>
#include <new>

#include "codec/block_codec.h"
#include "codec/block_layout.h"
#include "codec/lane_block_decoder.h"
#include "codec/work_memory.h"
#include "tamselwavkzt/kzt_codec.h"

namespace {

// The single source of the record's size, so that KZTDecoderWorkSize and KZTDecoderCreate can't
// disagree about the layout.
kzt::WorkParts<1> DecoderParts() { return {sizeof(KZTDecoder)}; }

static_assert(kzt::WorkSizeFor(kzt::WorkParts<1>{sizeof(KZTDecoder)}) == sizeof(KZTDecoder) + 15);

// Block outputs of a run: where the block that starts at sample `done` of
// the run goes.
struct PlanarRunOutput {
  int32_t* const* channel_arrays;
  uint32_t channels;

  // room limits the samples of this one block; DecodeRun passes the samples still owed, having
  // checked the caller's own space beforehand.
  KZTResult Decode(KZTDecoder* decoder, const uint8_t* data, uint32_t length, uint32_t room,
                   uint32_t done, uint32_t* produced) const {
    // Entries past the stream's channels stay null.
    int32_t* block_output[KZT_MAX_CHANNELS] = {};
    for (uint32_t k = 0; k < channels; ++k) block_output[k] = channel_arrays[k] + done;
    return KZTDecodeBlock(decoder, data, length, block_output, channels, room, produced);
  }

  // Returns how many blocks the lanes took, which may be fewer than asked, even 0.
  uint32_t DecodeWhole(KZTDecoder* decoder, const uint8_t* data, uint32_t blocks,
                       uint32_t done) const {
    int32_t* run_output[KZT_MAX_CHANNELS] = {};
    for (uint32_t k = 0; k < channels; ++k) run_output[k] = channel_arrays[k] + done;
    return kzt::DecodeBlocksInLanes(decoder, data, blocks, run_output);
  }
};

struct Interleaved16RunOutput {
  int16_t* frames;
  uint32_t channels;

  KZTResult Decode(KZTDecoder* decoder, const uint8_t* data, uint32_t length, uint32_t room,
                   uint32_t done, uint32_t* produced) const {
    // Widened before multiplying: with two channels, a done of 2^31 would wrap to offset 0 in 32
    // bits.
    return kzt::DecodeBlockInterleaved16(decoder, data, length, frames + std::size_t{done} * channels,
                                         room, produced);
  }

  uint32_t DecodeWhole(KZTDecoder* decoder, const uint8_t* data, uint32_t blocks,
                       uint32_t done) const {
    return kzt::DecodeBlocksInLanesInterleaved16(decoder, data, blocks,
                                                 frames + std::size_t{done} * channels);
  }
};

// Decodes whole blocks from data[0..length), which starts at a block
// boundary, while the bytes, the room and the samples owed last. Every block
// but the stream's last is block_size bytes apart from the next; the last
// one ends with its last group. A block cut short is decoded (and then
// refused for its missing bytes) only at the end of the input. Runs of
// whole blocks, all their bytes there and room for all their samples, go
// to the lanes first; what those leave goes block by block.
template <typename Output>
KZTResult DecodeRun(KZTDecoder* decoder, const uint8_t* data, uint32_t length, bool at_end,
                    uint32_t samples_owed, const Output& output, uint32_t max_samples,
                    uint32_t* bytes_consumed, uint32_t* samples_produced) {
  // The divisions below need a nonzero block_size and num_samples_per_block, so a header must have
  // been accepted by KZTDecoderSetHeader first.
  const KZTStreamHeader& header = decoder->header;
  const uint32_t per_block = header.num_samples_per_block;
  const kzt::GroupShape shape = kzt::GroupShapeFor(header.bits_per_sample);
  KZTResult result = KZT_RESULT_OK;
  uint32_t consumed = 0;
  uint32_t produced = 0;
  while (produced < samples_owed) {
    const uint32_t remaining = length - consumed;
    if (remaining == 0) break;
    const uint32_t left = samples_owed - produced;
    // Complete blocks allowed by the bytes, by the samples owed and by the output space, whichever
    // is least. With 5000 bytes at block_size 1024, 10000 samples owed and space for 6500 at 2000
    // per block, that is min(4, 5, 3) = 3.
    const uint32_t whole = std::min({remaining / header.block_size, left / per_block,
                                     (max_samples - produced) / per_block});
    if (whole > 0) {
      const uint32_t decoded = output.DecodeWhole(decoder, data + consumed, whole, produced);
      // When the lanes take nothing, control falls through to the single-block path, which keeps
      // the loop moving and supplies the error code for a block that is refused.
      if (decoded > 0) {
        consumed += decoded * header.block_size;
        produced += decoded * per_block;
        // The stream's last block ends with its last group.
        if (produced == samples_owed) {
          // The lanes' blocks were all counted at block_size, but the final one has no padding
          // after its last group. With block_size 40 and a block length of 38, three blocks
          // consume 118 bytes, not 120.
          consumed -= header.block_size -
                      static_cast<uint32_t>(kzt::BlockLength(header.num_channels, shape, per_block));
        }
        continue;
      }
    }
    // A block gives per_block samples, except that the last may owe fewer.
    const uint32_t n = std::min(per_block, left);
    // Blocks are never split between calls. With 1000 samples per block and space for 2500, two
    // blocks are decoded and the call ends with KZT_RESULT_OK; only a call that can't place even
    // its first block reports the buffer as too small.
    if (n > max_samples - produced) {
      if (produced == 0) result = KZT_RESULT_BUFFER_TOO_SMALL;
      break;
    }
    const bool is_last = left <= per_block;
    const uint64_t last_length = kzt::BlockLength(header.num_channels, shape, n);
    // The last block counts as complete once its last group is there, even if fewer than
    // block_size bytes remain.
    const bool is_whole = remaining >= header.block_size || (is_last && remaining >= last_length);
    // More input may follow, so the partial block stays unconsumed and the caller passes its bytes
    // again with the rest.
    if (!is_whole && !at_end) break;
    // Capped at one block, so the block decoder never sees the bytes of the next one.
    const uint32_t given = std::min<uint32_t>(remaining, header.block_size);
    uint32_t block_produced = 0;
    result = output.Decode(decoder, data + consumed, given, left, produced, &block_produced);
    // A refused block adds nothing to either count: both still describe the blocks before it, and
    // they are reported along with the error.
    if (result != KZT_RESULT_OK) break;
    // The decode succeeded, so the last block's length lies within given.
    consumed += is_last ? static_cast<uint32_t>(last_length) : given;
    produced += block_produced;
  }
  *bytes_consumed = consumed;
  *samples_produced = produced;
  return result;
}

}  // namespace

extern "C" {

int32_t KZTDecoderWorkSize(void) {
  return static_cast<int32_t>(kzt::WorkSizeFor(DecoderParts()));
}

// Builds the decoder inside the work memory, either the caller's or memory acquired here, as owns
// records. The result can't decode blocks until a header is set.
KZTDecoder* KZTDecoderCreate(void* work_memory, int32_t work_size) {
  const int32_t needed = KZTDecoderWorkSize();
  uint8_t owns = 0;
  work_memory = kzt::AcquireWorkMemory(work_memory, work_size, needed, &owns);
  if (work_memory == nullptr) return nullptr;

  auto* decoder = new (kzt::PlaceWorkParts(work_memory, DecoderParts())[0]) KZTDecoder{};
  for (KZTChannelCoder& coder : decoder->coder) KZTChannelCoderReset(&coder);
  decoder->work_memory = work_memory;
  decoder->owns_work_memory = owns;
  decoder->is_header_set = 0;
  return decoder;
}

void KZTDecoderDestroy(KZTDecoder* decoder) {
  if (decoder == nullptr) return;
  // Frees the start of the work memory rather than the decoder pointer, since the record may lie
  // some bytes into it. The record itself goes with it, so nothing may read the decoder
  // afterwards. Memory supplied by the caller is left to the caller.
  if (decoder->owns_work_memory == 1) std::free(decoder->work_memory);
}

KZTResult KZTDecoderSetHeader(KZTDecoder* decoder, const KZTStreamHeader* header) {
  if (decoder == nullptr || header == nullptr) return KZT_RESULT_BAD_ARGUMENT;
  // Checked before anything is written, so a refused header leaves the previous configuration in
  // force.
  if (!KZTCheckStreamHeader(header)) return KZT_RESULT_BAD_FORMAT;
  // Every coder is set up, whatever the channel count, so no coder keeps the table of an earlier
  // bit depth.
  for (KZTChannelCoder& coder : decoder->coder) {
    KZTQuantizerSetUp(&coder.quantizer, header->bits_per_sample);
  }
  decoder->header = *header;
  decoder->is_header_set = 1;
  return KZT_RESULT_OK;
}

// Decodes a complete stream held in memory: reads its header, configures the decoder from it, then
// hands everything after the header to KZTDecoderDecodeBlocks as one run. The decoder stays
// configured with that header even when a later step fails.
KZTResult KZTDecoderDecodeStream(KZTDecoder* decoder, const uint8_t* data, uint32_t length,
                                 int32_t* const* channel_arrays, uint32_t num_arrays,
                                 uint32_t array_length) {
  if (decoder == nullptr || data == nullptr || channel_arrays == nullptr) {
    return KZT_RESULT_BAD_ARGUMENT;
  }
  KZTStreamHeader header{};
  const KZTResult read_result = KZTReadStreamHeader(data, length, &header);
  if (read_result != KZT_RESULT_OK) return read_result;
  const KZTResult set_result = KZTDecoderSetHeader(decoder, &header);
  if (set_result != KZT_RESULT_OK) return set_result;
  if (num_arrays < header.num_channels) return KZT_RESULT_BUFFER_TOO_SMALL;
  // Space for the entire stream is required up front, so the run below never stops for lack of it.
  if (array_length < header.num_samples) return KZT_RESULT_BUFFER_TOO_SMALL;

  uint32_t consumed = 0;
  uint32_t produced = 0;
  // at_end is true because no more input will come: a block cut short then ends in an error
  // instead of a quiet wait for more bytes.
  return KZTDecoderDecodeBlocks(decoder, data + KZT_STREAM_HEADER_SIZE,
                                length - KZT_STREAM_HEADER_SIZE, true, header.num_samples,
                                channel_arrays, header.num_channels, header.num_samples, &consumed,
                                &produced);
}

// Decodes as many blocks as input and space allow and can be called repeatedly. Between calls the
// caller advances data by bytes_consumed and lowers samples_owed by samples_produced, because the
// decoder record doesn't track the position in the stream.
KZTResult KZTDecoderDecodeBlocks(KZTDecoder* decoder, const uint8_t* data, uint32_t length,
                                 bool at_end, uint32_t samples_owed,
                                 int32_t* const* channel_arrays, uint32_t num_arrays,
                                 uint32_t max_samples, uint32_t* bytes_consumed,
                                 uint32_t* samples_produced) {
  // With these arguments missing the counts are left untouched; every later return finds them set,
  // at least to 0.
  if (decoder == nullptr || data == nullptr || channel_arrays == nullptr ||
      bytes_consumed == nullptr || samples_produced == nullptr) {
    return KZT_RESULT_BAD_ARGUMENT;
  }
  *bytes_consumed = 0;
  *samples_produced = 0;
  if (decoder->is_header_set != 1) return KZT_RESULT_NOT_CONFIGURED;
  const uint32_t channels = decoder->header.num_channels;
  if (num_arrays < channels) return KZT_RESULT_BUFFER_TOO_SMALL;
  // Only the arrays of the stream's channels are checked and used; further ones may be null.
  for (uint32_t k = 0; k < channels; ++k) {
    if (channel_arrays[k] == nullptr) return KZT_RESULT_BAD_ARGUMENT;
  }
  return DecodeRun(decoder, data, length, at_end, samples_owed,
                   PlanarRunOutput{channel_arrays, channels}, max_samples, bytes_consumed,
                   samples_produced);
}

// Same run and same resuming rules as KZTDecoderDecodeBlocks, but written as 16-bit frames.
// max_frames counts samples per channel, so frames must hold max_frames times the channel count:
// 1000 stereo frames need 2000 values.
KZTResult KZTDecoderDecodeBlocksInterleaved16(KZTDecoder* decoder, const uint8_t* data,
                                              uint32_t length, bool at_end, uint32_t samples_owed,
                                              int16_t* frames, uint32_t max_frames,
                                              uint32_t* bytes_consumed,
                                              uint32_t* samples_produced) {
  if (decoder == nullptr || data == nullptr || frames == nullptr || bytes_consumed == nullptr ||
      samples_produced == nullptr) {
    return KZT_RESULT_BAD_ARGUMENT;
  }
  *bytes_consumed = 0;
  *samples_produced = 0;
  if (decoder->is_header_set != 1) return KZT_RESULT_NOT_CONFIGURED;
  return DecodeRun(decoder, data, length, at_end, samples_owed,
                   Interleaved16RunOutput{frames, decoder->header.num_channels}, max_frames,
                   bytes_consumed, samples_produced);
}

}  // extern "C"
