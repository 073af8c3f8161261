// SPDX-License-Identifier: MIT
// The GStreamer plugin driven through pipelines as a player, a converter or
// a recorder builds them, in this process (so that a sanitizer build watches
// the plugin too). The kzt tool decodes and encodes the same files as the
// reference.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/signals.h"
#include "support/temp_dir.h"
#include "tamselwavkzt/kzt_codec.h"
#include "tamselwavkzt/wav.h"

namespace {

// Builds pipeline descriptions as text, runs them to their end and compares what comes out with
// files, reference samples or expected message text. WriteStream makes the input streams,
// RunPipeline takes a description through preroll, playback and shutdown, and WaitForEnd turns the
// bus messages into a BusOutcome that the tests judge. The seek test drives its pipeline by hand,
// because it has to act between preroll and playback. The tests share the tables kStreams and
// kSourceModes, and keep their files in a temporary directory of their own. GStreamer is
// initialised by GstEnvironment, so no pipeline may be built before its SetUp has run.
struct BusOutcome {
  bool eos = false;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

// Joins the outcome into one line, such as "no EOS; error: no end within 60 s". The damage test
// also searches this line, so the message texts have to stay in it unchanged.
std::string Describe(const BusOutcome& outcome) {
  std::string text = outcome.eos ? "EOS" : "no EOS";
  for (const std::string& e : outcome.errors) text += "; error: " + e;
  for (const std::string& w : outcome.warnings) text += "; warning: " + w;
  return text;
}

// Takes an error or a warning and nothing else, since whatever is not an error is parsed as a
// warning. The debug string is optional and follows in brackets. Both parsed values belong to the
// caller and are freed here.
std::string MessageText(GstMessage* message) {
  GError* error = nullptr;
  gchar* debug = nullptr;
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    gst_message_parse_error(message, &error, &debug);
  } else {
    gst_message_parse_warning(message, &error, &debug);
  }
  std::string text = error != nullptr ? error->message : "?";
  if (debug != nullptr) text += std::string(" (") + debug + ")";
  g_clear_error(&error);
  g_free(debug);
  return text;
}

// Waits for the end of the stream or an error, collecting warnings.
BusOutcome WaitForEnd(GstElement* pipeline) {
  BusOutcome outcome;
  GstBus* bus = gst_element_get_bus(pipeline);
  const auto types = static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR |
                                                 GST_MESSAGE_WARNING);
  for (;;) {
    // The 60 seconds count from the previous message, so a warning starts the wait afresh.
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, types);
    if (message == nullptr) {
      // A timeout is recorded like an error from the pipeline, and eos stays false.
      outcome.errors.push_back("no end within 60 s");
      break;
    }
    const GstMessageType type = GST_MESSAGE_TYPE(message);
    if (type == GST_MESSAGE_EOS) {
      outcome.eos = true;
    } else if (type == GST_MESSAGE_ERROR) {
      outcome.errors.push_back(MessageText(message));
    } else {
      outcome.warnings.push_back(MessageText(message));
    }
    gst_message_unref(message);
    // Warnings do not end a stream, so the loop goes on after one. The type was copied earlier
    // because the message may be gone after the unref.
    if (type != GST_MESSAGE_WARNING) break;
  }
  gst_object_unref(bus);
  return outcome;
}

// gst_parse_launch can set an error and still return a partly built pipeline. The error then fails
// the test, but the pipeline is returned all the same and the caller must unref it. Null comes
// back when nothing could be built.
GstElement* Launch(const std::string& description) {
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (error != nullptr) {
    ADD_FAILURE() << description << ": " << error->message;
    g_error_free(error);
  }
  return pipeline;
}

// A description that cannot be built gives an empty outcome, with no EOS and no errors; Launch has
// already recorded the failure by then.
BusOutcome RunPipeline(const std::string& description) {
  SCOPED_TRACE(description);
  GstElement* pipeline = Launch(description);
  if (pipeline == nullptr) return {};
  // As gst-launch-1.0 does: preroll, then play.
  gst_element_set_state(pipeline, GST_STATE_PAUSED);
  // Waits until the sinks hold their first data or the change fails. The result is not looked at,
  // because an element that fails posts an error on the bus and WaitForEnd finds it there.
  gst_element_get_state(pipeline, nullptr, nullptr, 30 * GST_SECOND);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  BusOutcome outcome = WaitForEnd(pipeline);
  // An element must be back in the NULL state before its last reference goes, as this stops its
  // threads and releases its files.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return outcome;
}

