// SPDX-License-Identifier: MIT
#include "tools/kzt/info_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "tamselwavkzt/kzt_codec.h"
#include "tools/kzt/byte_sink.h"
#include "tools/kzt/report.h"
#include "tools/kzt/sndfile_library.h"
#include "tools/kzt/stream_check.h"

namespace kzt_tool {

namespace {

// Prints a description of each input on stdout, from the KZT stream header or from what libsndfile
// reports. DescribeFile opens the path and looks at the first four bytes, then hands the same
// descriptor to DescribeKzt or DescribeAudio. Since the start is read twice, the input must allow
// reading at an offset; standard input that is not a regular file is therefore first copied to a
// spool. Descriptor owns the open file throughout, and SndfileCloser closes only libsndfile's
// handle on it. A failed file is reported and the rest are still described.
struct SndfileCloser {
  const SndfileLibrary* sndfile;
  void operator()(SNDFILE* file) const { sndfile->sf_close(file); }
};

// Closes the descriptor on every return path. Copying is disabled because two owners would close
// the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

double Seconds(uint64_t samples, uint32_t rate) {
  // A header with invalid values can carry a rate of 0; the duration is then 0, which also
  // suppresses the bit rate derived from it. The cast keeps fractions: 12000 samples at 16000 Hz
  // give 0.75.
  return rate == 0 ? 0.0 : static_cast<double>(samples) / rate;
}

// Reads up to count bytes from offset; fewer only at the end of the file.
ssize_t ReadAt(int fd, void* bytes, size_t count, off_t offset) {
  size_t done = 0;
  while (done < count) {
    // pread leaves the file offset alone, so peeking at the signature does not disturb later
    // readers. It fails on a pipe, hence the spool for standard input.
    const ssize_t got = pread(fd, static_cast<uint8_t*>(bytes) + done, count - done,
                              offset + static_cast<off_t>(done));
    // A signal that interrupts the read is no error; the same range is requested again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// Standard input as a file that can be read anywhere: itself when it is a
// regular file, otherwise a spool of everything it delivers.
int SeekableStandardInput(std::string* error) {
  struct stat status {};
  if (fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode)) {
    // The caller closes what it gets, so it receives a duplicate and standard input itself stays
    // open. Both share one file offset.
    const int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) *error = std::strerror(errno);
    return fd;
  }
  const int spool = OpenSpool(error);
  if (spool < 0) return -1;
  ByteSink sink(spool, false);
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // A failed read is stored as a negative count, which must not reach Write as a huge size_t;
    // the first condition skips the call.
    if (got < 0 || !sink.Write(buffer, static_cast<size_t>(got >= 0 ? got : 0))) {
      *error = got < 0 ? std::string("read failed: ") + std::strerror(errno) : sink.error();
      close(spool);
      return -1;
    }
    if (got == 0) break;
  }
  // Data still held in the sink would be missing from the spool, so it must be flushed before the
  // descriptor is handed on.
  if (!sink.Flush()) {
    *error = sink.error();
    close(spool);
    return -1;
  }
  return spool;
}

bool DescribeKzt(const std::string& name, int fd, uint64_t file_size) {
  uint8_t bytes[KZT_STREAM_HEADER_SIZE];
  KZTStreamHeader header{};
  if (ReadAt(fd, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes) ||
      KZTReadStreamHeader(bytes, sizeof bytes, &header) != KZT_RESULT_OK) {
    return Report(name, "KZT file shorter than its 31-byte header");
  }
  // Invalid values do not stop the description: they are printed as they stand, marked in the
  // first line, and the file still counts as described.
  const bool valid = KZTCheckStreamHeader(&header);
  const double duration = Seconds(header.num_samples, header.sampling_rate);
  std::printf("%s: KZT stream%s\n", name.c_str(), valid ? "" : " (header values invalid)");
  // A single channel has no pairing to tell.
  if (header.num_channels == 2) {
    std::printf("  channels:            2 (%s)\n",
                header.channel_mode == KZT_CHANNEL_MODE_MS ? "mid/side" : "left/right");
  } else {
    std::printf("  channels:            %u\n", unsigned{header.num_channels});
  }
  std::printf("  sampling rate:       %u Hz\n", header.sampling_rate);
  std::printf("  samples per channel: %u\n", header.num_samples);
  std::printf("  duration:            %.3f s\n", duration);
  std::printf("  bits per sample:     %u\n", unsigned{header.bits_per_sample});
  std::printf("  block:               %u bytes, %u samples per channel\n",
              unsigned{header.block_size}, header.num_samples_per_block);
  std::printf("  file size:           %llu bytes\n", static_cast<unsigned long long>(file_size));
  // Without a duration there is nothing to divide by, so the line is left out. The rate covers the
  // whole file, header included: 40000 bytes over 2 s give 160.0 kbit/s.
  if (duration > 0.0) {
    std::printf("  bit rate:            %.1f kbit/s\n",
                static_cast<double>(file_size) * 8.0 / duration / 1000.0);
  }
  // The stream check runs only on a valid header, as in decoding.
  if (valid) {
    // The warning that decoding would give.
    const StreamCheck check = CheckStream(header, file_size);
    if (!check.complete()) {
      std::printf("  warning:             %s\n", StreamWarning(check, check.decodable).c_str());
    }
  }
  return true;
}

// Bits per sample of the integer encodings; 0 for the others.
uint32_t IntegerBits(int subtype) {
  switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return 8;
    case SF_FORMAT_PCM_16:
      return 16;
    case SF_FORMAT_PCM_24:
      return 24;
    case SF_FORMAT_PCM_32:
      return 32;
    default:
      return 0;
  }
}

