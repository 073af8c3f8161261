// SPDX-License-Identifier: MIT
// `kzt encode` of one input: frames read in chunks, blocks written as they
// fill. The stream header carries the input's length when it is known at
// the start; otherwise it is rewritten at the end, or, on an output that
// cannot seek, the stream goes to a spool first (an eighth of the input or
// less) and is copied out behind its finished header.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tamselwavkzt/kzt_codec.h"
#include "tools/kzt/audio_input.h"
#include "tools/kzt/byte_sink.h"

namespace kzt_tool {

struct EncodeSettings {
  KZTEncodeParameter parameter;  // channels and rate are taken from the input
  uint32_t effort = 0;   // KZTEncoderSetEffort; 0 is the encoder of the exports
  uint32_t threads = 1;  // KZTEncoderSetThreads
  // Samples per channel read so far.
  std::function<void(uint64_t)> advance;
};

// Returns false with the reason in *error; *input_failed tells whether the
// input (rather than the output) was at fault.
bool EncodeAudio(AudioInput* input, const EncodeSettings& settings, ByteSink* out,
                 std::string* error, bool* input_failed);

}  // namespace kzt_tool
