// SPDX-License-Identifier: MIT
// kztenc. Threads: the base class calls set_format and handle_frame on the
// streaming thread; properties are set from any thread and read under the
// object lock when a stream begins.
#include "gst/kzt_encoder_element.h"

#include <gst/audio/audio.h>

#include <algorithm>
#include <cstdint>

#include "gst/kzt_typefind.h"
#include "tamselwavkzt/kzt_codec.h"

// Turns interleaved 16-bit PCM into a KZT stream on top of GstAudioEncoder. SetFormat copies the
// properties, creates the codec encoder and keeps the stream header it yields, which HandleFrame
// puts in front of its first output. A call that brings a part-block ends the stream at once;
// otherwise the base class's null buffer does so through Drain. Both paths finish in
// RewriteHeader, which compares the announced sample count with the real one. The stream_open flag
// gates these steps, and CloseStream returns the stream state to its start for the next SetFormat.
GST_DEBUG_CATEGORY_STATIC(kzt_enc_debug);
#define GST_CAT_DEFAULT kzt_enc_debug

namespace {

// The defaults are those of `kzt encode`, so that both write the same bytes.
constexpr guint kDefaultBits = 2;
constexpr guint kDefaultMaxBlockSize = 256;
constexpr guint kDefaultTrials = 1;
constexpr gboolean kDefaultMidSide = FALSE;
// `kzt encode` takes the recommended effort unless told otherwise.
constexpr guint kDefaultEffort = KZT_RECOMMENDED_EFFORT;

// The sample count a header carries when the length is not known.
constexpr guint32 kUnknownLength = G_MAXUINT32;

// Numbering starts at 1 because GObject reserves property id 0.
enum Property : guint {
  kPropertyBits = 1,
  kPropertyMaxBlockSize,
  kPropertyTrials,
  kPropertyMidSide,
  kPropertyEffort,
};

}  // namespace

struct _KztEnc {
  GstAudioEncoder parent;

  // Properties, under the object lock.
  guint bits;
  // SetFormat narrows this to 16 bits and trials to 8; the ranges given in kzt_enc_class_init are
  // what make those casts lossless.
  guint max_block_size;
  guint trials;
  gboolean mid_side;
  guint effort;

  // The stream, on the streaming thread.
  KZTEncoder* encoder;
  // Channels and rate describe the open stream, so that SetFormat can tell repeated caps from a
  // change of format.
  guint channels;
  guint rate;
  guint8 header_bytes[KZT_STREAM_HEADER_SIZE];
  gboolean header_sent;
  // True from a successful SetFormat until the codec stream is ended or Drain finds that no audio
  // came. The encoder outlives it, because RewriteHeader still reads the header from there.
  gboolean stream_open;
  // The sample count per channel written in the header at the start, or kUnknownLength.
  guint32 announced;
  guint64 samples_fed;
  gint16* frames;  // one call's input in host order
  // Counted in gint16 values over all channels, not in bytes or samples per channel.
  gsize frames_capacity;
};

// GLib's type macro casts its functions in C style.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
G_DEFINE_TYPE(KztEnc, kzt_enc, GST_TYPE_AUDIO_ENCODER)
#pragma GCC diagnostic pop

namespace {

// The byte order is fixed to little endian whatever the host, which is why HandleFrame converts
// the samples before encoding.
GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format = (string) S16LE, layout = (string) interleaved, "
                    "rate = (int) [ 1, MAX ], channels = (int) [ 1, 2 ]"));

GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-kzt, rate = (int) [ 1, MAX ], channels = (int) [ 1, 2 ], "
                    "bits = (int) [ 2, 4 ]"));

// Can be called repeatedly: the pointers are nulled after release. It also runs before a first
// stream, when the encoder is still null. The properties are left alone, so the next stream uses
// them again.
void CloseStream(KztEnc* self) {
  KZTEncoderDestroy(self->encoder);
  self->encoder = nullptr;
  self->header_sent = FALSE;
  self->stream_open = FALSE;
  self->samples_fed = 0;
  g_free(self->frames);
  self->frames = nullptr;
  self->frames_capacity = 0;
}

