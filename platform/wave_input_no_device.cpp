// SPDX-License-Identifier: MIT
// The system backend of a build without ALSA: there is no capture device, and
// opening fails as it does on a machine without a sound card.
#include "platform/wave_input_backend.h"

namespace kzt {

WaveSourceOpening OpenAlsaWaveSource() { return WaveSourceOpening{}; }

}  // namespace kzt