// libsndfile's name of a container or encoding, e.g. "FLAC (FLAC Lossless
// Audio Codec)".
std::string FormatName(const SndfileLibrary& sndfile, int format) {
  SF_FORMAT_INFO info{};
  info.format = format;
  // sf_command returns nonzero when it does not know the format.
  if (sndfile.sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr) {
    return "unknown";
  }
  return info.name;
}

bool DescribeAudio(const std::string& name, int fd, uint64_t file_size) {
  std::string error;
  const SndfileLibrary* const sndfile = Sndfile(&error);
  if (sndfile == nullptr) return Report(name, error);
  SF_INFO info{};
  // libsndfile reads from the current offset, which redirected standard input may have left in the
  // middle of the file.
  if (lseek(fd, 0, SEEK_SET) != 0) return Report(name, std::strerror(errno));
  // The last argument 0 tells libsndfile not to close fd, which the caller's Descriptor still
  // owns. A null handle never reaches the closer.
  const std::unique_ptr<SNDFILE, SndfileCloser> file(
      sndfile->sf_open_fd(fd, SFM_READ, &info, 0), SndfileCloser{sndfile});
  if (!file) return Report(name, "neither a KZT stream nor an audio file that can be read");
  // The format word combines container and encoding, so a 16-bit WAV splits into SF_FORMAT_WAV and
  // SF_FORMAT_PCM_16.
  const int major = info.format & SF_FORMAT_TYPEMASK;
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  const uint32_t rate = static_cast<uint32_t>(info.samplerate);
  const auto frames = static_cast<uint64_t>(info.frames);
  const double duration = Seconds(frames, rate);
  const uint32_t bits = IntegerBits(subtype);
  // Plain integer samples, whose bit rate follows from the format alone.
  const bool plain = bits != 0 && major != SF_FORMAT_FLAC;
  const std::string container = major == SF_FORMAT_WAV ? "WAV" : FormatName(*sndfile, major);
  const std::string encoding = plain ? "integer PCM" : FormatName(*sndfile, subtype);
  std::printf("%s: %s file, %s\n", name.c_str(), container.c_str(), encoding.c_str());
  std::printf("  channels:            %d\n", info.channels);
  std::printf("  sampling rate:       %u Hz\n", rate);
  std::printf("  samples per channel: %llu\n", static_cast<unsigned long long>(frames));
  std::printf("  duration:            %.3f s\n", duration);
  if (bits != 0) std::printf("  bits per sample:     %u\n", bits);
  // Plain samples need no file size: 16000 Hz, 16 bits and 1 channel give 256.0 kbit/s. Other
  // encodings get an average over the file, container overhead included.
  if (plain) {
    std::printf("  bit rate:            %.1f kbit/s\n",
                static_cast<double>(rate) * bits * info.channels / 1000.0);
  } else if (duration > 0.0) {
    std::printf("  bit rate:            %.1f kbit/s\n",
                static_cast<double>(file_size) * 8.0 / duration / 1000.0);
  }
  return true;
}

bool DescribeFile(const std::string& path) {
  std::string error;
  const int opened =
      path == "-" ? SeekableStandardInput(&error) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // SeekableStandardInput fills in error itself; after a plain open it is still empty and errno
  // holds the reason.
  if (opened < 0) return Report(path, error.empty() ? std::strerror(errno) : error);
  const Descriptor fd(opened);
  struct stat status {};
  if (fstat(fd.get(), &status) != 0) return Report(path, std::strerror(errno));
  // Opening a directory read-only succeeds, so it has to be caught here.
  if (S_ISDIR(status.st_mode)) return Report(path, "is a directory");
  // Anything but a regular file has no meaningful st_size and is passed on with size 0.
  const uint64_t size = S_ISREG(status.st_mode) ? static_cast<uint64_t>(status.st_size) : 0;
  uint8_t signature[4] = {};
  const ssize_t got = ReadAt(fd.get(), signature, sizeof signature, 0);
  if (got < 0) return Report(path, std::strerror(errno));
  if (got == 0) return Report(path, "empty file");
  // The fourth byte compared is the literal's terminating zero, so "KZT" followed by another
  // character is tried as audio, as is a file of fewer than four bytes.
  if (got == 4 && std::memcmp(signature, "KZT", 4) == 0) return DescribeKzt(path, fd.get(), size);
  return DescribeAudio(path, fd.get(), size);
}

}  // namespace

int InfoCommand(const Options& options) {
  bool all_described = true;
  // &= evaluates every call, so one bad file does not hide the others.
  for (const std::string& path : options.inputs) all_described &= DescribeFile(path);
  return all_described ? 0 : 1;
}

}  // namespace kzt_tool