// The samples per channel upstream says the stream has, or kUnknownLength.
guint32 UpstreamLength(KztEnc* self, guint rate) {
  gint64 duration = -1;
  // A query can succeed and still give -1 for an unknown duration, so the value is checked as well
  // as the return.
  if (!gst_pad_peer_query_duration(GST_AUDIO_ENCODER_SINK_PAD(self), GST_FORMAT_TIME, &duration) ||
      duration <= 0) {
    return kUnknownLength;
  }
  // Rounding to nearest undoes the loss of a duration held in whole nanoseconds. Three samples at
  // 44100 Hz last 68027.2 ns; from 68027 the product is 2.99999, which truncation would turn into
  // 2.
  const guint64 samples = gst_util_uint64_scale_round(static_cast<guint64>(duration), rate,
                                                      GST_SECOND);
  // The largest 32-bit value is itself the marker for an unknown length, so a real count must stay
  // below it. At 48000 Hz that is just under 25 hours.
  return samples > 0 && samples < kUnknownLength ? static_cast<guint32>(samples) : kUnknownLength;
}

gboolean SetFormat(GstAudioEncoder* base, GstAudioInfo* info) {
  KztEnc* self = KZT_ENC(base);
  const auto channels = static_cast<guint>(GST_AUDIO_INFO_CHANNELS(info));
  const auto rate = static_cast<guint>(GST_AUDIO_INFO_RATE(info));
  if (self->stream_open) {
    // Repeated caps of the same format keep the running encoder. Starting over would drop its
    // state and put a second header in the middle of the output.
    if (channels == self->channels && rate == self->rate) return TRUE;
    GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                      ("The input format changed in the middle of the stream."),
                      ("%u channels at %u Hz became %u channels at %u Hz", self->channels,
                       self->rate, channels, rate));
    return FALSE;
  }
  // A stream that has already ended still owns its encoder and sample buffer; they are released
  // before new ones take their place.
  CloseStream(self);

  // The properties are copied under one lock, so a stream cannot start with a mix of old and new
  // values. Later changes wait for the next stream.
  GST_OBJECT_LOCK(self);
  KZTEncodeParameter parameter{};
  parameter.num_channels = static_cast<uint16_t>(channels);
  parameter.sampling_rate = rate;
  parameter.bits_per_sample = static_cast<uint16_t>(self->bits);
  parameter.max_block_size = static_cast<uint16_t>(self->max_block_size);
  parameter.channel_mode = self->mid_side ? KZT_CHANNEL_MODE_MS : KZT_CHANNEL_MODE_LR;
  parameter.num_encode_trials = static_cast<uint8_t>(self->trials);
  const guint effort = self->effort;
  // Unlocked before any message is posted: posting takes the object lock too, and that lock is not
  // recursive.
  GST_OBJECT_UNLOCK(self);
  // Only this stream's copy falls back to left/right. The property keeps its value, so a later
  // stereo stream is still coded as mid/side.
  if (parameter.channel_mode == KZT_CHANNEL_MODE_MS && channels < 2) {
    GST_ELEMENT_WARNING(self, STREAM, ENCODE, ("Mid/side needs two channels."),
                        ("the mono input is coded as it is"));
    parameter.channel_mode = KZT_CHANNEL_MODE_LR;
  }

  self->encoder = KZTEncoderCreate(parameter.max_block_size, nullptr, 0);
  // Each further codec step runs only while the result is OK, so the single check below covers
  // them all and reports the first failure.
  KZTResult result = self->encoder == nullptr ? KZT_RESULT_FAILED
                                              : KZTEncoderSetParameter(self->encoder, &parameter);
  if (result == KZT_RESULT_OK) result = KZTEncoderSetEffort(self->encoder, effort);
  // Asked before the stream begins, since the count goes into the header that
  // KZTEncoderBeginStream writes.
  self->announced = UpstreamLength(self, rate);
  guint32 written = 0;
  if (result == KZT_RESULT_OK) {
    result = KZTEncoderBeginStream(self->encoder, self->announced, self->header_bytes,
                                   sizeof self->header_bytes, &written);
  }
  if (result != KZT_RESULT_OK) {
    GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS,
                      ("The KZT encoder refuses these settings: %u channels at %u Hz, %u bits, "
                       "blocks of at most %u bytes.",
                       channels, rate, parameter.bits_per_sample, parameter.max_block_size),
                      ("codec result %d", static_cast<int>(result)));
    // With stream_open left false, a buffer that still arrives gets GST_FLOW_NOT_NEGOTIATED from
    // HandleFrame.
    CloseStream(self);
    return FALSE;
  }
  self->channels = channels;
  self->rate = rate;
  self->stream_open = TRUE;

  const KZTStreamHeader* header = KZTEncoderStreamHeader(self->encoder);
  GstCaps* caps = KztCapsForHeader(*header);
  const gboolean negotiated = gst_audio_encoder_set_output_format(base, caps);
  // The base class holds its own reference to the caps, so the local one is dropped whether or not
  // negotiation worked.
  gst_caps_unref(caps);
  // One block per call, the stream's last part-block at the end.
  const auto per_block = static_cast<gint>(header->num_samples_per_block);
  // Equal minimum and maximum make the base class cut its input into exact blocks. If a block held
  // 400 samples, 1000 would arrive as 400, 400 and 200.
  gst_audio_encoder_set_frame_samples_min(base, per_block);
  gst_audio_encoder_set_frame_samples_max(base, per_block);
  gst_audio_encoder_set_frame_max(base, 1);
  // With a hard minimum the base class would discard the short remainder at the end instead of
  // handing it over.
  gst_audio_encoder_set_hard_min(base, FALSE);
  return negotiated;
}

