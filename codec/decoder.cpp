// The decoder object: work memory, configuration from a stream header and
// whole-stream decoding straight into the caller's arrays.
#include <algorithm>
#include <cstdlib>
#include <new>

#include "codec/work_memory.h"
#include "tamselwavkzt/kzt_codec.h"

namespace {

kzt::WorkParts<1> DecoderParts() { return {sizeof(KZTDecoder)}; }

static_assert(kzt::WorkSizeFor(kzt::WorkParts<1>{sizeof(KZTDecoder)}) == sizeof(KZTDecoder) + 15);

}  // namespace

extern "C" {

int32_t KZTDecoderWorkSize(void) {
  return static_cast<int32_t>(kzt::WorkSizeFor(DecoderParts()));
}

KZTDecoder* KZTDecoderCreate(void* work_memory, int32_t work_size) {
  const int32_t needed = KZTDecoderWorkSize();
  uint8_t owns = 0;
  work_memory = kzt::AcquireWorkMemory(work_memory, work_size, needed, &owns);
  if (work_memory == nullptr) return nullptr;

  auto* decoder = new (kzt::PlaceWorkParts(work_memory, DecoderParts())[0]) KZTDecoder{};
  for (KZTChannelCoder& coder : decoder->coder) KZTChannelCoderReset(&coder);
  decoder->work_memory = work_memory;
  decoder->owns_work_memory = owns;
  decoder->is_header_set = 0;
  return decoder;
}

void KZTDecoderDestroy(KZTDecoder* decoder) {
  if (decoder == nullptr) return;
  if (decoder->owns_work_memory == 1) std::free(decoder->work_memory);
}

KZTResult KZTDecoderSetHeader(KZTDecoder* decoder, const KZTStreamHeader* header) {
  if (decoder == nullptr || header == nullptr) return KZT_RESULT_BAD_ARGUMENT;
  if (!KZTCheckStreamHeader(header)) return KZT_RESULT_BAD_FORMAT;
  for (KZTChannelCoder& coder : decoder->coder) {
    KZTQuantizerSetUp(&coder.quantizer, header->bits_per_sample);
  }
  decoder->header = *header;
  decoder->is_header_set = 1;
  return KZT_RESULT_OK;
}

KZTResult KZTDecoderDecodeStream(KZTDecoder* decoder, const uint8_t* data, uint32_t length,
                                 int32_t* const* channel_arrays, uint32_t num_arrays,
                                 uint32_t array_length) {
  if (decoder == nullptr || data == nullptr || channel_arrays == nullptr) {
    return KZT_RESULT_BAD_ARGUMENT;
  }
  KZTStreamHeader header{};
  const KZTResult read_result = KZTReadStreamHeader(data, length, &header);
  if (read_result != KZT_RESULT_OK) return read_result;
  const KZTResult set_result = KZTDecoderSetHeader(decoder, &header);
  if (set_result != KZT_RESULT_OK) return set_result;
  if (num_arrays < header.num_channels) return KZT_RESULT_BUFFER_TOO_SMALL;
  if (array_length < header.num_samples) return KZT_RESULT_BUFFER_TOO_SMALL;

  uint32_t done = 0;
  uint32_t position = KZT_STREAM_HEADER_SIZE;
  while (done < header.num_samples) {
    if (position >= length) break;  // the stream ends at a block boundary
    const uint32_t block_bytes = std::min<uint32_t>(length - position, header.block_size);
    int32_t* block_output[KZT_MAX_CHANNELS] = {};
    for (uint32_t k = 0; k < header.num_channels; ++k) block_output[k] = channel_arrays[k] + done;
    uint32_t produced = 0;
    const KZTResult block_result =
        KZTDecodeBlock(decoder, data + position, block_bytes, block_output, header.num_channels,
                       header.num_samples - done, &produced);
    if (block_result != KZT_RESULT_OK) return block_result;
    position += block_bytes;
    done += produced;
  }
  return KZT_RESULT_OK;
}

}  // extern "C"