// The arguments reach the shell unquoted, so paths in them must not contain spaces or shell
// characters. A failed ASSERT leaves this helper only; the calling test continues.
void RunTool(const std::string& arguments) {
  const std::string command = std::string(KZT_TOOL_PATH) + " " + arguments;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Samples are interleaved, so sample i of channel k is at frames[i * channels + k]. A
// default-constructed Audio stands for a file that could not be read.
struct Audio {
  uint32_t channels = 0;
  uint32_t rate = 0;
  std::vector<int16_t> frames;  // interleaved

  // Counts samples per channel: 2000 values in two channels give 1000. The test for zero channels
  // avoids dividing by zero after a failed read.
  uint32_t Length() const { return channels == 0 ? 0 : static_cast<uint32_t>(frames.size() / channels); }
};

// An unreadable file fails the test without stopping it and gives an Audio with no channels, so
// callers that index into the samples should check the contents first.
Audio ReadWav(const std::string& path) {
  Audio audio;
  WavClip* clip = WavClipReadFile(path.c_str());
  if (clip == nullptr) {
    ADD_FAILURE() << "cannot read " << path;
    return audio;
  }
  audio.channels = clip->format.num_channels;
  audio.rate = clip->format.sampling_rate;
  for (uint32_t i = 0; i < clip->format.num_samples; ++i) {
    for (uint32_t k = 0; k < audio.channels; ++k) {
      // The clip keeps each channel apart in 32-bit samples, with the 16 bits wanted here at the
      // top: 0x12340000 becomes 0x1234. The loop order interleaves the channels.
      audio.frames.push_back(static_cast<int16_t>(clip->channel_data[k][i] >> 16));
    }
  }
  WavClipDestroy(clip);
  return audio;
}

struct StreamSettings {
  uint16_t channels;
  uint32_t rate;
  uint16_t bits;
  uint16_t max_block_size;
  KZTChannelMode mode;
};

// Encodes a speech-like signal, `blocks` whole blocks and a part-block, and
// writes the stream to path. Returns its header.
KZTStreamHeader WriteStream(const std::string& path, const StreamSettings& settings,
                            uint32_t blocks) {
  // The initialiser goes by position, so its order must match the fields of KZTEncodeParameter.
  KZTEncodeParameter parameter{settings.channels, settings.rate,  settings.bits,
                               settings.max_block_size, settings.mode, 1};
  KZTEncoder* encoder = KZTEncoderCreate(settings.max_block_size, nullptr, 0);
  EXPECT_EQ(KZTEncoderSetParameter(encoder, &parameter), KZT_RESULT_OK);
  // The header already has its block layout once the parameters are set. The extra 123 samples
  // make the last block a short one, and the buffer below has room for exactly one such block, so
  // 123 must not exceed a block's samples.
  const uint32_t count = blocks * encoder->header.num_samples_per_block + 123;
  std::vector<std::vector<int32_t>> channels;
  std::vector<const int32_t*> pointers;
  for (uint32_t k = 0; k < settings.channels; ++k) {
    channels.push_back(kzt_test::SpeechLike(count, settings.rate, 17 + k));
  }
  for (const auto& channel : channels) pointers.push_back(channel.data());
  // Sized for the worst case, with every block at its maximum; the buffer is cut to the bytes
  // really written before it is saved.
  std::vector<uint8_t> bytes(KZT_STREAM_HEADER_SIZE + (blocks + 1) * size_t{settings.max_block_size});
  uint32_t written = 0;
  EXPECT_EQ(KZTEncoderEncodeStream(encoder, pointers.data(), count, bytes.data(),
                                   static_cast<uint32_t>(bytes.size()), &written),
            KZT_RESULT_OK);
  bytes.resize(written);
  // The header lives inside the encoder, so it is copied before the encoder is destroyed.
  const KZTStreamHeader header = encoder->header;
  KZTEncoderDestroy(encoder);
  kzt_test::WriteFileBytes(path, bytes);
  return header;
}

// Tests pick entries by index: 0 and 4 for seeking, 3 for playbin and the damaged streams, 4 for
// the mutated ones. Add new entries at the end, or those tests change their input. Entry 4 is the
// one with mid/side coding.
constexpr StreamSettings kStreams[] = {
    {1, 8000, 2, 256, KZT_CHANNEL_MODE_LR},   {1, 8000, 3, 256, KZT_CHANNEL_MODE_LR},
    {1, 16000, 4, 1024, KZT_CHANNEL_MODE_LR}, {2, 22050, 2, 256, KZT_CHANNEL_MODE_LR},
    {2, 44100, 3, 1024, KZT_CHANNEL_MODE_MS}, {2, 8000, 4, 256, KZT_CHANNEL_MODE_LR},
};

std::string Name(const StreamSettings& s) {
  return std::to_string(s.channels) + " channels, " + std::to_string(s.bits) + " bits, " +
         std::to_string(s.rate) + " Hz, blocks of " + std::to_string(s.max_block_size) +
         (s.mode == KZT_CHANNEL_MODE_MS ? ", mid/side" : "");
}

// decodebin in pull mode straight from filesrc, and in push mode behind a
// queue, which cannot be pulled from.
const char* const kSourceModes[] = {"", " ! queue"};

// The mode is appended directly to the path, and its leading space is what ends the location
// value: "filesrc location=/tmp/x.kzt ! queue".
std::string Source(const char* mode, const std::string& path) {
  return "filesrc location=" + path + mode;
}

TEST(GstPlugin, DecodebinGivesTheSamplesKztDecodeGives) {
  kzt_test::TempDir dir;
  for (const StreamSettings& settings : kStreams) {
    SCOPED_TRACE(Name(settings));
    const std::string kzt = dir.File("x.kzt");
    WriteStream(kzt, settings, 5);
    RunTool("decode -q -f " + kzt + " -o " + dir.File("reference.wav"));
    const Audio reference = ReadWav(dir.File("reference.wav"));
    // Stops here if the reference could not be read, since an empty reference would make the
    // comparisons below meaningless.
    ASSERT_EQ(reference.channels, settings.channels);
    for (const char* mode : kSourceModes) {
      SCOPED_TRACE(mode);
      const std::string wav = dir.File("gst.wav");
      const BusOutcome outcome = RunPipeline(Source(mode, kzt) +
                                     " ! decodebin ! audioconvert ! wavenc ! filesink location=" +
                                     wav);
      // A warning fails the test as well, because an intact stream should give the decoder nothing
      // to report.
      EXPECT_TRUE(outcome.eos && outcome.errors.empty() && outcome.warnings.empty())
          << Describe(outcome);
      const Audio decoded = ReadWav(wav);
      EXPECT_EQ(decoded.channels, reference.channels);
      EXPECT_EQ(decoded.rate, reference.rate);
      // Compared inside EXPECT_TRUE so that a mismatch prints the two lengths and not thousands of
      // samples.
      EXPECT_TRUE(decoded.frames == reference.frames)
          << decoded.Length() << " samples, kzt decode gives " << reference.Length();
    }
  }
}

TEST(GstPlugin, PlaybinPlaysToTheEnd) {
  kzt_test::TempDir dir;
  const std::string kzt = dir.File("play.kzt");
  WriteStream(kzt, kStreams[3], 4);
  // playbin takes a URI, not a path, and the conversion also escapes characters that a URI may not
  // contain.
  gchar* uri = gst_filename_to_uri(kzt.c_str(), nullptr);
  const BusOutcome outcome =
      RunPipeline(std::string("playbin uri=") + uri + " audio-sink=\"fakesink sync=false\"");
  g_free(uri);
  EXPECT_TRUE(outcome.eos && outcome.errors.empty() && outcome.warnings.empty())
      << Describe(outcome);
}

// Searches nested bins too, since decodebin creates the decoder inside itself. Returns a new
// reference that the caller must release, or null if no element came from that factory.
GstElement* FindByFactory(GstBin* bin, const char* factory_name) {
  GstIterator* it = gst_bin_iterate_recurse(bin);
  GValue item = G_VALUE_INIT;
  GstElement* found = nullptr;
  while (found == nullptr && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* element = static_cast<GstElement*>(g_value_get_object(&item));
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory != nullptr &&
        std::string(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory))) == factory_name) {
      // The iterator's value drops its own reference at the reset below, so the result needs one
      // of its own.
      found = GST_ELEMENT(gst_object_ref(element));
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return found;
}

