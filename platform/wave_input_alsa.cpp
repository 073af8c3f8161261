// SPDX-License-Identifier: MIT
// The ALSA backend: "default" capture, 8000 Hz S16_LE mono, nonblocking.
// Threading: only the capture thread reads and polls the PCM; Interrupt only
// writes the wakeup eventfd, which the capture thread polls beside the PCM.
// ALSA's own error lines go to one handler, which keeps the latest for the
// failure text instead of printing it; the library prints nothing.
// libasound is loaded on the first capture, not when a program starts: a
// host program or a `kzt` command that never records never loads it.
#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/shared_library.h"
#include "platform/wave_input_backend.h"

namespace kzt {
namespace {

constexpr size_t kFrameBytes = 2;
constexpr unsigned kRate = 8000;
constexpr unsigned kLatencyMicroseconds = 500000;
// Wakeups in a row that report an error condition while the read still has
// nothing to give: the device is not coming back.
constexpr int kMaxErrorWakeups = 2;
// A capture device delivers in real time; one that has delivered nothing
// for this long (a sound server that never links the stream, a stalled
// driver) has failed.
constexpr int kStallMilliseconds = 5000;
// Overruns recovered in a row without a sample read in between: a stream
// that overruns again at once is not running.
constexpr int kMaxRecoveries = 4;

// The functions the backend calls, each under its own name, with the
// types of <alsa/asoundlib.h>.
#define KZT_ALSA_FUNCTIONS(X)         \
  X(snd_lib_error_set_handler)        \
  X(snd_pcm_close)                    \
  X(snd_pcm_drop)                     \
  X(snd_pcm_get_params)               \
  X(snd_pcm_open)                     \
  X(snd_pcm_poll_descriptors)         \
  X(snd_pcm_poll_descriptors_count)   \
  X(snd_pcm_poll_descriptors_revents) \
  X(snd_pcm_prepare)                  \
  X(snd_pcm_readi)                    \
  X(snd_pcm_recover)                  \
  X(snd_pcm_set_params)               \
  X(snd_pcm_start)                    \
  X(snd_pcm_state)                    \
  X(snd_strerror)

struct AlsaLibrary {
#define KZT_ALSA_MEMBER(name) decltype(&::name) name = nullptr;
  KZT_ALSA_FUNCTIONS(KZT_ALSA_MEMBER)
#undef KZT_ALSA_MEMBER
};

struct LoadedAlsa {
  AlsaLibrary functions;
  std::string problem;  // empty when every function resolved
};

LoadedAlsa LoadAlsa() {
  LoadedAlsa loaded;
  // Not closed: the functions serve until the process ends.
  static SharedLibrary library("libasound.so.2");
  bool complete = library.loaded();
#define KZT_ALSA_RESOLVE(name) \
  complete = complete && library.Resolve(#name, &loaded.functions.name);
  KZT_ALSA_FUNCTIONS(KZT_ALSA_RESOLVE)
#undef KZT_ALSA_RESOLVE
  if (!complete) {
    loaded.problem =
        "recording needs libasound.so.2 (Debian package libasound2), which cannot be loaded: " +
        library.error();
  }
  return loaded;
}

// ALSA, loaded by the first call (once, on any thread); null with the reason
// kept as the failure text when it cannot be loaded.
const AlsaLibrary* Alsa() {
  static const LoadedAlsa loaded = LoadAlsa();
  if (!loaded.problem.empty()) {
    SetWaveInFailure(loaded.problem);
    return nullptr;
  }
  return &loaded.functions;
}

std::atomic<uint64_t> g_wakeups{0};
std::atomic<uint64_t> g_reads{0};
std::atomic<uint64_t> g_frames{0};

std::mutex g_alsa_message_mutex;
std::string g_alsa_message;  // ALSA's latest error line; guarded by the mutex

extern "C" __attribute__((format(printf, 5, 6))) void KeepAlsaMessage(
    const char* /*file*/, int /*line*/, const char* /*function*/, int /*error*/,
    const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  std::lock_guard<std::mutex> lock(g_alsa_message_mutex);
  g_alsa_message = text;
}

void InstallAlsaMessageHandler(const AlsaLibrary& alsa) {
  static std::once_flag installed;
  std::call_once(installed, [&alsa] { alsa.snd_lib_error_set_handler(KeepAlsaMessage); });
}

std::string TakeAlsaMessage() {
  std::lock_guard<std::mutex> lock(g_alsa_message_mutex);
  std::string message;
  message.swap(g_alsa_message);
  return message;
}

// "what: reason (ALSA's line)", kept as the failure text.
void Fail(const AlsaLibrary& alsa, const std::string& what, int error) {
  std::string text = what + ": " + alsa.snd_strerror(error);
  const std::string message = TakeAlsaMessage();
  if (!message.empty()) text += " (" + message + ")";
  SetWaveInFailure(std::move(text));
}

class AlsaWaveSource final : public WaveSource {
 public:
  explicit AlsaWaveSource(const AlsaLibrary& alsa) : alsa_(alsa) {}
  AlsaWaveSource(const AlsaWaveSource&) = delete;
  AlsaWaveSource& operator=(const AlsaWaveSource&) = delete;
  ~AlsaWaveSource() override {
    if (pcm_ != nullptr) alsa_.snd_pcm_close(pcm_);
    if (wakeup_ >= 0) close(wakeup_);
  }

  uint32_t Open() {
    TakeAlsaMessage();  // only lines from this device's calls explain its failures
    int error = alsa_.snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (error < 0) {
      pcm_ = nullptr;
      Fail(alsa_, "ALSA's default capture device", error);
      return KZT_WAVE_ERROR;
    }
    error = alsa_.snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                                     1, kRate, 1, kLatencyMicroseconds);
    if (error < 0) {
      Fail(alsa_, "ALSA's default capture device takes no 8000 Hz 16-bit mono", error);
      return KZT_WAVE_BAD_FORMAT;
    }
    snd_pcm_uframes_t buffer_frames = 0;
    snd_pcm_uframes_t period_frames = 0;
    error = alsa_.snd_pcm_get_params(pcm_, &buffer_frames, &period_frames);
    if (error < 0 || buffer_frames == 0) {
      Fail(alsa_, "ALSA capture buffer size", error < 0 ? error : -EINVAL);
      return KZT_WAVE_ERROR;
    }
    // A read larger than the device's buffer is not served, so read in periods.
    chunk_frames_ = period_frames > 0 ? std::min(period_frames, buffer_frames) : buffer_frames;

    wakeup_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeup_ < 0) {
      SetWaveInFailure(std::string("cannot create an eventfd: ") + std::strerror(errno));
      return KZT_WAVE_ERROR;
    }
    return KZT_WAVE_OK;
  }

