// SPDX-License-Identifier: MIT
#include "tools/kzt/stream_encode.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace kzt_tool {

namespace {

// Frames read from the input per call.
constexpr uint32_t kChunkFrames = 16384;

struct EncoderDestroyer {
  void operator()(KZTEncoder* encoder) const { KZTEncoderDestroy(encoder); }
};
using UniqueEncoder = std::unique_ptr<KZTEncoder, EncoderDestroyer>;

std::string ResultText(const char* what, KZTResult result) {
  return std::string(what) + " (codec result " + std::to_string(static_cast<int>(result)) + ")";
}

// Feeds blocks to the encoder exactly as the whole-stream call walks its
// arrays: each channel's array holds the previous block then the current
// one, because the search for a block's starting state runs over both.
class BlockFeeder {
 public:
  BlockFeeder(KZTEncoder* encoder, uint32_t channels)
      : encoder_(encoder), channels_(channels),
        per_block_(encoder->header.num_samples_per_block),
        block_(encoder->header.block_size) {
    for (uint32_t c = 0; c < channels; ++c) window_[c].assign(size_t{2} * per_block_, 0);
  }

  // Appends count interleaved frames; every block that fills goes to out.
  bool Feed(const int16_t* frames, uint32_t count, ByteSink* out, std::string* error) {
    while (count > 0) {
      const uint32_t take = std::min(count, per_block_ - filled_);
      for (uint32_t c = 0; c < channels_; ++c) {
        int32_t* to = window_[c].data() + per_block_ + filled_;
        for (uint32_t i = 0; i < take; ++i) to[i] = frames[size_t{i} * channels_ + c];
      }
      frames += size_t{take} * channels_;
      count -= take;
      filled_ += take;
      if (filled_ == per_block_ && !EncodeBlock(out, error)) return false;
    }
    return true;
  }

  bool Finish(ByteSink* out, std::string* error) {
    return filled_ == 0 || EncodeBlock(out, error);
  }

 private:
  bool EncodeBlock(ByteSink* out, std::string* error) {
    const int32_t* whole[KZT_MAX_CHANNELS] = {};
    const int32_t* current[KZT_MAX_CHANNELS] = {};
    for (uint32_t c = 0; c < channels_; ++c) {
      whole[c] = window_[c].data();
      current[c] = window_[c].data() + per_block_;
    }
    if (encoder_->num_encode_trials > 0) {
      // With a previous block the search sees it just before the current.
      KZTChannelCoder best[KZT_MAX_CHANNELS];
      const bool searched = has_previous_
                                ? KZTSearchInitialState(encoder_, whole, per_block_, filled_, best)
                                : KZTSearchInitialState(encoder_, current, 0, filled_, best);
      if (!searched) {
        *error = ResultText("encoding failed", KZT_RESULT_FAILED);
        return false;
      }
      std::copy(best, best + channels_, encoder_->coder);
    }
    uint32_t written = 0;
    const KZTResult result = KZTEncodeBlock(encoder_, current, filled_, block_.data(),
                                            static_cast<uint32_t>(block_.size()), &written);
    if (result != KZT_RESULT_OK) {
      *error = ResultText("encoding failed", result);
      return false;
    }
    if (!out->Write(block_.data(), written)) {
      *error = out->error();
      return false;
    }
    for (uint32_t c = 0; c < channels_; ++c) {
      std::copy(window_[c].begin() + per_block_, window_[c].end(), window_[c].begin());
    }
    has_previous_ = true;
    filled_ = 0;
    return true;
  }

  KZTEncoder* encoder_;
  uint32_t channels_;
  uint32_t per_block_;
  uint32_t filled_ = 0;
  bool has_previous_ = false;
  std::vector<int32_t> window_[KZT_MAX_CHANNELS];
  std::vector<uint8_t> block_;
};

bool HeaderBytes(KZTStreamHeader header, uint32_t samples, uint8_t* bytes, std::string* error) {
  header.num_samples = samples;
  const KZTResult result = KZTWriteStreamHeader(&header, bytes, KZT_STREAM_HEADER_SIZE);
  if (result != KZT_RESULT_OK) {
    *error = ResultText("cannot write the stream header", result);
    return false;
  }
  return true;
}

}  // namespace

