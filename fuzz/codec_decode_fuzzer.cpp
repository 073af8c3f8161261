// Arbitrary bytes as a KZT stream. The arrays are sized from the header, as
// a caller would, but bounded so that memory stays small; the decoder must
// refuse or decode without reading or writing out of bounds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tamselwavkzt/kzt_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint32_t kMaxSamples = 1 << 16;
  const auto length = static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX));
  KZTStreamHeader header{};
  uint32_t channels = 1;
  uint32_t samples = 16;
  if (KZTReadStreamHeader(data, length, &header) == KZT_RESULT_OK) {
    channels = std::clamp<uint32_t>(header.num_channels, 1, KZT_MAX_CHANNELS);
    samples = std::min(header.num_samples, kMaxSamples);
  }
  std::vector<std::vector<int32_t>> arrays(channels, std::vector<int32_t>(samples));
  int32_t* pointers[KZT_MAX_CHANNELS] = {};
  for (uint32_t k = 0; k < channels; ++k) pointers[k] = arrays[k].data();

  alignas(16) uint8_t memory[512];
  KZTDecoder* decoder = KZTDecoderCreate(memory, KZTDecoderWorkSize());
  if (decoder == nullptr) __builtin_trap();
  const KZTResult result = KZTDecoderDecodeStream(decoder, data, length, pointers, channels, samples);
  if (result == KZT_RESULT_OK) {
    for (uint32_t k = 0; k < channels; ++k) {
      for (const int32_t v : arrays[k]) {
        if (v < -32768 || v > 32767) __builtin_trap();
      }
    }
  }
  KZTDecoderDestroy(decoder);
  return 0;
}