// Samples from appsink until the end of the stream.
std::vector<int16_t> PullAll(GstAppSink* sink, GstClockTime* first_pts) {
  std::vector<int16_t> frames;
  *first_pts = GST_CLOCK_TIME_NONE;
  // A null sample means either the end of the stream or 30 seconds without data. The EOS check
  // after the loop tells the two apart.
  while (GstSample* sample = gst_app_sink_try_pull_sample(sink, 30 * GST_SECOND)) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (*first_pts == GST_CLOCK_TIME_NONE) *first_pts = GST_BUFFER_PTS(buffer);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    // Reads whole 16-bit values and would leave out an odd last byte. The bytes are taken as
    // little-endian on any host.
    for (gsize i = 0; i + 1 < map.size; i += 2) {
      frames.push_back(static_cast<int16_t>(GST_READ_UINT16_LE(map.data + i)));
    }
    gst_buffer_unmap(buffer, &map);
    gst_sample_unref(sample);
  }
  EXPECT_TRUE(gst_app_sink_is_eos(sink));
  return frames;
}

TEST(GstPlugin, SeekGivesTheSamplesKztDecodeGivesFromThere) {
  kzt_test::TempDir dir;
  for (const StreamSettings& settings : {kStreams[0], kStreams[4]}) {
    SCOPED_TRACE(Name(settings));
    const std::string kzt = dir.File("seek.kzt");
    const KZTStreamHeader header = WriteStream(kzt, settings, 6);
    RunTool("decode -q -f " + kzt + " -o " + dir.File("reference.wav"));
    const Audio reference = ReadWav(dir.File("reference.wav"));
    const uint32_t per_block = header.num_samples_per_block;
    // Inside block 2 and inside block 4: neither end on a block boundary.
    const uint32_t start = 2 * per_block + per_block / 2 + 1;
    const uint32_t stop = 4 * per_block + 7;
    for (const char* mode : kSourceModes) {
      SCOPED_TRACE(mode);
      GstElement* pipeline =
          Launch(Source(mode, kzt) + " ! decodebin ! appsink name=sink sync=false");
      ASSERT_NE(pipeline, nullptr);
      // The pipeline has to be prerolled before it is asked for its duration or told to seek,
      // because until then decodebin may not have found its decoder.
      ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
      ASSERT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 30 * GST_SECOND),
                GST_STATE_CHANGE_SUCCESS);
      gint64 duration = -1;
      EXPECT_TRUE(gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration));
      // The scaling rounds down and cannot overflow on the way: 1000 samples at 8000 Hz are
      // 125000000 ns.
      EXPECT_EQ(duration, static_cast<gint64>(gst_util_uint64_scale(header.num_samples,
                                                                    GST_SECOND, settings.rate)));
      const GstClockTime start_time = gst_util_uint64_scale(start, GST_SECOND, settings.rate);
      const GstClockTime stop_time = gst_util_uint64_scale(stop, GST_SECOND, settings.rate);
      // FLUSH throws away the data prerolled from the beginning, which would otherwise arrive
      // first. ACCURATE asks for the exact position where a plain seek may settle for a nearby
      // one.
      ASSERT_TRUE(gst_element_seek(pipeline, 1.0, GST_FORMAT_TIME,
                                   static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH |
                                                             GST_SEEK_FLAG_ACCURATE),
                                   GST_SEEK_TYPE_SET, static_cast<gint64>(start_time),
                                   GST_SEEK_TYPE_SET, static_cast<gint64>(stop_time)));
      gst_element_set_state(pipeline, GST_STATE_PLAYING);
      GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
      GstClockTime first_pts = GST_CLOCK_TIME_NONE;
      const std::vector<int16_t> frames = PullAll(GST_APP_SINK(sink), &first_pts);
      // The decoder's own position: a sink's follows its clock.
      GstElement* decoder = FindByFactory(GST_BIN(pipeline), "kztdec");
      gint64 position = -1;
      EXPECT_TRUE(gst_element_query_position(decoder, GST_FORMAT_TIME, &position));
      EXPECT_EQ(position, static_cast<gint64>(stop_time));
      gst_object_unref(decoder);
      gst_object_unref(sink);
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);

      EXPECT_EQ(first_pts, start_time);
      // The range is half-open, so the sample at stop is left out. Offsets are multiplied by the
      // channel count because the frames are interleaved, and the wider type keeps that product
      // from overflowing.
      const std::vector<int16_t> expected(
          reference.frames.begin() + std::ptrdiff_t{start} * settings.channels,
          reference.frames.begin() + std::ptrdiff_t{stop} * settings.channels);
      EXPECT_EQ(frames.size(), expected.size());
      EXPECT_TRUE(frames == expected);
    }
  }
}

