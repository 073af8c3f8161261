// SPDX-License-Identifier: MIT
#include "api/conversion_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "platform/path_conversion.h"
#include "platform/unique_handles.h"
#include "support/temp_dir.h"
#include "tamselwavkzt/wav.h"

namespace kzt_test {

namespace {

using UniqueClip = kzt::UniqueHandle<WavClip, WavClipDestroy>;

// Appends the low bytes of value, most significant first: 8000 in 4 bytes gives 00 00 1F 40.
void PutBigEndian(std::vector<uint8_t>* out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

void WriteWav(const std::string& path, const Channels& channels, uint32_t rate, uint32_t bits) {
  // The first channel sets the length for all, so the others must hold at least as many samples.
  const uint32_t count = channels.empty() ? 0 : static_cast<uint32_t>(channels[0].size());
  const WavClipFormat format = {WAV_DATA_FORMAT_PCM, static_cast<uint32_t>(channels.size()), rate,
                                bits, count};
  const UniqueClip clip(WavClipCreate(&format));
  if (!clip) throw std::runtime_error("cannot create clip for " + path);
  // Left-justify: the sample's top bit becomes bit 31.
  const uint32_t shift = 32 - bits;
  for (size_t c = 0; c < channels.size(); ++c) {
    for (uint32_t i = 0; i < count; ++i) {
      // Shifting as unsigned keeps negative samples well defined: -1 at 8 bits becomes 0xFF000000.
      clip->channel_data[c][i] =
          static_cast<int32_t>(static_cast<uint32_t>(channels[c][i]) << shift);
    }
  }
  if (WavClipWriteFile(path.c_str(), clip.get()) != 0) throw std::runtime_error("cannot write " + path);
}

DecodedWav ReadWav16(const std::string& path) {
  DecodedWav result;
  const UniqueClip clip(WavClipReadFile(path.c_str()));
  // EXPECT, because ASSERT cannot be used in a function that returns a value. After a failed read
  // the caller gets an empty result and must check the sizes before it indexes.
  EXPECT_TRUE(clip) << "cannot read " << path;
  if (!clip) return result;
  result.num_channels = clip->format.num_channels;
  result.sampling_rate = clip->format.sampling_rate;
  result.bits_per_sample = clip->format.bits_per_sample;
  result.samples.resize(clip->format.num_channels);
  for (uint32_t c = 0; c < clip->format.num_channels; ++c) {
    for (uint32_t i = 0; i < clip->format.num_samples; ++i) {
      // Undoes the left-justification and keeps the sign: 0xFFFF0000 gives -1.
      result.samples[c].push_back(clip->channel_data[c][i] >> 16);
    }
  }
  return result;
}

std::vector<uint8_t> KztHeaderBytes(const HeaderFields& fields) {
  // The fields add up to 4+4+4+2+4+4+2+2+4+1 = 31 bytes, so a change of any width here moves all
  // that follow it.
  std::vector<uint8_t> out = {'K', 'Z', 'T', 0};
  PutBigEndian(&out, 4, 4);
  PutBigEndian(&out, 18, 4);
  PutBigEndian(&out, fields.num_channels, 2);
  PutBigEndian(&out, fields.num_samples, 4);
  PutBigEndian(&out, fields.sampling_rate, 4);
  PutBigEndian(&out, fields.bits_per_sample, 2);
  PutBigEndian(&out, fields.block_size, 2);
  PutBigEndian(&out, fields.num_samples_per_block, 4);
  out.push_back(fields.channel_mode);
  return out;
}

std::string CaptureStderr(const std::function<void()>& body) {
  const TempDir dir;
  const std::string path = dir.File("stderr.txt");
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (file < 0) throw std::runtime_error("cannot create " + path);
  // Text buffered before the switch belongs to the old stderr, not to the capture.
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  dup2(file, STDERR_FILENO);
  close(file);
  body();
  // Must come before descriptor 2 is restored, or text still buffered would miss the file.
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  return {bytes.begin(), bytes.end()};
}

std::u16string WidePath(const std::string& ascii_directory, const std::u16string& name) {
  // Widens byte by byte, which is right for ASCII alone; a UTF-8 directory would come out garbled.
  return std::u16string(ascii_directory.begin(), ascii_directory.end()) + u"/" + name;
}

std::string Utf8(const std::u16string& wide) {
  // Starts at full capacity; returning through c_str() then cuts the string at the terminator.
  std::string narrow(kKZTNarrowPathCapacity, '\0');
  if (KZTConvertWidePath(wide.c_str(), narrow.data(), narrow.size()) != KZT_PATH_OK) {
    throw std::runtime_error("path does not convert");
  }
  return narrow.c_str();
}

}  // namespace kzt_test
