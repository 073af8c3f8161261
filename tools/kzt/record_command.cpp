#include "tools/kzt/record_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <strings.h>
#include <thread>

#include "tamselwavkzt/tamselwavkzt.h"
#include "tamselwavkzt/transcode.h"
#include "tools/kzt/command_line.h"
#include "tools/kzt/output_file.h"

namespace {

constexpr uint32_t kBytesPerSecond = 16000;
constexpr uint32_t kWavHeaderBytes = 44;
// How long past N seconds to wait for a device that delivers slower than real time.
constexpr std::chrono::seconds kLateDeviceGrace{2};
constexpr std::chrono::milliseconds kPollInterval{50};

// Atomic, not just volatile: the signal may be handled on the recorder's
// capture thread while this thread polls the flag.
std::atomic<int> g_stop_requested{0};
static_assert(std::atomic<int>::is_always_lock_free, "the flag is set in a signal handler");

extern "C" void RequestStop(int /*signal_number*/) { g_stop_requested.store(1); }

// The host entry points take UTF-16 paths.
std::optional<std::u16string> Utf8ToUtf16(std::string_view text) {
  std::u16string wide;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                          : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return std::nullopt;
    char32_t code_point = length == 1 ? lead : lead & (0x7Fu >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      code_point = (code_point << 6) | (next & 0x3Fu);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code_point < kSmallest[length] || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      return std::nullopt;  // overlong, out of range or a surrogate
    }
    if (code_point >= 0x10000) {
      code_point -= 0x10000;
      wide.push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
    } else {
      wide.push_back(static_cast<char16_t>(code_point));
    }
    i += length;
  }
  return wide;
}

const char* StartFailure(int32_t result) {
  switch (result) {
    case 1: return "cannot open the audio input device";
    case 2: return "the audio input device refused the capture buffer";
    case 3: return "cannot start the audio input device";
    case 4: return "cannot create the file";
    default: return "cannot start recording";
  }
}

// Whole seconds of samples already in the file.
uint32_t SecondsInFile(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0 || status.st_size < kWavHeaderBytes) return 0;
  return static_cast<uint32_t>((static_cast<uint64_t>(status.st_size) - kWavHeaderBytes) /
                               kBytesPerSecond);
}

// SIGINT, SIGTERM and SIGHUP ask the loop to stop, for as long as this lives:
// being killed would leave the placeholder header, which states no samples.
class StopSignals {
 public:
  StopSignals() {
    g_stop_requested.store(0);
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: the wait between polls ends at once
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

void WaitUntilDone(const kzt_tool::Options& options) {
  const bool show_elapsed = !options.quiet && isatty(STDERR_FILENO) != 0;
  const auto started = std::chrono::steady_clock::now();
  long shown = -1;
  while (g_stop_requested.load() == 0) {
    const auto elapsed = std::chrono::steady_clock::now() - started;
    if (options.seconds) {
      const auto wanted = std::chrono::seconds(*options.seconds);
      if (SecondsInFile(options.output) >= *options.seconds ||
          elapsed >= wanted + kLateDeviceGrace) {
        break;
      }
    }
    const long seconds =
        static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    if (show_elapsed && seconds != shown) {
      std::fprintf(stderr, "\rrecording %s: %ld s (Ctrl-C stops)", options.output.c_str(), seconds);
      shown = seconds;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  if (shown >= 0) std::fputc('\n', stderr);
}

std::string KztName(const std::string& wav) {
  std::string stem = wav;
  if (stem.size() > 4 && strcasecmp(stem.c_str() + stem.size() - 4, ".wav") == 0) {
    stem.resize(stem.size() - 4);
  }
  return stem + ".kzt";
}

}  // namespace

int KztRecordCommand(int argc, char** argv) {
  kzt_tool::Options options;
  if (const std::optional<int> status =
          kzt_tool::ParseCommandLine(kzt_tool::Command::kRecord, argc, argv, &options)) {
    return *status;
  }
  if (options.record_kzt) {
    const std::string kzt = KztName(options.output);
    const std::string problem = kzt_tool::SameFileProblem({options.output}, kzt);
    if (!problem.empty()) {
      std::fprintf(stderr, "kzt: %s: %s\n", kzt.c_str(), problem.c_str());
      return 1;
    }
  }
  const std::optional<std::u16string> wide = Utf8ToUtf16(options.output);
  if (!wide) {
    std::fprintf(stderr, "kzt: %s: file name is not valid UTF-8\n", options.output.c_str());
    return 1;
  }

  int32_t seconds = 0;
  {
    const StopSignals stop_signals;
    const int32_t result = KZTSoundRecorderStart(wide->c_str());
    if (result != 999) {
      // A failure after the file was created leaves it open until Stop.
      if (result >= 1 && result <= 3) KZTSoundRecorderStop();
      std::fprintf(stderr, "kzt: %s: %s\n", options.output.c_str(), StartFailure(result));
      return 1;
    }
    WaitUntilDone(options);
    seconds = KZTSoundRecorderStop();
  }
  std::printf("%s: %d second%s recorded\n", options.output.c_str(), seconds,
              seconds == 1 ? "" : "s");

  if (options.record_kzt) {
    const std::string kzt = KztName(options.output);
    const KZTEncodeParameter parameter = {1, 8000, 2, 256, KZT_CHANNEL_MODE_LR, 1};
    if (KZTEncodeWavFile(options.output.c_str(), kzt.c_str(), &parameter) != 0) return 1;
    std::printf("%s: encoded\n", kzt.c_str());
  }
  return 0;
}