  uint32_t Start() override {
    uint64_t pending = 0;
    while (read(wakeup_, &pending, sizeof pending) > 0) {
    }
    error_wakeups_ = 0;
    recoveries_ = 0;
    int error = 0;
    if (alsa_.snd_pcm_state(pcm_) != SND_PCM_STATE_PREPARED) error = alsa_.snd_pcm_prepare(pcm_);
    if (error >= 0) error = alsa_.snd_pcm_start(pcm_);
    if (error < 0) {
      Fail(alsa_, "ALSA capture start", error);
      return KZT_WAVE_ERROR;
    }
    return KZT_WAVE_OK;
  }

  uint32_t Stop() override { return alsa_.snd_pcm_drop(pcm_) < 0 ? KZT_WAVE_ERROR : KZT_WAVE_OK; }

  WaveRead Read(uint8_t* data, size_t capacity) override {
    const auto frames = std::min<snd_pcm_uframes_t>(capacity / kFrameBytes, chunk_frames_);
    for (;;) {
      const snd_pcm_sframes_t got = alsa_.snd_pcm_readi(pcm_, data, frames);
      if (got > 0) {
        error_wakeups_ = 0;
        recoveries_ = 0;
        g_reads.fetch_add(1, std::memory_order_relaxed);
        g_frames.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
        return WaveRead{static_cast<size_t>(got) * kFrameBytes, false, false};
      }
      if (got < 0 && got != -EAGAIN) {
        if (!Recover(static_cast<int>(got))) return WaveRead{0, false, true};
        continue;
      }
      switch (WaitForInput()) {
        case Wait::kReady: break;
        case Wait::kInterrupted: return WaveRead{};
        case Wait::kFailed: return WaveRead{0, false, true};
      }
    }
  }

  void Interrupt() override {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wakeup_, &one, sizeof one);
  }

 private:
  enum class Wait { kReady, kInterrupted, kFailed };

