// The encoder object: work memory, configuration, whole-stream encoding and
// the per-block search for a better starting state.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <utility>

#include "codec/channel_coder_inline.h"
#include "codec/work_memory.h"
#include "tamselwavkzt/kzt_codec.h"

namespace {

// S, the samples each buffer holds: a block of one channel at 2 bits, which
// no other accepted combination exceeds for the same maximum block size.
bool BufferCapacityFor(uint16_t max_block_size, uint32_t* capacity) {
  uint16_t block_size = 0;
  return KZTComputeBlockGeometry(max_block_size, 1, 2, &block_size, capacity) == KZT_RESULT_OK;
}

// The record, then block_buffer 0 and 1, previous_block_buffer 0 and 1.
kzt::WorkParts<5> EncoderParts(uint32_t capacity) {
  const std::size_t buffer_bytes = std::size_t{capacity} * sizeof(int32_t);
  return {sizeof(KZTEncoder), buffer_bytes, buffer_bytes, buffer_bytes, buffer_bytes};
}

static_assert(kzt::WorkSizeFor(kzt::WorkParts<5>{sizeof(KZTEncoder), 0, 0, 0, 0}) ==
                  sizeof(KZTEncoder) + 75,
              "15 bytes of slack in front of the record and of each buffer");

// One pass of a coder over a block: the coder loads its history from the
// block's first four samples, then encodes the rest, summing the squared
// differences. A pass over fewer than four samples leaves the coder as it
// is and measures 0.
struct Pass {
  KZTChannelCoder* coder;
  const int32_t* samples;
  uint32_t count;
  uint64_t sum = 0;
};

double MeasureOf(const Pass& pass) {
  if (pass.count < 4) return 0.0;
  return std::sqrt(static_cast<double>(pass.sum) / static_cast<double>(pass.count));
}

template <uint32_t kBits>
KZT_STEP_INLINE void MeasureStep(KZTChannelCoder& coder, int32_t sample, uint64_t& sum) noexcept {
  kzt::EncodeSampleStep(coder, sample, kBits);
  const int64_t difference = coder.last_difference;
  sum += static_cast<uint64_t>(difference * difference);
}

// Each step of a pass waits for the one before it, so one pass alone cannot
// keep the processor busy. Independent passes (one lane each) therefore
// run side by side from sample `from` up to the shortest, then each of the
// others finishes alone.
template <uint32_t kBits, std::size_t... kLane>
void RunLanes(Pass* const* lanes, uint32_t from, std::index_sequence<kLane...>) {
  constexpr std::size_t kLanes = sizeof...(kLane);
  KZTChannelCoder local[kLanes] = {*lanes[kLane]->coder...};
  const int32_t* const samples[kLanes] = {lanes[kLane]->samples...};
  uint64_t sum[kLanes] = {};
  const uint32_t shortest = std::min({lanes[kLane]->count...});
  for (uint32_t j = from; j < shortest; ++j) {
    (MeasureStep<kBits>(local[kLane], samples[kLane][j], sum[kLane]), ...);
  }
  ((*lanes[kLane]->coder = local[kLane], lanes[kLane]->sum += sum[kLane]), ...);
  if constexpr (kLanes > 1) {
    (RunLanes<kBits>(&lanes[kLane], shortest, std::index_sequence<0>{}), ...);
  }
}

// Two lanes already fill the processor; four measured no faster.
constexpr std::size_t kMaxLanes = 2;

template <uint32_t kBits>
void RunLanesAt(Pass* const* lanes, std::size_t count) {
  switch (count) {
    case 0: break;
    case 1: RunLanes<kBits>(lanes, 4, std::make_index_sequence<1>{}); break;
    default: RunLanes<kBits>(lanes, 4, std::make_index_sequence<kMaxLanes>{}); break;
  }
}

// Runs up to kMaxLanes passes that share no coder; the coders must be ready
// for the bit depth.
void RunPasses(Pass* passes, std::size_t count, uint32_t bits) {
  Pass* lanes[kMaxLanes] = {};
  std::size_t lane_count = 0;
  for (std::size_t i = 0; i < count; ++i) {
    Pass& pass = passes[i];
    pass.sum = 0;
    if (pass.count < 4) continue;
    kzt::LoadBlockHistory(*pass.coder, pass.samples, pass.count);
    lanes[lane_count++] = &pass;
  }
  switch (bits) {
    case 2: RunLanesAt<2>(lanes, lane_count); break;
    case 3: RunLanesAt<3>(lanes, lane_count); break;
    default: RunLanesAt<4>(lanes, lane_count); break;
  }
}

void CopyBlock(const KZTEncoder& encoder, const int32_t* const* channel_arrays, uint32_t from,
               uint32_t count, int32_t* const* buffers) {
  const KZTStreamHeader& header = encoder.header;
  for (uint32_t k = 0; k < header.num_channels; ++k) {
    std::copy(channel_arrays[k] + from, channel_arrays[k] + from + count, buffers[k]);
  }
  if (header.num_channels == 2 && header.channel_mode == KZT_CHANNEL_MODE_MS) {
    KZTConvertToMidSide(buffers, count);
  }
}

}  // namespace