// Rewrites the header with the stream's sample count through a byte segment
// at 0, when downstream can seek; otherwise says what the header lacks.
void RewriteHeader(KztEnc* self) {
  // Runs after KZTEncoderEndStream and before CloseStream, because the final count is read from
  // the encoder's own header.
  const KZTStreamHeader* header = KZTEncoderStreamHeader(self->encoder);
  // A correct announcement needs no rewrite. An unknown length always gets past this test, since
  // HandleFrame keeps the real count below that marker.
  if (header->num_samples == self->announced) return;
  GstPad* srcpad = GST_AUDIO_ENCODER_SRC_PAD(self);
  GstQuery* query = gst_query_new_seeking(GST_FORMAT_BYTES);
  gboolean seekable = FALSE;
  if (gst_pad_peer_query(srcpad, query)) {
    gst_query_parse_seeking(query, nullptr, &seekable, nullptr, nullptr);
  }
  gst_query_unref(query);
  guint8 bytes[KZT_STREAM_HEADER_SIZE];
  if (seekable && KZTWriteStreamHeader(header, bytes, sizeof bytes) == KZT_RESULT_OK) {
    GstSegment segment;
    // A fresh segment starts at 0, so the buffer that follows lands on the first bytes of the
    // output. The header has a fixed size and replaces just itself.
    gst_segment_init(&segment, GST_FORMAT_BYTES);
    // Both calls take ownership of what they are given, even on failure, so nothing is released
    // here. They go straight to the pad because these bytes are not encoded audio for the base
    // class to count and timestamp. If either fails, the warnings below follow.
    if (gst_pad_push_event(srcpad, gst_event_new_segment(&segment)) &&
        gst_pad_push(srcpad, gst_buffer_new_memdup(bytes, sizeof bytes)) == GST_FLOW_OK) {
      return;
    }
  }
  // A warning rather than an error, as the audio itself has already gone downstream.
  if (self->announced == kUnknownLength) {
    GST_ELEMENT_WARNING(self, STREAM, ENCODE,
                        ("The KZT stream header carries no length: downstream cannot seek back "
                         "to write it."),
                        ("the stream has %u samples per channel", header->num_samples));
  } else {
    GST_ELEMENT_WARNING(self, STREAM, ENCODE,
                        ("The KZT stream header carries a wrong length: downstream cannot seek "
                         "back to correct it."),
                        ("it announces %u samples per channel, the stream has %u",
                         self->announced, header->num_samples));
  }
}

