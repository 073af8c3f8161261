// SPDX-License-Identifier: MIT
// The scripted backend for tests: plays the installed script's entries as
// captured bytes. Threading: the script is immutable once installed; the
// module's mutex guards the installed script and the open flag, each
// source's own mutex its interrupt flag. Read runs on the capture thread.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "platform/wave_input_backend.h"

namespace kzt {
namespace {

std::mutex g_script_mutex;
std::shared_ptr<const KZTWaveInScript> g_script;  // guarded by g_script_mutex
bool g_device_open = false;                       // guarded by g_script_mutex

class ScriptedWaveSource final : public WaveSource {
 public:
  explicit ScriptedWaveSource(std::shared_ptr<const KZTWaveInScript> script)
      : script_(std::move(script)) {}
  ScriptedWaveSource(const ScriptedWaveSource&) = delete;
  ScriptedWaveSource& operator=(const ScriptedWaveSource&) = delete;
  ~ScriptedWaveSource() override {
    std::lock_guard<std::mutex> lock(g_script_mutex);
    g_device_open = false;
  }

  uint32_t Queue() override { return script_->fail_queue ? KZT_WAVE_ERROR : KZT_WAVE_OK; }

  uint32_t Start() override {
    if (script_->fail_start) return KZT_WAVE_ERROR;
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = false;
    return KZT_WAVE_OK;
  }

  uint32_t Stop() override { return script_->fail_stop ? KZT_WAVE_ERROR : KZT_WAVE_OK; }

  WaveRead Read(uint8_t* data, size_t capacity) override {
    const auto& entries = script_->entries;
    if (entry_ == entries.size() && script_->repeat) entry_ = 0;
    if (entry_ == entries.size() && script_->fail_at_end) {
      SetWaveInFailure("the scripted device failed");
      return WaveRead{0, false, true};
    }
    if (entry_ == entries.size()) {  // nothing more to capture: wait like a silent line
      std::unique_lock<std::mutex> lock(mutex_);
      interrupt_changed_.wait(lock, [this] { return interrupted_; });
      return WaveRead{};
    }
    const KZTWaveInScriptEntry& entry = entries[entry_];
    if (offset_ == 0) {
      if (script_->on_entry) script_->on_entry(entry_);
      std::this_thread::sleep_for(entry.delay);
    }
    const size_t count = std::min(capacity, entry.bytes.size() - offset_);
    if (count > 0) std::memcpy(data, entry.bytes.data() + offset_, count);
    offset_ += count;
    WaveRead read{count, false, false};
    if (offset_ == entry.bytes.size()) {
      read.completes_buffer = entry.completes_buffer;
      ++entry_;
      offset_ = 0;
    }
    return read;
  }

  void Interrupt() override {
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = true;
    interrupt_changed_.notify_all();
  }

 private:
  const std::shared_ptr<const KZTWaveInScript> script_;
  size_t entry_ = 0;   // capture thread only
  size_t offset_ = 0;  // capture thread only
  std::mutex mutex_;
  std::condition_variable interrupt_changed_;
  bool interrupted_ = false;
};

}  // namespace

bool OpenScriptedWaveSource(WaveSourceOpening* opening) {
  std::lock_guard<std::mutex> lock(g_script_mutex);
  if (g_script == nullptr) return false;
  if (g_script->fail_open) {
    *opening = WaveSourceOpening{KZT_WAVE_ERROR, nullptr};
  } else if (g_device_open) {
    *opening = WaveSourceOpening{KZT_WAVE_ALLOCATED, nullptr};
  } else {
    std::unique_ptr<WaveSource> source(new (std::nothrow) ScriptedWaveSource(g_script));
    if (source == nullptr) {
      *opening = WaveSourceOpening{KZT_WAVE_ERROR, nullptr};
    } else {
      g_device_open = true;
      *opening = WaveSourceOpening{KZT_WAVE_OK, std::move(source)};
    }
  }
  return true;
}

}  // namespace kzt

void KZTWaveInUseScript(const KZTWaveInScript* script) {
  auto copy = script != nullptr ? std::make_shared<const KZTWaveInScript>(*script) : nullptr;
  std::lock_guard<std::mutex> lock(kzt::g_script_mutex);
  kzt::g_script = std::move(copy);
}
