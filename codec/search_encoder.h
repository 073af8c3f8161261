// SPDX-License-Identifier: MIT
// The searching block encoder behind the effort levels above 0. Each block
// starts from a state fitted to its own samples (least-squares weights, a
// step index from the open-loop residual), and its codes come from a beam
// search whose candidates are ranked by their error so far plus the least
// error reachable over the next few samples. No state crosses a block
// boundary, so blocks and channels can be coded in any order, on any thread,
// with the same bytes. The blocks are standard KZT blocks: KZTDecodeBlock
// rebuilds exactly the reconstruction the search settled on. At 2 bits the
// values the search reads of every survivor's children are computed in
// lanes (lanes.h) beforehand.
#pragma once

#include <cstdint>
#include <vector>

#include "tamselwavkzt/kzt_codec.h"

namespace kzt {

// The highest effort level; levels above it code as this one.
constexpr uint32_t kMaxEffort = 5;

// How hard one effort level searches.
struct SearchLevel {
  uint32_t survivors;  // beam width: full decoder states kept per position
  uint32_t depth;      // samples after the current one that the lookahead spans
  uint32_t starts;     // candidate start states ranked by a cheap search (1: the fitted one only)
  uint32_t finalists;  // ranked starts searched again with the full beam
};

// effort 1..kMaxEffort (larger values are taken as kMaxEffort).
SearchLevel SearchLevelFor(uint32_t effort) noexcept;

// How the search computes its candidates' errors: the lanes with the best
// instruction set the processor has (the default), the lanes in their
// baseline form, or the scalar steps only. The bytes are the same; tests
// compare them. Applies to searches that start after the call.
enum class SearchLanes { kBest, kBaseline, kScalar };
void SetSearchLanes(SearchLanes lanes) noexcept;

// A block's starting state as its block header carries it.
struct BlockStart {
  int32_t weights[4];  // already trimmed to the header's precision
  int16_t step_index;
};

// Scratch of one worker: sized once for a block length and a level, then
// reused for every block without allocating.
class SearchScratch {
 public:
  // samples_per_block: the stream's full block, per channel.
  void Reserve(uint32_t samples_per_block, const SearchLevel& level);
  std::size_t Bytes() const noexcept;

  std::vector<int32_t> work[KZT_MAX_CHANNELS];   // block samples, mid/side applied, padded
  std::vector<uint8_t> codes[KZT_MAX_CHANNELS];  // one code per padded position
  std::vector<int32_t> recon[KZT_MAX_CHANNELS];  // the channel's reconstruction
  std::vector<uint8_t> spare_codes;              // a second candidate's codes
  std::vector<uint8_t> back;                     // beam back-pointers: parent, code
  uint32_t capacity = 0;                         // padded samples per channel
  uint32_t survivors = 0;
};

// Fits the start of one channel's block: history = samples 0..3 (the format
// fixes it), weights from the block's least-squares predictor, trimmed; the
// step index from the residual of the first coded samples.
BlockStart FitBlockStart(const int32_t* samples, uint32_t count) noexcept;

// Codes one channel of a block from `start`: writes the codes of positions
// 4..padded-1 to codes[4..], the reconstruction of positions 0..count-1 to
// recon, and returns the squared error summed over the block.
uint64_t SearchChannel(const int32_t* samples, uint32_t count, uint32_t padded, uint32_t bits,
                       const BlockStart& start, uint32_t survivors, uint32_t depth,
                       SearchScratch& scratch, uint8_t* codes, int32_t* recon);

// Encodes one block of the stream described by `header` (channels, bits,
// samples per block, channel mode) from its coded signal: per channel,
// block_samples (1..num_samples_per_block) samples as the block carries
// them, mid and side already formed for a mid/side stream, 16-bit values in
// int32 (others are limited to 16 bits). Writes exactly the block's bytes to
// out, which must hold them, and returns their number. When `reconstruction`
// is not null, entry k receives block_samples samples of channel k as
// KZTDecodeBlock will return them (left and right for a mid/side stream).
uint32_t EncodeSearchedBlock(const KZTStreamHeader& header, const int32_t* const* coded,
                             uint32_t block_samples, const SearchLevel& level,
                             SearchScratch& scratch, uint8_t* out,
                             int32_t* const* reconstruction);

// The same, with the coded signal already in scratch.work (which it changes).
uint32_t EncodeSearchedWork(const KZTStreamHeader& header, uint32_t block_samples,
                            const SearchLevel& level, SearchScratch& scratch, uint8_t* out,
                            int32_t* const* reconstruction);

// The searching encoder's part of an encoder object (KZTEncoder::search):
// its level and one scratch per thread, allocated by KZTEncoderSetEffort and
// KZTEncoderSetThreads so that encoding allocates nothing.
struct EncoderSearch {
  SearchLevel level{};
  std::vector<SearchScratch> scratch;
};

}  // namespace kzt
