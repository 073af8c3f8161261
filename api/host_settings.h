// SPDX-License-Identifier: MIT
// The encoder settings a host gets from WAV2KZT, which it cannot choose, and
// which the tool takes unless its command line says otherwise.
#pragma once

#include "tamselwavkzt/kzt_codec.h"

namespace kzt {

// Channels and sampling rate are replaced by each WAV file's own.
inline constexpr KZTEncodeParameter kHostEncodeParameter = {
    .num_channels = 1,
    .sampling_rate = 0,
    .bits_per_sample = 2,
    .max_block_size = 256,
    .channel_mode = KZT_CHANNEL_MODE_LR,
    .num_encode_trials = 1,
};

}  // namespace kzt
