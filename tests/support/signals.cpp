#include "support/signals.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

namespace kzt_test {

namespace {

int32_t Clamp16(double value) {
  return static_cast<int32_t>(std::clamp(std::lround(value), -32768L, 32767L));
}

}  // namespace

std::vector<int32_t> Silence(uint32_t count) { return std::vector<int32_t>(count, 0); }

std::vector<int32_t> Square(uint32_t count, uint32_t period, int32_t amplitude) {
  std::vector<int32_t> out(count);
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
  std::mt19937 rng(seed);
  std::normal_distribution<double> breath(0.0, 0.02);
  const double formants[] = {700.0, 1220.0, 2600.0};
  const double bandwidths[] = {130.0, 70.0, 160.0};
  double y1[3] = {}, y2[3] = {};
  std::vector<int32_t> out(count);
  double phase = 0.0;
  for (uint32_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double pitch = 120.0 + 30.0 * std::sin(2.0 * std::numbers::pi * 0.7 * t);
    phase += pitch / rate;
    double excitation = breath(rng);
    if (phase >= 1.0) {
      phase -= 1.0;
      excitation += 1.0;
    }
    double sum = 0.0;
    for (int f = 0; f < 3; ++f) {
      const double r = std::exp(-std::numbers::pi * bandwidths[f] / rate);
      const double a1 = 2.0 * r * std::cos(2.0 * std::numbers::pi * formants[f] / rate);
      const double a2 = -r * r;
      const double y = excitation + a1 * y1[f] + a2 * y2[f];
      y2[f] = y1[f];
      y1[f] = y;
      sum += y;
    }
    const double envelope = 0.55 + 0.45 * std::sin(2.0 * std::numbers::pi * 2.0 * t);
    out[i] = Clamp16(1500.0 * envelope * sum);
  }
  return out;
}

double SnrDb(const std::vector<int32_t>& reference, const std::vector<int32_t>& decoded) {
  double signal = 0.0, noise = 0.0;
  const size_t n = std::min(reference.size(), decoded.size());
  for (size_t i = 0; i < n; ++i) {
    const double r = reference[i];
    const double e = r - decoded[i];
    signal += r * r;
    noise += e * e;
  }
  if (noise == 0.0) return std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(signal / noise);
}

}  // namespace kzt_test
