// SPDX-License-Identifier: MIT
#include "tools/kzt/stream_encode.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/unique_handles.h"

namespace kzt_tool {

namespace {

// Frames read from the input and given to the encoder per call.
constexpr uint32_t kChunkFrames = 16384;

using UniqueEncoder = kzt::UniqueHandle<KZTEncoder, KZTEncoderDestroy>;

std::string ResultText(const char* what, KZTResult result) {
  return std::string(what) + " (codec result " + std::to_string(static_cast<int>(result)) + ")";
}

// The encoder's header as it stands once the stream has ended.
bool FinalHeader(const KZTEncoder* encoder, uint8_t* bytes, std::string* error) {
  // Valid only after KZTEncoderEndStream has succeeded, since the sample count is not settled
  // before that. The caller's buffer must hold KZT_STREAM_HEADER_SIZE bytes.
  const KZTResult result =
      KZTWriteStreamHeader(KZTEncoderStreamHeader(encoder), bytes, KZT_STREAM_HEADER_SIZE);
  if (result != KZT_RESULT_OK) {
    *error = ResultText("cannot write the stream header", result);
    return false;
  }
  return true;
}

}  // namespace

// Configures the encoder, writes a provisional header, encodes chunk by chunk, ends the stream and
// then settles the header. *input_failed is kept current along the way rather than set at each
// return: it is true while the input is being examined or read, and false while the encoder or an
// output is at work.
bool EncodeAudio(AudioInput* input, const EncodeSettings& settings, ByteSink* out,
                 std::string* error, bool* input_failed) {
  *input_failed = true;
  KZTEncodeParameter parameter = settings.parameter;
  parameter.num_channels = static_cast<uint16_t>(input->channels());
  parameter.sampling_rate = input->sampling_rate();
  // A single channel overrides whatever channel mode the settings asked for.
  if (parameter.num_channels < 2) parameter.channel_mode = KZT_CHANNEL_MODE_LR;
  const std::optional<uint64_t> known = input->frames();
  // Must precede the cast to 32 bits below, where 4294967296 would turn into 0 and pass for an
  // unknown length.
  if (known && *known > UINT32_MAX) {
    *error = "more samples than a KZT file can hold (4294967295)";
    return false;
  }
  // Refused before any output. An input of unknown length that proves empty is only caught after
  // the read loop.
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

  // A request for 0 threads becomes 1. The chunk size below grows with this value up to 8: 4
  // threads give 65536 frames a call, 8 or more give 131072.
  const uint32_t threads = std::clamp<uint32_t>(settings.threads, 1, KZT_MAX_THREADS);
  const KZTResult effort = KZTEncoderSetEffort(encoder.get(), settings.effort);
  const KZTResult threaded = KZTEncoderSetThreads(encoder.get(), threads);
  if (effort != KZT_RESULT_OK || threaded != KZT_RESULT_OK) {
    *input_failed = false;
    *error = ResultText("encoder settings refused", effort != KZT_RESULT_OK ? effort : threaded);
    return false;
  }
  // Threads share the complete blocks of one call: give each a run of them.
  const uint32_t chunk_frames = kChunkFrames * std::min<uint32_t>(threads, 8);

  // Where the blocks go until the header is final.
  std::unique_ptr<ByteSink> spool;
  // A known length needs no spool even on a pipe, because the header can go out first with its
  // final count.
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
  uint32_t header_length = 0;
  // Without a known length the count is 0 until the end.
  const uint32_t announced = known ? static_cast<uint32_t>(*known) : 0;
  const KZTResult begun = KZTEncoderBeginStream(encoder.get(), announced, header, sizeof header,
                                                &header_length);
  if (begun != KZT_RESULT_OK) {
    *input_failed = false;
    *error = ResultText("encoder settings refused", begun);
    return false;
  }
  // With a spool the header is held back, as an output that cannot seek could not have it
  // corrected later.
  if (!spool && !out->Write(header, header_length)) {
    *input_failed = false;
    *error = out->error();
    return false;
  }

  // Both buffers are sized for a full chunk and reused for every call; coded also takes the output
  // of ending the stream.
  std::vector<int16_t> frames(size_t{chunk_frames} * parameter.num_channels);
  std::vector<uint8_t> coded(KZTEncoderOutputBound(encoder.get(), chunk_frames));
  uint64_t total = 0;
  for (;;) {
    const int64_t got = input->Read(frames.data(), chunk_frames, error);
    if (got < 0) return false;
    if (got == 0) break;
    // The sum is 64-bit, so it cannot wrap: 4294967290 frames plus 10 more gives 4294967300 and is
    // refused before those frames are encoded.
    if (total + static_cast<uint64_t>(got) > UINT32_MAX) {
      *error = "more samples than a KZT file can hold (4294967295)";
      return false;
    }
    total += static_cast<uint64_t>(got);
    uint32_t written = 0;
    const KZTResult result = KZTEncoderEncodeInterleaved16(
        encoder.get(), frames.data(), static_cast<uint32_t>(got), coded.data(),
        static_cast<uint32_t>(coded.size()), &written);
    *input_failed = false;
    if (result != KZT_RESULT_OK) {
      *error = ResultText("encoding failed", result);
      return false;
    }
    if (!blocks->Write(coded.data(), written)) {
      *error = blocks->error();
      return false;
    }
    *input_failed = true;
    if (settings.advance) settings.advance(total);
  }
  if (total == 0) {
    *error = "no samples to encode";
    return false;
  }
  *input_failed = false;
  uint32_t written = 0;
  const KZTResult ended = KZTEncoderEndStream(encoder.get(), coded.data(),
                                              static_cast<uint32_t>(coded.size()), &written);
  if (ended != KZT_RESULT_OK) {
    *error = ResultText("encoding failed", ended);
    return false;
  }
  if (!blocks->Write(coded.data(), written)) {
    *error = blocks->error();
    return false;
  }

  const auto samples = static_cast<uint32_t>(total);
  // By now the spool holds all the blocks, so the header goes out first and they follow it.
  if (spool) {
    if (!FinalHeader(encoder.get(), header, error)) return false;
    if (!out->Write(header, sizeof header) || !spool->CopyTo(out)) {
      *error = !spool->error().empty() ? "spool: " + spool->error() : out->error();
      return false;
    }
  } else if (samples != announced) {
    // An unknown length announced 0, so it always differs here and, having no spool, is on a
    // seekable output. Failing here therefore means a known length was wrong: 1000 announced, 900
    // read, and the header already sent.
    if (!out->seekable()) {
      *input_failed = true;
      *error = "ended after " + std::to_string(samples) + " of the " +
               std::to_string(announced) + " samples per channel its header announced";
      return false;
    }
    if (!FinalHeader(encoder.get(), header, error)) return false;
    // Overwrites the provisional header in place; the blocks behind it stay as written.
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
