// SPDX-License-Identifier: MIT
#include "tools/kzt/audio_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "tamselwavkzt/kzt_codec.h"
#include "tools/kzt/sndfile_library.h"

namespace kzt_tool {

namespace {

// Tells Read which path to take. The mask drops the container and byte order bits. Lossy codecs
// count as floating point, so their output is rounded and clipped by NarrowFloat rather than
// truncated.
bool IsFloatingPoint(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
      return true;
    default:
      return false;
  }
}

// libsndfile scales floating-point full scale to 1.0 as 32768, so 16-bit
// audio stored as float comes back exactly.
int16_t NarrowFloat(float value) {
  // Must come first: clamping leaves NaN as it is, and lrint has no defined result for it.
  if (!(value == value)) return 0;  // NaN
  // Full scale 1.0 becomes 32768, one more than int16_t holds, so it is clipped to 32767, while
  // -1.0 fits exactly.
  const float scaled = std::clamp(value * 32768.0f, -32768.0f, 32767.0f);
  return static_cast<int16_t>(std::lrint(scaled));
}

bool IsRegularFile(int fd) {
  struct stat status {};
  return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// libsndfile's reason, in the tool's words where its own are cryptic.
std::string OpenProblem(const SndfileLibrary& sndfile) {
  // With a null handle libsndfile reports its last failed open, which is state shared by all
  // users. Open therefore calls this while still holding SndfileOpenLock.
  const int code = sndfile.sf_error(nullptr);
  if (code == SF_ERR_UNRECOGNISED_FORMAT) {
    return "not an audio file that can be read (unknown or unsupported format)";
  }
  std::string reason = sndfile.sf_strerror(nullptr);
  if (reason.find("SF_INFO struct incomplete") != std::string::npos) {
    return "no channels or a sampling rate of 0 Hz";
  }
  // "System error : No such file or directory." is the system's reason.
  const std::string system_prefix = "System error : ";
  // The prefix is removed but remembered, because a system reason is returned alone, without the
  // "cannot be read as audio" lead.
  const bool system = reason.rfind(system_prefix, 0) == 0;
  if (system) reason.erase(0, system_prefix.size());
  if (reason.rfind("Error : ", 0) == 0) reason.erase(0, 8);
  while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n')) reason.pop_back();
  return system ? reason : "cannot be read as audio: " + reason;
}

}  // namespace

// The mutex is created on first use, which C++ makes thread-safe, and every caller gets the same
// one.
std::mutex& SndfileOpenLock() {
  static std::mutex lock;
  return lock;
}

// Also closes a file that Open opened but then turned down for its channels or sampling rate.
AudioInput::~AudioInput() {
  if (file_ != nullptr) sndfile_->sf_close(file_);
}

// Call once per object, as file_ is overwritten without closing an earlier one. Channels and rate
// are checked before the casts to unsigned.
bool AudioInput::Open(const std::string& path, std::string* error) {
  sndfile_ = Sndfile(error);
  if (sndfile_ == nullptr) return false;
  // Zeroed because libsndfile expects a format of 0 when opening for reading.
  SF_INFO info{};
  const bool from_standard_input = path == "-";
  {
    const std::lock_guard<std::mutex> hold(SndfileOpenLock());
    // The final 0 keeps sf_close from closing standard input.
    file_ = from_standard_input ? sndfile_->sf_open_fd(STDIN_FILENO, SFM_READ, &info, 0)
                                : sndfile_->sf_open(path.c_str(), SFM_READ, &info);
    if (file_ == nullptr) {
      *error = OpenProblem(*sndfile_);
      return false;
    }
  }
  if (info.channels < 1 || info.channels > KZT_MAX_CHANNELS) {
    *error = std::to_string(info.channels) + " channels; a KZT file holds one or two";
    return false;
  }
  if (info.samplerate < 1) {
    *error = "no sampling rate in its header";
    return false;
  }
  channels_ = static_cast<uint32_t>(info.channels);
  sampling_rate_ = static_cast<uint32_t>(info.samplerate);
  floating_ = IsFloatingPoint(info.format);
  // A length is stored only for input that can be seeked; for a pipe frames_ stays untouched.
  const bool regular = from_standard_input ? IsRegularFile(STDIN_FILENO) : info.seekable != 0;
  if (regular && info.frames >= 0) frames_ = static_cast<uint64_t>(info.frames);
  return true;
}

// Returns the frames stored, fewer than count at the end of input, or -1 on failure. The buffer
// needs room for count * channels_ samples.
int64_t AudioInput::Read(int16_t* frames, uint32_t count, std::string* error) {
  const size_t values = size_t{count} * channels_;
  sf_count_t got = 0;
  if (floating_) {
    // The buffer only grows, so repeated reads of one size allocate once.
    if (wide_float_.size() < values) wide_float_.resize(values);
    got = sndfile_->sf_readf_float(file_, wide_float_.data(), count);
    for (size_t i = 0; i < static_cast<size_t>(got) * channels_; ++i) {
      frames[i] = NarrowFloat(wide_float_[i]);
    }
  } else {
    // Integer samples come left-justified in 32 bits; their top half is the
    // 16-bit sample, truncated as the library's conversion truncates.
    if (wide_integer_.size() < values) wide_integer_.resize(values);
    got = sndfile_->sf_readf_int(file_, wide_integer_.data(), count);
    for (size_t i = 0; i < static_cast<size_t>(got) * channels_; ++i) {
      frames[i] = static_cast<int16_t>(wide_integer_[i] >> 16);
    }
  }
  // A short read may be the normal end, so the error state decides. On failure the frames already
  // converted are not reported.
  if (got < static_cast<sf_count_t>(count) && sndfile_->sf_error(file_) != SF_ERR_NO_ERROR) {
    *error = std::string("read failed: ") + sndfile_->sf_strerror(file_);
    return -1;
  }
  return got;
}

}  // namespace kzt_tool
