// SPDX-License-Identifier: MIT
// Words for the bit streams' and the WAV steps' results, for messages.
#include "tamselwavkzt/wav.h"

extern "C" const char* BitStreamResultText(BitStreamResult result) {
  switch (result) {
    case BIT_STREAM_OK: return "success";
    case BIT_STREAM_IO_ERROR: return "the file ends too early, or cannot be read or written";
    case BIT_STREAM_BAD_ARGUMENT: return "a required pointer is null, or more than 64 bits asked";
    case BIT_STREAM_MISMATCH: return "unexpected content or an unsupported format";
  }
  return "unknown result";
}
