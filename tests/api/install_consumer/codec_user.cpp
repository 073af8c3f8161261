// SPDX-License-Identifier: MIT
// Links the installed static libraries: encodes a short stream in memory and
// decodes it back. Exit status 0 when both worked.
#include <tamselwavkzt/kzt_codec.h>
#include <tamselwavkzt/transcode.h>

#include <cstdint>
#include <cstdio>
#include <vector>

int main() {
  std::vector<int32_t> samples(2000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int32_t>(i % 200) * 100;
  const int32_t* channels[1] = {samples.data()};
  KZTEncoder* encoder = KZTEncoderCreate(256, nullptr, 0);
  const KZTEncodeParameter parameter = {1, 8000, 2, 256, KZT_CHANNEL_MODE_LR, 1};
  std::vector<uint8_t> stream(4096);
  uint32_t size = 0;
  const bool encoded = KZTEncoderSetParameter(encoder, &parameter) == KZT_RESULT_OK &&
                       KZTEncoderEncodeStream(encoder, channels, 2000, stream.data(), 4096,
                                              &size) == KZT_RESULT_OK;
  KZTEncoderDestroy(encoder);
  std::vector<int32_t> decoded(2000);
  int32_t* outputs[1] = {decoded.data()};
  KZTDecoder* decoder = KZTDecoderCreate(nullptr, 0);
  const bool decoded_ok = encoded && KZTDecoderDecodeStream(decoder, stream.data(), size, outputs,
                                                            1, 2000) == KZT_RESULT_OK;
  KZTDecoderDestroy(decoder);
  // The transcoding routine is there too: a missing file is a clean failure.
  const bool refused = KZTDecodeToWavFile("/nonexistent/x.kzt", "/nonexistent/x.wav") == 1;
  std::printf("stream %u bytes, decoded %s\n", size, decoded_ok ? "ok" : "FAILED");
  return decoded_ok && refused ? 0 : 1;
}
