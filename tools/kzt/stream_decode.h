// SPDX-License-Identifier: MIT
// `kzt decode` of one stream: read in batches of whole blocks, the blocks of
// a batch decoded side by side on several threads (every block decodes on
// its own), written in order. Memory stays at a few batches whatever the
// stream's length.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tamselwavkzt/kzt_codec.h"
#include "tools/kzt/audio_output.h"

namespace kzt_tool {

// Bytes of a KZT stream arriving in order: a file or a pipe.
class StreamSource {
 public:
  explicit StreamSource(int fd) : fd_(fd) {}
  // Reads up to count bytes, fewer only at the end. -1 on a read error.
  int64_t Read(uint8_t* bytes, uint64_t count);

 private:
  int fd_;
};

struct DecodeProgress {
  // Samples per channel written so far, called a few times per batch.
  std::function<void(uint64_t)> advance;
};

struct DecodeOutcome {
  uint32_t decoded = 0;   // samples per channel written
  KZTResult result = KZT_RESULT_OK;  // of the first block that failed
  std::string read_error;            // when reading the stream failed
};

// Decodes the stream after its header (already read from source) up to
// `limit` samples per channel, writing interleaved 16-bit frames to output.
// Returns false only when output fails (*error set); a stream that ends
// early or a block that fails shows in the outcome.
bool DecodeBlocks(const KZTStreamHeader& header, uint32_t limit, uint32_t threads,
                  StreamSource* source, AudioOutput* output, const DecodeProgress& progress,
                  DecodeOutcome* outcome, std::string* error);

}  // namespace kzt_tool
