// SPDX-License-Identifier: MIT
// The device layer over a backend: the buffer queue, the capture thread and
// the callback. Threading: one mutex guards the queue and the state flags; it
// is never held while the backend reads or the callback runs, so the callback
// may queue its buffer again.
#include "platform/wave_input.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "platform/wave_input_backend.h"

// Turns a backend that only delivers bytes into a queue of caller-supplied buffers filled in
// order. AddBuffer appends at the tail, and the device's one capture thread fills the head and
// takes it off once it is done, so the header being filled stays put while other threads append.
// Start, Stop and Close set flags and signal one condition variable, and Stop also waits on it for
// the thread's acknowledgement. A source has to open before the thread exists, and the thread has
// to be joined before the device is deleted.
struct KZTWaveIn {
  std::unique_ptr<kzt::WaveSource> source;
  KZTWaveInCallback callback = nullptr;
  uintptr_t instance = 0;

  std::mutex mutex;
  std::condition_variable changed;
  KZTWaveHeader* head = nullptr;  // the buffer being filled
  KZTWaveHeader* tail = nullptr;
  bool capturing = false;
  bool stop_requested = false;
  bool closing = false;
  std::thread capture_thread;
};

namespace {

std::mutex g_failure_mutex;
std::string g_failure;  // guarded by g_failure_mutex

bool IsRecorderFormat(const KZTWaveFormat& format) {
  // The derived fields must agree with the rest: 8000 frames of 2 bytes give 16000 bytes per
  // second. The extra_size field is not looked at.
  return format.format_tag == 1 && format.channels == 1 && format.samples_per_second == 8000 &&
         format.average_bytes_per_second == 16000 && format.block_align == 2 &&
         format.bits_per_sample == 16;
}

// Called with the lock held; releases it around the callback.
void HandBackHead(KZTWaveIn* device, std::unique_lock<std::mutex>& lock) {
  KZTWaveHeader* header = device->head;
  device->head = header->next;
  // Without this, the next AddBuffer would link its buffer behind a header that has already been
  // given back.
  if (device->head == nullptr) device->tail = nullptr;
  header->next = nullptr;
  // Done before the callback, since AddBuffer refuses a header still marked queued. PREPARED
  // survives: 0x12 becomes 0x3, so the buffer can be queued again without preparing it.
  header->flags = (header->flags & ~KZT_WHDR_INQUEUE) | KZT_WHDR_DONE;
  lock.unlock();
  device->callback(device, KZT_WIM_DATA, device->instance);
  lock.lock();
}

void CaptureLoop(KZTWaveIn* device) {
  std::unique_lock<std::mutex> lock(device->mutex);
  for (;;) {
    // Capturing with an empty queue sleeps here too, until AddBuffer signals.
    device->changed.wait(lock, [device] {
      return device->closing || device->stop_requested ||
             (device->capturing && device->head != nullptr);
    });
    // Tested before the stop request, so closing during capture delivers no partly filled buffer
    // through the callback.
    if (device->closing) return;
    if (device->stop_requested) {
      device->capturing = false;
      if (device->head != nullptr && device->head->bytes_recorded > 0) HandBackHead(device, lock);
      // Cleared only after the callback above has returned, because this is what lets
      // KZTWaveInStop return.
      device->stop_requested = false;
      device->changed.notify_all();
      continue;
    }
    KZTWaveHeader* header = device->head;
    uint8_t* space = header->data + header->bytes_recorded;
    // Reads accumulate in one buffer: with 1600 bytes of room and 600 recorded, the next read gets
    // 1000 at offset 600.
    const size_t capacity = header->buffer_length - header->bytes_recorded;
    lock.unlock();
    const kzt::WaveRead read = device->source->Read(space, capacity);
    lock.lock();
    // An interrupted read adds 0 and normally matches neither branch below, so the loop comes
    // round to the flag that caused it.
    header->bytes_recorded += static_cast<uint32_t>(read.bytes);
    if (read.failed) {
      // The device gave up: what it captured comes back, then the failure.
      device->capturing = false;
      if (header->bytes_recorded > 0) HandBackHead(device, lock);
      lock.unlock();
      device->callback(device, KZT_WIM_ERROR, device->instance);
      // With capturing off, the thread sleeps again and the remaining buffers stay queued until a
      // later start, stop or close.
      lock.lock();
    } else if (read.completes_buffer || header->bytes_recorded == header->buffer_length) {
      HandBackHead(device, lock);
    }
  }
}

uint32_t CheckHeader(const KZTWaveIn* device, const KZTWaveHeader* header, uint32_t header_size) {
  if (device == nullptr) return KZT_WAVE_INVALID_HANDLE;
  if (header == nullptr || header_size != kKZTWaveHeaderSize) return KZT_WAVE_INVALID_PARAMETER;
  return KZT_WAVE_OK;
}

}  // namespace

void kzt::SetWaveInFailure(std::string text) {
  std::lock_guard<std::mutex> lock(g_failure_mutex);
  g_failure = std::move(text);
}

std::string KZTWaveInLastFailure() {
  std::lock_guard<std::mutex> lock(g_failure_mutex);
  // The copy is made before the lock is released, so a concurrent failure cannot change the text
  // midway.
  return g_failure;
}

