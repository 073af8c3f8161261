// SPDX-License-Identifier: MIT
// The encoders' bytes, pinned: a digest of every stream over a table of
// settings and signals, taken when the encoders were known good. The
// standard encoder's bytes are fixed for good; a change in a searching
// level's digest must be a deliberate change of that level, with the table
// updated in the same commit. Each stream is also coded with two threads
// and in chunks, which must give the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "codec/lane_passes.h"
#include "codec_test_util.h"
#include "support/signals.h"
#include "tamselwavkzt/kzt_codec.h"

namespace {

using kzt_test::Parameter;
using Bytes = std::vector<uint8_t>;
using Channels = std::vector<std::vector<int32_t>>;

// Turns each encoded stream into one 64-bit number and compares it with a table. The case builders
// list settings, CheckDigests makes the input for each, encodes it whole and in chunks, and hashes
// the single-threaded result. A case is tied to its digest by position, and its index also seeds
// its signal, so inserting, removing or moving a case changes the digests after it as well. The
// hash is FNV-1a: each byte is XORed in before the multiplication, which wraps modulo 2^64, so the
// order of the bytes counts.
uint64_t Fnv1a64(const Bytes& bytes) {
  uint64_t hash = 14695981039346656037u;
  for (const uint8_t byte : bytes) {
    hash ^= byte;
    hash *= 1099511628211u;
  }
  return hash;
}

enum class Signal { kSpeech, kNoise, kSquare, kWide, kNyquist, kSilenceThenBurst };
// StandardCases picks signals by index from this array, so its order is part of what the digests
// pin.
constexpr Signal kSignals[] = {Signal::kSpeech, Signal::kNoise,   Signal::kSquare,
                               Signal::kWide,   Signal::kNyquist, Signal::kSilenceThenBurst};

const char* NameOf(Signal signal) {
  switch (signal) {
    case Signal::kSpeech: return "speech";
    case Signal::kNoise: return "full-scale noise";
    case Signal::kSquare: return "clipped square";
    case Signal::kWide: return "samples beyond 16 bits";
    case Signal::kNyquist: return "full-scale alternation";
    case Signal::kSilenceThenBurst: return "silence, then a burst";
  }
  return "?";
}

// Channel k of a signal; the channels of a stereo signal differ, and the
// speech is loud and correlated across them, so that mid/side has work.
std::vector<int32_t> ChannelOf(Signal signal, uint32_t samples, uint32_t k, uint32_t seed) {
  switch (signal) {
    case Signal::kSpeech: {
      // The speech uses the same seed for all channels and only the added noise depends on k,
      // which is what makes the channels correlated.
      std::vector<int32_t> out = kzt_test::SpeechLike(samples, 8000, seed);
      const std::vector<int32_t> noise = kzt_test::Noise(samples, seed + 10 + k, 1500);
      // Tripling can leave the 16-bit range: 11000 * 3 = 33000 is held at 32767, so loud passages
      // clip.
      for (uint32_t i = 0; i < samples; ++i) out[i] = std::clamp(out[i] * 3 + noise[i], -32768, 32767);
      return out;
    }
    case Signal::kNoise: return kzt_test::Noise(samples, seed + k);
    // The argument is 14 for the first channel and 24 for the second, so the two do not move
    // together.
    case Signal::kSquare: return kzt_test::Square(samples, 2 * (7 + 5 * k));
    case Signal::kWide: {
      // The generator is used directly because the standard fixes the output of mt19937, while the
      // results of the library's distributions may differ between implementations.
      std::mt19937 random(seed + k);
      std::vector<int32_t> out(samples);
      for (uint32_t i = 0; i < samples; ++i) {
        // Of the eight values, 0 gives the lowest 32-bit sample, 1 the highest, and the other six
        // take a second draw over the full range. The number of draws therefore varies by sample,
        // and changing this order changes everything that follows.
        const uint32_t pick = random() % 8;
        out[i] = pick == 0   ? std::numeric_limits<int32_t>::min()
                 : pick == 1 ? std::numeric_limits<int32_t>::max()
                             : static_cast<int32_t>(random());
      }
      return out;
    }
    case Signal::kNyquist: {
      std::vector<int32_t> out(samples);
      // The second channel runs in opposite phase: where one is at 32767 the other is at -32768,
      // the largest difference 16-bit samples can have.
      for (uint32_t i = 0; i < samples; ++i) out[i] = (i + k) % 2 == 0 ? 32767 : -32768;
      return out;
    }
    case Signal::kSilenceThenBurst: {
      std::vector<int32_t> out(samples, 0);
      const std::vector<int32_t> burst = kzt_test::Noise(samples, seed + k);
      // The burst is generated at full length and its first half is dropped. With 5 samples, 2
      // stay silent and 3 are noise.
      for (uint32_t i = samples / 2; i < samples; ++i) out[i] = burst[i];
      return out;
    }
  }
  return {};
}

// Every channel gets the same seed; ChannelOf makes them differ through k.
Channels Input(Signal signal, uint32_t channels, uint32_t samples, uint32_t seed) {
  Channels input;
  for (uint32_t k = 0; k < channels; ++k) input.push_back(ChannelOf(signal, samples, k, seed));
  return input;
}

// One row of a digest table. Effort 0 is the standard encoder, and 1 upwards are the searching
// levels.
struct Case {
  KZTEncodeParameter parameter;
  uint32_t effort;
  Signal signal;
  uint32_t samples;
};

std::string Describe(const Case& c) {
  const KZTEncodeParameter& p = c.parameter;
  return std::to_string(p.num_channels) + " ch" +
         (p.channel_mode == KZT_CHANNEL_MODE_MS ? " mid/side" : "") + ", " +
         std::to_string(p.bits_per_sample) + " bits, " + std::to_string(p.max_block_size) +
         " bytes, " + std::to_string(p.num_encode_trials) + " trials, effort " +
         std::to_string(c.effort) + ", " + NameOf(c.signal) + ", " + std::to_string(c.samples) +
         " samples";
}

// Asks the codec for its own block layout, so that the lengths chosen from it fall exactly on or
// beside block boundaries. The sample count of 1 is there only to get a header filled in.
uint32_t SamplesPerBlock(const KZTEncodeParameter& parameter) {
  KZTStreamHeader header{};
  EXPECT_TRUE(KZTMakeStreamHeader(&parameter, 1, &header));
  return header.num_samples_per_block;
}

// The standard encoder: every bit depth, channel layout and trial count,
// each with three of the block sizes (the smallest a layout allows among
// them), signals and lengths: a long stream (two threads take its
// channels), streams shorter than four samples, single and partial blocks.
std::vector<Case> StandardCases() {
  struct Layout {
    uint16_t channels;
    int32_t mode;
  };
  const Layout layouts[] = {
      {1, KZT_CHANNEL_MODE_LR}, {2, KZT_CHANNEL_MODE_LR}, {2, KZT_CHANNEL_MODE_MS}};
  std::vector<Case> cases;
  uint32_t rotation = 0;
  for (const uint16_t bits : {uint16_t{2}, uint16_t{3}, uint16_t{4}}) {
    for (const Layout& layout : layouts) {
      // Gives 19 bytes for mono and 38 for stereo, or 21 and 42 at 3 bits.
      const uint16_t smallest =
          static_cast<uint16_t>(layout.channels * (bits == 3 ? 21 : 19));
      const uint16_t block_sizes[] = {smallest, 100, 256, 1024};
      for (const uint8_t trials : {uint8_t{0}, uint8_t{1}, uint8_t{3}}) {
        // rotation is not reset by the outer loops, so the choice of size, signal and length keeps
        // shifting between settings. At rotation 4 with v 1, the block size is entry 1 (100
        // bytes), the signal is the alternation and the length is entry 6, five blocks less one
        // sample.
        for (uint32_t v = 0; v < 3; ++v, ++rotation) {
          Case c{Parameter(layout.channels, bits, block_sizes[(rotation + v) % 4], trials,
                           layout.mode),
                 0, kSignals[rotation % 6], 0};
          // The lengths depend on the block layout, so the parameter has to be complete first and
          // samples stays 0 until then.
          const uint32_t per_block = SamplesPerBlock(c.parameter);
          const uint32_t lengths[] = {12000, 1, 3, 5, per_block, 2 * per_block + 7,
                                      5 * per_block - 1};
          // The first variant takes the long stream; the others choose among the six entries after
          // it.
          c.samples = v == 0 ? lengths[0] : lengths[1 + (rotation + v) % 6];
          cases.push_back(c);
        }
      }
    }
  }
  return cases;
}

// The searching levels: a few short streams each, the top levels shortest.
std::vector<Case> SearchingCases() {
  std::vector<Case> cases;
  // Levels up to 3 give three cases and higher ones two. The 13 digests in the table are 3 * 3 + 2
  // * 2, which is a top level of 5; raising the limit adds cases and needs new digests.
  for (uint32_t effort = 1; effort <= KZT_MAX_EFFORT; ++effort) {
    const uint32_t samples = effort >= 4 ? 150 : effort >= 2 ? 400 : 1200;
    cases.push_back({Parameter(1, 2, 40, 1), effort, Signal::kSpeech, samples});
    // The length is 603, 203 or 78 samples, depending on the level.
    cases.push_back({Parameter(2, 3, 64, 0, KZT_CHANNEL_MODE_MS), effort,
                     Signal::kSilenceThenBurst, samples / 2 + 3});
    if (effort <= 3) {
      cases.push_back({Parameter(2, 4, 100, 3), effort, Signal::kWide, samples / 2});
    }
  }
  return cases;
}

kzt_test::UniqueEncoder EncoderFor(const Case& c, uint32_t threads) {
  kzt_test::UniqueEncoder encoder = kzt_test::MakeConfiguredEncoder(c.parameter);
  // The ASSERT macros cannot be used in a function that returns a value, so failure is recorded
  // here and a null handle is passed on for callers to test.
  EXPECT_NE(encoder, nullptr);
  if (encoder == nullptr) return encoder;
  EXPECT_EQ(KZTEncoderSetEffort(encoder.get(), c.effort), KZT_RESULT_OK);
  EXPECT_EQ(KZTEncoderSetThreads(encoder.get(), threads), KZT_RESULT_OK);
  return encoder;
}

Bytes EncodeWhole(const Case& c, const Channels& input, uint32_t threads) {
  kzt_test::UniqueEncoder encoder = EncoderFor(c, threads);
  if (encoder == nullptr) return {};
  Bytes out(KZT_STREAM_HEADER_SIZE + 4 * size_t{c.samples} * input.size() + 64);
  uint32_t written = 0;
  EXPECT_EQ(KZTEncoderEncodeStream(encoder.get(), kzt_test::Pointers(input).data(), c.samples,
                                   out.data(), static_cast<uint32_t>(out.size()), &written),
            KZT_RESULT_OK);
  out.resize(written);
  return out;
}

// In calls of `chunk` samples each, the header announcing the length.
Bytes EncodeInChunks(const Case& c, const Channels& input, uint32_t threads, uint32_t chunk) {
  kzt_test::UniqueEncoder encoder = EncoderFor(c, threads);
  if (encoder == nullptr) return {};
  Bytes out(KZT_STREAM_HEADER_SIZE);
  uint32_t written = 0;
  EXPECT_EQ(KZTEncoderBeginStream(encoder.get(), c.samples, out.data(), KZT_STREAM_HEADER_SIZE,
                                  &written),
            KZT_RESULT_OK);
  for (uint32_t position = 0; position < c.samples; position += chunk) {
    // The last chunk is whatever remains: 12000 samples in chunks of 777 are 15 full chunks and
    // one of 345.
    const uint32_t count = std::min(chunk, c.samples - position);
    // For mono, back() is the first channel again, so the second entry is still a valid pointer.
    const int32_t* arrays[2] = {input[0].data() + position, input.back().data() + position};
    Bytes room(KZTEncoderOutputBound(encoder.get(), count));
    EXPECT_EQ(KZTEncoderEncodeSamples(encoder.get(), arrays, count, room.data(),
                                      static_cast<uint32_t>(room.size()), &written),
              KZT_RESULT_OK);
    out.insert(out.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(written));
  }
  // No new samples are passed, so this bound covers only what the encoder still holds. Ending the
  // stream writes it out; without this step a final partial block would be lost.
  Bytes last(KZTEncoderOutputBound(encoder.get(), 0));
  EXPECT_EQ(KZTEncoderEndStream(encoder.get(), last.data(), static_cast<uint32_t>(last.size()),
                                &written),
            KZT_RESULT_OK);
  out.insert(out.end(), last.begin(), last.begin() + static_cast<std::ptrdiff_t>(written));
  return out;
}

// Checks each case's digest against the table; a mismatch prints the
// digests as found, in the table's form.
void CheckDigests(const std::vector<Case>& cases, const std::vector<uint64_t>& expected) {
  // Does not stop the test, so a table of the wrong length still leads to the full list of digests
  // being printed.
  EXPECT_EQ(cases.size(), expected.size());
  constexpr uint32_t kSeed = 4711;
  SCOPED_TRACE(testing::Message() << "seed " << kSeed);
  std::string found;
  bool all_equal = true;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << Describe(c));
    // Case 0 uses seed 4711, case 1 uses 4712 and so on.
    const Channels input = Input(c.signal, c.parameter.num_channels, c.samples,
                                 kSeed + static_cast<uint32_t>(i));
    const Bytes stream = EncodeWhole(c, input, 1);
    const uint64_t digest = Fnv1a64(stream);
    char line[48];
    std::snprintf(line, sizeof line, "0x%016llxu,\n", static_cast<unsigned long long>(digest));
    found += line;
    // A case beyond the end of the table is compared with 0, which avoids reading past it.
    const uint64_t pinned = i < expected.size() ? expected[i] : 0;
    all_equal = all_equal && digest == pinned;
    EXPECT_EQ(digest, pinned);
    // Compared with the stream itself and not only the digest. The 777-sample chunks run with two
    // threads, the 9000-sample ones with one, so a 12000-sample case is split into 9000 and 3000.
    EXPECT_EQ(EncodeWhole(c, input, 2), stream);
    EXPECT_EQ(EncodeInChunks(c, input, 2, 777), stream);
    EXPECT_EQ(EncodeInChunks(c, input, 1, 9000), stream);
  }
  if (!all_equal || cases.size() != expected.size()) ADD_FAILURE() << "digests found:\n" << found;
}

