#include "tools/kzt/convert_command.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "tamselwavkzt/transcode.h"
#include "tamselwavkzt/wav.h"
#include "tools/kzt/command_line.h"
#include "tools/kzt/output_file.h"
#include "tools/kzt/progress.h"
#include "tools/kzt/report.h"

namespace kzt_tool {

namespace {

enum class Direction { kEncode, kDecode };

// in.wav -> in.kzt and back; a name without the expected extension keeps
// it and gets the new one appended.
std::string DefaultOutput(Direction direction, const std::string& input) {
  const bool encode = direction == Direction::kEncode;
  const char* from = encode ? ".wav" : ".kzt";
  const char* to = encode ? ".kzt" : ".wav";
  const size_t length = std::strlen(from);
  std::string stem = input;
  if (stem.size() > length && strcasecmp(stem.c_str() + stem.size() - length, from) == 0) {
    stem.resize(stem.size() - length);
  }
  return stem + to;
}

// Why a WAV file cannot be encoded, in better words than the transcoding
// routine's one line; empty when the format looks encodable.
std::string WavInputProblem(const WavClipFormat& format, const KZTEncodeParameter& parameter) {
  const uint32_t bits = format.bits_per_sample;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return std::to_string(bits) + "-bit samples are not supported (8, 16, 24 or 32)";
  }
  return EncodeInputProblem(parameter, format.num_channels, format.sampling_rate,
                            format.num_samples);
}

std::string WavInputProblem(const std::string& input, const KZTEncodeParameter& parameter) {
  WavClipFormat format{};
  if (WavClipReadFormat(input.c_str(), &format) != 0) {
    return "not a WAV file with integer PCM samples";
  }
  return WavInputProblem(format, parameter);
}

// Mid/side needs a pair; a mono file is coded as it is. A block size is
// checked against the file's channels before anything is written. Only
// then is the header read ahead of the encoding, so that its warnings
// print once.
bool AdaptToInput(const std::string& input, bool block_size_given, KZTEncodeParameter* parameter) {
  if (parameter->channel_mode != KZT_CHANNEL_MODE_MS && !block_size_given) return true;
  WavClipFormat format{};
  if (WavClipReadFormat(input.c_str(), &format) != 0) {
    return Report(input, "not a WAV file with integer PCM samples");
  }
  const std::string problem = WavInputProblem(format, *parameter);
  if (!problem.empty()) return Report(input, problem);
  if (format.num_channels < 2) parameter->channel_mode = KZT_CHANNEL_MODE_LR;
  return true;
}

std::string FileSizeSummary(bool encode, const std::string& input, const std::string& written) {
  struct stat in {};
  struct stat out {};
  if (stat(input.c_str(), &in) != 0 || stat(written.c_str(), &out) != 0 ||
      !S_ISREG(in.st_mode) || !S_ISREG(out.st_mode)) {
    return "ok";
  }
  return SizeSummary(encode, static_cast<uint64_t>(in.st_size),
                     static_cast<uint64_t>(out.st_size));
}

bool ConvertFile(Direction direction, const Options& options, const std::string& input,
                 const std::string& output, size_t index, Progress* progress) {
  const bool encode = direction == Direction::kEncode;
  std::string error = SameFileProblem(options.inputs, output);
  if (!error.empty()) return Report(output, error);
  if (std::FILE* probe = std::fopen(input.c_str(), "rb")) {
    std::fclose(probe);
  } else {
    return Report(input, std::strerror(errno));
  }
  KZTEncodeParameter parameter = options.parameter;
  if (encode && !AdaptToInput(input, options.block_size_given, &parameter)) return false;

  OutputFile out;
  if (!out.Open(output, options.force, &error)) return Report(output, error);

  progress->Begin(index, input, output);
  const int result = encode ? KZTEncodeWavFile(input.c_str(), out.write_path().c_str(), &parameter)
                            : KZTDecodeToWavFile(input.c_str(), out.write_path().c_str());
  if (result != 0) {
    progress->ClosedByMessage();
    const std::string problem = encode ? WavInputProblem(input, parameter) : "";
    if (!problem.empty()) return Report(input, problem);
    return Report(input, encode ? "cannot be encoded" : "cannot be decoded");
  }
  const std::string summary = FileSizeSummary(encode, input, out.write_path());
  if (!out.Commit(&error)) {
    progress->Break();
    return Report(output, error);
  }
  progress->Finish(summary);
  return true;
}

}  // namespace

int ConvertCommand(const Options& options) {
  const Direction direction =
      options.command == Command::kEncode ? Direction::kEncode : Direction::kDecode;
  Progress progress(options.quiet, options.inputs.size());
  bool all_converted = true;
  for (size_t i = 0; i < options.inputs.size(); ++i) {
    const std::string& input = options.inputs[i];
    const std::string output = options.output.empty() ? DefaultOutput(direction, input)
                                                       : options.output;
    all_converted &= ConvertFile(direction, options, input, output, i, &progress);
  }
  return all_converted ? 0 : 1;
}

}  // namespace kzt_tool
