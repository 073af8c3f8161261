// SPDX-License-Identifier: MIT
#include "tools/kzt/audio_output.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tamselwavkzt/wav.h"
#include "tools/kzt/audio_input.h"
#include "tools/kzt/sndfile_library.h"
#include "wav/wav_layout.h"

namespace kzt_tool {

namespace {

// A dot before the last slash belongs to a directory, so "v1.2/take" has no extension while
// "v1.2/take.flac" gives "flac".
std::string Extension(const std::string& name) {
  const size_t dot = name.rfind('.');
  const size_t slash = name.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return name.substr(dot + 1);
}

// The coding the format names, or else the first coding of 16-bit audio
// its container takes; 0 when there is none.
int SubformatFor(const SndfileLibrary& sndfile, int format, uint32_t channels) {
  SF_INFO info{};
  info.channels = static_cast<int>(channels);
  // A fixed rate keeps the answer a matter of format and channels alone; the real rate reaches the
  // library when Begin opens the file.
  info.samplerate = 48000;
  const int major = format & SF_FORMAT_TYPEMASK;
  const int named = format & SF_FORMAT_SUBMASK;
  // A coding the format names is tried first and alone: if it fails, the search ends. A bare
  // container such as FLAC has no coding bits, so the first entry is skipped and PCM_16 comes
  // next.
  for (const int sub : {named, int{SF_FORMAT_PCM_16}, int{SF_FORMAT_VORBIS}, int{SF_FORMAT_OPUS},
                        int{SF_FORMAT_MPEG_LAYER_III}}) {
    if (sub == 0) continue;
    info.format = major | sub;
    if (sndfile.sf_format_check(&info)) return sub;
    if (named != 0) return 0;
  }
  return 0;
}

// The count is narrowed to 32 bits here, so larger ones must be stopped beforehand, as FitsWav
// does.
WavClipFormat WavFormat(uint32_t channels, uint32_t rate, uint64_t frames) {
  return {WAV_DATA_FORMAT_PCM, channels, rate, 16, static_cast<uint32_t>(frames)};
}

bool FitsWav(uint32_t channels, uint64_t frames) {
  uint32_t data_size = 0;
  return frames <= UINT32_MAX && kzt::WavDataSize(WavFormat(channels, 8000, frames), &data_size);
}

// Each sample takes 2 bytes, so the divisor is the size of one frame (4 for stereo) and the result
// rounds down to whole frames. channels must not be 0.
uint64_t MostWavFrames(uint32_t channels) { return kzt::kWavMaxDataSize / (2 * channels); }

constexpr const char* kTooLongForWav =
    "too long for a WAV file (its data would exceed 4 GiB); name a .w64 or .rf64 output";

}  // namespace

// Cleans up an output that never reached Finish. The library handle goes first, because closing it
// may still write to the descriptor. For WAV both members keep their defaults, as the ByteSink
// holds the descriptor.
AudioOutput::~AudioOutput() {
  if (file_ != nullptr) sndfile_->sf_close(file_);
  if (owned_ && fd_ >= 0) close(fd_);
}

int AudioOutput::FormatFor(const std::string& output_name, std::string* error) {
  const std::string extension = Extension(output_name);
  // Decided before libsndfile is touched, so plain WAV output works where the library is absent.
  if (extension.empty() || strcasecmp(extension.c_str(), "wav") == 0) return 0;
  const SndfileLibrary* const sndfile = Sndfile(error);
  if (sndfile == nullptr) return -1;
  int count = 0;
  sndfile->sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO info{};
    // The command takes an index in this field and replaces it with the format code found there.
    info.format = i;
    if (sndfile->sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0) continue;
    if (info.extension != nullptr && strcasecmp(info.extension, extension.c_str()) == 0) {
      return info.format & SF_FORMAT_TYPEMASK;
    }
  }
  // Names libsndfile lists under another extension, or whose container
  // holds several codings.
  const struct {
    const char* extension;
    int format;
  } kOtherNames[] = {
      {"aif", SF_FORMAT_AIFF},
      {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
      {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
      {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
  };
  for (const auto& name : kOtherNames) {
    if (strcasecmp(extension.c_str(), name.extension) == 0) return name.format;
  }
  return 0;
}

// For WAV only the length can be a problem. For the other formats the library is asked about
// container and channels, and frames plays no part.
std::string AudioOutput::Problem(int format, uint32_t channels, uint64_t frames) {
  if (format == 0) {
    if (!FitsWav(channels, frames)) return kTooLongForWav;
    return "";
  }
  std::string error;
  const SndfileLibrary* const sndfile = Sndfile(&error);
  if (sndfile == nullptr) return error;
  if (SubformatFor(*sndfile, format, channels) == 0) {
    return "the format its name asks for cannot be written here";
  }
  return "";
}

bool AudioOutput::WriteWavHeader(uint64_t frames, bool patch, std::string* error) {
  // The library's own header writer, into memory.
  uint8_t image[kzt::kWavHeaderSize] = {};
  std::FILE* memory = fmemopen(image, sizeof image, "wb");
  if (memory == nullptr) {
    *error = std::string("cannot build the WAV header: ") + std::strerror(errno);
    return false;
  }
  // The clip has no samples, since only its format is needed for a header.
  WavClip clip{WavFormat(channels_, rate_, frames), nullptr};
  BufferedBitWriter writer;
  BufferedBitWriterAttach(&writer, memory);
  const bool built = WavClipWriteHeader(&writer, &clip) == BIT_STREAM_OK &&
                     BufferedBitWriterFinish(&writer) == BIT_STREAM_OK;
  // Closing flushes stdio's buffer into image, so it has to come before image is used.
  std::fclose(memory);
  if (!built) {
    *error = "cannot build the WAV header";
    return false;
  }
  const bool written = patch ? sink_->Patch(0, image, sizeof image)
                             : sink_->Write(image, sizeof image);
  if (!written) *error = sink_->error();
  return written;
}

bool AudioOutput::Begin(int format, int fd, bool owned, uint32_t channels, uint32_t rate,
                        uint64_t frames, std::string* error) {
  format_ = format;
  channels_ = channels;
  rate_ = rate;
  announced_ = frames;
  if (format == 0) {
    // A count announced by a stream still arriving may be more than a WAV
    // file holds; the header is rewritten with the true count at the end.
    announced_ = std::min(frames, MostWavFrames(channels));
    sink_ = std::make_unique<ByteSink>(fd, owned);
    return WriteWavHeader(announced_, false, error);
  }
  // Stored before the first step that can fail, so the destructor closes an owned descriptor after
  // a failed start too.
  fd_ = fd;
  owned_ = owned;
  sndfile_ = Sndfile(error);
  if (sndfile_ == nullptr) return false;
  SF_INFO info{};
  info.channels = static_cast<int>(channels);
  info.samplerate = static_cast<int>(rate);
  // The same choice Problem tests, so a format that passed there gets the coding found there.
  info.format = (format & SF_FORMAT_TYPEMASK) | SubformatFor(*sndfile_, format, channels);
  // Held until the function returns, so the reason read after a failed open is that of this open.
  const std::lock_guard<std::mutex> hold(SndfileOpenLock());
  // The last argument 0 leaves closing the descriptor to this class.
  file_ = sndfile_->sf_open_fd(fd, SFM_WRITE, &info, 0);
  if (file_ == nullptr) {
    std::string reason = sndfile_->sf_strerror(nullptr);
    if (reason.rfind("Error : ", 0) == 0) reason.erase(0, 8);
    *error = "cannot be written: " + reason;
    return false;
  }
  return true;
}

bool AudioOutput::Write(const int16_t* frames, uint32_t count, std::string* error) {
  if (format_ != 0) {
    if (sndfile_->sf_writef_short(file_, frames, count) != static_cast<sf_count_t>(count)) {
      *error = std::string("write failed: ") + sndfile_->sf_strerror(file_);
      return false;
    }
    return true;
  }
  // Tested before anything is counted or sent, so a block that would cross the limit is refused
  // whole.
  if (written_ + count > MostWavFrames(channels_)) {
    *error = kTooLongForWav;
    return false;
  }
  written_ += count;
  const size_t values = size_t{count} * channels_;
  bool ok = true;
  if constexpr (std::endian::native == std::endian::little) {
    ok = sink_->Write(frames, values * sizeof(int16_t));
  } else {
    // WAV samples are little-endian.
    std::vector<uint8_t> bytes(values * 2);
    // Low byte first: the sample -2 is 0xFFFE and goes out as FE FF.
    for (size_t i = 0; i < values; ++i) {
      const auto value = static_cast<uint16_t>(frames[i]);
      bytes[2 * i] = static_cast<uint8_t>(value);
      bytes[2 * i + 1] = static_cast<uint8_t>(value >> 8);
    }
    ok = sink_->Write(bytes.data(), bytes.size());
  }
  if (!ok) *error = sink_->error();
  return ok;
}

bool AudioOutput::Finish(uint64_t frames, std::string* error) {
  if (format_ != 0) {
    const int result = sndfile_->sf_close(file_);
    // Cleared whatever the result, as the handle is gone after sf_close and the destructor would
    // close it again. For the same reason the message comes from the error number, not from the
    // handle.
    file_ = nullptr;
    if (result != 0) {
      *error = std::string("write failed: ") + sndfile_->sf_error_number(result);
      return false;
    }
    return true;
  }
  // If 1000 frames were announced and 900 came, a regular file gets its header patched to 900,
  // while a pipe keeps the 1000 already sent.
  if (frames != announced_ && sink_->seekable() && !WriteWavHeader(frames, true, error)) {
    return false;
  }
  // The sink's destructor does not flush, so the buffered tail would be lost without this call.
  if (!sink_->Flush()) {
    *error = sink_->error();
    return false;
  }
  return true;
}

}  // namespace kzt_tool