// The stream's last samples are in: the last block out, then the header.
GstFlowReturn Drain(KztEnc* self) {
  // The base class also drains after HandleFrame has ended the stream on a part-block; then there
  // is nothing left to do.
  if (!self->stream_open) return GST_FLOW_OK;
  // The header travels with the first encoded audio, so without any samples not even the header
  // has gone out.
  if (self->samples_fed == 0) {
    GST_ELEMENT_WARNING(self, STREAM, ENCODE,
                        ("No audio reached the KZT encoder: nothing was written."), (nullptr));
    self->stream_open = FALSE;
    return GST_FLOW_OK;
  }
  // Zero new samples asks for room for what ending the stream can still write. The buffer is cut
  // to the written size afterwards.
  const uint32_t bound = KZTEncoderOutputBound(self->encoder, 0);
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bound, nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  guint32 written = 0;
  const KZTResult result = KZTEncoderEndStream(self->encoder, map.data, bound, &written);
  gst_buffer_unmap(buffer, &map);
  self->stream_open = FALSE;
  if (result != KZT_RESULT_OK) {
    gst_buffer_unref(buffer);
    GST_ELEMENT_ERROR(self, LIBRARY, ENCODE, ("The KZT encoder failed on the last block."),
                      ("codec result %d", static_cast<int>(result)));
    return GST_FLOW_ERROR;
  }
  GstFlowReturn pushed = GST_FLOW_OK;
  if (written > 0) {
    gst_buffer_set_size(buffer, static_cast<gssize>(written));
    // Passes the buffer on for good. The count is 0 because HandleFrame has already reported the
    // samples it was given.
    pushed = gst_audio_encoder_finish_frame(GST_AUDIO_ENCODER(self), buffer, 0);
  } else {
    gst_buffer_unref(buffer);
  }
  if (pushed == GST_FLOW_OK) RewriteHeader(self);
  return pushed;
}

