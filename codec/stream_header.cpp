// SPDX-License-Identifier: MIT
// The 31-byte stream header: block geometry, building the record from an
// encoder parameter, writing, reading and validating it.
#include <cstring>

#include "codec/block_layout.h"
#include "codec/byte_order.h"
#include "codec/stream_header.h"
#include "tamselwavkzt/kzt_codec.h"

namespace {

// Converts between the stream record and its 31-byte big-endian form, and derives the block
// geometry that the record carries. An encoder parameter goes through KZTMakeStreamHeader, which
// asks KZTComputeBlockGeometry for the block size and the samples per block, and the finished
// record goes to one of the two writers. In the other direction KZTReadStreamHeader unpacks the
// fields after testing only length and signature, so KZTCheckStreamHeader has to run before the
// values are relied on. No state is kept between calls.
constexpr uint8_t kSignature[4] = {'K', 'Z', 'T', 0};
constexpr uint32_t kFormatWord1 = 4;
constexpr uint32_t kFormatWord2 = 18;

// The rules that the writer and the check share; the check adds the
// format words.
bool HasValidStreamValues(const KZTStreamHeader& header) {
  // The strict comparison demands room beyond the channel headers, so a block size without space
  // for any codes is refused. Mid/side passes only with exactly two channels.
  return header.num_channels >= 1 && header.num_channels <= KZT_MAX_CHANNELS &&
         header.num_samples != 0 && header.sampling_rate != 0 && header.bits_per_sample >= 2 &&
         header.bits_per_sample <= 4 &&
         header.block_size > uint32_t{KZT_BLOCK_HEADER_SIZE} * header.num_channels &&
         header.num_samples_per_block != 0 &&
         (header.channel_mode == KZT_CHANNEL_MODE_LR ||
          (header.channel_mode == KZT_CHANNEL_MODE_MS && header.num_channels == 2));
}

}  // namespace

namespace kzt {

KZTResult WriteOpenStreamHeader(const KZTStreamHeader& header, uint8_t* out, uint32_t capacity) {
  // The copy carries a count of 1 just to pass the nonzero check; the real count then replaces
  // bytes 14 to 17. A refused header leaves out untouched.
  KZTStreamHeader counted = header;
  if (counted.num_samples == 0) counted.num_samples = 1;
  const KZTResult result = KZTWriteStreamHeader(&counted, out, capacity);
  if (result == KZT_RESULT_OK) StoreBigEndian(out + 14, header.num_samples, 4);
  return result;
}

}  // namespace kzt

