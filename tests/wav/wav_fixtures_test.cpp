// SPDX-License-Identifier: MIT
// WAV files laid out as common recorders, editors and converters write
// them, built byte by byte so that no foreign file is needed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tamselwavkzt/wav.h"
#include "wav_test_files.h"

namespace {

using kzt_test::Bytes;
using kzt_test::Chunk;
using kzt_test::Concat;
using kzt_test::FormatBody;
using kzt_test::Id;
using kzt_test::LittleEndian;
using kzt_test::Riff;

// One file image and what loading it must give. If loads is false, format and first_frame are left
// empty and never compared. Expected samples are left-justified in 32 bits whatever the file's
// width, so a 16-bit 0x1234 is listed as 0x12340000.
struct Fixture {
  const char* name;
  Bytes file;
  bool loads;
  bool warns;
  WavClipFormat format;
  // The first frame's samples, channel by channel.
  std::vector<int32_t> first_frame;
};

// Builds a LIST chunk of text entries. Each text gets a terminating zero that counts towards its
// size, and Chunk then pads odd values: "take 1" is stored with size 7 and takes 8 bytes, so the
// next entry starts at an even offset.
Bytes Info(std::initializer_list<std::pair<const char*, std::string>> entries) {
  Bytes body = Id("INFO");
  for (const auto& [id, text] : entries) {
    Bytes value(text.begin(), text.end());
    value.push_back(0);
    body = Concat({body, Chunk(id, value)});
  }
  return Chunk("LIST", body);
}

// The table pairs layouts that must load with ones that must be refused. Chunks between format and
// data, or after the data, are skipped, but one before the format causes refusal, as do tags 3 and
// 0xFFFE. Only the 18-byte format chunk is expected to load with a warning. The 8-bit case shows
// the offset coding, where byte 0x80 is sample 0, and the 24-bit bytes FF FF FF are -1, which
// becomes -256 once left-justified.
std::vector<Fixture> Fixtures() {
  // These 400 bytes serve two fixtures: 100 frames as 16-bit stereo, or 200 as mono. In mono
  // 0xFEDC belongs to the second frame, so only 0x1234 is checked there.
  const Bytes pcm16 = Concat({LittleEndian(0x1234, 2), LittleEndian(0xFEDC, 2), Bytes(396, 0)});
  return {
      {"converter: 16-bit stereo with a LIST/INFO chunk before the data",
       Riff(Concat({Chunk("fmt ", FormatBody(1, 2, 44100, 16)), Info({{"ISFT", "encoder 58.76"}}),
                    Chunk("data", pcm16)})),
       true, false, {0, 2, 44100, 16, 100}, {0x12340000, static_cast<int32_t>(0xFEDC0000)}},
      {"system recorder: 18-byte format chunk with cbSize 0 and a fact chunk",
       Riff(Concat({Chunk("fmt ", FormatBody(1, 1, 22050, 16, {0, 0})),
                    Chunk("fact", LittleEndian(200, 4)), Chunk("data", pcm16)})),
       true, true, {0, 1, 22050, 16, 200}, {0x12340000}},
      {"editor: 8-bit mono, odd data length padded, tags after the data",
       Riff(Concat({Chunk("fmt ", FormatBody(1, 1, 11025, 8)), Chunk("data", {0x80, 0xFF, 0, 1, 2}),
                    Info({{"INAM", "take 1"}, {"IART", "someone"}}), Chunk("id3 ", Bytes(10, 0))})),
       true, false, {0, 1, 11025, 8, 5}, {0}},
      {"24-bit stereo with a plain format chunk and an odd-sized LIST",
       Riff(Concat({Chunk("fmt ", FormatBody(1, 2, 48000, 24)), Info({{"ICMT", "odd"}}),
                    Chunk("data", {0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF})})),
       true, false, {0, 2, 48000, 24, 1}, {0x12345600, -256}},
      {"32-bit mono with a JUNK chunk after the format",
       Riff(Concat({Chunk("fmt ", FormatBody(1, 1, 96000, 32)), Chunk("JUNK", Bytes(92, 0)),
                    Chunk("data", {0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0x80})})),
       true, false, {0, 1, 96000, 32, 2}, {0x12345678}},
      {"streaming writer: RIFF size left at 0",
       Concat({Id("RIFF"), LittleEndian(0, 4), Id("WAVE"), Chunk("fmt ", FormatBody(1, 1, 8000, 16)),
               Chunk("data", {0x01, 0x80})}),
       true, false, {0, 1, 8000, 16, 1}, {static_cast<int32_t>(0x80010000)}},
      {"WAVE_FORMAT_EXTENSIBLE 24-bit stereo (tag 0xFFFE)",
       Riff(Concat({Chunk("fmt ", FormatBody(0xFFFE, 2, 48000, 24,
                                             Concat({LittleEndian(22, 2), LittleEndian(24, 2),
                                                     LittleEndian(3, 4), Bytes(16, 0x11)}))),
                    Chunk("data", Bytes(6, 0))})),
       false, false, {}, {}},
      {"broadcast recorder: a bext chunk before the format",
       Riff(Concat({Chunk("bext", Bytes(602, 0)), Chunk("fmt ", FormatBody(1, 2, 48000, 16)),
                    Chunk("data", Bytes(8, 0))})),
       false, false, {}, {}},
      {"float samples (tag 3)",
       Riff(Concat({Chunk("fmt ", FormatBody(3, 1, 44100, 32, {0, 0})),
                    Chunk("fact", LittleEndian(1, 4)), Chunk("data", Bytes(4, 0))})),
       false, false, {}, {}},
  };
}

TEST(WavFixtures, LoadWhatTheFormatAllowsAndRefuseTheRest) {
  kzt_test::TempDir dir;
  for (const Fixture& f : Fixtures()) {
    SCOPED_TRACE(f.name);
    const std::string path = dir.File("fixture.wav");
    kzt_test::WriteFileBytes(path, f.file);
    // GoogleTest allows one stderr capture at a time, so each turn must end its capture below
    // before the next begins.
    testing::internal::CaptureStderr();
    WavClip* clip = WavClipReadFile(path.c_str());
    const std::string printed = testing::internal::GetCapturedStderr();
    // This check comes before the load result is looked at, so refused files are also held to
    // their warns value, which is false for all of them.
    EXPECT_EQ(!printed.empty(), f.warns) << printed;
    // An assertion rather than an expectation: a file that should load but gives null ends the
    // test here, before the pointer is used.
    ASSERT_EQ(clip != nullptr, f.loads);
    if (clip == nullptr) continue;
    // The expected value is the library's own constant, 0 in the loading fixtures, not the format
    // tag 1 stored in the file.
    EXPECT_EQ(clip->format.data_format, f.format.data_format);
    EXPECT_EQ(clip->format.num_channels, f.format.num_channels);
    EXPECT_EQ(clip->format.sampling_rate, f.format.sampling_rate);
    EXPECT_EQ(clip->format.bits_per_sample, f.format.bits_per_sample);
    EXPECT_EQ(clip->format.num_samples, f.format.num_samples);
    // Runs over the listed samples; every loading fixture lists one per channel and holds at least
    // one frame, so index 0 exists.
    for (size_t c = 0; c < f.first_frame.size(); ++c) {
      EXPECT_EQ(clip->channel_data[c][0], f.first_frame[c]) << "channel " << c;
    }
    WavClipDestroy(clip);
  }
}

}  // namespace
