// Whole-file conversion between WAV and KZT. Input, samples and output are
// all held in memory for the length of one call; every resource sits in an
// owning holder, so each early return releases what was acquired so far.
#include "tamselwavkzt/transcode.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>

#include "tamselwavkzt/wav.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
struct ClipDestroyer {
  void operator()(WavClip* clip) const { WavClipDestroy(clip); }
};
struct EncoderDestroyer {
  void operator()(KZTEncoder* encoder) const { KZTEncoderDestroy(encoder); }
};
struct DecoderDestroyer {
  void operator()(KZTDecoder* decoder) const { KZTDecoderDestroy(decoder); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;
using UniqueClip = std::unique_ptr<WavClip, ClipDestroyer>;
using UniqueEncoder = std::unique_ptr<KZTEncoder, EncoderDestroyer>;
using UniqueDecoder = std::unique_ptr<KZTDecoder, DecoderDestroyer>;

constexpr uint64_t kMaxUint32 = std::numeric_limits<uint32_t>::max();
// Bytes of a 16-bit WAV file besides its samples; the RIFF size field counts
// the samples plus this much and must fit 32 bits.
constexpr uint64_t kWavHeaderAfterRiffSize = 36;

// These routines are C entry points: allocation failure comes back as null,
// never as an exception. Zero-filled, so unused room is silence.
template <typename T>
std::unique_ptr<T[]> AllocateZeroed(uint64_t count) {
  if (count > std::numeric_limits<size_t>::max() / sizeof(T)) return nullptr;
  return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<size_t>(count)]());
}

// printf's %s must never see a null pointer.
const char* Shown(const char* path) { return path != nullptr ? path : "(null)"; }

int FailAllocation(const char* path) {
  std::fprintf(stderr, "Failed to allocate memory for %s. \n", Shown(path));
  return 1;
}

int FailRead(const char* path) {
  std::fprintf(stderr, "Failed to read %s. \n", Shown(path));
  return 1;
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
  return static_cast<uint32_t>(
      std::min(KZT_STREAM_HEADER_SIZE + blocks * block_size, kMaxUint32));
}

}  // namespace

int KZTEncodeWavFile(const char* wav_path, const char* kzt_path,
                     const KZTEncodeParameter* parameter) {
  const UniqueClip clip(WavClipReadFile(wav_path));
  if (!clip) {
    std::fprintf(stderr, "Failed to open %s. \n", Shown(wav_path));
    return 1;
  }
  const uint32_t num_channels = clip->format.num_channels;
  const uint32_t num_samples = clip->format.num_samples;
  // The channel table has two entries; the check also comes before the
  // count is narrowed into the 16-bit parameter field.
  if (num_channels > KZT_MAX_CHANNELS || parameter == nullptr) {
    std::fprintf(stderr, "Failed to set encode parameter. Please check encode parameter. \n");
    return 1;
  }

  // A failed creation is reported by the set-parameter call, given no object.
  const UniqueEncoder encoder(KZTEncoderCreate(parameter->max_block_size, nullptr, 0));
  KZTEncodeParameter file_parameter = *parameter;
  file_parameter.num_channels = static_cast<uint16_t>(num_channels);
  file_parameter.sampling_rate = clip->format.sampling_rate;
  if (KZTEncoderSetParameter(encoder.get(), &file_parameter) != KZT_RESULT_OK) {
    std::fprintf(stderr, "Failed to set encode parameter. Please check encode parameter. \n");
    return 1;
  }

  std::unique_ptr<int32_t[]> samples[KZT_MAX_CHANNELS];
  const int32_t* channel_table[KZT_MAX_CHANNELS] = {};
  for (uint32_t c = 0; c < num_channels; ++c) {
    samples[c] = AllocateZeroed<int32_t>(num_samples);
    if (!samples[c]) return FailAllocation(wav_path);
    const int32_t* source = clip->channel_data[c];
    for (uint32_t i = 0; i < num_samples; ++i) samples[c][i] = source[i] >> 16;
    channel_table[c] = samples[c].get();
  }
  const uint32_t capacity = StreamCapacity(file_parameter, num_samples);
  const std::unique_ptr<uint8_t[]> stream = AllocateZeroed<uint8_t>(capacity);
  if (!stream) return FailAllocation(wav_path);

  uint32_t stream_size = 0;
  const KZTResult result = KZTEncoderEncodeStream(encoder.get(), channel_table, num_samples,
                                                  stream.get(), capacity, &stream_size);
  if (result != KZT_RESULT_OK) {
    std::fprintf(stderr, "Failed to encode. API result:%d \n", static_cast<int>(result));
    return 1;
  }

  UniqueFile out(kzt_path != nullptr ? std::fopen(kzt_path, "wb") : nullptr);
  if (!out) {
    std::fprintf(stderr, "Failed to open output file %s \n", Shown(kzt_path));
    return 1;
  }
  const size_t written = std::fwrite(stream.get(), 1, stream_size, out.get());
  // Closing flushes the last buffered bytes; a failure there is a failed write too.
  const bool closed = std::fclose(out.release()) == 0;
  if (written != stream_size || !closed) {
    std::fprintf(stderr, "Warning: failed to write encoded data \n");
    return 1;
  }
  return 0;
}

