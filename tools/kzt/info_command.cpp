#include "tools/kzt/info_command.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "tamselwavkzt/kzt_codec.h"
#include "tamselwavkzt/wav.h"
#include "tools/kzt/report.h"

namespace kzt_tool {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

double Seconds(uint32_t samples, uint32_t rate) {
  return rate == 0 ? 0.0 : static_cast<double>(samples) / rate;
}

void PrintKzt(const std::string& path, const KZTStreamHeader& header, long long file_size) {
  const double duration = Seconds(header.num_samples, header.sampling_rate);
  std::printf("%s: KZT stream%s\n", path.c_str(),
              KZTCheckStreamHeader(&header) ? "" : " (header values invalid)");
  // A single channel has no pairing to tell.
  if (header.num_channels == 2) {
    std::printf("  channels:            2 (%s)\n",
                header.channel_mode == KZT_CHANNEL_MODE_MS ? "mid/side" : "left/right");
  } else {
    std::printf("  channels:            %u\n", unsigned{header.num_channels});
  }
  std::printf("  sampling rate:       %u Hz\n", header.sampling_rate);
  std::printf("  samples per channel: %u\n", header.num_samples);
  std::printf("  duration:            %.3f s\n", duration);
  std::printf("  bits per sample:     %u\n", unsigned{header.bits_per_sample});
  std::printf("  block:               %u bytes, %u samples per channel\n",
              unsigned{header.block_size}, header.num_samples_per_block);
  std::printf("  file size:           %lld bytes\n", file_size);
  if (duration > 0.0) {
    std::printf("  bit rate:            %.1f kbit/s\n",
                static_cast<double>(file_size) * 8.0 / duration / 1000.0);
  }
}

void PrintWav(const std::string& path, const WavClipFormat& format) {
  const double duration = Seconds(format.num_samples, format.sampling_rate);
  std::printf("%s: WAV file, integer PCM\n", path.c_str());
  std::printf("  channels:            %u\n", format.num_channels);
  std::printf("  sampling rate:       %u Hz\n", format.sampling_rate);
  std::printf("  samples per channel: %u\n", format.num_samples);
  std::printf("  duration:            %.3f s\n", duration);
  std::printf("  bits per sample:     %u\n", format.bits_per_sample);
  std::printf("  bit rate:            %.1f kbit/s\n",
              static_cast<double>(format.sampling_rate) * format.bits_per_sample *
                  format.num_channels / 1000.0);
}

bool DescribeFile(const std::string& path) {
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return Report(path, std::strerror(errno));
  uint8_t head[KZT_STREAM_HEADER_SIZE];
  const size_t length = std::fread(head, 1, sizeof head, file.get());
  if (length >= 4 && std::memcmp(head, "KZT", 4) == 0) {
    KZTStreamHeader header{};
    if (KZTReadStreamHeader(head, static_cast<uint32_t>(length), &header) != KZT_RESULT_OK) {
      return Report(path, "KZT file shorter than its 31-byte header");
    }
    long long size = -1;
    if (fseeko(file.get(), 0, SEEK_END) == 0) size = static_cast<long long>(ftello(file.get()));
    PrintKzt(path, header, size);
    return true;
  }
  if (length >= 4 && std::memcmp(head, "RIFF", 4) == 0) {
    WavClipFormat format{};
    if (WavClipReadFormat(path.c_str(), &format) != 0) {
      return Report(path, "WAV file whose header cannot be read (integer PCM only)");
    }
    PrintWav(path, format);
    return true;
  }
  return Report(path, "neither a KZT nor a WAV file");
}

}  // namespace

int InfoCommand(const Options& options) {
  bool all_described = true;
  for (const std::string& path : options.inputs) all_described &= DescribeFile(path);
  return all_described ? 0 : 1;
}

}  // namespace kzt_tool