GstFlowReturn HandleFrame(GstAudioEncoder* base, GstBuffer* input) {
  KztEnc* self = KZT_ENC(base);
  if (input == nullptr) return Drain(self);
  if (!self->stream_open) return GST_FLOW_NOT_NEGOTIATED;

  GstMapInfo in;
  gst_buffer_map(input, &in, GST_MAP_READ);
  // Samples per channel, at two bytes each: 1024 bytes of stereo make 256.
  const gsize count = in.size / (2 * self->channels);
  // The sum is taken in 64 bits, so it cannot wrap before the comparison. The check comes before
  // encoding, so the codec is not given samples beyond the limit.
  if (self->samples_fed + count >= kUnknownLength) {
    gst_buffer_unmap(input, &in);
    GST_ELEMENT_ERROR(self, STREAM, ENCODE,
                      ("The stream is too long for KZT: at most %u samples per channel.",
                       kUnknownLength - 1),
                      (nullptr));
    return GST_FLOW_ERROR;
  }
  // The buffer grows but does not shrink within a stream. Its old contents are not needed, so it
  // is replaced rather than resized.
  if (self->frames_capacity < count * self->channels) {
    g_free(self->frames);
    self->frames_capacity = count * self->channels;
    self->frames = g_new(gint16, self->frames_capacity);
  }
  for (gsize i = 0; i < count * self->channels; ++i) {
    // Reading by bytes works on either host order, and the cast keeps the bit pattern: FF FF
    // becomes -1.
    self->frames[i] = static_cast<gint16>(GST_READ_UINT16_LE(in.data + 2 * i));
  }
  gst_buffer_unmap(input, &in);

  const auto samples = static_cast<uint32_t>(count);
  const KZTStreamHeader* header = KZTEncoderStreamHeader(self->encoder);
  // Only the stream's last call is not a whole number of blocks.
  const gboolean last = samples % header->num_samples_per_block != 0;
  // Room for the header if it is still due, for this call's blocks and, on the last call, for what
  // KZTEncoderEndStream adds. Everything goes into one buffer.
  const guint64 bound = (self->header_sent ? 0 : KZT_STREAM_HEADER_SIZE) +
                        guint64{KZTEncoderOutputBound(self->encoder, samples)} +
                        (last ? KZTEncoderOutputBound(self->encoder, 0) : 0);
  GstBuffer* output = gst_buffer_new_allocate(nullptr, bound, nullptr);
  GstMapInfo out;
  gst_buffer_map(output, &out, GST_MAP_WRITE);
  gsize size = 0;
  if (!self->header_sent) {
    std::copy_n(self->header_bytes, KZT_STREAM_HEADER_SIZE, out.data);
    size = KZT_STREAM_HEADER_SIZE;
    self->header_sent = TRUE;
  }
  guint32 written = 0;
  KZTResult result = KZTEncoderEncodeInterleaved16(self->encoder, self->frames, samples,
                                                   out.data + size,
                                                   static_cast<uint32_t>(bound - size), &written);
  size += written;
  self->samples_fed += samples;
  // Ending here sends the tail along with the last input. A stream of whole blocks never gets
  // here: with 400 samples per block, 800 arrive as two full calls and Drain ends the stream.
  if (result == KZT_RESULT_OK && last) {
    result = KZTEncoderEndStream(self->encoder, out.data + size,
                                 static_cast<uint32_t>(bound - size), &written);
    size += written;
    self->stream_open = FALSE;
  }
  gst_buffer_unmap(output, &out);
  if (result != KZT_RESULT_OK) {
    gst_buffer_unref(output);
    GST_ELEMENT_ERROR(self, LIBRARY, ENCODE, ("The KZT encoder failed."),
                      ("codec result %d", static_cast<int>(result)));
    return GST_FLOW_ERROR;
  }
  gst_buffer_set_size(output, static_cast<gssize>(size));
  // A null buffer tells the base class that the samples are consumed although no bytes came out.
  // The unused output then still belongs to this function and is released below.
  const GstFlowReturn pushed =
      gst_audio_encoder_finish_frame(base, size > 0 ? output : nullptr, static_cast<gint>(samples));
  if (size == 0) gst_buffer_unref(output);
  // The rewrite moves the output position back to 0, so it must follow the last block.
  if (pushed == GST_FLOW_OK && last) RewriteHeader(self);
  return pushed;
}

gboolean Stop(GstAudioEncoder* base) {
  CloseStream(KZT_ENC(base));
  return TRUE;
}

// GObject has checked the value against the property's range before this runs. An open stream is
// not affected, since SetFormat works from its own copy.
void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  KztEnc* self = KZT_ENC(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case kPropertyBits:
      self->bits = g_value_get_uint(value);
      break;
    case kPropertyMaxBlockSize:
      self->max_block_size = g_value_get_uint(value);
      break;
    case kPropertyTrials:
      self->trials = g_value_get_uint(value);
      break;
    case kPropertyMidSide:
      self->mid_side = g_value_get_boolean(value);
      break;
    case kPropertyEffort:
      self->effort = g_value_get_uint(value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
      break;
  }
  GST_OBJECT_UNLOCK(self);
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  KztEnc* self = KZT_ENC(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case kPropertyBits:
      g_value_set_uint(value, self->bits);
      break;
    case kPropertyMaxBlockSize:
      g_value_set_uint(value, self->max_block_size);
      break;
    case kPropertyTrials:
      g_value_set_uint(value, self->trials);
      break;
    case kPropertyMidSide:
      g_value_set_boolean(value, self->mid_side);
      break;
    case kPropertyEffort:
      g_value_set_uint(value, self->effort);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
      break;
  }
  GST_OBJECT_UNLOCK(self);
}

