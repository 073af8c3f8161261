// SPDX-License-Identifier: MIT
// Stream header steps below the public calls.
#pragma once

#include <cstdint>

#include "tamselwavkzt/kzt_codec.h"

namespace kzt {

// KZTWriteStreamHeader for a stream still being written: the sample count
// may be 0 (not known yet; the caller rewrites the header at the end). Every
// other value is checked as KZTWriteStreamHeader checks it.
KZTResult WriteOpenStreamHeader(const KZTStreamHeader& header, uint8_t* out, uint32_t capacity);

}  // namespace kzt
