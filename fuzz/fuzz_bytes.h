// SPDX-License-Identifier: MIT
// The fuzzer's bytes taken one at a time as settings: past the end every
// byte reads as 0, so a short input still chooses a complete setting.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tamselwavkzt/kzt_codec.h"

namespace kzt_fuzz {

struct ByteSource {
  const uint8_t* data;
  size_t size;
  uint8_t Take() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
};

// Channels, bits, maximum block size and channel mode from the next four
// bytes; the block size grows by block_step bytes a unit from a little above
// the smallest a channel count allows, so that most choices are valid.
inline KZTEncodeParameter TakeLayout(ByteSource& in, uint32_t block_step) {
  KZTEncodeParameter parameter{};
  parameter.num_channels = static_cast<uint16_t>(1 + (in.Take() & 1));
  parameter.bits_per_sample = static_cast<uint16_t>(2 + in.Take() % 3);
  const uint32_t block_byte = in.Take();
  parameter.max_block_size =
      static_cast<uint16_t>(18 * parameter.num_channels + 6 + block_byte * block_step);
  parameter.channel_mode = parameter.num_channels == 2 ? (in.Take() & 1) : KZT_CHANNEL_MODE_LR;
  parameter.sampling_rate = 8000;
  return parameter;
}

}  // namespace kzt_fuzz
