// SPDX-License-Identifier: MIT
// The library's answer to the device layer's question for a test script:
// there is none, so every open goes to the system backend. Tests that install
// scripts link wave_input_scripted.cpp, which answers instead.
#include "platform/wave_input_backend.h"

namespace kzt {

bool OpenScriptedWaveSource(WaveSourceOpening* /*opening*/) { return false; }

}  // namespace kzt