struct EncoderCase {
  const char* properties;  // kztenc's
  const char* options;     // kzt encode's for the same stream
  int channels;
  int rate;
};

TEST(GstPlugin, KztencWritesWhatKztEncodeWrites) {
  // Both strings of a case must describe the same settings. The empty pairs check that the element
  // and the tool have equal defaults, in mono and in stereo.
  constexpr EncoderCase kCases[] = {
      {"", "", 1, 8000},
      {"", "", 2, 44100},
      {"bits=4 max-block-size=1024 trials=2 mid-side=true", "--bits 4 --block-size 1024 "
       "--trials 2 --mid-side", 2, 22050},
      {"bits=3 trials=0", "--bits 3 --trials 0", 1, 16000},
      {"effort=2 bits=4", "--effort 2 --bits 4", 1, 8000},
  };
  kzt_test::TempDir dir;
  for (const EncoderCase& c : kCases) {
    SCOPED_TRACE(std::string("kztenc ") + c.properties);
    // Gives 23 buffers of 1000 samples, so 23000 per channel. The source generates the same tone
    // on each run, which lets one pipeline write the WAV for the tool and another feed the
    // encoder.
    const std::string source = "audiotestsrc num-buffers=23 samplesperbuffer=1000 freq=347 ! "
                               "audio/x-raw,format=S16LE,rate=" + std::to_string(c.rate) +
                               ",channels=" + std::to_string(c.channels) + " ! ";
    const std::string wav = dir.File("in.wav");
    const std::string kzt = dir.File("gst.kzt");
    ASSERT_TRUE(RunPipeline(source + "wavenc ! filesink location=" + wav).eos);
    const BusOutcome outcome =
        RunPipeline(source + "kztenc " + c.properties + " ! filesink location=" + kzt);
    EXPECT_TRUE(outcome.eos && outcome.errors.empty() && outcome.warnings.empty())
        << Describe(outcome);
    RunTool(std::string("encode -q -f ") + c.options + " " + wav + " -o " + dir.File("tool.kzt"));
    // The whole files are compared, so a difference in the header fails as surely as one in the
    // codes.
    EXPECT_TRUE(kzt_test::ReadFileBytes(kzt) == kzt_test::ReadFileBytes(dir.File("tool.kzt")));

    RunTool("decode -q -f " + kzt + " -o " + dir.File("back.wav"));
    const Audio input = ReadWav(wav);
    const Audio back = ReadWav(dir.File("back.wav"));
    ASSERT_EQ(back.frames.size(), input.frames.size());
    ASSERT_EQ(back.rate, input.rate);
    const std::vector<int32_t> in32(input.frames.begin(), input.frames.end());
    const std::vector<int32_t> back32(back.frames.begin(), back.frames.end());
    // Equal files could still be wrong in the same way, so the decoded audio is also held against
    // the input. The limit is low because the coding is lossy and the cases differ in bits per
    // sample.
    EXPECT_GT(kzt_test::SnrDb(in32, back32), 10.0);
  }
}

