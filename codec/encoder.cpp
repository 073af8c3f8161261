// The encoder object: work memory, configuration, block-at-a-time stream
// encoding (whole-stream encoding is a loop over it) and the per-block search
// for a better starting state.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "codec/block_codec.h"
#include "codec/block_layout.h"
#include "codec/channel_coder_inline.h"
#include "codec/lane_passes.h"
#include "codec/search_encoder.h"
#include "codec/stream_header.h"
#include "codec/work_memory.h"
#include "codec/worker_threads.h"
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

using kzt::LanePass;

// A measuring pass over fewer than four samples leaves its coder as it is
// and measures 0; otherwise the measure is the root mean square difference
// over all count samples.
double MeasureOf(const LanePass& pass) {
  if (pass.count < 4) return 0.0;
  return std::sqrt(static_cast<double>(pass.sum) / static_cast<double>(pass.count));
}

// Runs passes that share no coder, kPassLanes side by side at a time. A
// measuring pass (no groups) first loads its coder's history from its
// samples; a coding pass has its block header written already. The coders
// must be ready for the bit depth.
void RunPasses(LanePass* passes, std::size_t count, uint32_t bits) {
  LanePass* lanes[kzt::kPassLanes] = {};
  uint32_t used = 0;
  for (std::size_t i = 0; i < count; ++i) {
    LanePass& pass = passes[i];
    pass.sum = 0;
    if (pass.groups == nullptr) {
      if (pass.count < 4) continue;
      kzt::LoadBlockHistory(*pass.coder, pass.samples, pass.count);
    }
    if (pass.count <= 4) continue;
    // Lanes share one adjustment table.
    if (used == kzt::kPassLanes || (used > 0 && pass.coder->quantizer.index_adjust_table !=
                                                    lanes[0]->coder->quantizer.index_adjust_table)) {
      kzt::RunPassLanes(lanes, used, bits);
      used = 0;
    }
    lanes[used++] = &pass;
  }
  kzt::RunPassLanes(lanes, used, bits);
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

// The standard encoder on channels first..last-1 of a block whose work
// copy (n samples per channel, as coded) is in block_buffer, and, when
// has_previous, the previous block's (num_samples_per_block samples) in
// previous_block_buffer: with trials, the search for each channel's
// starting state, and, with block, the channel's bytes coded into block
// (the block's first byte) from the state chosen; block_buffer must then be
// zero from n to the end of the last group. result[k] receives the state
// chosen or, with block, the state after coding. Channels are independent
// of each other; the encoder's coders are only read. False when a coder is
// not ready for the search.
//
// The search measures the kept state (the coder as it stands) over the
// block against the trial, a copy that runs through the previous block and
// then this one, trial after trial, each time starting a candidate. Passes
// that do not wait for one another share a vector: the kept state's pass
// beside the trial's first; with one trial, beside the trial's last and
// before the choice is known, the block coded from the kept state and, into
// spare[k] (a block image each, or nullptr), from the candidate. Otherwise
// the block is coded from the state chosen after the search.
bool SearchAndCode(const KZTEncoder& encoder, uint32_t first, uint32_t last, uint32_t n,
                   bool has_previous, uint8_t* block, uint8_t* const* spare,
                   KZTChannelCoder* result) {
  const KZTStreamHeader& header = encoder.header;
  const uint32_t per_block = header.num_samples_per_block;
  const uint32_t bits = header.bits_per_sample;
  const uint32_t trials = encoder.num_encode_trials;
  const kzt::GroupShape shape = kzt::GroupShapeFor(bits);
  const auto padded = static_cast<uint32_t>(kzt::PaddedSamples(n, shape.codes));
  const uint32_t stride = header.num_channels * shape.bytes;
  // The passes below rely on it; every state they produce stays ready.
  for (uint32_t k = first; k < last && trials > 0; ++k) {
    if (!kzt::IsCoderReady(encoder.coder[k], bits)) return false;
  }
  LanePass passes[4 * KZT_MAX_CHANNELS];
  std::size_t count = 0;
  const auto code_from = [&](uint32_t k, KZTChannelCoder& coder, uint8_t* image) {
    kzt::WriteBlockChannelHeader(coder, encoder.block_buffer[k], n, k, image);
    passes[count++] = {&coder, encoder.block_buffer[k], padded, 0,
                       image + KZT_BLOCK_HEADER_SIZE * header.num_channels + k * shape.bytes,
                       stride};
  };
  if (trials == 0) {
    for (uint32_t k = first; k < last; ++k) {
      result[k] = encoder.coder[k];
      if (block != nullptr) code_from(k, result[k], block);
    }
    RunPasses(passes, count, bits);
    return true;
  }

  KZTChannelCoder kept[KZT_MAX_CHANNELS];
  KZTChannelCoder trial[KZT_MAX_CHANNELS];
  KZTChannelCoder candidate[KZT_MAX_CHANNELS];
  KZTChannelCoder coded_kept[KZT_MAX_CHANNELS];
  KZTChannelCoder coded_last[KZT_MAX_CHANNELS];
  double kept_measure[KZT_MAX_CHANNELS] = {};
  // 0: the kept state; 1: the last candidate; 2: an earlier one.
  int chosen[KZT_MAX_CHANNELS] = {};
  for (uint32_t k = first; k < last; ++k) {
    result[k] = encoder.coder[k];
    kept[k] = encoder.coder[k];
    trial[k] = encoder.coder[k];
  }
  // The trial's passes: with a previous block, over it and then over this
  // block, trial after trial; without, over this block only.
  const uint32_t steps = has_previous ? 2 * trials : trials;
  // With more trials, the kept state and the last candidate are chosen
  // too seldom for coding from them in advance to pay.
  const bool speculate = block != nullptr && trials == 1;
  for (uint32_t step = 0; step < steps; ++step) {
    const bool over_block = !has_previous || step % 2 == 1;
    const bool final_step = step == steps - 1;
    count = 0;
    std::size_t kept_at[KZT_MAX_CHANNELS] = {};
    std::size_t trial_at[KZT_MAX_CHANNELS] = {};
    for (uint32_t k = first; k < last; ++k) {
      if (step == 0) {
        kept_at[k] = count;
        passes[count++] = {&kept[k], encoder.block_buffer[k], n};
      }
      trial_at[k] = count;
      if (over_block) {
        candidate[k] = trial[k];
        passes[count++] = {&trial[k], encoder.block_buffer[k], n};
      } else {
        passes[count++] = {&trial[k], encoder.previous_block_buffer[k], per_block};
      }
      if (final_step && speculate) {
        coded_kept[k] = encoder.coder[k];
        code_from(k, coded_kept[k], block);
        if (spare != nullptr) {
          coded_last[k] = candidate[k];
          code_from(k, coded_last[k], spare[k]);
        }
      }
    }
    RunPasses(passes, count, bits);
    for (uint32_t k = first; k < last; ++k) {
      if (step == 0) kept_measure[k] = MeasureOf(passes[kept_at[k]]);
      if (!over_block) continue;
      // Only a strictly smaller measure replaces the kept state: on a tie
      // the block continues from where the coder stands.
      const double measure = MeasureOf(passes[trial_at[k]]);
      if (measure < kept_measure[k]) {
        kept_measure[k] = measure;
        result[k] = candidate[k];
        chosen[k] = final_step && speculate && spare != nullptr ? 1 : 2;
      }
    }
  }
  if (block == nullptr) return true;
  count = 0;
  for (uint32_t k = first; k < last; ++k) {
    if (!speculate || chosen[k] == 2) code_from(k, result[k], block);
  }
  RunPasses(passes, count, bits);
  for (uint32_t k = first; k < last && speculate; ++k) {
    if (chosen[k] == 0) {
      result[k] = coded_kept[k];
    } else if (chosen[k] == 1) {
      result[k] = coded_last[k];
      kzt::CopyBlockChannel(header, n, k, spare[k], block);
    }
  }
  return true;
}

// The search's level and scratch for `threads` threads, each sized for the
// encoder's largest block. Either all of it is in place or, when memory runs
// out, nothing changed.
bool PrepareSearch(KZTEncoder& encoder, const kzt::SearchLevel& level, uint32_t threads) {
  try {
    std::unique_ptr<kzt::EncoderSearch> fresh;
    auto* search = static_cast<kzt::EncoderSearch*>(encoder.search);
    if (search == nullptr) {
      fresh = std::make_unique<kzt::EncoderSearch>();
      search = fresh.get();
    }
    // Scratch that grows and then fails only holds more memory than it
    // needs: it is never smaller than it says.
    if (search->scratch.size() < threads) search->scratch.resize(threads);
    for (kzt::SearchScratch& one : search->scratch) one.Reserve(encoder.buffer_capacity, level);
    search->level = level;
    if (fresh != nullptr) encoder.search = fresh.release();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Where the samples of one streaming call come from.
struct PlanarSource {
  const int32_t* const* channels;
  int32_t At(uint32_t k, uint32_t i) const noexcept { return channels[k][i]; }
};

struct Interleaved16Source {
  const int16_t* frames;
  uint32_t num_channels;
  int32_t At(uint32_t k, uint32_t i) const noexcept {
    return frames[std::size_t{i} * num_channels + k];
  }
};

// Appends samples from..from+count-1 of every channel to the block being
// filled, as they are coded: with mid/side, slot 0 takes the mid and slot 1
// the side signal.
template <typename Source>
void AppendToBlock(KZTEncoder& encoder, const Source& source, uint32_t from, uint32_t count) {
  const KZTStreamHeader& header = encoder.header;
  const uint32_t fill = encoder.block_fill;
  if (header.channel_mode == KZT_CHANNEL_MODE_MS) {
    int32_t* mid = encoder.block_buffer[0] + fill;
    int32_t* side = encoder.block_buffer[1] + fill;
    for (uint32_t i = 0; i < count; ++i) {
      const int32_t left = source.At(0, from + i);
      const int32_t right = source.At(1, from + i);
      mid[i] = kzt::MidOf(left, right);
      side[i] = kzt::SideOf(left, right);
    }
  } else {
    for (uint32_t k = 0; k < header.num_channels; ++k) {
      int32_t* to = encoder.block_buffer[k] + fill;
      for (uint32_t i = 0; i < count; ++i) to[i] = source.At(k, from + i);
    }
  }
  encoder.block_fill = fill + count;
}

uint64_t BlockBytes(const KZTStreamHeader& header, uint32_t samples) {
  return kzt::BlockLength(header.num_channels, kzt::GroupShapeFor(header.bits_per_sample),
                          samples);
}

// Codes the block waiting in block_buffer (block_fill samples per channel):
// the search chooses each channel's starting state, then the block is
// written if it fits in room, and becomes the previous block of the next.
// A block that does not fit gives KZT_RESULT_DATA_TOO_SHORT, writes nothing
// and leaves the coders in the states chosen for it.
KZTResult CodeWaitingBlock(KZTEncoder& encoder, uint8_t* out, uint64_t room,
                           uint32_t* bytes_written) {
  const KZTStreamHeader& header = encoder.header;
  const uint32_t channels = header.num_channels;
  const uint32_t n = encoder.block_fill;
  if (encoder.effort > 0) {
    const uint64_t length = BlockBytes(header, n);
    if (room < length) return KZT_RESULT_DATA_TOO_SHORT;
    kzt::EncoderSearch& search = *static_cast<kzt::EncoderSearch*>(encoder.search);
    kzt::EncodeSearchedBlock(header, encoder.block_buffer, n, search.level, search.scratch[0], out,
                             nullptr);
    encoder.block_fill = 0;
    *bytes_written = static_cast<uint32_t>(length);
    return KZT_RESULT_OK;
  }
  const bool has_previous = encoder.has_previous_block != 0;
  KZTChannelCoder result[KZT_MAX_CHANNELS];
  const uint64_t length = BlockBytes(header, n);
  if (room < length) {
    if (encoder.num_encode_trials > 0) {
      if (!SearchAndCode(encoder, 0, channels, n, has_previous, nullptr, nullptr, result)) {
        return KZT_RESULT_FAILED;
      }
      std::copy(result, result + channels, encoder.coder);
    }
    return KZT_RESULT_DATA_TOO_SHORT;
  }
  const kzt::GroupShape shape = kzt::GroupShapeFor(header.bits_per_sample);
  const auto padded = static_cast<uint32_t>(kzt::PaddedSamples(n, shape.codes));
  for (uint32_t k = 0; k < channels; ++k) {
    std::fill(encoder.block_buffer[k] + n, encoder.block_buffer[k] + padded, 0);
  }
  // The previous blocks' buffers, read by the search only before the
  // coding starts, hold the last candidate's bytes meanwhile.
  uint8_t* spare[KZT_MAX_CHANNELS] = {};
  const bool fits = uint64_t{encoder.buffer_capacity} * sizeof(int32_t) >= length;
  for (uint32_t k = 0; k < channels; ++k) {
    spare[k] = reinterpret_cast<uint8_t*>(encoder.previous_block_buffer[k]);
  }
  if (!SearchAndCode(encoder, 0, channels, n, has_previous, out, fits ? spare : nullptr, result)) {
    return KZT_RESULT_FAILED;
  }
  for (uint32_t k = 0; k < channels; ++k) {
    encoder.coder[k] = result[k];
    std::swap(encoder.block_buffer[k], encoder.previous_block_buffer[k]);
  }
  encoder.has_previous_block = 1;
  encoder.block_fill = 0;
  *bytes_written = static_cast<uint32_t>(length);
  return KZT_RESULT_OK;
}

KZTResult CheckOpenStream(const KZTEncoder* encoder) {
  if (encoder->is_parameter_set == 0 || encoder->is_stream_open == 0) {
    return KZT_RESULT_NOT_CONFIGURED;
  }
  return KZT_RESULT_OK;
}

// Channel k of `blocks` whole blocks read from source at sample from on,
// coded into out (the first block's first byte) by the standard encoder:
// per block, the channel's work copy, its search, its block header and its
// codes. Touches only channel k's coder and buffers and its bytes of each
// block, so the channels of a stereo stream may run concurrently; the
// blocks must fit in out, and a block's bytes in a buffer.
template <typename Source>
bool CodeChannelOfBlocks(KZTEncoder& encoder, uint32_t k, const Source& source, uint32_t from,
                         uint32_t blocks, uint8_t* out) {
  const KZTStreamHeader& header = encoder.header;
  const uint32_t per_block = header.num_samples_per_block;
  const bool mid_side = header.channel_mode == KZT_CHANNEL_MODE_MS;
  bool has_previous = encoder.has_previous_block != 0;
  for (uint32_t b = 0; b < blocks; ++b, from += per_block, out += header.block_size) {
    int32_t* buffer = encoder.block_buffer[k];
    for (uint32_t i = 0; i < per_block; ++i) {
      if (mid_side) {
        const int32_t left = source.At(0, from + i);
        const int32_t right = source.At(1, from + i);
        buffer[i] = k == 0 ? kzt::MidOf(left, right) : kzt::SideOf(left, right);
      } else {
        buffer[i] = source.At(k, from + i);
      }
    }
    // The channels' bytes alternate within every group. Written straight
    // into out, the two threads would pass its cache lines back and forth
    // at every group; so the block is coded into the previous block's
    // buffer, which the search no longer reads by the time the coding
    // starts, and its bytes copied in one go.
    auto* staging = reinterpret_cast<uint8_t*>(encoder.previous_block_buffer[k]);
    KZTChannelCoder result[KZT_MAX_CHANNELS];
    if (!SearchAndCode(encoder, k, k + 1, per_block, has_previous, staging, nullptr, result)) {
      return false;
    }
    encoder.coder[k] = result[k];
    kzt::CopyBlockChannel(header, per_block, k, staging, out);
    std::swap(encoder.block_buffer[k], encoder.previous_block_buffer[k]);
    has_previous = true;
  }
  return true;
}

// Below this many samples per channel in one call, starting the second
// thread costs more than it saves.
constexpr uint32_t kSamplesWorthAThread = 8192;

// The standard encoder's whole blocks from source at sample from on, each
// channel of a stereo stream on its own thread, when the encoder may use
// two and the call is long enough; returns the blocks coded (0 when they
// are left to the block-by-block path). No samples may be waiting in the
// buffers, and room must take every block. With one trial, one thread runs
// both channels' passes in the lanes of one vector, which measured faster
// than a channel per thread, each with its vector half empty; so that case
// stays on one thread.
template <typename Source>
uint32_t CodeChannelsOnThreads(KZTEncoder& encoder, const Source& source, uint32_t from,
                               uint32_t count, uint8_t* out, uint64_t room, KZTResult* result) {
  const KZTStreamHeader& header = encoder.header;
  const uint32_t per_block = header.num_samples_per_block;
  const uint32_t blocks = count / per_block;
  if (encoder.num_threads < 2 || header.num_channels < 2 || encoder.num_encode_trials == 1 ||
      blocks < 2 || count < kSamplesWorthAThread || uint64_t{blocks} * header.block_size > room ||
      uint64_t{encoder.buffer_capacity} * sizeof(int32_t) < header.block_size) {
    return 0;
  }
  bool ok[KZT_MAX_CHANNELS] = {};
  kzt::RunOnWorkers(2, header.num_channels, [&](uint32_t, uint32_t k) {
    ok[k] = CodeChannelOfBlocks(encoder, k, source, from, blocks, out);
  });
  if (!ok[0] || !ok[1]) *result = KZT_RESULT_FAILED;
  encoder.has_previous_block = 1;
  return blocks;
}

// One streaming call: count samples per channel from source. With
// check_room, a call whose blocks need more than capacity bytes is refused
// before it takes anything; without, blocks are written until one does not
// fit (whole-stream encoding, which leaves the blocks before it in out).
template <typename Source>
KZTResult EncodeFromSource(KZTEncoder& encoder, const Source& source, uint32_t count,
                           uint8_t* out, uint32_t capacity, bool check_room,
                           uint32_t* written_out) {
  const KZTStreamHeader& header = encoder.header;
  if (uint64_t{encoder.samples_fed} + count > UINT32_MAX) return KZT_RESULT_BAD_FORMAT;
  const uint32_t per_block = header.num_samples_per_block;
  if (check_room) {
    const uint64_t blocks = (uint64_t{encoder.block_fill} + count) / per_block;
    if (blocks * BlockBytes(header, per_block) > capacity) return KZT_RESULT_DATA_TOO_SHORT;
  }
  uint32_t written = 0;
  uint32_t from = 0;
  if (encoder.effort > 0) {
    // The waiting block first, then the call's complete blocks straight
    // from the source, side by side; the rest waits for the next call.
    if (encoder.block_fill > 0) {
      const uint32_t take = std::min(per_block - encoder.block_fill, count);
      AppendToBlock(encoder, source, 0, take);
      from = take;
      encoder.samples_fed += take;
      if (encoder.block_fill == per_block) {
        const KZTResult result = CodeWaitingBlock(encoder, out, capacity, &written);
        if (result != KZT_RESULT_OK) return result;
      }
    }
    const uint32_t block_size = header.block_size;
    const uint32_t blocks = (count - from) / per_block;
    const uint32_t fitting = std::min(blocks, (capacity - written) / block_size);
    kzt::EncoderSearch& search = *static_cast<kzt::EncoderSearch*>(encoder.search);
    const bool mid_side = header.channel_mode == KZT_CHANNEL_MODE_MS;
    const uint32_t channels = header.num_channels;
    uint8_t* const first = out + written;
    const uint32_t first_sample = from;
    kzt::RunOnWorkers(encoder.num_threads, fitting, [&](uint32_t worker, uint32_t index) {
      kzt::SearchScratch& scratch = search.scratch[worker];
      const uint32_t at = first_sample + index * per_block;
      for (uint32_t i = 0; i < per_block; ++i) {
        if (mid_side) {
          const int32_t left = source.At(0, at + i);
          const int32_t right = source.At(1, at + i);
          scratch.work[0][i] = kzt::MidOf(left, right);
          scratch.work[1][i] = kzt::SideOf(left, right);
        } else {
          for (uint32_t k = 0; k < channels; ++k) scratch.work[k][i] = source.At(k, at + i);
        }
      }
      kzt::EncodeSearchedWork(header, per_block, search.level, scratch,
                              first + std::size_t{index} * block_size, nullptr);
    });
    written += fitting * block_size;
    from += fitting * per_block;
    encoder.samples_fed += fitting * per_block;
    if (fitting < blocks) return KZT_RESULT_DATA_TOO_SHORT;
  }
  while (from < count) {
    if (encoder.block_fill == 0 && encoder.effort == 0) {
      KZTResult result = KZT_RESULT_OK;
      const uint32_t blocks = CodeChannelsOnThreads(encoder, source, from, count - from,
                                                    out + written, capacity - written, &result);
      if (result != KZT_RESULT_OK) return result;
      from += blocks * per_block;
      encoder.samples_fed += blocks * per_block;
      written += blocks * header.block_size;
      if (from == count) break;
    }
    const uint32_t take = std::min(per_block - encoder.block_fill, count - from);
    AppendToBlock(encoder, source, from, take);
    from += take;
    encoder.samples_fed += take;
    if (encoder.block_fill == per_block) {
      uint32_t block_bytes = 0;
      const KZTResult result =
          CodeWaitingBlock(encoder, out + written, capacity - written, &block_bytes);
      if (result != KZT_RESULT_OK) return result;
      written += block_bytes;
    }
  }
  *written_out = written;
  return KZT_RESULT_OK;
}

KZTResult EndStream(KZTEncoder& encoder, uint8_t* out, uint32_t capacity,
                    uint32_t* written_out) {
  uint32_t written = 0;
  if (encoder.block_fill > 0) {
    const KZTResult result = CodeWaitingBlock(encoder, out, capacity, &written);
    if (result != KZT_RESULT_OK) return result;
  }
  encoder.is_stream_open = 0;
  encoder.header.num_samples = encoder.samples_fed;
  // A header announcing no samples is not a valid stream.
  if (encoder.samples_fed == 0) return KZT_RESULT_BAD_FORMAT;
  *written_out = written;
  return KZT_RESULT_OK;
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
  encoder->effort = 0;
  encoder->num_threads = 1;
  encoder->search = nullptr;
  encoder->work_memory = work_memory;
  encoder->owns_work_memory = owns;
  encoder->is_parameter_set = 0;
  return encoder;
}

void KZTEncoderDestroy(KZTEncoder* encoder) {
  if (encoder == nullptr) return;
  delete static_cast<kzt::EncoderSearch*>(encoder->search);
  encoder->search = nullptr;
  if (encoder->owns_work_memory == 1) std::free(encoder->work_memory);
}

KZTResult KZTEncoderSetEffort(KZTEncoder* encoder, uint32_t effort) {
  if (encoder == nullptr) return KZT_RESULT_BAD_ARGUMENT;
  if (effort > KZT_MAX_EFFORT) return KZT_RESULT_BAD_FORMAT;
  if (effort > 0 && !PrepareSearch(*encoder, kzt::SearchLevelFor(effort), encoder->num_threads)) {
    return KZT_RESULT_FAILED;
  }
  encoder->effort = effort;
  return KZT_RESULT_OK;
}

KZTResult KZTEncoderSetThreads(KZTEncoder* encoder, uint32_t threads) {
  if (encoder == nullptr) return KZT_RESULT_BAD_ARGUMENT;
  if (threads == 0 || threads > KZT_MAX_THREADS) return KZT_RESULT_BAD_FORMAT;
  if (encoder->effort > 0 &&
      !PrepareSearch(*encoder, kzt::SearchLevelFor(encoder->effort), threads)) {
    return KZT_RESULT_FAILED;
  }
  encoder->num_threads = threads;
  return KZT_RESULT_OK;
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
  encoder->is_stream_open = 0;
  encoder->block_fill = 0;
  return KZT_RESULT_OK;
}

KZTResult KZTEncoderBeginStream(KZTEncoder* encoder, uint32_t num_samples, uint8_t* out,
                                uint32_t capacity, uint32_t* written_out) {
  if (encoder == nullptr || out == nullptr || written_out == nullptr) {
    return KZT_RESULT_BAD_ARGUMENT;
  }
  if (encoder->is_parameter_set == 0) return KZT_RESULT_NOT_CONFIGURED;
  KZTStreamHeader header = encoder->header;
  header.num_samples = num_samples;
  const KZTResult header_result = kzt::WriteOpenStreamHeader(header, out, capacity);
  if (header_result != KZT_RESULT_OK) return header_result;
  // A header that does not fit this encoder's buffers.
  const kzt::GroupShape shape = kzt::GroupShapeFor(header.bits_per_sample);
  if (kzt::PaddedSamples(header.num_samples_per_block, shape.codes) > encoder->buffer_capacity) {
    return KZT_RESULT_BAD_FORMAT;
  }
  encoder->header = header;
  encoder->block_fill = 0;
  encoder->samples_fed = 0;
  encoder->has_previous_block = 0;
  encoder->is_stream_open = 1;
  *written_out = KZT_STREAM_HEADER_SIZE;
  return KZT_RESULT_OK;
}

KZTResult KZTEncoderEncodeSamples(KZTEncoder* encoder, const int32_t* const* channel_samples,
                                  uint32_t count, uint8_t* out, uint32_t capacity,
                                  uint32_t* written_out) {
  if (encoder == nullptr || channel_samples == nullptr || out == nullptr ||
      written_out == nullptr) {
    return KZT_RESULT_BAD_ARGUMENT;
  }
  const KZTResult open = CheckOpenStream(encoder);
  if (open != KZT_RESULT_OK) return open;
  for (uint32_t k = 0; k < encoder->header.num_channels; ++k) {
    if (channel_samples[k] == nullptr) return KZT_RESULT_BAD_ARGUMENT;
  }
  return EncodeFromSource(*encoder, PlanarSource{channel_samples}, count, out, capacity, true,
                          written_out);
}

KZTResult KZTEncoderEncodeInterleaved16(KZTEncoder* encoder, const int16_t* frames, uint32_t count,
                                        uint8_t* out, uint32_t capacity, uint32_t* written_out) {
  if (encoder == nullptr || frames == nullptr || out == nullptr || written_out == nullptr) {
    return KZT_RESULT_BAD_ARGUMENT;
  }
  const KZTResult open = CheckOpenStream(encoder);
  if (open != KZT_RESULT_OK) return open;
  return EncodeFromSource(*encoder, Interleaved16Source{frames, encoder->header.num_channels},
                          count, out, capacity, true, written_out);
}

KZTResult KZTEncoderEndStream(KZTEncoder* encoder, uint8_t* out, uint32_t capacity,
                              uint32_t* written_out) {
  if (encoder == nullptr || out == nullptr || written_out == nullptr) {
    return KZT_RESULT_BAD_ARGUMENT;
  }
  const KZTResult open = CheckOpenStream(encoder);
  if (open != KZT_RESULT_OK) return open;
  if (encoder->block_fill > 0 && BlockBytes(encoder->header, encoder->block_fill) > capacity) {
    return KZT_RESULT_DATA_TOO_SHORT;
  }
  return EndStream(*encoder, out, capacity, written_out);
}

uint32_t KZTEncoderOutputBound(const KZTEncoder* encoder, uint32_t count) {
  if (encoder == nullptr || encoder->is_parameter_set == 0) return 0;
  const KZTStreamHeader& header = encoder->header;
  const uint32_t per_block = header.num_samples_per_block;
  // A call may complete a block that earlier calls began.
  const uint64_t blocks = count == 0 ? 1 : (uint64_t{count} + per_block - 1) / per_block;
  return static_cast<uint32_t>(std::min<uint64_t>(blocks * header.block_size, UINT32_MAX));
}

const KZTStreamHeader* KZTEncoderStreamHeader(const KZTEncoder* encoder) {
  return encoder == nullptr ? nullptr : &encoder->header;
}

KZTResult KZTEncoderEncodeStream(KZTEncoder* encoder, const int32_t* const* channel_arrays,
                                 uint32_t num_samples, uint8_t* out, uint32_t capacity,
                                 uint32_t* written_out) {
  if (encoder == nullptr || channel_arrays == nullptr || out == nullptr || written_out == nullptr) {
    return KZT_RESULT_BAD_ARGUMENT;
  }
  if (encoder->is_parameter_set == 0) return KZT_RESULT_NOT_CONFIGURED;
  encoder->header.num_samples = num_samples;
  // The header's checks, the refusal of an empty stream included.
  const KZTResult header_result = KZTWriteStreamHeader(&encoder->header, out, capacity);
  if (header_result != KZT_RESULT_OK) return header_result;
  uint32_t header_bytes = 0;
  const KZTResult begin_result =
      KZTEncoderBeginStream(encoder, num_samples, out, capacity, &header_bytes);
  if (begin_result != KZT_RESULT_OK) return begin_result;
  uint32_t block_bytes = 0;
  const KZTResult blocks_result =
      EncodeFromSource(*encoder, PlanarSource{channel_arrays}, num_samples, out + header_bytes,
                       capacity - header_bytes, false, &block_bytes);
  if (blocks_result != KZT_RESULT_OK) return blocks_result;
  uint32_t last_bytes = 0;
  const uint32_t written = header_bytes + block_bytes;
  const KZTResult end_result = EndStream(*encoder, out + written, capacity - written, &last_bytes);
  if (end_result != KZT_RESULT_OK) return end_result;
  *written_out = written + last_bytes;
  return KZT_RESULT_OK;
}

bool KZTSearchInitialState(KZTEncoder* encoder, const int32_t* const* channel_arrays,
                           uint32_t position, uint32_t n, KZTChannelCoder best_out[2]) {
  if (encoder == nullptr || channel_arrays == nullptr || best_out == nullptr) return false;
  const KZTStreamHeader& header = encoder->header;
  const uint32_t channels = header.num_channels;
  const uint32_t per_block = header.num_samples_per_block;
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
  return SearchAndCode(*encoder, 0, channels, n, has_previous, nullptr, nullptr, best_out);
}

bool KZTMeasureResidual(KZTChannelCoder* coder, const int32_t* samples, uint32_t count,
                        uint8_t bits, double* measure_out) {
  if (coder == nullptr || samples == nullptr || measure_out == nullptr) return false;
  if (!kzt::IsCoderReady(*coder, bits)) return false;
  LanePass pass{coder, samples, count};
  RunPasses(&pass, 1, bits);
  *measure_out = MeasureOf(pass);
  return true;
}

}  // extern "C"
