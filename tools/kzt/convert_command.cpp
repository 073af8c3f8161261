// SPDX-License-Identifier: MIT
#include "tools/kzt/convert_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <strings.h>
#include <thread>
#include <vector>

#include "tamselwavkzt/kzt_codec.h"
#include "tools/kzt/audio_input.h"
#include "tools/kzt/audio_output.h"
#include "tools/kzt/byte_sink.h"
#include "tools/kzt/output_file.h"
#include "tools/kzt/progress.h"
#include "tools/kzt/report.h"
#include "tools/kzt/stream_check.h"
#include "tools/kzt/stream_decode.h"
#include "tools/kzt/stream_encode.h"

namespace kzt_tool {

namespace {

// Turns each input audio file into a KZT stream, or each KZT stream back into audio, and yields
// one exit status for the whole run. ConvertCommand picks between a loop that gives every thread
// to one file at a time and a pool that gives each file one thread. Both paths go through
// ConvertFile, which refuses an output that is also an input and then calls EncodeFile or
// DecodeFile. Those two check the input before opening the output, and call Commit only as their
// last step that can fail, so an early return leaves the uncommitted output to OutputFile's
// destructor, which discards it.
enum class Direction { kEncode, kDecode };

// in.wav -> in.kzt and back; a name without the expected extension keeps
// it and gets the new one appended. Standard input goes to standard output.
std::string DefaultOutput(Direction direction, const std::string& input) {
  if (input == "-") return "-";
  const bool encode = direction == Direction::kEncode;
  const char* to = encode ? ".kzt" : ".wav";
  std::string stem = input;
  const size_t dot = stem.rfind('.');
  const size_t slash = stem.rfind('/');
  // The dot must lie inside the last path component and not start it: "a.b/c" becomes "a.b/c.kzt"
  // and "dir/.flac" becomes "dir/.flac.kzt". An input already named .kzt keeps its extension, so
  // "x.kzt" gives "x.kzt.kzt" rather than its own name.
  if (encode) {
    // Any audio file's extension goes: speech.flac -> speech.kzt.
    if (dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1) &&
        strcasecmp(stem.c_str() + dot, ".kzt") != 0) {
      stem.resize(dot);
    }
  } else if (stem.size() > 4 && strcasecmp(stem.c_str() + stem.size() - 4, ".kzt") == 0) {
    // The comparison ignores case, so "song.KZT" becomes "song.wav". A bare ".kzt" fails the
    // length test and becomes ".kzt.wav".
    stem.resize(stem.size() - 4);
  }
  return stem + to;
}

// Falls back to a plain "ok" unless both sides are regular files, since a pipe or device has no
// size to compare. regular_size asks the output's open stream, so callers take the summary before
// Commit.
std::string FileSizeSummary(bool encode, const std::string& input, const OutputFile& out) {
  struct stat in {};
  const std::optional<uint64_t> written = out.regular_size();
  if (input == "-" || !written || stat(input.c_str(), &in) != 0 || !S_ISREG(in.st_mode)) {
    return "ok";
  }
  return SizeSummary(encode, static_cast<uint64_t>(in.st_size), *written);
}

uint32_t ThreadCount(uint32_t requested) {
  if (requested != 0) return requested;
  // hardware_concurrency may return 0 when the count is unknown; the result must be at least 1.
  return std::max(1u, std::thread::hardware_concurrency());
}

bool EncodeFile(const Options& options, uint32_t threads, const std::string& input,
                const std::string& output, size_t index, Progress* progress) {
  AudioInput audio;
  std::string error;
  if (!audio.Open(input, &error)) return Report(input, error);
  // An input that cannot state its length is checked as if it held one sample.
  const std::string problem = EncodeInputProblem(options.parameter, audio.channels(),
                                                 audio.sampling_rate(), audio.frames().value_or(1));
  if (!problem.empty()) return Report(input, problem);
  OutputFile out;
  if (!out.Open(output, options.force, &error)) return Report(output, error);
  // This is a duplicate descriptor; OutputFile keeps its own, which Commit and regular_size still
  // need.
  const int fd = out.OpenDescriptor(&error);
  if (fd < 0) return Report(output, error);

  progress->Begin(index, input, output);
  EncodeSettings settings{options.parameter, options.effort, threads, [&](uint64_t done) {
                            progress->Advance(done, audio.frames(), audio.sampling_rate());
                          }};
  // EncodeAudio reads one file and writes another; this flag tells which of the two names belongs
  // in the error line.
  bool input_failed = false;
  bool encoded = false;
  {
    // The scope ends the sink's life before the output's size is read and the file is committed.
    ByteSink sink(fd, true);
    encoded = EncodeAudio(&audio, settings, &sink, &error, &input_failed);
  }
  if (!encoded) {
    // Once Begin has run, Break precedes each Report, so that progress output is ended before an
    // error line appears.
    progress->Break();
    return Report(input_failed ? input : output, error);
  }
  const std::string summary = FileSizeSummary(true, input, out);
  if (!out.Commit(&error)) {
    progress->Break();
    return Report(output, error);
  }
  progress->Finish(summary);
  return true;
}

// Why a header cannot start a decoding; empty when it can.
std::string HeaderProblem(const uint8_t* bytes, int64_t length, KZTStreamHeader* header) {
  // The caller has already handled a negative length, so what arrives here is the number of bytes
  // read. Length comes first, then the signature, then the values, because each test relies on the
  // one before it.
  if (length < KZT_STREAM_HEADER_SIZE) {
    return length == 0 ? "empty file, not a KZT stream" : "KZT file shorter than its 31-byte header";
  }
  if (KZTReadStreamHeader(bytes, KZT_STREAM_HEADER_SIZE, header) != KZT_RESULT_OK) {
    return "not a KZT file (no KZT signature)";
  }
  if (!KZTCheckStreamHeader(header)) return "KZT header values are invalid";
  return "";
}

// Words the reason why fewer samples were decoded than asked for. A read error takes precedence
// over the codec result, as it explains the shortage better. An OK result still means an early end
// here, because the caller asks only when the count fell short.
std::string BlockFailure(const DecodeOutcome& outcome, const StreamCheck& check) {
  const std::string counted = std::to_string(outcome.decoded) + " of " +
                              std::to_string(check.announced) +
                              " announced samples per channel decoded";
  if (!outcome.read_error.empty()) return "read failed: " + outcome.read_error + "; " + counted;
  if (outcome.result == KZT_RESULT_OK || outcome.result == KZT_RESULT_DATA_TOO_SHORT) {
    return "stream ends early: " + counted;
  }
  return "a block cannot be decoded (codec result " +
         std::to_string(static_cast<int>(outcome.result)) + "); " + counted;
}

bool DecodeFile(const Options& options, uint32_t threads, const std::string& input,
                const std::string& output, size_t index, Progress* progress) {
  const bool from_standard_input = input == "-";
  const int in_fd = from_standard_input ? STDIN_FILENO : open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (in_fd < 0) return Report(input, std::strerror(errno));
  // Closes the input on each of the many returns below, but leaves standard input open because it
  // was not opened here.
  struct InputCloser {
    int fd;
    bool owned;
    ~InputCloser() {
      if (owned) close(fd);
    }
  } closer{in_fd, !from_standard_input};
  struct stat status {};
  std::optional<uint64_t> stream_bytes;
  if (fstat(in_fd, &status) == 0 && S_ISREG(status.st_mode)) {
    // Redirected standard input may already be partly consumed, so only the rest counts: size 1000
    // at position 200 leaves 800 bytes. A position beyond the end leaves the length unknown, as
    // for a pipe.
    const off_t position = lseek(in_fd, 0, SEEK_CUR);
    if (position >= 0 && position <= status.st_size) {
      stream_bytes = static_cast<uint64_t>(status.st_size - position);
    }
  }

  StreamSource source(in_fd);
  uint8_t header_bytes[KZT_STREAM_HEADER_SIZE];
  const int64_t header_length = source.Read(header_bytes, sizeof header_bytes);
  if (header_length < 0) return Report(input, std::strerror(errno));
  KZTStreamHeader header{};
  const std::string header_problem = HeaderProblem(header_bytes, header_length, &header);
  if (!header_problem.empty()) return Report(input, header_problem);

  // A file's length says up front how much of the announced audio it can
  // hold; a pipe's shows only at its end.
  StreamCheck check = CheckStream(header, stream_bytes.value_or(UINT64_MAX));
  // Without -F the file is refused here, before an output exists. With -F decoding goes on with
  // the decodable part.
  if (!check.complete()) {
    const std::string warning = StreamWarning(check, check.decodable);
    if (!options.decode_through_errors) return Report(input, warning + " (-F keeps them)");
    if (!options.quiet) Report(input, "warning: " + warning);
  }
  // The number of samples per channel to ask for. A stream of unknown length with matching
  // geometry is asked for all it announces; an early end then shows as outcome.decoded below this
  // limit.
  const uint32_t limit = check.geometry_matches && !stream_bytes ? check.announced : check.decodable;

  std::string error;
  const int format = AudioOutput::FormatFor(output, &error);
  if (format < 0) return Report(output, error);
  // With an unknown stream length the limit is only the header's claim, so the output is checked
  // for one sample instead.
  const std::string output_problem =
      AudioOutput::Problem(format, header.num_channels, stream_bytes ? limit : 1);
  if (!output_problem.empty()) return Report(output, output_problem);
  OutputFile out;
  if (!out.Open(output, options.force, &error)) return Report(output, error);
  const int fd = out.OpenDescriptor(&error);
  if (fd < 0) return Report(output, error);

  progress->Begin(index, input, output);
  // Two kinds of failure are kept apart: written turns false when the output or the decoding run
  // fails, while a count below the limit is blamed on the input.
  DecodeOutcome outcome;
  bool written = false;
  {
    AudioOutput audio;
    written = audio.Begin(format, fd, true, header.num_channels, header.sampling_rate, limit,
                          &error);
    if (written) {
      const DecodeProgress advance{[&](uint64_t done) {
        progress->Advance(done, limit, header.sampling_rate);
      }};
      written = DecodeBlocks(header, limit, threads, &source, &audio, advance, &outcome, &error);
    }
    // Under -F this is only a warning, and the samples decoded so far are still finished and
    // committed.
    if (written && outcome.decoded < limit) {
      const std::string failure = BlockFailure(outcome, check);
      progress->Break();
      if (!options.decode_through_errors) return Report(input, failure + " (-F keeps them)");
      if (!options.quiet) Report(input, "warning: " + failure);
    }
    // Finish gets the real count, which under -F can be lower than the limit given to Begin.
    if (written) written = audio.Finish(outcome.decoded, &error);
  }
  if (!written) {
    progress->Break();
    return Report(output, error);
  }
  const std::string summary = FileSizeSummary(false, input, out);
  if (!out.Commit(&error)) {
    progress->Break();
    return Report(output, error);
  }
  progress->Finish(summary);
  return true;
}

bool ConvertFile(Direction direction, const Options& options, uint32_t threads,
                 const std::string& input, const std::string& output, size_t index,
                 Progress* progress) {
  // The output is compared with all inputs, not just this one. In `kzt encode -f song.flac
  // song.kzt` the first output would otherwise replace the second input.
  const std::string same = SameFileProblem(options.inputs, output);
  if (!same.empty()) return Report(output, same);
  return direction == Direction::kEncode
             ? EncodeFile(options, threads, input, output, index, progress)
             : DecodeFile(options, threads, input, output, index, progress);
}

std::string OutputFor(Direction direction, const Options& options, const std::string& input) {
  return options.output.empty() ? DefaultOutput(direction, input) : options.output;
}

// Several inputs with several threads: files side by side, one thread
// each; a file's line is printed whole once it is done.
bool ConvertSideBySide(Direction direction, const Options& options, uint32_t threads) {
  const size_t count = options.inputs.size();
  const bool show = !options.quiet && isatty(STDERR_FILENO) != 0;
  // The workers share these by reference, even though each thread runs its own copy of the lambda.
  // Each next++ hands out an index once, so no file is converted twice.
  std::atomic<size_t> next{0};
  std::atomic<bool> all_converted{true};
  std::mutex lines;
  auto work = [&] {
    // Each worker has its own quiet Progress, so no state is shared and partial lines cannot mix.
    Progress silent(true, count);
    for (size_t i = next++; i < count; i = next++) {
      const std::string& input = options.inputs[i];
      const std::string output = OutputFor(direction, options, input);
      const bool converted = ConvertFile(direction, options, 1, input, output, i, &silent);
      if (!converted) all_converted = false;
      if (show && converted) {
        const std::lock_guard<std::mutex> lock(lines);
        // Lines appear in order of completion; the number is the file's place on the command line.
        std::fprintf(stderr, "[%zu/%zu] %s -> %s ... ok\n", i + 1, count, input.c_str(),
                     output.c_str());
      }
    }
  };
  {
    std::vector<std::jthread> workers;
    // The calling thread works too: 8 threads and 3 files give 2 helpers. The caller ensures that
    // both values exceed 1, so the subtraction cannot wrap.
    const size_t helpers = std::min<size_t>(threads, count) - 1;
    for (size_t t = 0; t < helpers; ++t) workers.emplace_back(work);
    // The jthreads join at the end of this scope, so all_converted is final when it is returned.
    work();
  }
  return all_converted;
}

}  // namespace

int ConvertCommand(const Options& options) {
  const Direction direction =
      options.command == Command::kEncode ? Direction::kEncode : Direction::kDecode;
  const uint32_t threads = ThreadCount(options.threads);
  if (options.inputs.size() > 1 && threads > 1) {
    return ConvertSideBySide(direction, options, threads) ? 0 : 1;
  }
  Progress progress(options.quiet, options.inputs.size());
  bool all_converted = true;
  for (size_t i = 0; i < options.inputs.size(); ++i) {
    const std::string& input = options.inputs[i];
    // &= does not short-circuit, so a failed file does not stop the ones after it.
    all_converted &= ConvertFile(direction, options, threads, input,
                                 OutputFor(direction, options, input), i, &progress);
  }
  return all_converted ? 0 : 1;
}

}  // namespace kzt_tool