TEST(GstPlugin, KztencSaysWhenTheHeaderCannotBeRewritten) {
  // fakesink cannot seek back to the header.
  const BusOutcome outcome = RunPipeline("audiotestsrc num-buffers=3 ! kztenc ! fakesink");
  EXPECT_TRUE(outcome.eos) << Describe(outcome);
  // An ASSERT, because the next line reads the first warning and must not run on an empty list.
  ASSERT_EQ(outcome.warnings.size(), 1u) << Describe(outcome);
  EXPECT_NE(outcome.warnings[0].find("carries no length"), std::string::npos);
}

// The expected text has three forms: null asks for no message at all, an empty string accepts any
// error or warning, and other text must occur in the outcome.
struct Damage {
  const char* name;
  bool (*apply)(std::vector<uint8_t>& bytes, const KZTStreamHeader& header);
  const char* expected;  // in the error or warning
};

// Writes the most significant byte first: value 5 in 2 bytes becomes 00 05. The caller must make
// sure that offset + size lies within the vector, as nothing is checked here.
void PutBigEndian(std::vector<uint8_t>& bytes, size_t offset, uint64_t value, int size) {
  for (int i = 0; i < size; ++i) {
    bytes[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * (size - 1 - i)));
  }
}

const Damage kDamages[] = {
    {"cut inside the stream header",
     [](std::vector<uint8_t>& b, const KZTStreamHeader&) { b.resize(20); return true; }, ""},
    {"cut at a block boundary",
     [](std::vector<uint8_t>& b, const KZTStreamHeader& h) {
       // The stream has five whole blocks and a short one, so the header promises more samples
       // than the two blocks kept here can supply.
       b.resize(KZT_STREAM_HEADER_SIZE + 2 * size_t{h.block_size});
       return true;
     },
     "truncated"},
    {"cut inside a block's header",
     [](std::vector<uint8_t>& b, const KZTStreamHeader& h) {
       b.resize(KZT_STREAM_HEADER_SIZE + 2 * size_t{h.block_size} + 9);
       return true;
     },
     "truncated"},
    {"cut inside a block's codes",
     [](std::vector<uint8_t>& b, const KZTStreamHeader& h) {
       // Leaves two whole blocks and a third that lacks its last five bytes.
       b.resize(KZT_STREAM_HEADER_SIZE + 3 * size_t{h.block_size} - 5);
       return true;
     },
     "truncated"},
    {"5 bits per sample",
     [](std::vector<uint8_t>& b, const KZTStreamHeader&) { PutBigEndian(b, 22, 5, 2); return true; },
     "header is invalid"},
    {"3 channels",
     [](std::vector<uint8_t>& b, const KZTStreamHeader&) { PutBigEndian(b, 12, 3, 2); return true; },
     "header is invalid"},
    {"more samples per block than a block holds",
     [](std::vector<uint8_t>& b, const KZTStreamHeader&) {
       // So close to the 32-bit limit that a size worked out from it in 32 bits could wrap round
       // to a small number.
       PutBigEndian(b, 26, 0xFFFFFFF0u, 4);
       return true;
     },
     "header is invalid"},
    {"more samples than the blocks hold",
     [](std::vector<uint8_t>& b, const KZTStreamHeader&) {
       PutBigEndian(b, 14, 0xFFFFFF00u, 4);
       return true;
     },
     "truncated"},
    {"no length in the header, as kztenc writes to a pipe",
     [](std::vector<uint8_t>& b, const KZTStreamHeader&) {
       // All bits set marks an unknown length, so running out of data is no truncation here,
       // unlike with the slightly smaller count in the case above.
       PutBigEndian(b, 14, 0xFFFFFFFFu, 4);
       return true;
     },
     nullptr},
    {"a block header's step index past the table",
     [](std::vector<uint8_t>& b, const KZTStreamHeader& h) {
       // One block past the stream header is where the second block starts, so the first block
       // remains intact.
       PutBigEndian(b, KZT_STREAM_HEADER_SIZE + size_t{h.block_size}, 0xFFF0, 2);
       return true;
     },
     nullptr},
};