// Both instruction sets the encoder's lane loops are built for, where the
// processor has them.
class EncoderDigestOnLanes : public testing::TestWithParam<kzt::LaneEncoding> {
 protected:
  void SetUp() override { kzt::SetLaneEncoding(GetParam()); }
  void TearDown() override { kzt::SetLaneEncoding(kzt::LaneEncoding::kBest); }
};

// The text becomes the end of the test's name, where GoogleTest requires letters, digits or
// underscores and a different name for each value.
std::string LanesName(const testing::TestParamInfo<kzt::LaneEncoding>& lanes) {
  return lanes.param == kzt::LaneEncoding::kBest ? "Best" : "Baseline";
}

INSTANTIATE_TEST_SUITE_P(Lanes, EncoderDigestOnLanes,
                         testing::Values(kzt::LaneEncoding::kBest, kzt::LaneEncoding::kBaseline),
                         LanesName);

// Both lane choices are checked against this one table, so they must agree byte for byte.
TEST_P(EncoderDigestOnLanes, StandardEncoderBytesAreFixed) {
  CheckDigests(StandardCases(), {
      0x78d258da81992866u, 0x7532d88ded8ff5acu, 0x5c9c0d6cf4c36f8eu, 0xaa44ec9b2c92b9ffu,
      0x82a9d7220152262bu, 0xd36f4c2dccc1167fu, 0xe9bb21d3a0e0cfacu, 0xa08ba37358dec5c7u,
      0xa73ae6a6dfb37238u, 0x4605413674deaf92u, 0xd7980423cd60ab1au, 0x8e623dcd6d58d818u,
      0x5e74699eb527cfd6u, 0x5916fc0f8893ab1du, 0x8f27e4415dc4c3b3u, 0x90bd830633054950u,
      0x8519d388006cf51bu, 0x72b6b21b460d153bu, 0xa0721c15258e4263u, 0x2df462c77a54c56bu,
      0x70b441dcb99a355du, 0x6815eb94b02355d1u, 0xdd25a4ff220cefe7u, 0x6ab50039cd460ce8u,
      0xfc46edce2a44fe53u, 0xe76223e4b6eae0c5u, 0x402f85cff8713485u, 0xad6a21dae5e26c73u,
      0x25da9106b0455713u, 0xb966171b36510715u, 0x9dc6770b0e3aea32u, 0x0ebf2ea6f6887550u,
      0xadcfd1c3d02d6511u, 0x2dd3939ca197ba9eu, 0x0efb395d1d30969au, 0xd1d85e9ae160a2c4u,
      0x39e3e75b71ccbd72u, 0xb48e63673eed53efu, 0x4cd2e774c1e9688eu, 0xdf6a8b0e4a15f461u,
      0xb5f930e9cc958d47u, 0x13d6f1934cbe742du, 0xe8d5353ced8fd6c8u, 0xecee20fe15b66952u,
      0x40aad6f08eddfe45u, 0xfa03836a105f82c1u, 0xa517ca54d5905f05u, 0xe5e5acd721b8aedfu,
      0x1378fbfac0535c2fu, 0xe52534ce332c32ecu, 0xaab65ae23d017338u, 0x37bc57a44b5e1283u,
      0x8f13956de93b44c8u, 0xec401dafd763ae3du, 0x94fee11d06482a6bu, 0xe23e2e84610be115u,
      0xf5aa53e8491bcde0u, 0xd9eb621622e692b8u, 0x470edeaecffdfa01u, 0x616dab05f91d2535u,
      0xd9efcad6d17a2a2cu, 0x18114bda55ad0142u, 0xb3a3f4a82b58f623u, 0x5aa7a0e1551f12c6u,
      0x4f053490dd50a52au, 0x2d5f05d258f55073u, 0x999cc7d2223b60f8u, 0x6f994f3c8d7030f3u,
      0xefbf1cea8aa91862u, 0x93836de40117a51bu, 0xa96b5096278a7a2du, 0x58eb70fc521f5cc2u,
      0xc86934a9677c0bfeu, 0x0198660a855116e6u, 0x2e6ad52b6a0c4200u, 0xe5cdbcda34c3fceeu,
      0x8d46711fe6afbf18u, 0x8e790e6be96d61beu, 0x1eb88617367f9dcau, 0xb359d64c37c19c3au,
      0xcf77970ba2a6ef83u,
  });
}

// Runs with the default lane choice only.
TEST(EncoderDigest, SearchingLevelsBytesArePinned) {
  CheckDigests(SearchingCases(), {
      0x508b19da9f92fe31u, 0x006372e0208071bdu, 0x44badaa093ee7bd3u, 0x1553e2b60d9577dcu,
      0x461dbdb063d83128u, 0x2da16a43653090a2u, 0xe452b66a7fad44adu, 0x6bddf3b99d1ea4bau,
      0x434688b2425c5109u, 0xd69ebce309dafd37u, 0xcada59a388742102u, 0x57ed1bc7f297cc86u,
      0x78353275b4205740u,
  });
}

}  // namespace
