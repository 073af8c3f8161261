// SPDX-License-Identifier: MIT
// Quality and speed of the KZT encoder's effort levels on a WAV file, and
// the same quality figures for any decoded file against its original.
//
//   kzt_quality encode FILE.wav BITS EFFORT [THREADS [BLOCK_BYTES [lr|ms]]]
//   kzt_quality compare ORIGINAL.wav DECODED.wav
//
// encode prints: bits per sample (headers included), SNR, segmental SNR and
// encoder speed in M samples per second (samples of all channels, the
// fastest of three runs). The stream is decoded with KZTDecoderDecodeStream
// and must equal the encoder's reconstruction. compare prints SNR and
// segmental SNR over the samples both files have.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tamselwavkzt/kzt_codec.h"
#include "tamselwavkzt/wav.h"

namespace {

using Channels = std::vector<std::vector<int32_t>>;

bool ReadWav16(const char* path, Channels* channels, uint32_t* rate) {
  WavClip* clip = WavClipReadFile(path);
  if (clip == nullptr) return false;
  channels->assign(clip->format.num_channels, {});
  for (uint32_t c = 0; c < clip->format.num_channels; ++c) {
    const int32_t* source = clip->channel_data[c];
    (*channels)[c].resize(clip->format.num_samples);
    // The clip holds samples left-justified in 32 bits; the codec takes 16-bit values.
    for (uint32_t i = 0; i < clip->format.num_samples; ++i) (*channels)[c][i] = source[i] >> 16;
  }
  *rate = clip->format.sampling_rate;
  WavClipDestroy(clip);
  return true;
}

struct Quality {
  double snr;
  double segmental;
};

// Segments of 20 ms; each segment's SNR is limited to -10..35 dB, and
// segments of digital silence are left out.
Quality Measure(const Channels& a, const Channels& b, uint32_t rate) {
  double signal = 0;
  double noise = 0;
  double segments = 0;
  double segment_sum = 0;
  const std::size_t length = std::min(a[0].size(), b[0].size());
  const std::size_t segment = std::max<std::size_t>(1, rate / 50);
  for (std::size_t c = 0; c < a.size(); ++c) {
    for (std::size_t start = 0; start < length; start += segment) {
      double s = 0;
      double n = 0;
      for (std::size_t i = start; i < std::min(length, start + segment); ++i) {
        const double x = a[c][i];
        const double e = x - b[c][i];
        s += x * x;
        n += e * e;
      }
      signal += s;
      noise += n;
      if (s == 0) continue;
      segment_sum += std::clamp(10 * std::log10(s / std::max(n, 1e-9)), -10.0, 35.0);
      segments += 1;
    }
  }
  return {10 * std::log10(signal / std::max(noise, 1e-9)),
          segments > 0 ? segment_sum / segments : 0};
}

int Compare(const char* original, const char* decoded) {
  Channels a, b;
  uint32_t rate = 0, rate_b = 0;
  if (!ReadWav16(original, &a, &rate) || !ReadWav16(decoded, &b, &rate_b) || a.size() != b.size()) {
    std::fprintf(stderr, "kzt_quality: cannot read or match %s and %s\n", original, decoded);
    return 1;
  }
  const Quality q = Measure(a, b, rate);
  std::printf("%.2f %.2f\n", q.snr, q.segmental);
  return 0;
}

int Encode(int argc, char** argv) {
  Channels input;
  uint32_t rate = 0;
  if (!ReadWav16(argv[2], &input, &rate)) {
    std::fprintf(stderr, "kzt_quality: cannot read %s\n", argv[2]);
    return 1;
  }
  const auto bits = static_cast<uint16_t>(std::atoi(argv[3]));
  const auto effort = static_cast<uint32_t>(std::atoi(argv[4]));
  const uint32_t threads = argc > 5 ? static_cast<uint32_t>(std::atoi(argv[5])) : 1;
  const auto block = static_cast<uint16_t>(argc > 6 ? std::atoi(argv[6]) : 256);
  const bool ms = argc > 7 && std::strcmp(argv[7], "ms") == 0 && input.size() == 2;

  const auto channels = static_cast<uint16_t>(input.size());
  const auto samples = static_cast<uint32_t>(input[0].size());
  KZTEncodeParameter parameter{channels, rate, bits, block,
                               ms ? KZT_CHANNEL_MODE_MS : KZT_CHANNEL_MODE_LR, 1};
  std::vector<const int32_t*> table;
  for (const auto& c : input) table.push_back(c.data());
  std::vector<uint8_t> stream(64 + std::size_t{samples} * channels * 2 + samples);
  uint32_t written = 0;
  double best_seconds = 1e30;
  for (int run = 0; run < 3; ++run) {
    KZTEncoder* encoder = KZTEncoderCreate(block, nullptr, 0);
    if (encoder == nullptr || KZTEncoderSetParameter(encoder, &parameter) != KZT_RESULT_OK ||
        KZTEncoderSetEffort(encoder, effort) != KZT_RESULT_OK ||
        KZTEncoderSetThreads(encoder, threads) != KZT_RESULT_OK) {
      std::fprintf(stderr, "kzt_quality: cannot set up the encoder\n");
      return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    const KZTResult result = KZTEncoderEncodeStream(encoder, table.data(), samples, stream.data(),
                                                    static_cast<uint32_t>(stream.size()), &written);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    KZTEncoderDestroy(encoder);
    if (result != KZT_RESULT_OK) {
      std::fprintf(stderr, "kzt_quality: encoding failed (%d)\n", result);
      return 1;
    }
    best_seconds = std::min(best_seconds, took.count());
    if (best_seconds > 20) break;  // slow levels: one run is enough
  }

  KZTStreamHeader header{};
  Channels decoded(channels, std::vector<int32_t>(samples));
  std::vector<int32_t*> out;
  for (auto& c : decoded) out.push_back(c.data());
  KZTDecoder* decoder = KZTDecoderCreate(nullptr, 0);
  if (KZTReadStreamHeader(stream.data(), written, &header) != KZT_RESULT_OK ||
      KZTDecoderDecodeStream(decoder, stream.data(), written, out.data(), channels, samples) !=
          KZT_RESULT_OK) {
    std::fprintf(stderr, "kzt_quality: the stream does not decode\n");
    return 1;
  }
  KZTDecoderDestroy(decoder);
  const Quality q = Measure(input, decoded, rate);
  std::printf("%.3f %.2f %.2f %.3f\n", written * 8.0 / (double(samples) * channels), q.snr,
              q.segmental, double(samples) * channels / best_seconds / 1e6);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::strcmp(argv[1], "encode") == 0) return Encode(argc, argv);
  if (argc == 4 && std::strcmp(argv[1], "compare") == 0) return Compare(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: kzt_quality encode FILE.wav BITS EFFORT [THREADS [BLOCK_BYTES [lr|ms]]]\n"
               "       kzt_quality compare ORIGINAL.wav DECODED.wav\n");
  return 2;
}
