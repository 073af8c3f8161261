// SPDX-License-Identifier: MIT
#include "tools/kzt/record_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <strings.h>

#include "api/host_settings.h"
#include "api/transcode_core.h"
#include "recorder/sound_recorder.h"
#include "tools/kzt/command_line.h"
#include "tools/kzt/output_file.h"
#include "tools/kzt/report.h"

namespace {

// The error line, and the exit status of a failure.
int Failure(const std::string& file, const std::string& reason) {
  kzt_tool::Report(file, reason);
  return 1;
}

// One recorder buffer is taken as one second of audio; the length limit, the elapsed time and the
// final count all rest on this.
constexpr uint32_t kBytesPerSecond = kzt::kRecorderBufferSize;
// Keeps the longest length the command line accepts within what the recorder can store. The
// product is formed in 64 bits so that the check itself cannot wrap.
static_assert(uint64_t{kzt_tool::kMaxRecordSeconds} * kBytesPerSecond <=
              kzt::kRecorderMaxDataBytes);
constexpr std::chrono::milliseconds kProgressInterval{100};

// Atomic, not just volatile: the signal may be handled on the recorder's
// capture thread while this thread checks the flag between waits.
std::atomic<int> g_stop_requested{0};
static_assert(std::atomic<int>::is_always_lock_free, "the flag is set in a signal handler");

// Does nothing but store to a lock-free atomic, which a signal handler may do at any point.
// Finishing the file is left to the thread that sees the flag in WaitUntilDone.
extern "C" void RequestStop(int /*signal_number*/) { g_stop_requested.store(1); }

// Why the start failed, with the sound system's words when it gave any.
std::string StartFailure(int32_t result, const std::string& create_error) {
  std::string reason;
  switch (result) {
    case kzt::kRecorderDeviceNotOpened: reason = "cannot open the audio input device"; break;
    case kzt::kRecorderBufferNotQueued:
      reason = "the audio input device refused the capture buffer";
      break;
    case kzt::kRecorderInputNotStarted: reason = "cannot start the audio input device"; break;
    // This case and the next return at once: the sound system's text, added below for the device
    // failures, would not explain them.
    case kzt::kRecorderFileNotCreated:
      return create_error.empty() ? "cannot create the file" : create_error;
    case kzt::kRecorderAlreadyRecording: return "a recording is already under way";
    default: return "cannot start recording";
  }
  const std::string text = kzt::SoundRecorderFailureText();
  return text.empty() ? reason : reason + ": " + text;
}

std::string KztName(const std::string& wav) {
  std::string stem = wav;
  // The suffix is matched in any case and needs a stem before it: "Take.WAV" gives "Take.kzt",
  // "take" gives "take.kzt", and a bare ".wav" gives ".wav.kzt". The length test also keeps the
  // pointer inside the string.
  if (stem.size() > 4 && strcasecmp(stem.c_str() + stem.size() - 4, ".wav") == 0) {
    stem.resize(stem.size() - 4);
  }
  return stem + ".kzt";
}

// Encodes the finished recording in wav into kzt_out (named kzt), as the
// host export would; false with the reason in *problem.
bool EncodeRecording(const kzt_tool::OutputFile& wav, const kzt_tool::OutputFile& kzt_out,
                     const std::string& kzt, std::string* problem) {
  // The recording may have no name yet: it is read through a descriptor.
  const int wav_fd = wav.OpenDescriptor(problem);
  if (wav_fd < 0) return false;
  const int kzt_fd = kzt_out.OpenDescriptor(problem);
  std::FILE* stream = kzt_fd < 0 ? nullptr : fdopen(kzt_fd, "wb");
  if (stream == nullptr) {
    // With no descriptor, OpenDescriptor has already given the reason. When fdopen failed instead,
    // the descriptor is still ours to close, and errno is read first because close may change it.
    if (kzt_fd >= 0) {
      *problem = std::strerror(errno);
      close(kzt_fd);
    }
    close(wav_fd);
    return false;
  }
  // On Linux, opening this name opens the file afresh with its own position at the start, whereas
  // wav_fd is a duplicate and shares its position with the descriptor the recording was written
  // through. wav_fd must stay open until the encoder is done.
  const std::string wav_path = "/proc/self/fd/" + std::to_string(wav_fd);
  kzt::TranscodeOutput output;
  output.path = kzt.c_str();
  output.stream = stream;
  const kzt::TranscodeResult result =
      kzt::EncodeWavFile(wav_path.c_str(), output, &kzt::kHostEncodeParameter);
  // Closing flushes what stdio still buffers, so a full disk may show only here. It also closes
  // kzt_fd, which the stream took over; kzt_out keeps its own descriptor for Commit.
  const bool closed = std::fclose(stream) == 0;
  close(wav_fd);
  // An encoding error is reported ahead of a failed close.
  if (!result.ok()) {
    *problem = "cannot encode the recording";
    if (result.error != 0) *problem += std::string(": ") + std::strerror(result.error);
    return false;
  }
  if (!closed) *problem = std::string("cannot write: ") + std::strerror(errno);
  return closed;
}

// Refusals that need no device, checked before it is opened.
std::string OutputProblem(const std::string& path, bool force) {
  struct stat status {};
  // A path that stat cannot reach is no problem at this stage; whatever is wrong with it comes out
  // when OutputFile::Open tries it. Devices and FIFOs pass as well.
  if (stat(path.c_str(), &status) != 0) return {};
  if (S_ISDIR(status.st_mode)) return "is a directory";
  if (S_ISREG(status.st_mode) && !force) return "already exists (use -f to overwrite)";
  return {};
}

// SIGINT, SIGTERM and SIGHUP ask the loop to stop, for as long as this lives:
// being killed would lose the recording, which takes its name only at the end.
class StopSignals {
 public:
  StopSignals() {
    // Cleared before the handlers are installed: the other way round, a signal arriving in between
    // would be forgotten.
    g_stop_requested.store(0);
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART, a blocking call that a signal interrupts can return early with EINTR
    // instead of being resumed.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, &previous_int_);
    sigaction(SIGTERM, &action, &previous_term_);
    sigaction(SIGHUP, &action, &previous_hup_);
  }
  ~StopSignals() {
    sigaction(SIGINT, &previous_int_, nullptr);
    sigaction(SIGTERM, &previous_term_, nullptr);
    sigaction(SIGHUP, &previous_hup_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction previous_int_ {};
  struct sigaction previous_term_ {};
  struct sigaction previous_hup_ {};
};

// Waits for Ctrl-C, the requested length, or a failure; returns the
// progress seen last.
kzt::RecorderProgress WaitUntilDone(const kzt_tool::Options& options) {
  const bool show_elapsed = !options.quiet && isatty(STDERR_FILENO) != 0;
  kzt::RecorderProgress progress;
  // The first SoundRecorderAwait has no earlier progress to be given, so a recording just under
  // way is stated here.
  progress.recording = true;
  // No real count is -1, so second 0 is printed too, and the test after the loop can tell whether
  // there is a line to end.
  long shown = -1;
  while (g_stop_requested.load() == 0) {
    progress = kzt::SoundRecorderAwait(progress, kProgressInterval);
    // The cause of these endings stays in progress for the caller; a signal ends the loop through
    // its condition instead.
    if (progress.complete || progress.device_failed || progress.write_error != 0) break;
    // Rounded down: two and a half seconds of data show as 2.
    const long seconds = static_cast<long>(progress.data_bytes / kBytesPerSecond);
    if (show_elapsed && seconds != shown) {
      std::fprintf(stderr, "\rrecording %s: %ld s (Ctrl-C stops)", options.output.c_str(), seconds);
      shown = seconds;
    }
  }
  if (shown >= 0) std::fputc('\n', stderr);
  return progress;
}

}  // namespace

int KztRecordCommand(int argc, char** argv) {
  kzt_tool::Options options;
  if (const std::optional<int> status =
          kzt_tool::ParseCommandLine(kzt_tool::Command::kRecord, argc, argv, &options)) {
    return *status;
  }
  const std::string& output = options.output;
  if (output == "-") {
    return kzt_tool::UsageError("cannot record to standard output; name a file",
                                kzt_tool::Command::kRecord);
  }
  // Empty means that no KZT file is wanted, and the check of both paths below skips it.
  const std::string kzt = options.record_kzt ? KztName(output) : std::string();
  if (options.record_kzt) {
    // The two names always differ, but links can still make them one file, and the recording and
    // its encoded form would then compete for it.
    const std::string problem = kzt_tool::SameFileProblem({output}, kzt);
    if (!problem.empty()) return Failure(kzt, problem);
  }
  for (const std::string& path : {output, kzt}) {
    if (path.empty()) continue;
    const std::string problem = OutputProblem(path, options.force);
    if (!problem.empty()) return Failure(path, problem);
  }

  // Both live until the function returns, so a return before Commit discards the new files.
  kzt_tool::OutputFile wav_out;
  kzt_tool::OutputFile kzt_out;
  std::string create_error;
  std::string create_error_file = output;
  kzt::RecorderStartRequest request;
  if (options.seconds) request.max_data_bytes = *options.seconds * kBytesPerSecond;
  // Runs once the device is open, so that without one nothing is created.
  request.create_file = [&]() -> std::FILE* {
    // Both outputs are opened before any sound is captured, so a KZT name that cannot be written
    // is found now and not after a long recording.
    if (!wav_out.Open(output, options.force, &create_error)) return nullptr;
    if (options.record_kzt && !kzt_out.Open(kzt, options.force, &create_error)) {
      // The error line names the WAV unless the KZT file was the one refused.
      create_error_file = kzt;
      return nullptr;
    }
    const int fd = wav_out.OpenDescriptor(&create_error);
    std::FILE* file = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (fd >= 0 && file == nullptr) {
      create_error = std::strerror(errno);
      close(fd);
    }
    return file;
  };

  kzt::RecorderProgress progress;
  kzt::RecorderOutcome outcome;
  {
    // Installed before the start, so a Ctrl-C during it is only noted and ends the wait at its
    // first check. The block closes before encoding, where the previous handling of these signals
    // applies again.
    const StopSignals stop_signals;
    const int32_t result = kzt::SoundRecorderStart(request);
    if (result != kzt::kRecorderStarted) {
      return Failure(result == kzt::kRecorderFileNotCreated ? create_error_file : output,
                     StartFailure(result, create_error));
    }
    progress = WaitUntilDone(options);
    // Called however the wait ended, and before anything reads the recording back.
    outcome = kzt::SoundRecorderFinish();
  }
  if (!outcome.finished) return Failure(output, "the recording was stopped elsewhere");
  progress = outcome.progress;
  // A failed close returns before Commit, so nothing is kept, unlike the device and write errors
  // tested further down, after the files are in place.
  if (outcome.close_error != 0) {
    return Failure(output, std::string("cannot write: ") + std::strerror(outcome.close_error));
  }

  if (options.record_kzt) {
    std::string problem;
    // Encoding comes before either Commit: if it fails, both output names keep what they had.
    if (!EncodeRecording(wav_out, kzt_out, kzt, &problem)) return Failure(kzt, problem);
  }
  std::string error;
  // The WAV goes first, so it stays in place even if the KZT file cannot follow.
  if (!wav_out.Commit(&error)) return Failure(output, error);
  if (options.record_kzt && !kzt_out.Commit(&error)) return Failure(kzt, error);

  // Whole seconds, rounded down: a recording shorter than one is reported as "0 seconds".
  const uint32_t seconds = progress.data_bytes / kBytesPerSecond;
  if (!options.quiet) {
    std::printf("%s: %u second%s recorded\n", output.c_str(), seconds, seconds == 1 ? "" : "s");
    if (options.record_kzt) std::printf("%s: encoded\n", kzt.c_str());
  }
  // What was recorded is kept; the recording still failed.
  if (progress.device_failed) {
    const std::string text = kzt::SoundRecorderFailureText();
    return Failure(output, "the audio input device failed" + (text.empty() ? "" : ": " + text) +
                               "; the recording so far is kept");
  }
  if (progress.write_error != 0) {
    return Failure(output, std::string("cannot write: ") + std::strerror(progress.write_error) +
                               "; the recording so far is kept");
  }
  return 0;
}
