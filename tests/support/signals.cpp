// SPDX-License-Identifier: MIT
#include "support/signals.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

namespace kzt_test {

namespace {

// Builds repeatable integer test signals and measures how far a decoded signal strays from its
// reference. The sine and speech-like generators compute in double and pass each sample through
// Clamp16, which rounds and then saturates, so 40000 becomes 32767. The square and noise
// generators write integers directly and depend on the caller's amplitude to stay within 16 bits.
// No state outlives a call.
int32_t Clamp16(double value) {
  return static_cast<int32_t>(std::clamp(std::lround(value), -32768L, 32767L));
}

}  // namespace

std::vector<int32_t> Silence(uint32_t count) { return std::vector<int32_t>(count, 0); }

std::vector<int32_t> Square(uint32_t count, uint32_t period, int32_t amplitude) {
  std::vector<int32_t> out(count);
  // The low half is -amplitude - 1, so 32767 reaches both ends of the range, 32767 and -32768. A
  // period of 8 gives four high samples, then four low ones; a period of 0 would divide by zero.
  for (uint32_t i = 0; i < count; ++i) out[i] = (i % period) < period / 2 ? amplitude : -amplitude - 1;
  return out;
}

std::vector<int32_t> Noise(uint32_t count, uint32_t seed, int32_t amplitude) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> dist(-amplitude, amplitude);
  std::vector<int32_t> out(count);
  for (auto& s : out) s = dist(rng);
  return out;
}

std::vector<int32_t> Sine(uint32_t count, double frequency, double rate, double amplitude) {
  std::vector<int32_t> out(count);
  for (uint32_t i = 0; i < count; ++i) {
    out[i] = Clamp16(amplitude * std::sin(2.0 * std::numbers::pi * frequency * i / rate));
  }
  return out;
}

std::vector<int32_t> SpeechLike(uint32_t count, uint32_t rate, uint32_t seed) {
  // A source-filter model: a glottal flow pulse (Rosenberg shape, open 40 %
  // and closing 16 % of each pitch period) with a little breath noise,
  // differentiated for the radiation at the lips, through a cascade of three
  // formant resonators of unit gain at 0 Hz, with syllable-rate loudness.
  std::mt19937 rng(seed);
  std::normal_distribution<double> breath(0.0, 0.01);
  const double formants[] = {650.0, 1100.0, 2500.0};
  const double bandwidths[] = {90.0, 110.0, 170.0};
  // Each resonator's last two outputs, carried from one sample to the next.
  double y1[3] = {}, y2[3] = {};
  std::vector<int32_t> out(count);
  double phase = 0.0;
  double previous_flow = 0.0;
  for (uint32_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double pitch = 120.0 + 30.0 * std::sin(2.0 * std::numbers::pi * 0.7 * t);
    // The phase is accumulated because the pitch moves between 90 and 150 Hz; each step adds the
    // current fraction of a period. One subtraction is enough to wrap it while the rate exceeds
    // the pitch.
    phase += pitch / rate;
    if (phase >= 1.0) phase -= 1.0;
    double flow = 0.0;
    if (phase < 0.4) {
      // Rises from 0 to 1 at phase 0.4, where the closing quarter cosine takes over at 1 and falls
      // to 0 at 0.56.
      flow = 0.5 * (1.0 - std::cos(std::numbers::pi * phase / 0.4));
    } else if (phase < 0.56) {
      flow = std::cos(0.5 * std::numbers::pi * (phase - 0.4) / 0.16);
    }
    flow += breath(rng);
    double y = flow - previous_flow;
    previous_flow = flow;
    for (int f = 0; f < 3; ++f) {
      const double r = std::exp(-std::numbers::pi * bandwidths[f] / rate);
      const double a1 = 2.0 * r * std::cos(2.0 * std::numbers::pi * formants[f] / rate);
      const double a2 = -r * r;
      // The factor 1 - a1 - a2 gives the unit gain at 0 Hz: for a constant input x, an output of x
      // satisfies the equation.
      const double filtered = (1.0 - a1 - a2) * y + a1 * y1[f] + a2 * y2[f];
      y2[f] = y1[f];
      y1[f] = filtered;
      y = filtered;
    }
    const double envelope = 0.55 + 0.45 * std::sin(2.0 * std::numbers::pi * 2.0 * t);
    out[i] = Clamp16(40000.0 * envelope * y);
  }
  return out;
}

double SnrDb(const std::vector<int32_t>& reference, const std::vector<int32_t>& decoded) {
  double signal = 0.0, noise = 0.0;
  // Samples beyond the shorter vector are not counted, so a difference in length does not show in
  // the result.
  const size_t n = std::min(reference.size(), decoded.size());
  for (size_t i = 0; i < n; ++i) {
    const double r = reference[i];
    const double e = r - decoded[i];
    signal += r * r;
    noise += e * e;
  }
  // Identical signals, and also empty ones, give infinity instead of a division by zero.
  if (noise == 0.0) return std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(signal / noise);
}

}  // namespace kzt_test
