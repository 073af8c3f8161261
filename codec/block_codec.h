// SPDX-License-Identifier: MIT
// The block codec's steps below the public calls, shared by the encoder's and
// decoder's streaming paths: the mid/side pair of one sample, coding one
// channel of a block from its prepared work copy, and decoding a block
// straight into interleaved 16-bit frames.
#pragma once

#include <algorithm>
#include <cstdint>

#include "codec/channel_coder_inline.h"
#include "codec/wrap_arithmetic.h"
#include "tamselwavkzt/kzt_codec.h"

namespace kzt {

inline int32_t MidOf(int32_t left, int32_t right) noexcept {
  return std::clamp(WrapAdd32(left, right) >> 1, kSampleMin, kSampleMax);
}

inline int32_t SideOf(int32_t left, int32_t right) noexcept {
  return std::clamp(WrapSub32(left, right) >> 1, kSampleMin, kSampleMax);
}

// Codes channel k of a block of n samples: loads the coder's history from
// the work copy, writes the channel's block header and its share of the
// groups into block (the block's first byte). samples holds the channel as
// coded (mid or side already formed) and is zero from n up to the end of the
// last group. The header must describe a valid stream; channels are
// independent, so the channels of one block may be coded concurrently.
void EncodeBlockChannel(const KZTStreamHeader& header, KZTChannelCoder& coder,
                        const int32_t* samples, uint32_t n, uint32_t k, uint8_t* block);

// EncodeBlockChannel's first part: the coder's history from the work copy,
// its weights trimmed to the block header's precision, and channel k's
// block header written. The channel's groups follow from the coder as it is
// left.
void WriteBlockChannelHeader(KZTChannelCoder& coder, const int32_t* samples, uint32_t n,
                             uint32_t k, uint8_t* block);

// EncodeBlockChannel's second part: groups of codes for samples 4 on, from
// the coder as it stands; the first group at out, the next stride bytes on.
void EncodeBlockChannelGroups(uint32_t bits, KZTChannelCoder& coder, const int32_t* samples,
                              uint32_t groups, uint8_t* out, uint32_t stride);

// Copies channel k's bytes of a block of n samples (its block header and
// its share of every group) from one block image to another.
void CopyBlockChannel(const KZTStreamHeader& header, uint32_t n, uint32_t k, const uint8_t* from,
                      uint8_t* to);

// The dequantized difference of every code at every step table position,
// for the decoder's loops to look up rather than compute: the entry of a
// code at position q is difference[(q << kBits) | code].
template <uint32_t kBits>
struct DifferenceTable {
  int32_t difference[256u << kBits];
};

template <uint32_t kBits>
const DifferenceTable<kBits>& DifferencesFor() {
  static const DifferenceTable<kBits> table = [] {
    DifferenceTable<kBits> built{};
    for (uint32_t position = 0; position < 256; ++position) {
      for (uint32_t code = 0; code < (1u << kBits); ++code) {
        built.difference[(position << kBits) | code] =
            Dequantize(code, KZTStepSizeTable[position], kBits);
      }
    }
    return built;
  }();
  return table;
}

// Whether the block decoder takes the channel's block header at in (18
// bytes): its step index must lie within the table.
bool IsBlockHeaderValid(const uint8_t* in);

// The channel's state from its block header at in; the quantizer's table
// and last_difference stay as they are.
void ReadBlockHeader(const uint8_t* in, KZTChannelCoder& coder);

// KZTDecodeBlock into interleaved signed 16-bit frames, num_channels per
// frame, with the same checks, results and count.
KZTResult DecodeBlockInterleaved16(KZTDecoder* decoder, const uint8_t* data, uint32_t length,
                                   int16_t* frames, uint32_t room, uint32_t* samples_written);

}  // namespace kzt
