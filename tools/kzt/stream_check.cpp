// SPDX-License-Identifier: MIT
#include "tools/kzt/stream_check.h"

#include <algorithm>

#include "codec/block_layout.h"

namespace kzt_tool {

namespace {

// Bytes a block takes when it carries this many samples per channel, for the header's channels and
// sample width.
uint64_t BlockBytes(const KZTStreamHeader& header, uint32_t samples) {
  return kzt::BlockLength(header.num_channels, kzt::GroupShapeFor(header.bits_per_sample),
                          samples);
}

}  // namespace

// Goes by the block size, not by the samples per block that the header claims. Returns 0 when no
// geometry can be computed, which sends DecodableSamples into its branch for oversized claims.
uint32_t SamplesABlockHolds(const KZTStreamHeader& header) {
  uint16_t block_size = 0;
  uint32_t samples = 0;
  if (KZTComputeBlockGeometry(header.block_size, header.num_channels, header.bits_per_sample,
                              &block_size, &samples) != KZT_RESULT_OK) {
    return 0;
  }
  return samples;
}

uint32_t DecodableSamples(const KZTStreamHeader& header, uint64_t stream_bytes) {
  // Also keeps the subtraction below from wrapping.
  if (stream_bytes <= KZT_STREAM_HEADER_SIZE) return 0;
  const uint64_t body = stream_bytes - KZT_STREAM_HEADER_SIZE;
  // Blocks announced larger than their bytes can hold fail to decode, all
  // but a first one that is also the last and short enough.
  if (header.num_samples_per_block > SamplesABlockHolds(header)) {
    // Say blocks hold 500 samples but 1000 are announced. A stream of 300 samples yields all 300
    // if its bytes, counted up to one block, cover a block of 300; a stream of 600 yields 0.
    const bool single = header.num_samples <= SamplesABlockHolds(header) &&
                        std::min<uint64_t>(body, header.block_size) >=
                            BlockBytes(header, header.num_samples);
    return single ? header.num_samples : 0;
  }
  // Needs a block size other than 0, which is why the header must have been checked.
  const uint64_t full_blocks = body / header.block_size;
  const uint64_t rest = body % header.block_size;
  const uint64_t from_full = full_blocks * header.num_samples_per_block;
  // With 1000 samples per block and 2500 announced, three full blocks would give 3000 and are cut
  // to 2500. Two give 2000 and leave 500 owed to the rest.
  if (from_full >= header.num_samples) return header.num_samples;
  uint64_t decodable = from_full;
  // The decoder takes a short last piece as a block of the samples still
  // owed, if the piece holds that many.
  const uint32_t owed = static_cast<uint32_t>(
      std::min<uint64_t>(header.num_samples - from_full, header.num_samples_per_block));
  // All or nothing: a piece too short for the samples owed adds none of them.
  if (rest > 0 && rest >= BlockBytes(header, owed)) decodable += owed;
  return static_cast<uint32_t>(decodable);
}

StreamCheck CheckStream(const KZTStreamHeader& header, uint64_t stream_bytes) {
  StreamCheck check;
  check.announced = header.num_samples;
  check.decodable = DecodableSamples(header, stream_bytes);
  uint16_t block_size = 0;
  // The call comes first in the chain because it fills in the two values compared after it. The
  // block size it gives back must equal the header's own, or the geometry does not match.
  check.geometry_matches =
      KZTComputeBlockGeometry(header.block_size, header.num_channels, header.bits_per_sample,
                              &block_size, &check.implied_samples_per_block) == KZT_RESULT_OK &&
      block_size == header.block_size &&
      check.implied_samples_per_block == header.num_samples_per_block;
  return check;
}

// decoded comes from the caller and may differ from check.decodable, for instance when the samples
// were really counted.
std::string StreamWarning(const StreamCheck& check, uint32_t decoded) {
  const std::string counted = std::to_string(decoded) + " of " + std::to_string(check.announced) +
                              " announced samples per channel decoded";
  // Tested first, so a mismatch is reported even when every announced sample was decoded.
  if (!check.geometry_matches) {
    return "block geometry does not match the block size (" +
           std::to_string(check.implied_samples_per_block) +
           " samples per block expected); " + counted;
  }
  if (decoded < check.announced) return "stream ends early: " + counted;
  return "";
}

}  // namespace kzt_tool
