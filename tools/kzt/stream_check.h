// SPDX-License-Identifier: MIT
// Whether a KZT stream can deliver what its header announces: the samples
// its bytes hold, and whether the header's block geometry is the one its
// block size implies. `kzt decode` refuses an incomplete stream unless told
// to decode through it; `kzt info` shows the same warning.
#pragma once

#include <cstdint>
#include <string>

#include "tamselwavkzt/kzt_codec.h"

namespace kzt_tool {

struct StreamCheck {
  uint32_t announced = 0;   // samples per channel the header announces
  uint32_t decodable = 0;   // samples per channel the stream's bytes can deliver
  bool geometry_matches = true;
  uint32_t implied_samples_per_block = 0;  // what the block size holds

  bool complete() const { return geometry_matches && decodable == announced; }
};

// header must pass KZTCheckStreamHeader; stream_bytes counts the header.
StreamCheck CheckStream(const KZTStreamHeader& header, uint64_t stream_bytes);

// Samples per channel that the bytes of a stream deliver when decoded from
// its start: whole blocks, then a last block if its bytes suffice for the
// samples still owed. Used on the bytes actually read from a pipe as well.
uint32_t DecodableSamples(const KZTStreamHeader& header, uint64_t stream_bytes);

// Samples per channel that a block of the header's block size can hold.
uint32_t SamplesABlockHolds(const KZTStreamHeader& header);

// One line for an incomplete stream, e.g. "stream ends early: 956 of 8000
// announced samples per channel decoded"; empty when complete.
std::string StreamWarning(const StreamCheck& check, uint32_t decoded);

}  // namespace kzt_tool