int KZTDecodeToWavFile(const char* kzt_path, const char* wav_path) {
  UniqueFile in(kzt_path != nullptr ? std::fopen(kzt_path, "rb") : nullptr);
  if (!in) {
    std::fprintf(stderr, "Failed to open %s. \n", Shown(kzt_path));
    return 1;
  }
  if (fseeko(in.get(), 0, SEEK_END) != 0) return FailRead(kzt_path);
  const off_t file_size = ftello(in.get());
  if (file_size < 0 || fseeko(in.get(), 0, SEEK_SET) != 0) return FailRead(kzt_path);
  // The decoder takes a 32-bit length and never reads past the stream's
  // last block, so bytes beyond that range could not be used anyway.
  const uint32_t length =
      static_cast<uint32_t>(std::min(static_cast<uint64_t>(file_size), kMaxUint32));

  // The header alone comes first, so that a header announcing an absurd
  // size is refused before anything is allocated for it.
  uint8_t header_bytes[KZT_STREAM_HEADER_SIZE];
  const uint32_t header_length = std::min<uint32_t>(length, KZT_STREAM_HEADER_SIZE);
  if (std::fread(header_bytes, 1, header_length, in.get()) != header_length) {
    return FailRead(kzt_path);
  }
  KZTStreamHeader header{};
  const KZTResult header_result = KZTReadStreamHeader(header_bytes, header_length, &header);
  if (header_result != KZT_RESULT_OK) {
    std::fprintf(stderr, "Failed to read header. API result: %d \n",
                 static_cast<int>(header_result));
    return 1;
  }
  // An invalid header (more than two channels included) is what the decoder
  // would refuse; refusing it here keeps its counts away from the allocations.
  if (!KZTCheckStreamHeader(&header)) {
    std::fprintf(stderr, "Failed to decode. API result: %d \n",
                 static_cast<int>(KZT_RESULT_BAD_FORMAT));
    return 1;
  }
  const uint64_t wav_data_bytes = uint64_t{2} * header.num_channels * header.num_samples;
  if (wav_data_bytes > kMaxUint32 - kWavHeaderAfterRiffSize) {
    std::fprintf(stderr, "Failed to decode. Too many samples for a WAV file: %u per channel. \n",
                 static_cast<unsigned>(header.num_samples));
    return 1;
  }

  const std::unique_ptr<uint8_t[]> image = AllocateZeroed<uint8_t>(length);
  if (!image) return FailAllocation(kzt_path);
  std::copy(header_bytes, header_bytes + header_length, image.get());
  const uint32_t rest = length - header_length;
  if (std::fread(image.get() + header_length, 1, rest, in.get()) != rest) {
    return FailRead(kzt_path);
  }
  in.reset();

  // The stream is decoded straight into the clip's zero-filled arrays and
  // widened in place: one copy of the samples instead of two, and samples a
  // stream ending early does not deliver stay silence.
  const WavClipFormat format = {WAV_DATA_FORMAT_PCM, header.num_channels, header.sampling_rate, 16,
                                header.num_samples};
  const UniqueClip clip(WavClipCreate(&format));
  if (!clip) return FailAllocation(kzt_path);
  // A failed creation is reported by the decode call, given no object.
  const UniqueDecoder decoder(KZTDecoderCreate(nullptr, 0));
  const KZTResult result = KZTDecoderDecodeStream(decoder.get(), image.get(), length,
                                                  clip->channel_data, header.num_channels,
                                                  header.num_samples);
  if (result != KZT_RESULT_OK) {
    std::fprintf(stderr, "Failed to decode. API result: %d \n", static_cast<int>(result));
    return 1;
  }
  for (uint32_t c = 0; c < header.num_channels; ++c) {
    int32_t* channel = clip->channel_data[c];
    // Decoded values are 16-bit, so the product stays within 32 bits. Zeros
    // are left unwritten: the silence after a stream that ends early then
    // stays in the allocator's untouched zero pages and costs no memory.
    for (uint32_t i = 0; i < header.num_samples; ++i) {
      if (channel[i] != 0) channel[i] *= 65536;
    }
  }
  if (WavClipWriteFile(wav_path, clip.get()) != 0) {
    std::fprintf(stderr, "Failed to write %s. \n", Shown(wav_path));
    return 1;
  }
  return 0;
}
