// SPDX-License-Identifier: MIT
// Arbitrary bytes as an input file of the kzt tool: the audio reader must
// refuse them with a reason or deliver at most the frames it announced, and
// a KZT stream must decode to no more than its checked length says.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "tools/kzt/audio_input.h"
#include "tools/kzt/audio_output.h"
#include "tools/kzt/stream_check.h"
#include "tools/kzt/stream_decode.h"

namespace {

const kzt_fuzz::FuzzFiles& Files() {
  static const kzt_fuzz::FuzzFiles files("kzt_tool_input_fuzz_", ".in", ".wav");
  return files;
}

// Reading stops here: enough to pass every chunk boundary of small inputs
// without spending a run on a header that announces hours.
constexpr uint64_t kMostFrames = uint64_t{1} << 20;

void ReadAudio(const std::string& path) {
  kzt_tool::AudioInput input;
  std::string error;
  if (!input.Open(path, &error)) {
    if (error.empty()) std::abort();
    return;
  }
  if (input.channels() < 1 || input.channels() > 2 || input.sampling_rate() == 0) std::abort();
  std::vector<int16_t> frames(size_t{4096} * input.channels());
  uint64_t total = 0;
  while (total < kMostFrames) {
    const int64_t got = input.Read(frames.data(), 4096, &error);
    if (got < 0) {
      if (error.empty()) std::abort();
      return;
    }
    if (got == 0 || got > 4096) break;
    total += static_cast<uint64_t>(got);
  }
  if (input.frames() && total > *input.frames()) std::abort();
}

void DecodeStream(const std::string& path, size_t size) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) std::abort();
  kzt_tool::StreamSource source(fd);
  uint8_t bytes[KZT_STREAM_HEADER_SIZE];
  KZTStreamHeader header{};
  if (source.Read(bytes, sizeof bytes) == KZT_STREAM_HEADER_SIZE &&
      KZTReadStreamHeader(bytes, sizeof bytes, &header) == KZT_RESULT_OK &&
      KZTCheckStreamHeader(&header)) {
    const kzt_tool::StreamCheck check = kzt_tool::CheckStream(header, size);
    if (check.decodable > check.announced) std::abort();
    const int out = open("/dev/null", O_WRONLY);
    kzt_tool::AudioOutput output;
    std::string error;
    if (out < 0 || !output.Begin(0, out, true, header.num_channels, header.sampling_rate,
                                 check.decodable, &error)) {
      std::abort();
    }
    kzt_tool::DecodeOutcome outcome;
    if (!kzt_tool::DecodeBlocks(header, check.decodable, 2, &source, &output, {}, &outcome,
                                &error) ||
        outcome.decoded > check.decodable ||
        (outcome.result == KZT_RESULT_OK && outcome.decoded != check.decodable)) {
      std::abort();
    }
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Files().WriteInput(data, size);
  ReadAudio(Files().input());
  DecodeStream(Files().input(), size);
  Files().Remove();
  return 0;
}
