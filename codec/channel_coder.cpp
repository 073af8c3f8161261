// SPDX-License-Identifier: MIT
// Quantizer set-up, coder reset and the public per-sample entry points.
// The steps themselves live in channel_coder_inline.h.
#include "codec/channel_coder_inline.h"

extern "C" {

// Only the low 16 bits of bits choose the tables. A depth other than 2 to 4 keeps the old
// adjustment table and count but still restarts the step index at 0. The count is 1 << bits, which
// IsCoderReady compares with the depth.
KZTQuantizer* KZTQuantizerSetUp(KZTQuantizer* quantizer, uint32_t bits) {
  if (quantizer == nullptr) return nullptr;
  switch (bits & 0xFFFFu) {
    case 2:
      quantizer->index_adjust_table = KZTIndexAdjustTable2;
      quantizer->index_adjust_count = 4;
      break;
    case 3:
      quantizer->index_adjust_table = KZTIndexAdjustTable3;
      quantizer->index_adjust_count = 8;
      break;
    case 4:
      quantizer->index_adjust_table = KZTIndexAdjustTable4;
      quantizer->index_adjust_count = 16;
      break;
    default:
      break;
  }
  quantizer->step_index = 0;
  quantizer->step_size_table = KZTStepSizeTable;
  return quantizer;
}

// Clears the predictor only; the quantizer and last_difference keep their values.
void KZTChannelCoderReset(KZTChannelCoder* coder) {
  if (coder == nullptr) return;
  for (int i = 0; i < 4; ++i) {
    coder->history[i] = 0;
    coder->weights[i] = 0;
  }
}

uint32_t KZTEncodeSample(KZTChannelCoder* coder, int32_t sample, uint32_t bits) {
  const uint32_t depth = bits & 0xFFu;
  // The 0 returned for a refused coder is also a valid code, so callers can't tell the two apart.
  if (coder == nullptr || !kzt::IsCoderReady(*coder, depth)) return 0;
  return kzt::EncodeSampleStep(*coder, sample, depth);
}

int32_t KZTDecodeSample(KZTChannelCoder* coder, uint32_t code, uint32_t bits) {
  const uint32_t depth = bits & 0xFFu;
  if (coder == nullptr || !kzt::IsCoderReady(*coder, depth)) return 0;
  // The code indexes the adjustment table, so bits above the depth are dropped: at depth 3, code
  // 13 becomes 5.
  return kzt::DecodeSampleStep(*coder, code & ((1u << depth) - 1), depth);
}

}  // extern "C"