TEST(GstPlugin, DamagedStreamsEndWithAnErrorOrWarning) {
  kzt_test::TempDir dir;
  const std::string good = dir.File("good.kzt");
  const KZTStreamHeader header = WriteStream(good, kStreams[3], 5);
  const std::vector<uint8_t> bytes = kzt_test::ReadFileBytes(good);
  const std::string damaged = dir.File("damaged.kzt");
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.name);
    // Starts again from the intact bytes, so that damage does not add up from case to case.
    std::vector<uint8_t> copy = bytes;
    damage.apply(copy, header);
    kzt_test::WriteFileBytes(damaged, copy);
    for (const char* mode : kSourceModes) {
      SCOPED_TRACE(mode);
      const BusOutcome outcome = RunPipeline(Source(mode, damaged) + " ! decodebin ! fakesink");
      if (damage.expected == nullptr) {
        // Undetectable in the codes: the stream plays to its end.
        EXPECT_TRUE(outcome.eos || !outcome.errors.empty()) << Describe(outcome);
        continue;
      }
      // At least one message must have come, which matters for the empty expected text: the search
      // below finds that in any outcome.
      EXPECT_FALSE(outcome.errors.empty() && outcome.warnings.empty()) << Describe(outcome);
      const std::string text = Describe(outcome);
      EXPECT_NE(text.find(damage.expected), std::string::npos) << text;
    }
  }
}

