// SPDX-License-Identifier: MIT
// Runs of whole blocks decoded side by side: every block and channel of a
// group of blocks is one lane (lanes.h), eight block channels stepped at
// once. All blocks of a stream share one layout, so a lane's group g lies at
// the same offset from its own block's start, and each block carries its
// complete coder state, so the lanes need nothing from each other. Every
// sample, and the coder state the decoder keeps, equals the block decoder's.
#pragma once

#include <cstdint>

#include "tamselwavkzt/kzt_codec.h"

namespace kzt {

// Block channels decoded side by side: a run decodes fastest in whole groups
// of this many (eight blocks of a mono stream, four of a stereo one).
constexpr uint32_t kLaneBlockChannels = 8;

// What the run calls decode their whole blocks with: the widest vectors the
// processor has (AVX2 on x86-64), the baseline vector code, or block by
// block as KZTDecodeBlock does. Process-wide, kBest by default; for tests and
// benchmarks that compare the paths, set while no decoding runs.
enum class LaneDecoding { kBest, kBaseline, kOff };
void SetLaneDecoding(LaneDecoding choice) noexcept;

// Decodes up to `blocks` whole blocks side by side: the blocks start
// header.block_size bytes apart at data, all of them present, and each
// yields the header's num_samples_per_block samples per channel. Block i's
// samples go to position i * num_samples_per_block of channel_arrays[k]
// (planar) or of frames (interleaved 16-bit, num_channels per frame).
// Returns the blocks decoded, from the first on; the caller decodes the rest
// block by block: a stream the lanes do not take, a group of blocks of which
// one has a header the block decoder refuses (it fails there with its own
// result), or too few blocks to be worth lanes. The decoder's coders end as
// decoding the same blocks one by one leaves them.
uint32_t DecodeBlocksInLanes(KZTDecoder* decoder, const uint8_t* data, uint32_t blocks,
                             int32_t* const* channel_arrays);
uint32_t DecodeBlocksInLanesInterleaved16(KZTDecoder* decoder, const uint8_t* data,
                                          uint32_t blocks, int16_t* frames);

}  // namespace kzt
