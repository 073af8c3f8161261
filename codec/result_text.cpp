// SPDX-License-Identifier: MIT
// Words for the codec's results, for the messages of library users.
#include "tamselwavkzt/kzt_codec.h"

// Maps a result code to a fixed English phrase. The returned strings are literals with static
// lifetime, so callers must not free or modify them, and the result is never null.
extern "C" const char* KZTResultText(KZTResult result) {
  switch (result) {
    case KZT_RESULT_OK: return "success";
    case KZT_RESULT_BAD_ARGUMENT: return "a required pointer is null";
    case KZT_RESULT_BAD_FORMAT: return "invalid signature, header or parameter values";
    case KZT_RESULT_BUFFER_TOO_SMALL: return "the output arrays hold too few channels or samples";
    case KZT_RESULT_DATA_TOO_SHORT: return "the data end too early, or the output room is too small";
    case KZT_RESULT_NOT_CONFIGURED: return "no encoder parameter or stream header set yet";
    case KZT_RESULT_FAILED: return "the encoder's initial-state search failed";
  }
  // Catches values outside the cases, such as an integer cast to the enum; without a default
  // label, compilers can warn about an enumerator that has no case.
  return "unknown result";
}