extern "C" {

KZTResult KZTComputeBlockGeometry(uint16_t max_block_size, uint16_t num_channels,
                                  uint16_t bits_per_sample, uint16_t* block_size_out,
                                  uint32_t* samples_per_block_out) {
  if (block_size_out == nullptr) return KZT_RESULT_BAD_ARGUMENT;
  if (num_channels == 0 || num_channels > KZT_MAX_CHANNELS || bits_per_sample == 0 ||
      bits_per_sample > 4 || max_block_size < uint32_t{KZT_BLOCK_HEADER_SIZE} * num_channels) {
    return KZT_RESULT_BAD_FORMAT;
  }
  const kzt::GroupShape shape = kzt::GroupShapeFor(bits_per_sample);
  const uint32_t headers = uint32_t{KZT_BLOCK_HEADER_SIZE} * num_channels;
  // One group step adds a group for every channel at once, so the channels stay equally long and
  // leftover bytes are dropped. With 100 bytes after the headers and group_bytes 16, groups is 6
  // and 4 bytes go unused. The sum cannot exceed max_block_size, so narrowing it to 16 bits loses
  // nothing.
  const uint32_t group_bytes = num_channels * shape.bytes;
  const uint32_t groups = (max_block_size - headers) / group_bytes;
  *block_size_out = static_cast<uint16_t>(headers + groups * group_bytes);
  // The 4 are the history samples ahead of the coded positions; a size that holds the headers
  // alone still succeeds, with zero groups and 4 samples.
  if (samples_per_block_out != nullptr) *samples_per_block_out = 4 + groups * shape.codes;
  return KZT_RESULT_OK;
}

bool KZTMakeStreamHeader(const KZTEncodeParameter* parameter, uint32_t num_samples,
                         KZTStreamHeader* header_out) {
  KZTStreamHeader header{};
  if (parameter == nullptr || header_out == nullptr) return false;
  if (parameter->bits_per_sample == 0 || parameter->bits_per_sample > 4) return false;
  if (parameter->max_block_size < uint32_t{KZT_BLOCK_HEADER_SIZE} * parameter->num_channels) {
    return false;
  }
  if (parameter->channel_mode != KZT_CHANNEL_MODE_LR &&
      parameter->channel_mode != KZT_CHANNEL_MODE_MS) {
    return false;
  }
  header.num_channels = parameter->num_channels;
  header.sampling_rate = parameter->sampling_rate;
  header.bits_per_sample = parameter->bits_per_sample;
  header.channel_mode = parameter->channel_mode;
  header.num_samples = num_samples;
  // Zero channels pass the size test above and are caught here. The format words stay 0 in the
  // record, since the writer stores its own constants.
  if (KZTComputeBlockGeometry(parameter->max_block_size, parameter->num_channels,
                              parameter->bits_per_sample, &header.block_size,
                              &header.num_samples_per_block) != KZT_RESULT_OK) {
    return false;
  }
  *header_out = header;
  return true;
}

KZTResult KZTWriteStreamHeader(const KZTStreamHeader* header, uint8_t* out, uint32_t capacity) {
  if (header == nullptr || out == nullptr) return KZT_RESULT_BAD_ARGUMENT;
  if (capacity < KZT_STREAM_HEADER_SIZE) return KZT_RESULT_DATA_TOO_SHORT;
  if (!HasValidStreamValues(*header)) return KZT_RESULT_BAD_FORMAT;
  std::memcpy(out, kSignature, sizeof kSignature);
  kzt::StoreBigEndian(out + 4, kFormatWord1, 4);
  kzt::StoreBigEndian(out + 8, kFormatWord2, 4);
  kzt::StoreBigEndian(out + 12, header->num_channels, 2);
  // High byte first: 8000 samples become 00 00 1F 40 at offsets 14 to 17. WriteOpenStreamHeader
  // patches this same field, so the two offsets must stay equal.
  kzt::StoreBigEndian(out + 14, header->num_samples, 4);
  kzt::StoreBigEndian(out + 18, header->sampling_rate, 4);
  kzt::StoreBigEndian(out + 22, header->bits_per_sample, 2);
  kzt::StoreBigEndian(out + 24, header->block_size, 2);
  kzt::StoreBigEndian(out + 26, header->num_samples_per_block, 4);
  out[30] = static_cast<uint8_t>(static_cast<uint32_t>(header->channel_mode) & 0xFFu);
  return KZT_RESULT_OK;
}

KZTResult KZTReadStreamHeader(const uint8_t* data, uint32_t length, KZTStreamHeader* header_out) {
  if (data == nullptr || header_out == nullptr) return KZT_RESULT_BAD_ARGUMENT;
  if (length < KZT_STREAM_HEADER_SIZE) return KZT_RESULT_DATA_TOO_SHORT;
  if (std::memcmp(data, kSignature, sizeof kSignature) != 0) return KZT_RESULT_BAD_FORMAT;
  // Filling a local record first means that header_out changes only on success.
  KZTStreamHeader header{};
  header.format_word_1 = kzt::LoadBigEndian(data + 4, 4);
  header.format_word_2 = kzt::LoadBigEndian(data + 8, 4);
  header.num_channels = static_cast<uint16_t>(kzt::LoadBigEndian(data + 12, 2));
  header.num_samples = kzt::LoadBigEndian(data + 14, 4);
  header.sampling_rate = kzt::LoadBigEndian(data + 18, 4);
  header.bits_per_sample = static_cast<uint16_t>(kzt::LoadBigEndian(data + 22, 2));
  header.block_size = static_cast<uint16_t>(kzt::LoadBigEndian(data + 24, 2));
  header.num_samples_per_block = kzt::LoadBigEndian(data + 26, 4);
  header.channel_mode = data[30];
  *header_out = header;
  return KZT_RESULT_OK;
}

bool KZTCheckStreamHeader(const KZTStreamHeader* header) {
  if (header == nullptr) return false;
  return header->format_word_1 == kFormatWord1 && header->format_word_2 == kFormatWord2 &&
         HasValidStreamValues(*header);
}

}  // extern "C"
