// SPDX-License-Identifier: MIT
// The sound recorder: KZTSoundRecorderStart, KZTSoundRecorderStop, the
// recorder beneath them and the buffer-completion handler.
//
// Threading: one mutex serialises the starts and the finishes, so at most
// one device is open and no finish meets a half-done start. The handler runs
// on the wave input's capture thread and never takes that mutex (Finish
// holds it while it waits for the handler to return). The file and the
// buffers pass to the handler when Start starts the input and come back when
// KZTWaveInStop and KZTWaveInClose have made sure that no completion is
// running or can come; the progress, which Await reads at any time, has its
// own mutex.
#include "recorder/sound_recorder.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/path_conversion.h"
#include "platform/wave_input.h"
#include "tamselwavkzt/tamselwavkzt.h"

namespace kzt {
namespace {

struct RecorderState {
  std::FILE* output_file = nullptr;  // from a successful start until Finish
  KZTWaveIn* device = nullptr;
  uint32_t last_platform_result = KZT_WAVE_OK;
  uint8_t capture_buffer[kRecorderBufferSize] = {};
  KZTWaveHeader buffer_header = {};
  uint8_t copy_buffer[kRecorderBufferSize] = {};
  uint32_t max_data_bytes = kRecorderMaxDataBytes;
  uint8_t header_image[kWavHeaderSize] = {};
  uint32_t capture_rate = kRecorderRate;
};

std::mutex g_calls;  // serialises Start and Finish
RecorderState g_recorder;  // guarded by g_calls, lent to the handler while recording

std::mutex g_progress_mutex;
std::condition_variable g_progress_changed;
// The data bytes stand in for a count of full buffers, which partial buffers
// and failed writes would make disagree with the file.
RecorderProgress g_progress;  // guarded by g_progress_mutex

template <typename Change>
void UpdateProgress(Change change) {
  {
    std::lock_guard<std::mutex> lock(g_progress_mutex);
    change(g_progress);
  }
  g_progress_changed.notify_all();
}

RecorderProgress CurrentProgress() {
  std::lock_guard<std::mutex> lock(g_progress_mutex);
  return g_progress;
}

void HandleCompletion(KZTWaveIn* device, uint32_t message, uintptr_t /*instance*/) {
  if (message == KZT_WIM_ERROR) {
    UpdateProgress([](RecorderProgress& progress) { progress.device_failed = true; });
    return;
  }
  if (message != KZT_WIM_DATA) return;
  RecorderState& state = g_recorder;
  const uint32_t data_bytes = CurrentProgress().data_bytes;
  // Only what the device recorded: the rest of the copy buffer is older audio.
  const uint32_t size =
      RecorderAppendSize(state.buffer_header.bytes_recorded, data_bytes, state.max_data_bytes);
  std::memcpy(state.copy_buffer, state.capture_buffer, size);
  // The buffer goes back to the device before the file write, so capture is
  // interrupted only for the copy; a complete recording takes no more.
  const bool complete = data_bytes + size >= state.max_data_bytes;
  if (!complete) {
    state.buffer_header.bytes_recorded = 0;
    KZTWaveInAddBuffer(device, &state.buffer_header, kKZTWaveHeaderSize);
  }
  // The stream is unbuffered, so this counts the bytes that reached the file.
  errno = 0;
  const size_t written = std::fwrite(state.copy_buffer, 1, size, state.output_file);
  const int error = written < size ? (errno != 0 ? errno : EIO) : 0;
  UpdateProgress([&](RecorderProgress& progress) {
    progress.data_bytes += static_cast<uint32_t>(written);
    if (progress.data_bytes >= state.max_data_bytes) progress.complete = true;
    if (progress.write_error == 0) progress.write_error = error;
  });
}

// Releases the device whatever state it is in; the results are not examined.
void CloseDevice(RecorderState& state) {
  if (state.device == nullptr) return;
  KZTWaveInStop(state.device);
  KZTWaveInUnprepareHeader(state.device, &state.buffer_header, kKZTWaveHeaderSize);
  KZTWaveInClose(state.device);
  state.device = nullptr;
}

// Writes the final header and closes the file; errno of a failure, or 0.
int CloseFile(RecorderState& state, uint32_t data_bytes) {
  RecorderFillHeaderImage(data_bytes, state.header_image);
  int error = 0;
  if (std::fseek(state.output_file, 0, SEEK_SET) != 0 ||
      std::fwrite(state.header_image, 1, kWavHeaderSize, state.output_file) != kWavHeaderSize) {
    error = errno != 0 ? errno : EIO;
  }
  if (std::fclose(state.output_file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  state.output_file = nullptr;
  return error;
}

}  // namespace

uint32_t RecorderAppendSize(uint32_t bytes_recorded, uint32_t data_bytes,
                            uint32_t max_data_bytes) {
  const uint32_t room = data_bytes < max_data_bytes ? max_data_bytes - data_bytes : 0;
  return std::min({bytes_recorded, kRecorderBufferSize, room});
}

void RecorderFillHeaderImage(uint32_t data_bytes, uint8_t image[kWavHeaderSize]) {
  // The header states these constants, not the capture rate variable.
  WavFillHeaderImage(1, kRecorderRate, 16, data_bytes, image);
}

int32_t SoundRecorderStart(const RecorderStartRequest& request) {
  std::lock_guard<std::mutex> calls(g_calls);
  RecorderState& state = g_recorder;
  if (state.device != nullptr || state.output_file != nullptr) return kRecorderAlreadyRecording;
  UpdateProgress([](RecorderProgress& progress) { progress = RecorderProgress{}; });
  state.max_data_bytes = std::min(request.max_data_bytes, kRecorderMaxDataBytes) & ~uint32_t{1};

  // The device first: without one nothing is created.
  const KZTWaveFormat format = {1, 1, state.capture_rate, state.capture_rate * 2, 2, 16, 0};
  state.last_platform_result = KZTWaveInOpen(&state.device, KZT_WAVE_MAPPER, &format,
                                             HandleCompletion, 0, KZT_CALLBACK_FUNCTION);
  if (state.last_platform_result != KZT_WAVE_OK) {
    state.device = nullptr;
    return kRecorderDeviceNotOpened;
  }
  state.buffer_header = KZTWaveHeader{};
  state.buffer_header.data = state.capture_buffer;
  state.buffer_header.buffer_length = kRecorderBufferSize;
  KZTWaveInPrepareHeader(state.device, &state.buffer_header, kKZTWaveHeaderSize);
  state.last_platform_result =
      KZTWaveInAddBuffer(state.device, &state.buffer_header, kKZTWaveHeaderSize);
  if (state.last_platform_result != KZT_WAVE_OK) {
    CloseDevice(state);
    return kRecorderBufferNotQueued;
  }

  std::FILE* file = request.create_file ? request.create_file() : nullptr;
  if (file == nullptr) {
    CloseDevice(state);
    return kRecorderFileNotCreated;
  }
  // Each append is one write, and what the write returns is what the file got.
  std::setvbuf(file, nullptr, _IONBF, 0);
  // The placeholder is already the header of an empty recording.
  RecorderFillHeaderImage(0, state.header_image);
  if (std::fwrite(state.header_image, 1, kWavHeaderSize, file) != kWavHeaderSize) {
    std::fclose(file);  // samples after a short header would be misplaced
    CloseDevice(state);
    return kRecorderFileNotCreated;
  }
  state.output_file = file;

  state.last_platform_result = KZTWaveInStart(state.device);
  if (state.last_platform_result != KZT_WAVE_OK) {
    CloseDevice(state);
    CloseFile(state, 0);
    return kRecorderInputNotStarted;
  }
  UpdateProgress([](RecorderProgress& progress) { progress.recording = true; });
  return kRecorderStarted;
}

RecorderProgress SoundRecorderAwait(const RecorderProgress& seen,
                                    std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(g_progress_mutex);
  g_progress_changed.wait_for(lock, timeout, [&seen] { return !(g_progress == seen); });
  return g_progress;
}

RecorderOutcome SoundRecorderFinish() {
  std::lock_guard<std::mutex> calls(g_calls);
  RecorderState& state = g_recorder;
  RecorderOutcome outcome;
  if (state.output_file == nullptr) return outcome;  // no recording to finish
  CloseDevice(state);  // from here on no completion runs
  outcome.finished = true;
  outcome.progress = CurrentProgress();
  outcome.close_error = CloseFile(state, outcome.progress.data_bytes);
  UpdateProgress([](RecorderProgress& progress) { progress.recording = false; });
  return outcome;
}

std::string SoundRecorderFailureText() { return KZTWaveInLastFailure(); }

}  // namespace kzt

int32_t KZTSoundRecorderStart(const char16_t* path) {
  // Checked first, so that a second Start never truncates the file of the
  // recording under way, not even when it names the same path.
  {
    std::lock_guard<std::mutex> calls(kzt::g_calls);
    if (kzt::g_recorder.output_file != nullptr) return kzt::kRecorderAlreadyRecording;
  }
  char narrow_path[kKZTNarrowPathCapacity];
  if (KZTConvertWidePath(path, narrow_path, sizeof narrow_path) != KZT_PATH_OK) {
    return kzt::kRecorderFileNotCreated;
  }
  kzt::RecorderStartRequest request;
  request.create_file = [&narrow_path] { return std::fopen(narrow_path, "wb"); };
  return kzt::SoundRecorderStart(request);
}

int32_t KZTSoundRecorderStop(void) {
  const kzt::RecorderOutcome outcome = kzt::SoundRecorderFinish();
  return static_cast<int32_t>(outcome.progress.data_bytes / kzt::kRecorderBufferSize);
}