// Random byte changes anywhere, header included: every run ends, with or
// without a message, and never crashes.
TEST(GstPlugin, MutatedStreamsEnd) {
  kzt_test::TempDir dir;
  const std::string good = dir.File("good.kzt");
  WriteStream(good, kStreams[4], 3);
  const std::vector<uint8_t> bytes = kzt_test::ReadFileBytes(good);
  const std::string mutated = dir.File("mutated.kzt");
  constexpr uint32_t kSeed = 20261218;
  // This generator gives the same sequence on every platform for a given seed, so the seed and run
  // number in a failure are enough to repeat it.
  std::mt19937 random(kSeed);
  for (int run = 0; run < 24; ++run) {
    SCOPED_TRACE("seed " + std::to_string(kSeed) + ", run " + std::to_string(run));
    std::vector<uint8_t> copy = bytes;
    // Half the runs change the header, half anywhere.
    const size_t span = run % 2 == 0 ? KZT_STREAM_HEADER_SIZE : copy.size();
    // Changes one to four bytes: run 5 changes two, run 7 four. A position may be drawn twice, and
    // a new value may equal the old one.
    for (int i = 0; i < 1 + run % 4; ++i) {
      copy[random() % span] = static_cast<uint8_t>(random());
    }
    // Every third run is also cut short. The new length is always below the old one and may be
    // zero, which gives an empty file.
    if (run % 3 == 0) copy.resize(random() % copy.size());
    kzt_test::WriteFileBytes(mutated, copy);
    const BusOutcome outcome =
        RunPipeline(Source(kSourceModes[run % 2], mutated) + " ! decodebin ! fakesink");
    EXPECT_TRUE(outcome.eos || !outcome.errors.empty()) << Describe(outcome);
  }
}

}  // namespace

// Libraries that GStreamer's registry scan loads keep what their
// constructors allocate. The leak checker of a sanitizer build is told so
// (the full stacks that show the constructor need the slow unwinder), and
// still sees everything allocated after.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
// The sanitizer runtime looks up both functions by name, hence the C linkage. In an ordinary build
// nothing calls them. The pattern matches leaks with the loader's _dl_init in their stack, which
// is where constructors of loaded libraries are run from.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\n"; }

// GStreamer starts only when tests run, not when they are listed.
class GstEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // The plugin from the build tree, a registry of our own, scanned in this
    // process: an instrumented plugin loads only where the sanitizer
    // runtime is.
    g_setenv("GST_PLUGIN_PATH", KZT_GST_PLUGIN_DIR, TRUE);
    g_setenv("GST_REGISTRY", KZT_GST_REGISTRY, TRUE);
    g_setenv("GST_REGISTRY_FORK", "no", TRUE);
    gst_init(nullptr, nullptr);
  }
};

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // GoogleTest takes ownership of the environment and deletes it, so it must come from new and
  // must not be deleted here.
  testing::AddGlobalTestEnvironment(new GstEnvironment);
  return RUN_ALL_TESTS();
}
