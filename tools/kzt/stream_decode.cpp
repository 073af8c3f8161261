// SPDX-License-Identifier: MIT
#include "tools/kzt/stream_decode.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace kzt_tool {

namespace {

// Stream bytes read per batch: enough blocks for every thread to decode a
// long run, few enough that the decoded batch stays a few megabytes.
constexpr uint64_t kBatchBytes = uint64_t{1} << 19;

struct DecoderDestroyer {
  void operator()(KZTDecoder* decoder) const { KZTDecoderDestroy(decoder); }
};
using UniqueDecoder = std::unique_ptr<KZTDecoder, DecoderDestroyer>;

// One thread's decoder and the per-channel room for one block.
struct Worker {
  UniqueDecoder decoder;
  std::vector<int32_t> samples[KZT_MAX_CHANNELS];
};

// The blocks of one batch: block i starts at byte i * block_size of the
// batch and its frames at frame i * samples_per_block of the output.
struct Batch {
  const KZTStreamHeader* header;
  const uint8_t* bytes;
  uint64_t length;
  uint64_t first_sample;  // of block 0, per channel
  uint32_t limit;
  int16_t* frames;
};

uint32_t BlockSamples(const Batch& batch, uint32_t block) {
  const uint64_t first = batch.first_sample + uint64_t{block} * batch.header->num_samples_per_block;
  return static_cast<uint32_t>(
      std::min<uint64_t>(batch.header->num_samples_per_block, batch.limit - first));
}

// Decodes blocks [from, to) of the batch; returns the index of the first
// block that failed (to when none did) and its result.
uint32_t DecodeRange(const Batch& batch, uint32_t from, uint32_t to, Worker* worker,
                     KZTResult* result) {
  const KZTStreamHeader& header = *batch.header;
  const uint32_t channels = header.num_channels;
  int32_t* arrays[KZT_MAX_CHANNELS] = {};
  for (uint32_t c = 0; c < channels; ++c) arrays[c] = worker->samples[c].data();
  for (uint32_t block = from; block < to; ++block) {
    const uint64_t offset = uint64_t{block} * header.block_size;
    const auto length =
        static_cast<uint32_t>(std::min<uint64_t>(header.block_size, batch.length - offset));
    const uint32_t samples = BlockSamples(batch, block);
    uint32_t produced = 0;
    *result = KZTDecodeBlock(worker->decoder.get(), batch.bytes + offset, length, arrays,
                             channels, samples, &produced);
    if (*result != KZT_RESULT_OK) return block;
    int16_t* out = batch.frames + size_t{block} * header.num_samples_per_block * channels;
    // Decoded values are 16-bit already.
    if (channels == 1) {
      for (uint32_t i = 0; i < produced; ++i) out[i] = static_cast<int16_t>(arrays[0][i]);
    } else {
      for (uint32_t i = 0; i < produced; ++i) {
        out[2 * i] = static_cast<int16_t>(arrays[0][i]);
        out[2 * i + 1] = static_cast<int16_t>(arrays[1][i]);
      }
    }
  }
  return to;
}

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
  const uint64_t blocks_per_batch =
      std::max<uint64_t>(threads, kBatchBytes / header.block_size);
  const uint64_t batch_bytes = blocks_per_batch * header.block_size;
  std::vector<uint8_t> bytes(batch_bytes);
  std::vector<int16_t> frames(blocks_per_batch * per_block * channels);
  std::vector<Worker> workers(threads);
  for (Worker& worker : workers) {
    worker.decoder.reset(KZTDecoderCreate(nullptr, 0));
    if (!worker.decoder || KZTDecoderSetHeader(worker.decoder.get(), &header) != KZT_RESULT_OK) {
      *error = "cannot set up a decoder";
      return false;
    }
    for (uint32_t c = 0; c < channels; ++c) worker.samples[c].resize(per_block);
  }

  uint64_t done = 0;
  while (done < limit) {
    const int64_t got = source->Read(bytes.data(), batch_bytes);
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

    const Batch batch{&header, bytes.data(), length, done, limit, frames.data()};
    const uint32_t active = std::min<uint32_t>(threads, blocks);
    std::vector<uint32_t> failed(active);
    std::vector<KZTResult> results(active, KZT_RESULT_OK);
    auto range = [&](uint32_t t) {
      const uint32_t from = static_cast<uint32_t>(uint64_t{blocks} * t / active);
      const uint32_t to = static_cast<uint32_t>(uint64_t{blocks} * (t + 1) / active);
      failed[t] = DecodeRange(batch, from, to, &workers[t], &results[t]);
      if (failed[t] == to) failed[t] = UINT32_MAX;
    };
    {
      std::vector<std::jthread> helpers;
      for (uint32_t t = 1; t < active; ++t) helpers.emplace_back(range, t);
      range(0);
    }
    uint32_t good = blocks;
    for (uint32_t t = 0; t < active; ++t) {
      if (failed[t] != UINT32_MAX) {
        good = failed[t];
        outcome->result = results[t];
        break;
      }
    }
    uint64_t samples = 0;
    for (uint32_t block = 0; block < good; ++block) samples += BlockSamples(batch, block);
    if (samples > 0 && !output->Write(frames.data(), static_cast<uint32_t>(samples), error)) {
      outcome->decoded = static_cast<uint32_t>(done);
      return false;
    }
    done += samples;
    if (progress.advance) progress.advance(done);
    if (good < blocks || at_end) break;
  }
  outcome->decoded = static_cast<uint32_t>(done);
  return true;
}

}  // namespace kzt_tool