  // An overrun or a suspend is survived: the stream is prepared and started
  // again explicitly, since a read smaller than the start threshold would
  // not restart it. Any other error ends the capture.
  bool Recover(int error) {
    if ((error == -EPIPE || error == -ESTRPIPE) && ++recoveries_ <= kMaxRecoveries) {
      int result = alsa_.snd_pcm_recover(pcm_, error, 1);
      if (result >= 0 && alsa_.snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED) {
        result = alsa_.snd_pcm_start(pcm_);
      }
      if (result >= 0) return true;
      error = result;
    }
    Fail(alsa_, "ALSA capture", error);
    return false;
  }

  // Blocks until the PCM has input, reports an error, or Interrupt is called.
  Wait WaitForInput() {
    for (;;) {
      // Fetched again before every poll: a plugin may hand out other
      // descriptors or other events as its state changes, and polling stale
      // ones returns at once, again and again.
      const int count = alsa_.snd_pcm_poll_descriptors_count(pcm_);
      if (count <= 0) {
        Fail(alsa_, "ALSA capture poll", count < 0 ? count : -EINVAL);
        return Wait::kFailed;
      }
      fds_.resize(static_cast<size_t>(count) + 1);
      fds_[0] = pollfd{wakeup_, POLLIN, 0};
      const int filled =
          alsa_.snd_pcm_poll_descriptors(pcm_, fds_.data() + 1, static_cast<unsigned>(count));
      if (filled < 0) {
        Fail(alsa_, "ALSA capture poll", filled);
        return Wait::kFailed;
      }
      fds_.resize(static_cast<size_t>(filled) + 1);

      const int ready = poll(fds_.data(), fds_.size(), kStallMilliseconds);
      g_wakeups.fetch_add(1, std::memory_order_relaxed);
      if (ready == 0) {
        SetWaveInFailure("ALSA capture: no audio from the device for " +
                         std::to_string(kStallMilliseconds / 1000) + " seconds");
        return Wait::kFailed;
      }
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        SetWaveInFailure(std::string("ALSA capture poll: ") + std::strerror(errno));
        return Wait::kFailed;
      }
      if ((fds_[0].revents & POLLIN) != 0) return Wait::kInterrupted;

      unsigned short events = 0;
      const int error = alsa_.snd_pcm_poll_descriptors_revents(
          pcm_, fds_.data() + 1, static_cast<unsigned>(fds_.size() - 1), &events);
      if (error < 0) {
        // The server or device reports trouble through the poll: an overrun
        // is survived, everything else ends the capture.
        if (!Recover(error)) return Wait::kFailed;
        return Wait::kReady;
      }
      if ((events & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        // The read says what is wrong; if it still has nothing to say, the
        // device is gone.
        if (++error_wakeups_ > kMaxErrorWakeups) {
          Fail(alsa_, "ALSA capture", (events & POLLHUP) != 0 ? -ENODEV : -EIO);
          return Wait::kFailed;
        }
        return Wait::kReady;
      }
      if ((events & POLLIN) != 0) return Wait::kReady;
    }
  }

  const AlsaLibrary& alsa_;
  snd_pcm_t* pcm_ = nullptr;
  int wakeup_ = -1;
  snd_pcm_uframes_t chunk_frames_ = 0;
  int error_wakeups_ = 0;  // capture thread only
  int recoveries_ = 0;     // capture thread only
  std::vector<pollfd> fds_;
};

}  // namespace

WaveSourceOpening OpenAlsaWaveSource() {
  WaveSourceOpening opening;
  const AlsaLibrary* const alsa = Alsa();
  if (alsa == nullptr) return opening;
  InstallAlsaMessageHandler(*alsa);
  std::unique_ptr<AlsaWaveSource> source(new (std::nothrow) AlsaWaveSource(*alsa));
  if (source == nullptr) return opening;
  try {
    opening.result = source->Open();
  } catch (const std::bad_alloc&) {
    opening.result = KZT_WAVE_ERROR;
  }
  if (opening.result == KZT_WAVE_OK) opening.source = std::move(source);
  return opening;
}

}  // namespace kzt

KZTWaveInAlsaCounters KZTWaveInGetAlsaCounters() {
  return KZTWaveInAlsaCounters{kzt::g_wakeups.load(), kzt::g_reads.load(),
                               kzt::g_frames.load()};
}
