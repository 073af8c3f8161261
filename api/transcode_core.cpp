// SPDX-License-Identifier: MIT
// Whole-file conversion between WAV and KZT. Input, samples and output are
// all held in memory for the length of one call; every resource sits in an
// owning holder, so each early return releases what was acquired so far.
#include "api/transcode_core.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "codec/block_layout.h"
#include "platform/unique_handles.h"
#include "wav/wav_file_io.h"
#include "wav/wav_layout.h"

namespace kzt {

namespace {

using UniqueClip = UniqueHandle<WavClip, WavClipDestroy>;
using UniqueEncoder = UniqueHandle<KZTEncoder, KZTEncoderDestroy>;
using UniqueDecoder = UniqueHandle<KZTDecoder, KZTDecoderDestroy>;

constexpr uint64_t kMaxUint32 = std::numeric_limits<uint32_t>::max();

TranscodeResult Failure(TranscodeDirection direction, TranscodeStage stage, const char* path) {
  TranscodeResult result;
  result.stage = stage;
  result.direction = direction;
  if (path != nullptr) result.path = path;
  return result;
}

TranscodeResult FileFailure(TranscodeDirection direction, TranscodeStage stage, const char* path,
                            int error) {
  TranscodeResult result = Failure(direction, stage, path);
  result.error = error;
  return result;
}

TranscodeResult CodecFailure(TranscodeDirection direction, TranscodeStage stage, const char* path,
                             KZTResult code) {
  TranscodeResult result = Failure(direction, stage, path);
  result.code = code;
  return result;
}

// The stream header plus every block at its full size: the last block of a
// stream is never longer than a full one, so the stream always fits. Clamped
// to what the encoder's 32-bit capacity can express.
uint32_t StreamCapacity(const KZTEncodeParameter& parameter, uint32_t num_samples) {
  uint16_t block_size = 0;
  uint32_t samples_per_block = 0;
  if (KZTComputeBlockGeometry(parameter.max_block_size, parameter.num_channels,
                              parameter.bits_per_sample, &block_size,
                              &samples_per_block) != KZT_RESULT_OK ||
      samples_per_block == 0) {
    return KZT_STREAM_HEADER_SIZE;
  }
  const uint64_t blocks = (uint64_t{num_samples} + samples_per_block - 1) / samples_per_block;
  return static_cast<uint32_t>(std::min(KZT_STREAM_HEADER_SIZE + blocks * block_size, kMaxUint32));
}

// The most samples per channel that decoding the blocks of a file of
// length bytes can deliver, never more than the header announces. A block
// decodes only when its codes fit its block_size bytes, whatever its header
// claims for num_samples_per_block, so this stays near four samples a byte.
uint32_t DeliverableSamples(const KZTStreamHeader& header, uint32_t length) {
  const uint32_t channels = header.num_channels;
  const uint32_t headers = KZT_BLOCK_HEADER_SIZE * channels;
  if (length <= KZT_STREAM_HEADER_SIZE || header.block_size < headers) return 0;
  const uint64_t blocks =
      (uint64_t{length} - KZT_STREAM_HEADER_SIZE + header.block_size - 1) / header.block_size;
  const GroupShape shape = GroupShapeFor(header.bits_per_sample);
  const uint64_t groups = (header.block_size - headers) / (uint64_t{channels} * shape.bytes);
  const uint64_t per_block = std::min<uint64_t>(header.num_samples_per_block,
                                                4 + groups * shape.codes);
  return static_cast<uint32_t>(std::min<uint64_t>(blocks * per_block, header.num_samples));
}

// Writes what the caller gave, through write(stream), to the output:
// directly into the caller's stream, or into a file put in place only when
// everything was written.
template <typename Write>
TranscodeResult WriteOutput(TranscodeDirection direction, const TranscodeOutput& output,
                            Write write) {
  if (output.stream != nullptr) {
    errno = 0;
    if (!write(output.stream) || std::fflush(output.stream) != 0) {
      return FileFailure(direction, TranscodeStage::kWriteOutput, output.path, errno);
    }
    return {};
  }
  ReplaceFile file;
  if (!file.Open(output.path, output.options)) {
    return FileFailure(direction, TranscodeStage::kOpenOutput, output.path, errno);
  }
  errno = 0;
  if (!write(file.stream())) {
    return FileFailure(direction, TranscodeStage::kWriteOutput, output.path, errno);
  }
  if (!file.Commit()) {
    return FileFailure(direction, TranscodeStage::kWriteOutput, output.path, errno);
  }
  return {};
}

}  // namespace

TranscodeResult EncodeWavFile(const char* wav_path, const TranscodeOutput& kzt_output,
                              const KZTEncodeParameter* parameter) {
  constexpr TranscodeDirection kEncode = TranscodeDirection::kEncode;
  if (wav_path == nullptr) return FileFailure(kEncode, TranscodeStage::kOpenInput, nullptr, EINVAL);
  UniqueClip clip;
  {
    const UniqueFile in(std::fopen(wav_path, "rb"));
    if (!in) return FileFailure(kEncode, TranscodeStage::kOpenInput, wav_path, errno);
    BitStreamResult loaded = BIT_STREAM_OK;
    clip.reset(WavClipReadStream(in.get(), &loaded));
    if (!clip && loaded != BIT_STREAM_OK) {
      TranscodeResult result = Failure(kEncode, TranscodeStage::kReadInput, wav_path);
      result.bit_stream = loaded;
      return result;
    }
    if (!clip) return Failure(kEncode, TranscodeStage::kAllocate, wav_path);
  }
  const uint32_t num_channels = clip->format.num_channels;
  const uint32_t num_samples = clip->format.num_samples;
  // The channel table has two entries; the check also comes before the
  // count is narrowed into the 16-bit parameter field.
  if (num_channels > KZT_MAX_CHANNELS || parameter == nullptr) {
    return CodecFailure(kEncode, TranscodeStage::kSetParameter, wav_path,
                        parameter == nullptr ? KZT_RESULT_BAD_ARGUMENT : KZT_RESULT_BAD_FORMAT);
  }

  // A failed creation is reported by the set-parameter call, given no object.
  const UniqueEncoder encoder(KZTEncoderCreate(parameter->max_block_size, nullptr, 0));
  KZTEncodeParameter file_parameter = *parameter;
  file_parameter.num_channels = static_cast<uint16_t>(num_channels);
  file_parameter.sampling_rate = clip->format.sampling_rate;
  const KZTResult set = KZTEncoderSetParameter(encoder.get(), &file_parameter);
  if (set != KZT_RESULT_OK) {
    return CodecFailure(kEncode, TranscodeStage::kSetParameter, wav_path, set);
  }

  UniqueArray<int32_t> samples[KZT_MAX_CHANNELS];
  const int32_t* channel_table[KZT_MAX_CHANNELS] = {};
  for (uint32_t c = 0; c < num_channels; ++c) {
    samples[c] = AllocateZeroedArray<int32_t>(num_samples);
    if (!samples[c]) return Failure(kEncode, TranscodeStage::kAllocate, wav_path);
    const int32_t* source = clip->channel_data[c];
    for (uint32_t i = 0; i < num_samples; ++i) samples[c][i] = source[i] >> 16;
    channel_table[c] = samples[c].get();
  }
  clip.reset();
  const uint32_t capacity = StreamCapacity(file_parameter, num_samples);
  const UniqueArray<uint8_t> stream = AllocateZeroedArray<uint8_t>(capacity);
  if (!stream) return Failure(kEncode, TranscodeStage::kAllocate, wav_path);

  uint32_t stream_size = 0;
  const KZTResult encoded = KZTEncoderEncodeStream(encoder.get(), channel_table, num_samples,
                                                   stream.get(), capacity, &stream_size);
  if (encoded != KZT_RESULT_OK) {
    return CodecFailure(kEncode, TranscodeStage::kEncode, wav_path, encoded);
  }

  return WriteOutput(kEncode, kzt_output, [&](std::FILE* out) {
    return std::fwrite(stream.get(), 1, stream_size, out) == stream_size;
  });
}

TranscodeResult DecodeToWavFile(const char* kzt_path, const TranscodeOutput& wav_output) {
  constexpr TranscodeDirection kDecode = TranscodeDirection::kDecode;
  if (kzt_path == nullptr) return FileFailure(kDecode, TranscodeStage::kOpenInput, nullptr, EINVAL);
  UniqueFile in(std::fopen(kzt_path, "rb"));
  if (!in) return FileFailure(kDecode, TranscodeStage::kOpenInput, kzt_path, errno);
  const auto read_failure = [&] {
    return FileFailure(kDecode, TranscodeStage::kReadInput, kzt_path, errno);
  };
  if (fseeko(in.get(), 0, SEEK_END) != 0) return read_failure();
  const off_t file_size = ftello(in.get());
  if (file_size < 0 || fseeko(in.get(), 0, SEEK_SET) != 0) return read_failure();
  // The decoder takes a 32-bit length and never reads past the stream's
  // last block, so bytes beyond that range could not be used anyway.
  const uint32_t length =
      static_cast<uint32_t>(std::min(static_cast<uint64_t>(file_size), kMaxUint32));

  // The header alone comes first, so that a header announcing an absurd
  // size is refused before anything is allocated for it.
  uint8_t header_bytes[KZT_STREAM_HEADER_SIZE];
  const uint32_t header_length = std::min<uint32_t>(length, KZT_STREAM_HEADER_SIZE);
  errno = 0;
  if (std::fread(header_bytes, 1, header_length, in.get()) != header_length) return read_failure();
  KZTStreamHeader header{};
  const KZTResult header_result = KZTReadStreamHeader(header_bytes, header_length, &header);
  if (header_result != KZT_RESULT_OK) {
    return CodecFailure(kDecode, TranscodeStage::kReadHeader, kzt_path, header_result);
  }
  // An invalid header (more than two channels included) is what the decoder
  // would refuse; refusing it here keeps its counts away from the allocations.
  if (!KZTCheckStreamHeader(&header)) {
    return CodecFailure(kDecode, TranscodeStage::kDecode, kzt_path, KZT_RESULT_BAD_FORMAT);
  }
  const WavClipFormat format = {WAV_DATA_FORMAT_PCM, header.num_channels,
                                header.sampling_rate, 16, header.num_samples};
  uint32_t wav_data_size = 0;
  if (!WavDataSize(format, &wav_data_size)) {
    TranscodeResult result = Failure(kDecode, TranscodeStage::kWavTooLong, kzt_path);
    result.num_samples = header.num_samples;
    return result;
  }

  const UniqueArray<uint8_t> image = AllocateZeroedArray<uint8_t>(length);
  if (!image) return Failure(kDecode, TranscodeStage::kAllocate, kzt_path);
  std::copy(header_bytes, header_bytes + header_length, image.get());
  const uint32_t rest = length - header_length;
  errno = 0;
  if (std::fread(image.get() + header_length, 1, rest, in.get()) != rest) return read_failure();
  in.reset();

  // Only the samples the file's blocks can hold get memory, however many
  // the header announces: those a stream ending early does not deliver are
  // written as silence without being stored.
  const uint32_t room = DeliverableSamples(header, length);
  const WavClipFormat stored_format = {WAV_DATA_FORMAT_PCM, header.num_channels,
                                       header.sampling_rate, 16, room};
  const UniqueClip clip(WavClipCreate(&stored_format));
  if (!clip) return Failure(kDecode, TranscodeStage::kAllocate, kzt_path);
  // A failed creation is reported by the decode call, given no object.
  const UniqueDecoder decoder(KZTDecoderCreate(nullptr, 0));
  KZTResult decoded = KZTDecoderSetHeader(decoder.get(), &header);
  uint32_t consumed = 0;
  uint32_t produced = 0;
  const uint32_t first_block = std::min(header.num_samples_per_block, header.num_samples);
  if (decoded == KZT_RESULT_OK && length > KZT_STREAM_HEADER_SIZE && first_block > room) {
    // The first block claims more samples than a block's bytes can code:
    // the decoder refuses it for its missing bytes before it writes any.
    decoded = KZT_RESULT_DATA_TOO_SHORT;
  } else if (decoded == KZT_RESULT_OK && room > 0) {
    decoded = KZTDecoderDecodeBlocks(decoder.get(), image.get() + KZT_STREAM_HEADER_SIZE,
                                     length - KZT_STREAM_HEADER_SIZE, true, header.num_samples,
                                     clip->channel_data, header.num_channels, room, &consumed,
                                     &produced);
  }
  if (decoded != KZT_RESULT_OK) {
    return CodecFailure(kDecode, TranscodeStage::kDecode, kzt_path, decoded);
  }
  for (uint32_t c = 0; c < header.num_channels; ++c) {
    int32_t* channel = clip->channel_data[c];
    // Decoded values are 16-bit, so the product stays within 32 bits.
    for (uint32_t i = 0; i < produced; ++i) channel[i] *= 65536;
  }
  return WriteOutput(kDecode, wav_output, [&](std::FILE* out) {
    return WavClipWriteStream(out, *clip, header.num_samples) == BIT_STREAM_OK;
  });
}

std::string TranscodeMessage(const TranscodeResult& result) {
  const std::string path = result.path.empty() ? "(null)" : result.path;
  const std::string code = std::to_string(static_cast<int>(result.code));
  const bool encoding = result.direction == TranscodeDirection::kEncode;
  switch (result.stage) {
    case TranscodeStage::kDone:
      return {};
    case TranscodeStage::kOpenInput:
      return "Failed to open " + path + ". \n";
    case TranscodeStage::kReadInput:
      // The encoding routine says only that its WAV file cannot be loaded.
      return (encoding ? "Failed to open " : "Failed to read ") + path + ". \n";
    case TranscodeStage::kReadHeader:
      return "Failed to read header. API result: " + code + " \n";
    case TranscodeStage::kSetParameter:
      return "Failed to set encode parameter. Please check encode parameter. \n";
    case TranscodeStage::kEncode:
      return "Failed to encode. API result:" + code + " \n";
    case TranscodeStage::kDecode:
      return "Failed to decode. API result: " + code + " \n";
    case TranscodeStage::kWavTooLong:
      return "Failed to decode. Too many samples for a WAV file: " +
             std::to_string(result.num_samples) + " per channel. \n";
    case TranscodeStage::kAllocate:
      return "Failed to allocate memory for " + path + ". \n";
    case TranscodeStage::kOpenOutput:
      return encoding ? "Failed to open output file " + path + " \n"
                      : "Failed to write " + path + ". \n";
    case TranscodeStage::kWriteOutput:
      return encoding ? "Warning: failed to write encoded data \n"
                      : "Failed to write " + path + ". \n";
  }
  return {};
}

}  // namespace kzt
