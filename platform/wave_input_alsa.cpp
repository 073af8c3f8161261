// The ALSA backend: "default" capture, 8000 Hz S16_LE mono, nonblocking.
// Threading: only the capture thread reads and polls the PCM; Interrupt only
// writes the wakeup eventfd, which the capture thread polls beside the PCM.
#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include "platform/wave_input_backend.h"

namespace kzt {
namespace {

constexpr size_t kFrameBytes = 2;
constexpr unsigned kRate = 8000;
constexpr unsigned kLatencyMicroseconds = 500000;

class AlsaWaveSource final : public WaveSource {
 public:
  AlsaWaveSource() = default;
  AlsaWaveSource(const AlsaWaveSource&) = delete;
  AlsaWaveSource& operator=(const AlsaWaveSource&) = delete;
  ~AlsaWaveSource() override {
    if (pcm_ != nullptr) snd_pcm_close(pcm_);
    if (wakeup_ >= 0) close(wakeup_);
  }

  uint32_t Open() {
    if (snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0) {
      pcm_ = nullptr;
      return KZT_WAVE_ERROR;
    }
    if (snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate,
                           1, kLatencyMicroseconds) < 0) {
      return KZT_WAVE_BAD_FORMAT;
    }
    snd_pcm_uframes_t buffer_frames = 0;
    snd_pcm_uframes_t period_frames = 0;
    if (snd_pcm_get_params(pcm_, &buffer_frames, &period_frames) < 0 || buffer_frames == 0) {
      return KZT_WAVE_ERROR;
    }
    // A read larger than the device's buffer is not served, so read in periods.
    chunk_frames_ = period_frames > 0 ? std::min(period_frames, buffer_frames) : buffer_frames;

    wakeup_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const int pcm_fds = snd_pcm_poll_descriptors_count(pcm_);
    if (wakeup_ < 0 || pcm_fds <= 0) return KZT_WAVE_ERROR;
    fds_.resize(static_cast<size_t>(pcm_fds) + 1);
    if (snd_pcm_poll_descriptors(pcm_, fds_.data() + 1, static_cast<unsigned>(pcm_fds)) !=
        pcm_fds) {
      return KZT_WAVE_ERROR;
    }
    fds_[0] = pollfd{wakeup_, POLLIN, 0};
    return KZT_WAVE_OK;
  }

  uint32_t Start() override {
    uint64_t pending = 0;
    while (read(wakeup_, &pending, sizeof pending) > 0) {
    }
    if (snd_pcm_state(pcm_) != SND_PCM_STATE_PREPARED && snd_pcm_prepare(pcm_) < 0) {
      return KZT_WAVE_ERROR;
    }
    return snd_pcm_start(pcm_) < 0 ? KZT_WAVE_ERROR : KZT_WAVE_OK;
  }

  uint32_t Stop() override { return snd_pcm_drop(pcm_) < 0 ? KZT_WAVE_ERROR : KZT_WAVE_OK; }

  WaveRead Read(uint8_t* data, size_t capacity) override {
    const auto frames = std::min<snd_pcm_uframes_t>(capacity / kFrameBytes, chunk_frames_);
    for (;;) {
      const snd_pcm_sframes_t got = snd_pcm_readi(pcm_, data, frames);
      if (got > 0) return WaveRead{static_cast<size_t>(got) * kFrameBytes, false, false};
      if (got == 0 || got == -EAGAIN) {
        if (!WaitForInput()) return WaveRead{};
      } else if (!Recover(static_cast<int>(got))) {
        return WaveRead{0, false, true};
      }
    }
  }

  void Interrupt() override {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wakeup_, &one, sizeof one);
  }

 private:
  // After an overrun or a suspend the stream is restarted explicitly: a read
  // smaller than the start threshold would not restart it.
  bool Recover(int error) {
    if (snd_pcm_recover(pcm_, error, 1) < 0) return false;
    return snd_pcm_state(pcm_) != SND_PCM_STATE_PREPARED || snd_pcm_start(pcm_) >= 0;
  }

  // False when interrupted.
  bool WaitForInput() {
    for (;;) {
      const int ready = poll(fds_.data(), fds_.size(), -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return true;  // let the read report what is wrong
      if ((fds_[0].revents & POLLIN) != 0) return false;
      unsigned short events = 0;
      snd_pcm_poll_descriptors_revents(pcm_, fds_.data() + 1,
                                       static_cast<unsigned>(fds_.size() - 1), &events);
      if (events != 0) return true;
    }
  }

  snd_pcm_t* pcm_ = nullptr;
  int wakeup_ = -1;
  snd_pcm_uframes_t chunk_frames_ = 0;
  std::vector<pollfd> fds_;
};

}  // namespace

WaveSourceOpening OpenAlsaWaveSource() {
  WaveSourceOpening opening;
  std::unique_ptr<AlsaWaveSource> source(new (std::nothrow) AlsaWaveSource);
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
