// SPDX-License-Identifier: MIT
#include "tools/kzt/stream_decode.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "codec/lane_block_decoder.h"
#include "platform/unique_handles.h"
#include "tools/kzt/stream_check.h"

namespace kzt_tool {

namespace {

// Decoded bytes per batch on one thread (rounded to whole lane groups, at
// least one). A batch is decoded and written while it is still in the
// processor's cache, and its buffers serve the next batch: decoding a
// stream of any length touches the same few pages, not fresh ones.
constexpr uint64_t kOneThreadBatchBytes = uint64_t{1} << 16;
// With threads, every batch wakes them and waits for them, so each gets a
// long run: stream bytes read per batch, enough blocks for every thread to
// decode a long run, few enough that the decoded batch stays a few
// megabytes...
constexpr uint64_t kBatchBytes = uint64_t{1} << 18;
// ...and at most this many frames decoded per batch.
constexpr uint64_t kMostBatchFrames = uint64_t{1} << 20;
// Blocks of the whole stream for each thread decoding it: side by side in
// lanes a block decodes in a few microseconds, so a thread pays for its
// start and its wake-ups only over a thousand or so.
constexpr uint64_t kLeastBlocksPerThread = 1024;

using UniqueDecoder = kzt::UniqueHandle<KZTDecoder, KZTDecoderDestroy>;

// The blocks of one batch: block i starts at byte i * block_size of the
// batch and its frames at frame i * samples_per_block of the output.
struct Batch {
  const KZTStreamHeader* header;
  const uint8_t* bytes;
  uint64_t length;
  bool at_end;            // no bytes follow the batch
  uint64_t first_sample;  // of block 0, per channel
  uint32_t limit;
  int16_t* frames;
};

struct Range {
  uint32_t room;  // frames the range's output holds
  uint32_t from;
  uint32_t to;
  uint32_t produced = 0;  // samples per channel
  KZTResult result = KZT_RESULT_OK;
};

// Decodes the blocks of range straight into the batch's interleaved frames.
void DecodeRange(const Batch& batch, KZTDecoder* decoder, Range* range) {
  const KZTStreamHeader& header = *batch.header;
  const uint32_t per_block = header.num_samples_per_block;
  const uint64_t offset = uint64_t{range->from} * header.block_size;
  const uint64_t length =
      std::min<uint64_t>(uint64_t{range->to - range->from} * header.block_size,
                         batch.length - offset);
  const uint64_t first = batch.first_sample + uint64_t{range->from} * per_block;
  const bool last = offset + length == batch.length;
  uint32_t consumed = 0;
  range->result = KZTDecoderDecodeBlocksInterleaved16(
      decoder, batch.bytes + offset, static_cast<uint32_t>(length), batch.at_end && last,
      static_cast<uint32_t>(batch.limit - first),
      batch.frames + size_t{range->from} * per_block * header.num_channels,
      range->room, &consumed, &range->produced);
}

// Helper threads kept for the whole stream: each batch wakes them once,
// helper t runs job(t), and Run returns when every one has finished.
class Helpers {
 public:
  explicit Helpers(uint32_t count) {
    for (uint32_t t = 1; t <= count; ++t) threads_.emplace_back([this, t] { Serve(t); });
  }
  ~Helpers() {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
  }
  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;

  // job(0) runs on the calling thread, job(1..count) on the helpers.
  void Run(const std::function<void(uint32_t)>& job) {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      job_ = &job;
      busy_ = static_cast<uint32_t>(threads_.size());
      ++generation_;
    }
    wake_.notify_all();
    job(0);
    std::unique_lock<std::mutex> hold(lock_);
    finished_.wait(hold, [this] { return busy_ == 0; });
  }

