// Codec throughput: whole-stream encoding (0, 1 and 4 search trials) and
// decoding at 2 and 4 bits, mono and stereo; block-at-a-time encoding on 1
// and 2 threads and decoding into channel arrays or interleaved 16-bit
// frames. In samples per second counted over all channels. Blocks of at most
// 256 bytes, as the conversions use. Decoding also block by block and on the
// baseline vector code beside the best the processor has ("lanes" 2, 1, 0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "codec/lane_block_decoder.h"
#include "tamselwavkzt/kzt_codec.h"

namespace {

// Measures codec speed on one synthetic signal that is identical in every run, so the cases can be
// compared. The benchmark functions build their input, buffers and codec object before the timed
// loop, run the codec inside it, and finish through SetRate, which turns iterations into samples
// per second. The decode benchmarks get their input from EncodedTestStream, whose empty result
// stands for a failed encode and ends the benchmark with an error. The registrations at the end
// supply the arguments, which each function reads by position through state.range.
constexpr uint32_t kSamples = 1 << 16;  // per channel
constexpr uint16_t kMaxBlockSize = 256;

// Two tones and a little noise from a fixed linear congruential sequence,
// different per channel: predictable enough to adapt to, never constant.
std::vector<std::vector<int32_t>> TestSignal(uint32_t channels) {
  std::vector<std::vector<int32_t>> signal(channels, std::vector<int32_t>(kSamples));
  // The seed is fixed, so each call gives the same signal. The sequence runs on from one channel
  // to the next without restarting, which is what gives the channels different noise.
  uint32_t noise = 12345;
  for (uint32_t k = 0; k < channels; ++k) {
    for (uint32_t i = 0; i < kSamples; ++i) {
      // Unsigned arithmetic wraps modulo 2^32, which the generator relies on; a signed type would
      // overflow.
      noise = noise * 1664525u + 1013904223u;
      const double t = static_cast<double>(i) / 8000.0;
      // The first tone depends on the channel, 220 Hz for channel 0 and 250 Hz for channel 1,
      // while the 1375 Hz tone is common to both. The top 12 bits of the noise give 0 to 4095,
      // shifted to -2048 to 2047. The sum therefore stays within 9000 + 4000 + 2048 = 15048 in
      // magnitude and fits a 16-bit sample without clipping.
      const double value = 9000.0 * std::sin(2.0 * std::numbers::pi * (220.0 + 30.0 * k) * t) +
                           4000.0 * std::sin(2.0 * std::numbers::pi * 1375.0 * t) +
                           static_cast<double>(static_cast<int32_t>(noise >> 20) - 2048);
      signal[k][i] = static_cast<int32_t>(std::lround(value));
    }
  }
  return signal;
}

KZTEncodeParameter Parameter(int64_t channels, int64_t bits, int64_t trials, int64_t mode) {
  KZTEncodeParameter parameter{};
  parameter.num_channels = static_cast<uint16_t>(channels);
  // Matches the 8000 that TestSignal divides by to get its time in seconds.
  parameter.sampling_rate = 8000;
  parameter.bits_per_sample = static_cast<uint16_t>(bits);
  parameter.max_block_size = kMaxBlockSize;
  parameter.channel_mode = static_cast<int32_t>(mode);
  parameter.num_encode_trials = static_cast<uint8_t>(trials);
  return parameter;
}

// The pointers borrow the storage of the inner vectors, so the signal has to outlive the result
// and must not be resized while it is in use.
std::vector<const int32_t*> Pointers(const std::vector<std::vector<int32_t>>& channels) {
  std::vector<const int32_t*> pointers;
  for (const auto& channel : channels) pointers.push_back(channel.data());
  return pointers;
}

void SetRate(benchmark::State& state, uint32_t channels) {
  // kIsRate divides the total by the measured time. Ten iterations in stereo count 10 * 65536 * 2
  // = 1310720 samples before that division.
  state.counters["samples/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kSamples * channels, benchmark::Counter::kIsRate);
}

// The test signal encoded with the standard encoder; empty on failure.
std::vector<uint8_t> EncodedTestStream(const KZTEncodeParameter& parameter) {
  const auto signal = TestSignal(parameter.num_channels);
  const auto inputs = Pointers(signal);
  // Four bytes for each sample of each channel, 262144 for mono. Codes of 4 bits need only 32768
  // of those, which leaves ample room for the stream and block headers.
  std::vector<uint8_t> stream(4 * kSamples * parameter.num_channels);
  uint32_t written = 0;
  KZTEncoder* encoder = KZTEncoderCreate(kMaxBlockSize, nullptr, 0);
  // The chain stops at the first step that fails, so no later call sees an encoder that was not
  // created or not set up.
  const bool encoded = encoder != nullptr &&
                       KZTEncoderSetParameter(encoder, &parameter) == KZT_RESULT_OK &&
                       KZTEncoderEncodeStream(encoder, inputs.data(), kSamples, stream.data(),
                                              static_cast<uint32_t>(stream.size()),
                                              &written) == KZT_RESULT_OK;
  KZTEncoderDestroy(encoder);
  // Cuts the buffer to the bytes really written, because callers take the vector's size as the
  // stream length. A failure gives size 0 whatever written holds.
  stream.resize(encoded ? written : 0);
  return stream;
}

// Arguments: channels, bits, trials, channel mode.
void BM_Encode(benchmark::State& state) {
  const KZTEncodeParameter parameter =
      Parameter(state.range(0), state.range(1), state.range(2), state.range(3));
  const auto signal = TestSignal(parameter.num_channels);
  const auto inputs = Pointers(signal);
  std::vector<uint8_t> out(4 * kSamples * parameter.num_channels);
  KZTEncoder* encoder = KZTEncoderCreate(kMaxBlockSize, nullptr, 0);
  if (encoder == nullptr || KZTEncoderSetParameter(encoder, &parameter) != KZT_RESULT_OK) {
    state.SkipWithError("encoder set-up failed");
    return;
  }
  for (auto _ : state) {
    uint32_t written = 0;
    if (KZTEncoderEncodeStream(encoder, inputs.data(), kSamples, out.data(),
                               static_cast<uint32_t>(out.size()), &written) != KZT_RESULT_OK) {
      state.SkipWithError("encoding failed");
      break;
    }
    // Makes the output count as used, so the compiler cannot drop the encoder's writes as dead
    // stores.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  KZTEncoderDestroy(encoder);
  SetRate(state, parameter.num_channels);
}

// Arguments: channels, bits, channel mode, lanes (kzt::LaneDecoding).
void BM_Decode(benchmark::State& state) {
  // The trial count is fixed at 1 because it is a setting of the encoder, which runs here only to
  // prepare the input; range(2) is therefore the channel mode.
  const KZTEncodeParameter parameter = Parameter(state.range(0), state.range(1), 1, state.range(2));
  // The choice is made through a free function and not on a decoder, so it outlasts this
  // benchmark's decoder and has to be put back at the end.
  kzt::SetLaneDecoding(static_cast<kzt::LaneDecoding>(state.range(3)));
  std::vector<uint8_t> stream = EncodedTestStream(parameter);
  const auto written = static_cast<uint32_t>(stream.size());
  if (stream.empty()) {
    state.SkipWithError("encoding failed");
    return;
  }
  std::vector<std::vector<int32_t>> decoded(parameter.num_channels, std::vector<int32_t>(kSamples));
  // These point into decoded, which must keep its size as long as they are used.
  std::vector<int32_t*> outputs;
  for (auto& channel : decoded) outputs.push_back(channel.data());
  // Handed to the decoder as its work memory, so it must stay in scope until KZTDecoderDestroy has
  // run.
  alignas(16) uint8_t memory[512];
  KZTDecoder* decoder = KZTDecoderCreate(memory, KZTDecoderWorkSize());
  for (auto _ : state) {
    if (KZTDecoderDecodeStream(decoder, stream.data(), written, outputs.data(),
                               parameter.num_channels, kSamples) != KZT_RESULT_OK) {
      state.SkipWithError("decoding failed");
      break;
    }
    benchmark::DoNotOptimize(outputs[0]);
    benchmark::ClobberMemory();
  }
  KZTDecoderDestroy(decoder);
  // Returns to the default choice so that benchmarks run afterwards are not measured with this
  // case's lanes.
  kzt::SetLaneDecoding(kzt::LaneDecoding::kBest);
  SetRate(state, parameter.num_channels);
}

// Block-at-a-time encoding of a stereo stream in chunks of `chunk` samples
// per channel. Arguments: threads, trials, chunk, channel mode.
void BM_EncodeChunks(benchmark::State& state) {
  // Channels and bits are fixed at 2 each; range(1) is the trial count and range(3) the channel
  // mode.
  const KZTEncodeParameter parameter = Parameter(2, 2, state.range(1), state.range(3));
  // Must not be zero, since it is the step of the loop below. A chunk of 4096 gives 65536 / 4096 =
  // 16 calls per stream, and 65536 gives one.
  const auto chunk = static_cast<uint32_t>(state.range(2));
  const auto signal = TestSignal(2);
  std::vector<uint8_t> out(4 * kSamples * 2);
  KZTEncoder* encoder = KZTEncoderCreate(kMaxBlockSize, nullptr, 0);
  if (encoder == nullptr || KZTEncoderSetParameter(encoder, &parameter) != KZT_RESULT_OK ||
      KZTEncoderSetThreads(encoder, static_cast<uint32_t>(state.range(0))) != KZT_RESULT_OK) {
    state.SkipWithError("encoder set-up failed");
    return;
  }
  for (auto _ : state) {
    uint32_t written = 0;
    // Offset in out where the next call writes; written holds only the bytes of the latest call.
    uint32_t total = 0;
    bool ok = KZTEncoderBeginStream(encoder, kSamples, out.data(), 64, &written) == KZT_RESULT_OK;
    total += written;
    // A failure clears ok and ends the loop, so nothing more is encoded after an error.
    for (uint32_t position = 0; ok && position < kSamples; position += chunk) {
      const int32_t* inputs[2] = {signal[0].data() + position, signal[1].data() + position};
      // The minimum shortens the last chunk when the chunk size does not divide kSamples, which
      // keeps the input pointers within the signal.
      ok = KZTEncoderEncodeSamples(encoder, inputs, std::min(chunk, kSamples - position),
                                   out.data() + total, static_cast<uint32_t>(out.size()) - total,
                                   &written) == KZT_RESULT_OK;
      total += written;
    }
    // Ending the stream may still write bytes, so it gets the space left after total and belongs
    // to the timed work.
    ok = ok && KZTEncoderEndStream(encoder, out.data() + total,
                                   static_cast<uint32_t>(out.size()) - total,
                                   &written) == KZT_RESULT_OK;
    if (!ok) {
      state.SkipWithError("encoding failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  KZTEncoderDestroy(encoder);
  SetRate(state, 2);
}

// Unscoped and based on int64_t, so the values go straight into the benchmark's argument lists and
// compare directly with state.range.
enum DecodeOutput : int64_t {
  kPlanar = 0,             // KZTDecoderDecodeBlocks into channel arrays
  kInterleaved16 = 1,      // KZTDecoderDecodeBlocksInterleaved16
  kPlanarInterleaved = 2,  // channel arrays, then interleaved by the caller
};

// Block-at-a-time decoding in runs of up to 4096 frames, as a player or a
// file writer asks for them. Arguments: channels, output, channel mode.
void BM_DecodeRuns(benchmark::State& state) {
  const KZTEncodeParameter parameter = Parameter(state.range(0), 2, 1, state.range(2));
  const uint32_t channels = parameter.num_channels;
  const int64_t output = state.range(1);
  const std::vector<uint8_t> stream = EncodedTestStream(parameter);
  const auto written = static_cast<uint32_t>(stream.size());
  const bool encoded = !stream.empty();
  KZTDecoder* decoder = KZTDecoderCreate(nullptr, 0);
  KZTStreamHeader header{};
  // The header is read and set once, outside the timing. Each iteration then starts again at the
  // first block with the same decoder.
  if (!encoded || KZTReadStreamHeader(stream.data(), written, &header) != KZT_RESULT_OK ||
      KZTDecoderSetHeader(decoder, &header) != KZT_RESULT_OK) {
    state.SkipWithError("set-up failed");
    KZTDecoderDestroy(decoder);
    return;
  }
  constexpr uint32_t kRun = 4096;
  std::vector<int16_t> frames(size_t{kRun} * channels);
  std::vector<std::vector<int32_t>> planar(channels, std::vector<int32_t>(kRun));
  // In mono, channels - 1 is 0 and both entries point to the same array, which avoids indexing a
  // second channel that does not exist. The decoder is told the real channel count.
  int32_t* arrays[2] = {planar[0].data(), planar[channels - 1].data()};
  for (auto _ : state) {
    uint32_t position = KZT_STREAM_HEADER_SIZE;
    uint32_t done = 0;
    while (done < kSamples) {
      uint32_t consumed = 0;
      uint32_t produced = 0;
      // Both planar variants take the second branch. The count passed shrinks with done, and kRun
      // limits a call to what the buffers hold, so a stream takes at least 65536 / 4096 = 16
      // calls.
      const KZTResult result =
          output == kInterleaved16
              ? KZTDecoderDecodeBlocksInterleaved16(decoder, stream.data() + position,
                                                    written - position, true, kSamples - done,
                                                    frames.data(), kRun, &consumed, &produced)
              : KZTDecoderDecodeBlocks(decoder, stream.data() + position, written - position,
                                       true, kSamples - done, arrays, channels, kRun, &consumed,
                                       &produced);
      // A call that succeeds but produces nothing counts as a failure too: done would not advance
      // and the loop would not end.
      if (result != KZT_RESULT_OK || produced == 0) {
        state.SkipWithError("decoding failed");
        break;
      }
      // Timed on purpose, to compare the caller's own interleaving with the decoder's. Channel k
      // of frame i lands at i * channels + k, so in stereo frame 3 of channel 1 goes to index 7.
      if (output == kPlanarInterleaved) {
        for (uint32_t i = 0; i < produced; ++i) {
          for (uint32_t k = 0; k < channels; ++k) {
            frames[size_t{i} * channels + k] = static_cast<int16_t>(planar[k][i]);
          }
        }
      }
      position += consumed;
      done += produced;
      // Which buffer was written depends on the output variant, so both are marked as used.
      benchmark::DoNotOptimize(frames.data());
      benchmark::DoNotOptimize(arrays[0]);
      benchmark::ClobberMemory();
    }
  }
  KZTDecoderDestroy(decoder);
  SetRate(state, channels);
}

// Twelve combinations plus two mid/side cases. Real time is used because CPU time by default
// covers only the main thread and would miss work done on a second one.
BENCHMARK(BM_EncodeChunks)
    ->ArgNames({"threads", "trials", "chunk", "mode"})
    ->ArgsProduct({{1, 2}, {0, 1, 4}, {4096, 65536}, {KZT_CHANNEL_MODE_LR}})
    ->Args({1, 1, 65536, KZT_CHANNEL_MODE_MS})
    ->Args({2, 1, 65536, KZT_CHANNEL_MODE_MS})
    ->UseRealTime();
BENCHMARK(BM_DecodeRuns)
    ->ArgNames({"channels", "output", "mode"})
    ->ArgsProduct({{1, 2}, {kPlanar, kInterleaved16, kPlanarInterleaved}, {KZT_CHANNEL_MODE_LR}})
    ->Args({2, kPlanar, KZT_CHANNEL_MODE_MS})
    ->Args({2, kInterleaved16, KZT_CHANNEL_MODE_MS});

// The product gives 2 * 2 * 3 = 12 cases; the two extra ones sample the other channel mode and 3
// bits without multiplying the whole grid.
BENCHMARK(BM_Encode)
    ->ArgNames({"channels", "bits", "trials", "mode"})
    ->ArgsProduct({{1, 2}, {2, 4}, {0, 1, 4}, {KZT_CHANNEL_MODE_LR}})
    ->Args({2, 2, 1, KZT_CHANNEL_MODE_MS})
    ->Args({1, 3, 1, KZT_CHANNEL_MODE_LR});
// A scoped enum does not convert to an integer by itself, so the values are cast here for the
// argument lists and cast back in BM_Decode.
constexpr auto kLanesBest = static_cast<int64_t>(kzt::LaneDecoding::kBest);
constexpr auto kLanesBaseline = static_cast<int64_t>(kzt::LaneDecoding::kBaseline);
constexpr auto kLanesOff = static_cast<int64_t>(kzt::LaneDecoding::kOff);
// Eight cases from the product and six single ones. The baseline lanes are measured only at 2 bits
// in LR mode, for mono and stereo.
BENCHMARK(BM_Decode)
    ->ArgNames({"channels", "bits", "mode", "lanes"})
    ->ArgsProduct({{1, 2}, {2, 4}, {KZT_CHANNEL_MODE_LR}, {kLanesBest, kLanesOff}})
    ->Args({2, 2, KZT_CHANNEL_MODE_MS, kLanesBest})
    ->Args({2, 2, KZT_CHANNEL_MODE_MS, kLanesOff})
    ->Args({1, 3, KZT_CHANNEL_MODE_LR, kLanesBest})
    ->Args({1, 3, KZT_CHANNEL_MODE_LR, kLanesOff})
    ->Args({1, 2, KZT_CHANNEL_MODE_LR, kLanesBaseline})
    ->Args({2, 2, KZT_CHANNEL_MODE_LR, kLanesBaseline});

}  // namespace
