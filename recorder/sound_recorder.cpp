// The sound recorder: KZTSoundRecorderStart, KZTSoundRecorderStop and the
// buffer-completion handler. Threading: the exports run on the host's thread,
// the handler on the wave input's capture thread. They share the state below
// without a lock of their own: Start hands it over when it queues the buffer
// and starts the input, and Stop takes it back only after KZTWaveInStop and
// KZTWaveInClose have made sure that no completion is running or can come.
#include <cstdio>
#include <cstring>

#include "platform/path_conversion.h"
#include "platform/wave_input.h"
#include "recorder/wav_layout.h"
#include "tamselwavkzt/tamselwavkzt.h"

namespace {

constexpr int32_t kStarted = 999;
constexpr int32_t kDeviceNotOpened = 1;
constexpr int32_t kBufferNotQueued = 2;
constexpr int32_t kInputNotStarted = 3;
constexpr int32_t kFileNotCreated = 4;
constexpr int32_t kAlreadyRecording = 5;

struct RecorderState {
  std::FILE* output_file = nullptr;  // set from a Start that created it until Stop
  KZTWaveIn* device = nullptr;
  uint32_t last_platform_result = KZT_WAVE_OK;
  uint8_t capture_buffer[kKZTRecorderBufferSize] = {};
  KZTWaveHeader buffer_header = {};
  uint8_t copy_buffer[kKZTRecorderBufferSize] = {};
  // The data bytes the file holds after its header. It takes the place of a
  // count of full buffers, which partial buffers and failed writes would
  // make disagree with the file.
  uint32_t data_bytes = 0;
  uint8_t header_image[kKZTRecorderHeaderSize] = {};
  uint32_t capture_rate = 8000;
};

RecorderState g_recorder;

void HandleCompletion(KZTWaveIn* device, uint32_t message, uintptr_t /*instance*/) {
  if (message != KZT_WIM_DATA) return;
  RecorderState& state = g_recorder;
  // Only what the device recorded: the rest of the copy buffer is older audio.
  const uint32_t size =
      KZTRecorderAppendSize(state.buffer_header.bytes_recorded, state.data_bytes);
  std::memcpy(state.copy_buffer, state.capture_buffer, size);
  // The buffer goes back to the device before the file write, so capture is
  // interrupted only for the copy.
  state.buffer_header.bytes_recorded = 0;
  KZTWaveInAddBuffer(device, &state.buffer_header, kKZTWaveHeaderSize);
  // The stream is unbuffered, so this counts the bytes that reached the file.
  const size_t written = std::fwrite(state.copy_buffer, 1, size, state.output_file);
  state.data_bytes += static_cast<uint32_t>(written);
}

}  // namespace

int32_t KZTSoundRecorderStart(const char16_t* path) {
  RecorderState& state = g_recorder;
  if (state.output_file != nullptr) return kAlreadyRecording;

  char narrow_path[kKZTNarrowPathCapacity];
  if (KZTConvertWidePath(path, narrow_path, sizeof narrow_path) != KZT_PATH_OK) {
    return kFileNotCreated;
  }
  std::FILE* file = std::fopen(narrow_path, "wb");
  if (file == nullptr) return kFileNotCreated;
  // Each append is one write, and what the write returns is what the file got.
  std::setvbuf(file, nullptr, _IONBF, 0);
  state.data_bytes = 0;
  // The placeholder is already the header of an empty recording.
  KZTRecorderFillHeaderImage(0, state.header_image);
  if (std::fwrite(state.header_image, 1, kKZTRecorderHeaderSize, file) != kKZTRecorderHeaderSize) {
    std::fclose(file);  // samples after a short header would be misplaced
    return kFileNotCreated;
  }
  state.output_file = file;

  const KZTWaveFormat format = {1, 1, state.capture_rate, state.capture_rate * 2, 2, 16, 0};
  state.last_platform_result = KZTWaveInOpen(&state.device, KZT_WAVE_MAPPER, &format,
                                             HandleCompletion, 0, KZT_CALLBACK_FUNCTION);
  if (state.last_platform_result != KZT_WAVE_OK) return kDeviceNotOpened;

  state.buffer_header = KZTWaveHeader{};
  state.buffer_header.data = state.capture_buffer;
  state.buffer_header.buffer_length = kKZTRecorderBufferSize;
  KZTWaveInPrepareHeader(state.device, &state.buffer_header, kKZTWaveHeaderSize);

  state.last_platform_result =
      KZTWaveInAddBuffer(state.device, &state.buffer_header, kKZTWaveHeaderSize);
  if (state.last_platform_result != KZT_WAVE_OK) return kBufferNotQueued;
  state.last_platform_result = KZTWaveInStart(state.device);
  if (state.last_platform_result != KZT_WAVE_OK) return kInputNotStarted;
  return kStarted;
}

int32_t KZTSoundRecorderStop(void) {
  RecorderState& state = g_recorder;
  if (state.output_file == nullptr) return 0;  // no Start to finish

  if (state.device != nullptr) {
    // Results not examined: the device is closed and the header written anyway.
    KZTWaveInStop(state.device);
    KZTWaveInUnprepareHeader(state.device, &state.buffer_header, kKZTWaveHeaderSize);
    KZTWaveInClose(state.device);
    state.device = nullptr;
  }

  KZTRecorderFillHeaderImage(state.data_bytes, state.header_image);
  if (std::fseek(state.output_file, 0, SEEK_SET) == 0) {
    std::fwrite(state.header_image, 1, kKZTRecorderHeaderSize, state.output_file);
  }
  std::fclose(state.output_file);
  state.output_file = nullptr;
  return static_cast<int32_t>(state.data_bytes / kKZTRecorderBufferSize);
}