extern "C" {

int32_t KZTEncoderWorkSize(uint16_t max_block_size) {
  uint32_t capacity = 0;
  if (!BufferCapacityFor(max_block_size, &capacity)) return -1;
  return static_cast<int32_t>(kzt::WorkSizeFor(EncoderParts(capacity)));
}

KZTEncoder* KZTEncoderCreate(uint16_t max_block_size, void* work_memory, int32_t work_size) {
  uint32_t capacity = 0;
  if (!BufferCapacityFor(max_block_size, &capacity)) return nullptr;
  const kzt::WorkParts<5> parts = EncoderParts(capacity);
  const int32_t needed = KZTEncoderWorkSize(max_block_size);
  uint8_t owns = 0;
  work_memory = kzt::AcquireWorkMemory(work_memory, work_size, needed, &owns);
  if (work_memory == nullptr) return nullptr;

  const auto placed = kzt::PlaceWorkParts(work_memory, parts);
  auto* encoder = new (placed[0]) KZTEncoder{};
  for (std::size_t k = 0; k < KZT_MAX_CHANNELS; ++k) {
    encoder->block_buffer[k] = reinterpret_cast<int32_t*>(placed[1 + k]);
    encoder->previous_block_buffer[k] = reinterpret_cast<int32_t*>(placed[3 + k]);
    KZTChannelCoderReset(&encoder->coder[k]);
  }
  encoder->buffer_capacity = capacity;
  encoder->work_memory = work_memory;
  encoder->owns_work_memory = owns;
  encoder->is_parameter_set = 0;
  return encoder;
}

void KZTEncoderDestroy(KZTEncoder* encoder) {
  if (encoder == nullptr) return;
  if (encoder->owns_work_memory == 1) std::free(encoder->work_memory);
}

KZTResult KZTEncoderSetParameter(KZTEncoder* encoder, const KZTEncodeParameter* parameter) {
  if (encoder == nullptr || parameter == nullptr) return KZT_RESULT_BAD_ARGUMENT;
  KZTStreamHeader header{};
  if (!KZTMakeStreamHeader(parameter, 0, &header)) return KZT_RESULT_BAD_FORMAT;
  // A larger maximum than the creation's could ask for blocks that the
  // buffers cannot hold.
  uint32_t capacity = 0;
  if (!BufferCapacityFor(parameter->max_block_size, &capacity) ||
      capacity > encoder->buffer_capacity) {
    return KZT_RESULT_BAD_FORMAT;
  }
  for (KZTChannelCoder& coder : encoder->coder) {
    KZTQuantizerSetUp(&coder.quantizer, parameter->bits_per_sample);
  }
  encoder->num_encode_trials = parameter->num_encode_trials;
  encoder->header = header;
  encoder->is_parameter_set = 1;
  return KZT_RESULT_OK;
}

KZTResult KZTEncoderEncodeStream(KZTEncoder* encoder, const int32_t* const* channel_arrays,
                                 uint32_t num_samples, uint8_t* out, uint32_t capacity,
                                 uint32_t* written_out) {
  if (encoder == nullptr || channel_arrays == nullptr || out == nullptr || written_out == nullptr) {
    return KZT_RESULT_BAD_ARGUMENT;
  }
  if (encoder->is_parameter_set == 0) return KZT_RESULT_NOT_CONFIGURED;
  KZTStreamHeader& header = encoder->header;
  header.num_samples = num_samples;
  const KZTResult header_result = KZTWriteStreamHeader(&header, out, capacity);
  if (header_result != KZT_RESULT_OK) return header_result;

  const uint32_t channels = header.num_channels;
  uint32_t position = 0;
  uint32_t written = KZT_STREAM_HEADER_SIZE;
  while (position < num_samples) {
    const uint32_t n = std::min(header.num_samples_per_block, num_samples - position);
    const int32_t* block_input[KZT_MAX_CHANNELS] = {};
    for (uint32_t k = 0; k < channels; ++k) block_input[k] = channel_arrays[k] + position;
    if (encoder->num_encode_trials > 0) {
      KZTChannelCoder best[KZT_MAX_CHANNELS];
      if (!KZTSearchInitialState(encoder, channel_arrays, position, n, best)) {
        return KZT_RESULT_FAILED;
      }
      std::copy(best, best + channels, encoder->coder);
    }
    uint32_t block_bytes = 0;
    const KZTResult block_result =
        KZTEncodeBlock(encoder, block_input, n, out + written, capacity - written, &block_bytes);
    if (block_result != KZT_RESULT_OK) return block_result;
    position += n;
    written += block_bytes;
  }
  *written_out = written;
  return KZT_RESULT_OK;
}

bool KZTSearchInitialState(KZTEncoder* encoder, const int32_t* const* channel_arrays,
                           uint32_t position, uint32_t n, KZTChannelCoder best_out[2]) {
  if (encoder == nullptr || channel_arrays == nullptr || best_out == nullptr) return false;
  const KZTStreamHeader& header = encoder->header;
  const uint32_t channels = header.num_channels;
  const uint32_t per_block = header.num_samples_per_block;
  const uint32_t bits = header.bits_per_sample;
  const bool has_previous = position >= per_block;
  // Never copy more into a buffer than it holds.
  if (encoder->is_parameter_set == 0 || channels == 0 || channels > KZT_MAX_CHANNELS ||
      n > encoder->buffer_capacity || (has_previous && per_block > encoder->buffer_capacity)) {
    return false;
  }
  CopyBlock(*encoder, channel_arrays, position, n, encoder->block_buffer);
  if (has_previous) {
    CopyBlock(*encoder, channel_arrays, position - per_block, per_block,
              encoder->previous_block_buffer);
  }

  // The passes below rely on it; every state they produce stays ready.
  for (uint32_t k = 0; k < channels; ++k) {
    if (!kzt::IsCoderReady(encoder->coder[k], bits)) return false;
  }
  const uint32_t trials = encoder->num_encode_trials;
  // The kept state's pass and the first trial's pass over the previous
  // block both start from the coder and depend on nothing else, so they run
  // together; after them, the channels' trials run beside each other.
  KZTChannelCoder kept[KZT_MAX_CHANNELS];
  KZTChannelCoder trial[KZT_MAX_CHANNELS];
  Pass passes[kMaxLanes];
  double kept_measure[KZT_MAX_CHANNELS] = {};
  for (uint32_t k = 0; k < channels; ++k) {
    best_out[k] = encoder->coder[k];
    kept[k] = encoder->coder[k];
    trial[k] = encoder->coder[k];
    passes[0] = {&kept[k], encoder->block_buffer[k], n};
    passes[1] = {&trial[k], encoder->previous_block_buffer[k], per_block};
    RunPasses(passes, has_previous && trials > 0 ? 2 : 1, bits);
    kept_measure[k] = MeasureOf(passes[0]);
  }

  for (uint32_t r = 0; r < trials; ++r) {
    if (has_previous && r > 0) {
      for (uint32_t k = 0; k < channels; ++k) {
        passes[k] = {&trial[k], encoder->previous_block_buffer[k], per_block};
      }
      RunPasses(passes, channels, bits);
    }
    KZTChannelCoder candidate[KZT_MAX_CHANNELS];
    for (uint32_t k = 0; k < channels; ++k) {
      candidate[k] = trial[k];
      passes[k] = {&trial[k], encoder->block_buffer[k], n};
    }
    RunPasses(passes, channels, bits);
    for (uint32_t k = 0; k < channels; ++k) {
      // Only a strictly smaller measure replaces the kept state: on a tie
      // the block continues from where the coder stands.
      const double measure = MeasureOf(passes[k]);
      if (measure < kept_measure[k]) {
        kept_measure[k] = measure;
        best_out[k] = candidate[k];
      }
    }
  }
  return true;
}

bool KZTMeasureResidual(KZTChannelCoder* coder, const int32_t* samples, uint32_t count,
                        uint8_t bits, double* measure_out) {
  if (coder == nullptr || samples == nullptr || measure_out == nullptr) return false;
  if (!kzt::IsCoderReady(*coder, bits)) return false;
  Pass pass{coder, samples, count};
  RunPasses(&pass, 1, bits);
  *measure_out = MeasureOf(pass);
  return true;
}

}  // extern "C"
