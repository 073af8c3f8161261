// SPDX-License-Identifier: MIT
// Generated test signals: 16-bit sample values in int32_t elements, the
// form the codec takes. Random signals use a fixed seed that the caller
// chooses, so a failure can be reproduced from its printed seed.
#pragma once

#include <cstdint>
#include <vector>

namespace kzt_test {

std::vector<int32_t> Silence(uint32_t count);
// Full-scale square wave, period in samples (even).
std::vector<int32_t> Square(uint32_t count, uint32_t period, int32_t amplitude = 32767);
// White noise, uniform in [-amplitude, amplitude].
std::vector<int32_t> Noise(uint32_t count, uint32_t seed, int32_t amplitude = 32767);
// amplitude * sin(2*pi*frequency*i/rate), rounded to nearest.
std::vector<int32_t> Sine(uint32_t count, double frequency, double rate, double amplitude);
// A voiced, speech-like signal: a pitch pulse train through a few resonances,
// with a slow amplitude envelope. Deterministic for a given seed.
std::vector<int32_t> SpeechLike(uint32_t count, uint32_t rate, uint32_t seed);

// Signal-to-noise ratio in dB of decoded against reference (first n samples).
double SnrDb(const std::vector<int32_t>& reference, const std::vector<int32_t>& decoded);

}  // namespace kzt_test