 private:
  void Serve(uint32_t t) {
    uint64_t seen = 0;
    for (;;) {
      const std::function<void(uint32_t)>* job = nullptr;
      {
        std::unique_lock<std::mutex> hold(lock_);
        wake_.wait(hold, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        job = job_;
      }
      (*job)(t);
      const std::lock_guard<std::mutex> hold(lock_);
      if (--busy_ == 0) finished_.notify_one();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  const std::function<void(uint32_t)>* job_ = nullptr;
  uint64_t generation_ = 0;
  uint32_t busy_ = 0;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;  // last, so they are joined first
};

}  // namespace

int64_t StreamSource::Read(uint8_t* bytes, uint64_t count) {
  uint64_t done = 0;
  while (done < count) {
    const ssize_t got = read(fd_, bytes + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<uint64_t>(got);
  }
  return static_cast<int64_t>(done);
}

bool DecodeBlocks(const KZTStreamHeader& header, uint32_t limit, uint32_t threads,
                  StreamSource* source, AudioOutput* output, const DecodeProgress& progress,
                  DecodeOutcome* outcome, std::string* error) {
  const uint32_t channels = header.num_channels;
  const uint32_t per_block = header.num_samples_per_block;
  threads = std::max<uint32_t>(threads, 1);
  // A header may announce more samples per block than its blocks can hold;
  // room is kept only for what they can, and such blocks go one at a time
  // (all but a short single one fail).
  const uint32_t block_room = std::min(per_block, SamplesABlockHolds(header));
  // No more blocks than the stream is to deliver: a short stream gets small
  // buffers.
  const uint64_t stream_blocks =
      std::max<uint64_t>(1, (uint64_t{limit} + per_block - 1) / per_block);
  // A thread is worth starting only for a good run of blocks: a short
  // stream decodes faster than threads start.
  threads = static_cast<uint32_t>(
      std::clamp<uint64_t>(stream_blocks / kLeastBlocksPerThread, 1, threads));
  // The library decodes a run fastest in whole lane groups: each thread's
  // share of a batch is a multiple of one, and a batch holds at least one
  // even when its blocks are large.
  const uint32_t lane_group = kzt::kLaneBlockChannels / channels;
  const auto batch_blocks = [&]() -> uint64_t {
    if (threads == 1) {
      const uint64_t group_bytes = uint64_t{lane_group} * block_room * channels * sizeof(int16_t);
      return std::min(stream_blocks,
                      std::max<uint64_t>(1, kOneThreadBatchBytes / group_bytes) * lane_group);
    }
    const uint64_t wanted =
        std::min(stream_blocks, std::max<uint64_t>(uint64_t{threads} * lane_group,
                                                   kBatchBytes / header.block_size));
    return std::clamp<uint64_t>(kMostBatchFrames / block_room,
                                std::min<uint64_t>(lane_group, wanted), wanted);
  };
  const uint64_t blocks_per_batch = block_room < per_block ? 1 : batch_blocks();
  const uint64_t batch_bytes = blocks_per_batch * header.block_size;
  // Filled before they are read; left uninitialised, so that pages are only
  // touched as blocks are decoded into them.
  const auto bytes = std::make_unique_for_overwrite<uint8_t[]>(batch_bytes);
  // With threads to spare, one batch is written while the next decodes.
  const bool overlap = threads > 1;
  std::unique_ptr<int16_t[]> frames[2];
  for (int i = 0; i < (overlap ? 2 : 1); ++i) {
    frames[i] = std::make_unique_for_overwrite<int16_t[]>(blocks_per_batch * block_room * channels);
  }
  int current = 0;
  std::future<bool> writing;
  std::string write_error;
  std::vector<UniqueDecoder> decoders(threads);
  for (UniqueDecoder& decoder : decoders) {
    decoder.reset(KZTDecoderCreate(nullptr, 0));
    if (!decoder || KZTDecoderSetHeader(decoder.get(), &header) != KZT_RESULT_OK) {
      *error = "cannot set up a decoder";
      return false;
    }
  }

  Helpers helpers(static_cast<uint32_t>(
      std::min<uint64_t>(threads, (blocks_per_batch + lane_group - 1) / lane_group)) - 1);
  uint64_t done = 0;
  while (done < limit) {
    const int64_t got = source->Read(bytes.get(), batch_bytes);
    if (got < 0) {
      outcome->result = KZT_RESULT_DATA_TOO_SHORT;
      outcome->read_error = std::strerror(errno);
      break;
    }
    const auto length = static_cast<uint64_t>(got);
    const bool at_end = length < batch_bytes;
    const uint64_t needed = (limit - done + per_block - 1) / per_block;
    const auto blocks = static_cast<uint32_t>(std::min<uint64_t>(
        needed, length / header.block_size + (length % header.block_size != 0 ? 1 : 0)));
    if (blocks == 0) break;

    const Batch batch{&header, bytes.get(), length, at_end, done, limit, frames[current].get()};
    // Whole lane groups to each thread; the last group may be short.
    const uint32_t groups = (blocks + lane_group - 1) / lane_group;
    const uint32_t active = std::min<uint32_t>(threads, groups);
    std::vector<Range> ranges(active);
    for (uint32_t t = 0; t < active; ++t) {
      const auto group_start = [&](uint32_t u) {
        return std::min<uint32_t>(
            blocks, static_cast<uint32_t>(uint64_t{groups} * u / active) * lane_group);
      };
      ranges[t].from = group_start(t);
      ranges[t].to = group_start(t + 1);
      ranges[t].room = (ranges[t].to - ranges[t].from) * block_room;
    }
    helpers.Run([&](uint32_t t) {
      if (t < active) DecodeRange(batch, decoders[t].get(), &ranges[t]);
    });
    // The frames are whole up to the first range that failed or came short.
    uint64_t samples = 0;
    bool stopped = false;
    for (const Range& range : ranges) {
      samples += range.produced;
      const uint64_t expected = std::min<uint64_t>(
          uint64_t{range.to - range.from} * per_block,
          limit - (done + uint64_t{range.from} * per_block));
      if (range.result != KZT_RESULT_OK || range.produced < expected) {
        outcome->result = range.result;
        stopped = true;
        break;
      }
    }
    if (writing.valid() && !writing.get()) break;
    if (samples > 0) {
      const int16_t* ready = frames[current].get();
      auto write = [output, ready, samples, &write_error] {
        return output->Write(ready, static_cast<uint32_t>(samples), &write_error);
      };
      if (overlap) {
        writing = std::async(std::launch::async, write);
        current ^= 1;
      } else if (!write()) {
        break;
      }
    }
    done += samples;
    if (progress.advance) progress.advance(done);
    if (stopped || at_end) break;
  }
  if (writing.valid()) writing.get();
  outcome->decoded = static_cast<uint32_t>(done);
  if (!write_error.empty()) {
    *error = write_error;
    return false;
  }
  return true;
}

}  // namespace kzt_tool