bool EncodeAudio(AudioInput* input, const EncodeSettings& settings, ByteSink* out,
                 std::string* error, bool* input_failed) {
  *input_failed = true;
  KZTEncodeParameter parameter = settings.parameter;
  parameter.num_channels = static_cast<uint16_t>(input->channels());
  parameter.sampling_rate = input->sampling_rate();
  if (parameter.num_channels < 2) parameter.channel_mode = KZT_CHANNEL_MODE_LR;
  const std::optional<uint64_t> known = input->frames();
  if (known && *known > UINT32_MAX) {
    *error = "too long for a KZT file (more than 4294967295 samples per channel)";
    return false;
  }
  if (known && *known == 0) {
    *error = "no samples to encode";
    return false;
  }

  const UniqueEncoder encoder(KZTEncoderCreate(parameter.max_block_size, nullptr, 0));
  const KZTResult set = KZTEncoderSetParameter(encoder.get(), &parameter);
  if (set != KZT_RESULT_OK) {
    *input_failed = false;
    *error = ResultText("encoder settings refused", set);
    return false;
  }

  // Where the blocks go until the header is final.
  std::unique_ptr<ByteSink> spool;
  if (!known && !out->seekable()) {
    const int fd = OpenSpool(error);
    if (fd < 0) {
      *input_failed = false;
      return false;
    }
    spool = std::make_unique<ByteSink>(fd, true);
  }
  ByteSink* blocks = spool ? spool.get() : out;

  uint8_t header[KZT_STREAM_HEADER_SIZE];
  // A provisional count (nonzero, as a header requires) until the end.
  const uint32_t announced = known ? static_cast<uint32_t>(*known) : 1;
  if (!spool) {
    if (!HeaderBytes(encoder->header, announced, header, error)) return false;
    if (!out->Write(header, sizeof header)) {
      *input_failed = false;
      *error = out->error();
      return false;
    }
  }

  BlockFeeder feeder(encoder.get(), parameter.num_channels);
  std::vector<int16_t> frames(size_t{kChunkFrames} * parameter.num_channels);
  uint64_t total = 0;
  for (;;) {
    const int64_t got = input->Read(frames.data(), kChunkFrames, error);
    if (got < 0) return false;
    if (got == 0) break;
    if (total + static_cast<uint64_t>(got) > UINT32_MAX) {
      *error = "too long for a KZT file (more than 4294967295 samples per channel)";
      return false;
    }
    total += static_cast<uint64_t>(got);
    if (!feeder.Feed(frames.data(), static_cast<uint32_t>(got), blocks, error)) {
      *input_failed = false;
      return false;
    }
    if (settings.advance) settings.advance(total);
  }
  if (total == 0) {
    *error = "no samples to encode";
    return false;
  }
  *input_failed = false;
  if (!feeder.Finish(blocks, error)) return false;

  const auto samples = static_cast<uint32_t>(total);
  if (spool) {
    if (!HeaderBytes(encoder->header, samples, header, error)) return false;
    if (!out->Write(header, sizeof header) || !spool->CopyTo(out)) {
      *error = !spool->error().empty() ? "spool: " + spool->error() : out->error();
      return false;
    }
  } else if (samples != announced) {
    if (!out->seekable()) {
      *input_failed = true;
      *error = "ended after " + std::to_string(samples) + " of the " +
               std::to_string(announced) + " samples per channel its header announced";
      return false;
    }
    if (!HeaderBytes(encoder->header, samples, header, error)) return false;
    if (!out->Patch(0, header, sizeof header)) {
      *error = out->error();
      return false;
    }
  }
  if (!out->Flush()) {
    *error = out->error();
    return false;
  }
  return true;
}

}  // namespace kzt_tool
