// SPDX-License-Identifier: MIT
// The fuzzer's bytes taken one at a time as settings: past the end every
// byte reads as 0, so a short input still chooses a complete setting.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace kzt_fuzz