// Covers an element destroyed with a stream still held; after Stop it finds nothing to free. The
// parent's finalize comes last because it tears down the instance itself.
void Finalize(GObject* object) {
  CloseStream(KZT_ENC(object));
  G_OBJECT_CLASS(kzt_enc_parent_class)->finalize(object);
}

}  // namespace

static void kzt_enc_class_init(KztEncClass* klass) {
  GST_DEBUG_CATEGORY_INIT(kzt_enc_debug, "kztenc", 0, "KZT encoder");
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = SetProperty;
  object_class->get_property = GetProperty;
  object_class->finalize = Finalize;
  // GST_PARAM_MUTABLE_READY tells applications to set these in the READY state or below; it does
  // not block a later write, hence the lock in SetProperty.
  const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                              GST_PARAM_MUTABLE_READY);
  g_object_class_install_property(
      object_class, kPropertyBits,
      g_param_spec_uint("bits", "Bits", "Bits per sample of the codes", 2, 4, kDefaultBits,
                        flags));
  // The lower limit leaves room for just one block header. The codec can still refuse a value
  // within the range, which SetFormat reports when the stream begins.
  g_object_class_install_property(
      object_class, kPropertyMaxBlockSize,
      g_param_spec_uint("max-block-size", "Maximum block size",
                        "Largest block in bytes, the 18-byte block header of each channel "
                        "included. Each block decodes on its own: smaller blocks seek more "
                        "finely and spend more bytes on block headers",
                        KZT_BLOCK_HEADER_SIZE, G_MAXUINT16, kDefaultMaxBlockSize, flags));
  g_object_class_install_property(
      object_class, kPropertyTrials,
      g_param_spec_uint("trials", "Trials",
                        "Passes of the search for each block's starting state over the previous "
                        "block (0 turns the search off)",
                        0, G_MAXUINT8, kDefaultTrials, flags));
  g_object_class_install_property(
      object_class, kPropertyMidSide,
      g_param_spec_boolean("mid-side", "Mid/side",
                           "Code a stereo pair as mid and side (ignored for mono input)",
                           kDefaultMidSide, flags));
  g_object_class_install_property(
      object_class, kPropertyEffort,
      g_param_spec_uint("effort", "Effort",
                        "Encoder effort: 0 is the standard encoder (its bytes are fixed); higher "
                        "levels search each block for better quality at the same size and take "
                        "longer (the default, " G_STRINGIFY(KZT_RECOMMENDED_EFFORT) ", is a good "
                        "balance)",
                        0, KZT_MAX_EFFORT, kDefaultEffort, flags));

  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  // The base class looks up the templates named sink and src when it creates an instance's pads,
  // so both must be in place by then.
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(
      element_class, "KZT audio encoder", "Codec/Encoder/Audio",
      "Encodes 16-bit mono or stereo audio as a KZT stream, the stream header first; its sample "
      "count is rewritten at the end when downstream can seek",
      "TamselWAVKZT");

  // There is no start handler: a stream's setup depends on the input format and so happens in
  // SetFormat.
  GstAudioEncoderClass* encoder_class = GST_AUDIO_ENCODER_CLASS(klass);
  encoder_class->set_format = SetFormat;
  encoder_class->handle_frame = HandleFrame;
  encoder_class->stop = Stop;
}

static void kzt_enc_init(KztEnc* self) {
  // GObject does not apply the defaults from the property specs by itself, so they are set here
  // from the same constants.
  self->bits = kDefaultBits;
  self->max_block_size = kDefaultMaxBlockSize;
  self->trials = kDefaultTrials;
  self->mid_side = kDefaultMidSide;
  self->effort = kDefaultEffort;
  self->encoder = nullptr;
  self->frames = nullptr;
  self->frames_capacity = 0;
  self->header_sent = FALSE;
  self->stream_open = FALSE;
  self->samples_fed = 0;
}