uint32_t KZTWaveInOpen(KZTWaveIn** device_out, uint32_t device_id, const KZTWaveFormat* format,
                       KZTWaveInCallback callback, uintptr_t instance, uint32_t flags) {
  if (device_out == nullptr || format == nullptr) return KZT_WAVE_INVALID_PARAMETER;
  *device_out = nullptr;
  kzt::SetWaveInFailure({});  // what an earlier device said no longer applies
  if (device_id != KZT_WAVE_MAPPER && device_id != 0) return KZT_WAVE_BAD_DEVICE_ID;
  if (flags != KZT_CALLBACK_FUNCTION || callback == nullptr) return KZT_WAVE_INVALID_FLAG;
  if (!IsRecorderFormat(*format)) return KZT_WAVE_BAD_FORMAT;

  kzt::WaveSourceOpening opening;
  // True means a script decided the outcome, even a failed one, so ALSA is tried only when no
  // script is installed.
  if (!kzt::OpenScriptedWaveSource(&opening)) opening = kzt::OpenAlsaWaveSource();
  if (opening.result != KZT_WAVE_OK) return opening.result;

  KZTWaveIn* device = nullptr;
  try {
    auto owned = std::make_unique<KZTWaveIn>();
    owned->source = std::move(opening.source);
    owned->callback = callback;
    owned->instance = instance;
    // Started last, because the loop uses the other fields. It sleeps at once, as nothing is
    // capturing yet.
    owned->capture_thread = std::thread(CaptureLoop, owned.get());
    device = owned.release();
  } catch (...) {  // no memory or no thread
    return KZT_WAVE_ERROR;
  }
  *device_out = device;
  // Runs after the handle is stored, so the callback can already find it through device_out.
  callback(device, KZT_WIM_OPEN, instance);
  return KZT_WAVE_OK;
}

uint32_t KZTWaveInPrepareHeader(KZTWaveIn* device, KZTWaveHeader* header,
                                uint32_t header_size) noexcept {
  // Success is 0, so only an error enters the branch.
  if (const uint32_t result = CheckHeader(device, header, header_size)) return result;
  if (header->data == nullptr) return KZT_WAVE_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(device->mutex);
  header->flags |= KZT_WHDR_PREPARED;
  return KZT_WAVE_OK;
}

uint32_t KZTWaveInUnprepareHeader(KZTWaveIn* device, KZTWaveHeader* header,
                                  uint32_t header_size) noexcept {
  if (const uint32_t result = CheckHeader(device, header, header_size)) return result;
  std::lock_guard<std::mutex> lock(device->mutex);
  // Clearing PREPARED does not depend on its having been set, so a repeated call succeeds.
  if ((header->flags & KZT_WHDR_INQUEUE) != 0) return KZT_WAVE_STILL_QUEUED;
  header->flags &= ~KZT_WHDR_PREPARED;
  return KZT_WAVE_OK;
}

uint32_t KZTWaveInAddBuffer(KZTWaveIn* device, KZTWaveHeader* header,
                            uint32_t header_size) noexcept {
  if (const uint32_t result = CheckHeader(device, header, header_size)) return result;
  // Whole frames only, so that the device never splits a sample.
  if (header->buffer_length == 0 || header->buffer_length % 2 != 0) {
    return KZT_WAVE_INVALID_PARAMETER;
  }
  std::lock_guard<std::mutex> lock(device->mutex);
  if ((header->flags & KZT_WHDR_PREPARED) == 0) return KZT_WAVE_UNPREPARED;
  if ((header->flags & KZT_WHDR_INQUEUE) != 0) return KZT_WAVE_STILL_QUEUED;
  // Asked before the header changes, so a refusal leaves it as it was.
  if (const uint32_t result = device->source->Queue()) return result;
  header->flags = (header->flags | KZT_WHDR_INQUEUE) & ~KZT_WHDR_DONE;
  // A reused buffer fills from its beginning again.
  header->bytes_recorded = 0;
  header->next = nullptr;
  if (device->tail != nullptr) {
    device->tail->next = header;
  } else {
    device->head = header;
  }
  device->tail = header;
  device->changed.notify_all();
  return KZT_WAVE_OK;
}

uint32_t KZTWaveInStart(KZTWaveIn* device) noexcept {
  if (device == nullptr) return KZT_WAVE_INVALID_HANDLE;
  std::lock_guard<std::mutex> lock(device->mutex);
  if (device->capturing) return KZT_WAVE_OK;
  // Holding the lock keeps the capture thread from reading before the source has started; a failed
  // start leaves capturing off.
  if (const uint32_t result = device->source->Start()) return result;
  device->capturing = true;
  device->changed.notify_all();
  return KZT_WAVE_OK;
}

uint32_t KZTWaveInStop(KZTWaveIn* device) noexcept {
  if (device == nullptr) return KZT_WAVE_INVALID_HANDLE;
  {
    std::lock_guard<std::mutex> lock(device->mutex);
    device->stop_requested = true;
    device->changed.notify_all();
  }
  // The flag is set first, so a read that returns early finds the request waiting.
  device->source->Interrupt();
  {
    std::unique_lock<std::mutex> lock(device->mutex);
    device->changed.wait(lock, [device] { return !device->stop_requested; });
  }
  // The acknowledgement above means the thread has left Read, which the backend requires before
  // Stop.
  return device->source->Stop();
}

uint32_t KZTWaveInClose(KZTWaveIn* device) noexcept {
  if (device == nullptr) return KZT_WAVE_INVALID_HANDLE;
  {
    std::lock_guard<std::mutex> lock(device->mutex);
    device->closing = true;
    device->changed.notify_all();
  }
  device->source->Interrupt();
  device->capture_thread.join();
  // The thread is joined, so the queue needs no lock. Recorded byte counts are left as they stand.
  for (KZTWaveHeader* header = device->head; header != nullptr;) {
    KZTWaveHeader* next = header->next;
    header->next = nullptr;
    header->flags = (header->flags & ~KZT_WHDR_INQUEUE) | KZT_WHDR_DONE;
    header = next;
  }
  // Sent before the delete, so the handle is still valid inside this last callback.
  device->callback(device, KZT_WIM_CLOSE, device->instance);
  delete device;  // closes the backend's device
  return KZT_WAVE_OK;
}
