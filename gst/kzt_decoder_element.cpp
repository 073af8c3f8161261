// SPDX-License-Identifier: MIT
// kztdec. Threads: the streaming thread (the element's pull task, or
// upstream's pushes) reads and decodes; seeks and queries arrive on any
// thread. The stream's header, segment and position are written under the
// object lock; the seek that replaces them in pull mode does so while
// holding the sink pad's stream lock, so it never meets a block half decoded.
#include "gst/kzt_decoder_element.h"

#include <gst/audio/audio.h>
#include <gst/base/gstadapter.h>

#include <algorithm>
#include <cstdint>

#include "codec/block_layout.h"
#include "gst/kzt_typefind.h"
#include "tamselwavkzt/kzt_codec.h"

// ReadHeader, TakeHeader and the other functions that log do so through this category, which class
// init registers before an element can exist.
GST_DEBUG_CATEGORY_STATIC(kzt_dec_debug);
#define GST_CAT_DEFAULT kzt_dec_debug

// The flags below split the state into what the streaming thread consumes lazily (need_segment,
// discont, skip_bytes) and what a seek from another thread prepares for it (the pending fields in
// push mode). The pads belong to the element, so sinkpad and srcpad are borrowed pointers; adapter
// and decoder are released in Finalize.
struct _KztDec {
  GstElement parent;
  GstPad* sinkpad;
  GstPad* srcpad;

  // Created once in the instance init and kept across state changes; null if that creation failed,
  // which ChangeState turns into a failed step to READY. ReadHeader configures it for the current
  // stream.
  KZTDecoder* decoder;
  gboolean have_header;
  KZTStreamHeader header;
  gboolean pull_mode;

  GstSegment segment;  // TIME, as downstream is told
  guint32 segment_seqnum;
  // Set whenever segment changes. The event itself is sent by PushSamples just before the next
  // buffer, so several changes without output between them lead to one segment event.
  gboolean need_segment;
  gboolean discont;
  // Index from 0 of the block to decode next. Its first sample is next_block times the samples per
  // block, and BlockOffset gives its place in the stream, so setting this field is all it takes to
  // move the decoding position.
  guint64 next_block;
  guint64 position;  // samples per channel: the end of the last output
  gboolean end_reported;
  gboolean refused;  // the stream header was refused; the error is posted
  gboolean eos_pushed;  // push mode: the segment's end was reached before upstream's

  // Push mode: bytes waiting for a whole block, and the seek that asked
  // upstream for the bytes of a block.
  GstAdapter* adapter;
  // Bytes still to be dropped from the front of the adapter before decoding goes on. The count can
  // exceed what one buffer brings, so DecodeWaiting works it off over several calls.
  guint64 skip_bytes;
  // True from SeekInPushMode until the next byte segment arrives or upstream refuses the seek; the
  // four pending fields below have a meaning only while it is set.
  gboolean pending_byte_seek;
  GstSegment pending_segment;
  guint64 pending_block;
  guint32 pending_seqnum;
};

// GLib's type macro casts its functions in C style.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
G_DEFINE_TYPE(KztDec, kzt_dec, GST_TYPE_ELEMENT)
#pragma GCC diagnostic pop

namespace {

GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-kzt"));

// The source pad appears once the stream header is read, as a demuxer's
// would: a decodebin analyses it on the streaming thread then, before the
// first samples leave.
GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_SOMETIMES,
    GST_STATIC_CAPS("audio/x-raw, format = (string) S16LE, layout = (string) interleaved, "
                    "rate = (int) [ 1, MAX ], channels = (int) [ 1, 2 ]"));

// Declared ahead because TakeHeader installs both on the source pad it creates, while their bodies
// need the seek functions further down.
gboolean SrcEvent(GstPad* pad, GstObject* parent, GstEvent* event);
gboolean SrcQuery(GstPad* pad, GstObject* parent, GstQuery* query);

// Rounds down, and TimeToSample rounds up, so that a sample number survives the trip through time
// at rates below 1 GHz. At 44100 Hz sample 1 becomes 22675 ns; 22675 * 44100 / 10^9 is 0.99997,
// which rounds up to 1 again. The scale function keeps the product from overflowing 64 bits. The
// header must be set, since its rate is the divisor.
guint64 SamplesToTime(const KztDec* self, guint64 samples) {
  return gst_util_uint64_scale(samples, GST_SECOND, self->header.sampling_rate);
}

// The first sample whose time is not before time.
guint64 TimeToSample(const KztDec* self, guint64 time) {
  return gst_util_uint64_scale_ceil(time, self->header.sampling_rate, GST_SECOND);
}

// First sample the segment lets through, held to the stream's length so that a start past the end
// yields an empty range.
guint64 SegmentStartSample(const KztDec* self) {
  return std::min<guint64>(TimeToSample(self, self->segment.start), self->header.num_samples);
}

// End of the segment as an exclusive sample number. A segment without a stop runs to the announced
// length, and a stop beyond that length is cut back to it.
guint64 SegmentStopSample(const KztDec* self) {
  if (!GST_CLOCK_TIME_IS_VALID(self->segment.stop)) return self->header.num_samples;
  return std::min<guint64>(TimeToSample(self, self->segment.stop), self->header.num_samples);
}

// Works by plain multiplication because each block before the last takes exactly block_size bytes,
// even if its groups need fewer. The arithmetic is 64-bit, as a late block of a long stream can
// lie past 4 GiB.
guint64 BlockOffset(const KztDec* self, guint64 block) {
  return KZT_STREAM_HEADER_SIZE + block * self->header.block_size;
}

// Samples per channel that blocks of block_size bytes can carry at most.
guint64 SamplesCarriedBy(const KZTStreamHeader& header, guint64 bytes) {
  // The 4 counts the samples that the block headers alone provide. The division comes before the
  // multiplication by codes, so an incomplete group adds nothing. If a group had 4 bytes and 8
  // codes, two channels with 20 bytes behind their headers would give 20 / 8 = 2 whole groups
  // each, hence 4 + 2 * 8 = 20 samples.
  const kzt::GroupShape shape = kzt::GroupShapeFor(header.bits_per_sample);
  const guint64 header_bytes = guint64{KZT_BLOCK_HEADER_SIZE} * header.num_channels;
  if (bytes < header_bytes) return 0;
  return 4 + (bytes - header_bytes) / (guint64{shape.bytes} * header.num_channels) * shape.codes;
}

// Bytes of block `block` in a complete stream: block_size, or the last
// block's own length.
guint64 ExpectedBlockBytes(const KztDec* self, guint64 block) {
  const KZTStreamHeader& header = self->header;
  // The block must start before the end of the stream, or this unsigned subtraction wraps; the
  // callers test that first. With 2500 samples in blocks of 1000, block 0 is owed 2500 and block 2
  // is owed 500.
  const guint64 owed = header.num_samples - block * header.num_samples_per_block;
  // The comparison is strict: a last block that happens to be full still counts as the last one
  // and gets its computed length, so a stream that ends without filling up block_size is not taken
  // for truncated.
  if (owed > header.num_samples_per_block) return header.block_size;
  const kzt::GroupShape shape = kzt::GroupShapeFor(header.bits_per_sample);
  return kzt::BlockLength(header.num_channels, shape, static_cast<uint32_t>(owed));
}

// Does nothing if no header was accepted. Removing the pad gives up the element's reference, so
// the pointer is cleared with it; other functions take a null srcpad to mean that there is nothing
// downstream yet.
void RemoveSourcePad(KztDec* self) {
  if (self->srcpad == nullptr) return;
  gst_element_remove_pad(GST_ELEMENT(self), self->srcpad);
  self->srcpad = nullptr;
}

// Brings the element back to the state before the first byte. It needs the adapter to exist, which
// fixes its place in the instance init and in Finalize. The pending segment, block and seqnum may
// keep old values because clearing pending_byte_seek makes them void. The source pad and pull_mode
// are left to ChangeState.
void ResetStream(KztDec* self) {
  GST_OBJECT_LOCK(self);
  self->have_header = FALSE;
  self->header = KZTStreamHeader{};
  gst_segment_init(&self->segment, GST_FORMAT_TIME);
  self->segment_seqnum = gst_util_seqnum_next();
  self->need_segment = TRUE;
  self->discont = TRUE;
  self->next_block = 0;
  self->position = 0;
  self->end_reported = FALSE;
  self->refused = FALSE;
  self->eos_pushed = FALSE;
  self->skip_bytes = 0;
  self->pending_byte_seek = FALSE;
  GST_OBJECT_UNLOCK(self);
  gst_adapter_clear(self->adapter);
}

// The sample count of a header written while the length was unknown (kztenc
// to a sink that cannot seek back): such a stream simply ends.
constexpr guint32 kUnknownLength = G_MAXUINT32;

// Reports at most once until a seek in pull mode or a reset clears end_reported. It is a warning
// and not an error, because the samples delivered so far are good and the stream then ends in the
// normal way.
void PostTruncated(KztDec* self, guint64 samples_done) {
  if (self->end_reported) return;
  self->end_reported = TRUE;
  if (self->header.num_samples == kUnknownLength) {
    GST_DEBUG_OBJECT(self, "stream of unknown length ends after %" G_GUINT64_FORMAT " samples",
                     samples_done);
    return;
  }
  GST_ELEMENT_WARNING(self, STREAM, DECODE,
                      ("The KZT stream is truncated: it ends after %" G_GUINT64_FORMAT
                       " of the %u samples per channel its header announces.",
                       samples_done, self->header.num_samples),
                      (nullptr));
}

// Reads and judges a stream header; posts the reason and returns false for
// one it refuses.
gboolean ReadHeader(KztDec* self, const guint8* data, gsize size, KZTStreamHeader* header_out) {
  // Filled locally and copied out only after all checks pass, so a refused header never reaches
  // the caller. In pull mode the same header is judged twice, once during activation and once by
  // the task.
  KZTStreamHeader header{};
  // This test comes before data is touched: at the end of an empty push stream DecodeWaiting
  // passes a null pointer with size 0.
  if (size < KZT_STREAM_HEADER_SIZE) {
    GST_ELEMENT_ERROR(self, STREAM, WRONG_TYPE,
                      ("Not a KZT stream: it is shorter than the %d-byte stream header.",
                       KZT_STREAM_HEADER_SIZE),
                      ("%" G_GSIZE_FORMAT " bytes", size));
    return FALSE;
  }
  if (KZTReadStreamHeader(data, KZT_STREAM_HEADER_SIZE, &header) != KZT_RESULT_OK) {
    GST_ELEMENT_ERROR(self, STREAM, WRONG_TYPE, ("Not a KZT stream: no KZT signature."),
                      (nullptr));
    return FALSE;
  }
  // More than a check: this call also gives the decoder the parameters that the later block calls
  // in DecodeNextBlock rely on.
  if (KZTDecoderSetHeader(self->decoder, &header) != KZT_RESULT_OK) {
    GST_ELEMENT_ERROR(self, STREAM, DECODE, ("The KZT stream header is invalid."),
                      ("channels %u, samples %u, rate %u, bits %u, block size %u, "
                       "samples per block %u, channel mode %d",
                       header.num_channels, header.num_samples, header.sampling_rate,
                       header.bits_per_sample, header.block_size, header.num_samples_per_block,
                       header.channel_mode));
    return FALSE;
  }
  // Every block but the last holds the samples per block in block_size
  // bytes; a header that asks for more cannot be decoded past its first
  // block, and bounding the block here bounds the memory it takes.
  const guint64 block_samples = std::min(header.num_samples_per_block, header.num_samples);
  // The smaller of the two sample counts is used, so a short stream whose single block is never
  // full is not refused for a samples-per-block value it does not reach.
  if (block_samples > SamplesCarriedBy(header, header.block_size)) {
    GST_ELEMENT_ERROR(self, STREAM, DECODE, ("The KZT stream header is invalid."),
                      ("blocks of %u bytes cannot carry %" G_GUINT64_FORMAT " samples",
                       header.block_size, block_samples));
    return FALSE;
  }
  // GstAudioInfo and the caps hold the rate as a signed int; a larger value would turn negative in
  // the cast that TakeHeader makes.
  if (header.sampling_rate > static_cast<guint32>(G_MAXINT)) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("Unsupported sampling rate %u Hz.", header.sampling_rate),
                      (nullptr));
    return FALSE;
  }
  *header_out = header;
  return TRUE;
}

// Takes a stream header: configures the decoder and adds the source pad with
// the raw format. Posts the reason and returns false for a header it refuses.
gboolean TakeHeader(KztDec* self, const guint8* data, gsize size) {
  KZTStreamHeader header{};
  if (!ReadHeader(self, data, size, &header)) return FALSE;
  // Queries and seeks on other threads read have_header and then the header, so both change under
  // one lock. The header is stored before the duration is worked out because SamplesToTime reads
  // the rate from it.
  GST_OBJECT_LOCK(self);
  self->header = header;
  self->have_header = TRUE;
  self->segment.duration = SamplesToTime(self, header.num_samples);
  GST_OBJECT_UNLOCK(self);
  GST_DEBUG_OBJECT(self,
                   "stream: %u channels, %u Hz, %u bits, %u samples, blocks of %u bytes and "
                   "%u samples, mode %d",
                   header.num_channels, header.sampling_rate, header.bits_per_sample,
                   header.num_samples, header.block_size, header.num_samples_per_block,
                   header.channel_mode);

  // The pad is completed before it is added: functions, activation, then stream-start, caps and
  // tags in that order. These events are sticky, so a peer that links when the pad appears
  // receives them ahead of the first buffer.
  GstPad* pad = gst_pad_new_from_static_template(&src_template, "src");
  gst_pad_use_fixed_caps(pad);
  gst_pad_set_event_function(pad, SrcEvent);
  gst_pad_set_query_function(pad, SrcQuery);
  // An inactive pad counts as flushing and refuses events, so activation has to precede the pushes
  // below.
  gst_pad_set_active(pad, TRUE);
  gchar* stream_id = gst_pad_create_stream_id(pad, GST_ELEMENT(self), nullptr);
  gst_pad_push_event(pad, gst_event_new_stream_start(stream_id));
  g_free(stream_id);
  GstAudioInfo info;
  gst_audio_info_init(&info);
  gst_audio_info_set_format(&info, GST_AUDIO_FORMAT_S16LE, static_cast<gint>(header.sampling_rate),
                            header.num_channels, nullptr);
  GstCaps* caps = gst_audio_info_to_caps(&info);
  // Kept on the pad until it is linked; a refusal shows at the first push.
  gst_pad_push_event(pad, gst_event_new_caps(caps));
  gst_caps_unref(caps);
  // Bits per block times blocks per second. Blocks of 1000 bytes and 2000 samples at 48000 Hz give
  // 8000 * 48000 / 2000 = 192000 bit/s.
  const guint64 bitrate =
      gst_util_uint64_scale(guint64{header.block_size} * 8, header.sampling_rate,
                            header.num_samples_per_block);
  GstTagList* tags = gst_tag_list_new(GST_TAG_AUDIO_CODEC, "KZT", nullptr);
  // The tag holds a guint, so a rate that does not fit, or that rounds down to 0, is left out.
  if (bitrate > 0 && bitrate <= G_MAXUINT) {
    gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_BITRATE, static_cast<guint>(bitrate),
                     nullptr);
  }
  gst_pad_push_event(pad, gst_event_new_tag(tags));
  // Stored before the pad is added, because adding it signals the application and other elements
  // at once, and whatever they trigger may look at srcpad. The add call takes over the new pad's
  // floating reference.
  self->srcpad = pad;
  gst_element_add_pad(GST_ELEMENT(self), pad);
  gst_element_no_more_pads(GST_ELEMENT(self));
  return TRUE;
}

// Pushes the frames of samples [first, first + count) in buffer (which it
// takes), clipped to the segment. EOS once the segment's end is reached.
GstFlowReturn PushSamples(KztDec* self, GstBuffer* buffer, guint64 first, guint64 count) {
  // For a block of samples 1000 to 1999 and a segment from 1500 to 1800, start is 1500 and end is
  // 1800. In stereo the buffer is then narrowed to 1200 bytes at offset 2000, and the result is
  // EOS because the segment's stop is reached.
  const guint64 start = std::max(first, SegmentStartSample(self));
  const guint64 stop_sample = SegmentStopSample(self);
  const guint64 end = std::min(first + count, stop_sample);
  // Nothing of the block lies inside the segment. If the block ends before the segment starts,
  // decoding goes on with the next one; if it reaches the stop, the segment is over.
  if (end <= start) {
    gst_buffer_unref(buffer);
    return first + count >= stop_sample ? GST_FLOW_EOS : GST_FLOW_OK;
  }
  if (self->need_segment) {
    self->need_segment = FALSE;
    GstEvent* segment = gst_event_new_segment(&self->segment);
    gst_event_set_seqnum(segment, self->segment_seqnum);
    gst_pad_push_event(self->srcpad, segment);
  }
  const gsize frame_bytes = gsize{2} * self->header.num_channels;
  // Moves the visible window of the buffer without copying samples. The offset counts from the
  // first sample of the block, not from the start of the stream.
  gst_buffer_resize(buffer, static_cast<gssize>((start - first) * frame_bytes),
                    static_cast<gssize>((end - start) * frame_bytes));
  GST_BUFFER_PTS(buffer) = SamplesToTime(self, start);
  // Taken as the difference of two rounded times rather than scaled from the sample count, so that
  // time stamp plus duration equals the next buffer's time stamp and rounding leaves no gaps.
  GST_BUFFER_DURATION(buffer) = SamplesToTime(self, end) - SamplesToTime(self, start);
  GST_BUFFER_OFFSET(buffer) = start;
  GST_BUFFER_OFFSET_END(buffer) = end;
  if (self->discont) {
    GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    self->discont = FALSE;
  }
  // Position queries come from other threads, hence the lock. It is released before the push,
  // which can block for long and may lead downstream to query this element.
  GST_OBJECT_LOCK(self);
  self->position = end;
  GST_OBJECT_UNLOCK(self);
  const GstFlowReturn pushed = gst_pad_push(self->srcpad, buffer);
  // The push has taken the buffer whatever its result. Downstream's own result wins over the end
  // of the segment, so an error or a flush is not hidden behind EOS.
  if (pushed == GST_FLOW_OK && end >= stop_sample) return GST_FLOW_EOS;
  return pushed;
}

// Decodes the next block from data[0..length). With fewer bytes than the
// block needs, at_end says that no more will come: the block's complete
// groups are decoded and the truncation reported. *consumed is 0 when the
// block waits for more bytes.
GstFlowReturn DecodeNextBlock(KztDec* self, const guint8* data, guint64 length, gboolean at_end,
                              guint64* consumed) {
  *consumed = 0;
  const KZTStreamHeader& header = self->header;
  const guint64 first = self->next_block * header.num_samples_per_block;
  if (first >= header.num_samples) return GST_FLOW_EOS;
  const guint64 needed = ExpectedBlockBytes(self, self->next_block);
  // owed is what the stream still has to deliver from this block on and tells the decoder whether
  // this is the last block; room is what this one block can add and sizes the output buffer.
  guint64 owed = header.num_samples - first;
  guint64 room = std::min<guint64>(header.num_samples_per_block, owed);
  const gboolean cut = length < needed;
  if (cut) {
    if (!at_end) return GST_FLOW_OK;
    // The block's complete groups, taken as the stream's last block.
    room = std::min(room, SamplesCarriedBy(header, length));
    // Lowering owed as well makes the decoder see a stream that ends inside this block, instead of
    // a full block with bytes missing.
    owed = room;
    if (room == 0) {
      PostTruncated(self, first);
      return GST_FLOW_EOS;
    }
  }
  const guint64 given = std::min(length, needed);
  const guint channels = header.num_channels;
  // Two bytes per sample and channel; room is bounded by the check of the block's capacity in
  // ReadHeader, which keeps this allocation in proportion to block_size.
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, room * channels * 2, nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  auto* frames = reinterpret_cast<int16_t*>(map.data);
  guint32 used = 0;
  guint32 produced = 0;
  const KZTResult result = KZTDecoderDecodeBlocksInterleaved16(
      self->decoder, data, static_cast<uint32_t>(given), TRUE, static_cast<uint32_t>(owed), frames,
      static_cast<uint32_t>(room), &used, &produced);
#if G_BYTE_ORDER == G_BIG_ENDIAN
  // The decoder writes samples in the machine's byte order, while the caps promise little-endian.
  for (guint64 i = 0; i < guint64{produced} * channels; ++i) {
    frames[i] = static_cast<int16_t>(GUINT16_SWAP_LE_BE(static_cast<guint16>(frames[i])));
  }
#endif
  gst_buffer_unmap(buffer, &map);
  // A successful call that yields no samples is treated as damage too, since going on would
  // advance a block without output. On this path consumed stays 0 and next_block stays put, so the
  // message names the right block.
  if (result != KZT_RESULT_OK || produced == 0) {
    gst_buffer_unref(buffer);
    GST_ELEMENT_ERROR(self, STREAM, DECODE, ("Damaged KZT block %" G_GUINT64_FORMAT ".",
                                             self->next_block),
                      ("block at byte %" G_GUINT64_FORMAT ": codec result %d",
                       BlockOffset(self, self->next_block), static_cast<int>(result)));
    return GST_FLOW_ERROR;
  }
  *consumed = given;
  // Advanced before the push, so the block counts as done whatever downstream answers; PushSamples
  // gets its position through first and does not read next_block.
  self->next_block++;
  const GstFlowReturn pushed = PushSamples(self, buffer, first, produced);
  // No data can follow a cut block, so a successful push still ends the stream here, while a
  // failure downstream is passed on unchanged.
  if (cut) {
    PostTruncated(self, first + produced);
    return pushed == GST_FLOW_OK ? GST_FLOW_EOS : pushed;
  }
  return pushed;
}

// ---- Pull mode -------------------------------------------------------------

GstFlowReturn PullHeader(KztDec* self) {
  GstBuffer* buffer = nullptr;
  // Upstream answers EOS if there is no byte at offset 0. A source with some bytes but fewer than
  // a header returns a short buffer, and ReadHeader refuses that by its size.
  GstFlowReturn pulled = gst_pad_pull_range(self->sinkpad, 0, KZT_STREAM_HEADER_SIZE, &buffer);
  if (pulled == GST_FLOW_EOS) {
    GST_ELEMENT_ERROR(self, STREAM, WRONG_TYPE, ("Not a KZT stream: it is empty."), (nullptr));
    return GST_FLOW_ERROR;
  }
  if (pulled != GST_FLOW_OK) return pulled;
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_READ);
  const gboolean taken = TakeHeader(self, map.data, map.size);
  gst_buffer_unmap(buffer, &map);
  gst_buffer_unref(buffer);
  return taken ? GST_FLOW_OK : GST_FLOW_ERROR;
}

// Judges the header without adding a pad or sending events. Pulling goes by offset and uses
// nothing up, so PullHeader can read the same bytes again later. Flow results other than EOS fail
// without a message from here.
gboolean CheckHeaderInPullMode(KztDec* self) {
  GstBuffer* buffer = nullptr;
  const GstFlowReturn pulled =
      gst_pad_pull_range(self->sinkpad, 0, KZT_STREAM_HEADER_SIZE, &buffer);
  if (pulled == GST_FLOW_EOS) {
    GST_ELEMENT_ERROR(self, STREAM, WRONG_TYPE, ("Not a KZT stream: it is empty."), (nullptr));
    return FALSE;
  }
  if (pulled != GST_FLOW_OK) return FALSE;
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_READ);
  KZTStreamHeader header{};
  const gboolean valid = ReadHeader(self, map.data, map.size, &header);
  gst_buffer_unmap(buffer, &map);
  gst_buffer_unref(buffer);
  return valid;
}

// One step of the pull task: reads exactly one block by its offset and decodes it. No bytes are
// kept between calls, which is why a seek only needs to replace next_block and the segment.
GstFlowReturn PullBlock(KztDec* self) {
  const guint64 block = self->next_block;
  const guint64 first = block * self->header.num_samples_per_block;
  // Testing the segment's stop here saves reading and decoding a block that PushSamples would drop
  // completely.
  if (first >= self->header.num_samples || first >= SegmentStopSample(self)) return GST_FLOW_EOS;
  const guint64 needed = ExpectedBlockBytes(self, block);
  GstBuffer* buffer = nullptr;
  const GstFlowReturn pulled = gst_pad_pull_range(self->sinkpad, BlockOffset(self, block),
                                                  static_cast<guint>(needed), &buffer);
  // The data ends exactly at or before this block's offset, so the samples before it are all there
  // is. A block that is only partly present arrives as a short buffer and is handled by
  // DecodeNextBlock.
  if (pulled == GST_FLOW_EOS) {
    PostTruncated(self, first);
    return GST_FLOW_EOS;
  }
  if (pulled != GST_FLOW_OK) return pulled;
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_READ);
  guint64 consumed = 0;
  // A short read is the end of the upstream data.
  const GstFlowReturn decoded = DecodeNextBlock(self, map.data, map.size, TRUE, &consumed);
  gst_buffer_unmap(buffer, &map);
  gst_buffer_unref(buffer);
  return decoded;
}

// A segment seek must not end in EOS: the application waits for the segment-done message and then
// seeks again without a flush. The message goes to the application and the event goes downstream,
// both with the stop time, or the duration if no stop was set. The seqnum lets a receiver match
// the end to the seek that began it.
void PushEndOfStream(KztDec* self) {
  if (self->srcpad == nullptr) return;
  if (self->segment.flags & GST_SEGMENT_FLAG_SEGMENT) {
    const gint64 stop = GST_CLOCK_TIME_IS_VALID(self->segment.stop)
                            ? static_cast<gint64>(self->segment.stop)
                            : static_cast<gint64>(self->segment.duration);
    GstMessage* done = gst_message_new_segment_done(GST_OBJECT(self), GST_FORMAT_TIME, stop);
    gst_message_set_seqnum(done, self->segment_seqnum);
    gst_element_post_message(GST_ELEMENT(self), done);
    GstEvent* event = gst_event_new_segment_done(GST_FORMAT_TIME, stop);
    gst_event_set_seqnum(event, self->segment_seqnum);
    gst_pad_push_event(self->srcpad, event);
    return;
  }
  GstEvent* eos = gst_event_new_eos();
  gst_event_set_seqnum(eos, self->segment_seqnum);
  gst_pad_push_event(self->srcpad, eos);
}

// The task calls this again and again, and each call handles the header or one block. It stops by
// pausing its own task, which a seek can start again.
void PullLoop(gpointer user_data) {
  auto* pad = static_cast<GstPad*>(user_data);
  KztDec* self = KZT_DEC(GST_PAD_PARENT(pad));
  const GstFlowReturn result = self->have_header ? PullBlock(self) : PullHeader(self);
  if (result == GST_FLOW_OK) return;
  GST_DEBUG_OBJECT(self, "pausing: %s", gst_flow_get_name(result));
  gst_pad_pause_task(pad);
  // Flushing means a seek or a shutdown is under way. An EOS now would be wrong, as the seek
  // starts the task again at the new position.
  if (result == GST_FLOW_FLUSHING) return;
  // An error of ours or downstream's is posted already; others are not.
  if (result == GST_FLOW_NOT_LINKED || (result < GST_FLOW_EOS && result != GST_FLOW_ERROR)) {
    GST_ELEMENT_FLOW_ERROR(self, result);
  }
  // Also sent after an error, so that downstream does not wait for data that will not come.
  PushEndOfStream(self);
}

// Pull mode needs an upstream that offers it and can seek, since PullBlock reads at arbitrary
// offsets. An unanswered query leaves push mode, and the activation call below leads to
// SinkActivateMode.
gboolean SinkActivate(GstPad* pad, GstObject* /*parent*/) {
  GstQuery* query = gst_query_new_scheduling();
  gboolean pull = FALSE;
  if (gst_pad_peer_query(pad, query)) {
    pull = gst_query_has_scheduling_mode_with_flags(query, GST_PAD_MODE_PULL,
                                                    GST_SCHEDULING_FLAG_SEEKABLE);
  }
  gst_query_unref(query);
  return gst_pad_activate_mode(pad, pull ? GST_PAD_MODE_PULL : GST_PAD_MODE_PUSH, TRUE);
}

gboolean SinkActivateMode(GstPad* pad, GstObject* parent, GstPadMode mode, gboolean active) {
  KztDec* self = KZT_DEC(parent);
  switch (mode) {
    case GST_PAD_MODE_PUSH:
      // Push mode has no task of its own; upstream's thread drives SinkChain.
      return TRUE;
    case GST_PAD_MODE_PULL:
      if (active) {
        self->pull_mode = TRUE;
        // The header is judged here, on the thread that changes the state,
        // so that a refusal fails the state change: a decodebin then reports
        // it (or tries another decoder) instead of racing the task's start.
        // The task takes it; pads and events stay on the streaming thread.
        if (!self->have_header && !CheckHeaderInPullMode(self)) return FALSE;
        return gst_pad_start_task(pad, PullLoop, pad, nullptr);
      }
      // Waits for a running PullLoop to return, so no block is being decoded once deactivation is
      // finished.
      return gst_pad_stop_task(pad);
    default:
      return FALSE;
  }
}

// ---- Push mode -------------------------------------------------------------

GstFlowReturn DecodeWaiting(KztDec* self, gboolean at_end) {
  GstAdapter* adapter = self->adapter;
  // Skipping comes before all else because after a jump the front of the adapter is not a block
  // boundary. While bytes are still owed to the skip, nothing may be parsed.
  if (self->skip_bytes > 0) {
    const guint64 skip = std::min<guint64>(self->skip_bytes, gst_adapter_available(adapter));
    gst_adapter_flush(adapter, skip);
    self->skip_bytes -= skip;
    if (self->skip_bytes > 0) return GST_FLOW_OK;
  }
  // Without this, each further buffer would be read as a new stream header and would post another
  // error.
  if (self->refused) return GST_FLOW_ERROR;
  if (!self->have_header) {
    const gsize available = gst_adapter_available(adapter);
    // Too few bytes are only a reason to wait while more can come. At the end they go to
    // TakeHeader as they are, which posts the message about the short stream.
    if (available < KZT_STREAM_HEADER_SIZE && !at_end) return GST_FLOW_OK;
    const gsize take = std::min<gsize>(available, KZT_STREAM_HEADER_SIZE);
    const guint8* data =
        take > 0 ? static_cast<const guint8*>(gst_adapter_map(adapter, take)) : nullptr;
    const gboolean taken = TakeHeader(self, data, take);
    if (take > 0) gst_adapter_unmap(adapter);
    if (!taken) {
      self->refused = TRUE;
      gst_adapter_clear(adapter);
      return GST_FLOW_ERROR;
    }
    gst_adapter_flush(adapter, take);
  }
  for (;;) {
    const gsize available = gst_adapter_available(adapter);
    const guint64 first = self->next_block * self->header.num_samples_per_block;
    // All announced samples are decoded, and whatever follows the last block is dropped. Later
    // buffers take this path again, so trailing data does not pile up.
    if (first >= self->header.num_samples) {
      gst_adapter_clear(adapter);
      return GST_FLOW_EOS;
    }
    // The data stopped at a block boundary. The result is OK even at the end, as the caller that
    // passes at_end sends EOS by itself.
    if (available == 0) {
      if (at_end) PostTruncated(self, first);
      return GST_FLOW_OK;
    }
    const guint64 needed = ExpectedBlockBytes(self, self->next_block);
    if (available < needed && !at_end) return GST_FLOW_OK;
    const gsize take = static_cast<gsize>(std::min<guint64>(available, needed));
    const auto* data = static_cast<const guint8*>(gst_adapter_map(adapter, take));
    guint64 consumed = 0;
    // The test above has ruled out a block that must wait, so each pass that returns OK has
    // consumed bytes and the loop cannot spin. The mapped data stays valid until the unmap, and
    // only then may the adapter be flushed.
    const GstFlowReturn decoded = DecodeNextBlock(self, data, take, at_end, &consumed);
    gst_adapter_unmap(adapter);
    gst_adapter_flush(adapter, static_cast<gsize>(consumed));
    if (decoded != GST_FLOW_OK) return decoded;
  }
}

GstFlowReturn SinkChain(GstPad* /*pad*/, GstObject* parent, GstBuffer* buffer) {
  KztDec* self = KZT_DEC(parent);
  // The segment has already ended downstream. Returning EOS again tells an upstream that keeps
  // sending to stop.
  if (self->eos_pushed) {
    gst_buffer_unref(buffer);
    return GST_FLOW_EOS;
  }
  gst_adapter_push(self->adapter, buffer);
  const GstFlowReturn result = DecodeWaiting(self, FALSE);
  if (result != GST_FLOW_EOS) return result;
  gst_adapter_clear(self->adapter);
  // A stream decoded to its end waits for upstream's end; a segment that
  // stops early ends here and tells upstream to stop.
  if (!GST_CLOCK_TIME_IS_VALID(self->segment.stop)) return GST_FLOW_OK;
  // Marks the end as sent, so that further buffers are refused and upstream's own EOS is swallowed
  // in SinkEvent. A flush or a new byte segment clears it.
  self->eos_pushed = TRUE;
  PushEndOfStream(self);
  return GST_FLOW_EOS;
}

// A byte segment from upstream: where the bytes that follow start.
void TakeByteSegment(KztDec* self, const GstSegment* segment) {
  const guint64 start = segment->start;
  gst_adapter_clear(self->adapter);
  self->eos_pushed = FALSE;
  self->skip_bytes = 0;
  self->need_segment = TRUE;
  self->discont = TRUE;
  GST_OBJECT_LOCK(self);
  // Read and cleared together, so only the first byte segment after a seek can answer it. If that
  // segment starts elsewhere, the prepared seek is dropped and the position is worked out from the
  // bytes.
  const gboolean from_seek = self->pending_byte_seek;
  self->pending_byte_seek = FALSE;
  if (!self->have_header) {
    GST_OBJECT_UNLOCK(self);
    if (start > 0) GST_WARNING_OBJECT(self, "stream starts at byte %" G_GUINT64_FORMAT, start);
    return;
  }
  // The start must match the offset asked for, because the prepared segment is only right if the
  // first byte to arrive opens pending_block.
  if (from_seek && start == BlockOffset(self, self->pending_block)) {
    self->segment = self->pending_segment;
    self->segment_seqnum = self->pending_seqnum;
    self->next_block = self->pending_block;
  } else {
    // Upstream moved by itself: resume at the first block boundary at or
    // after its position.
    const guint64 block_size = self->header.block_size;
    const guint64 past_header = start > KZT_STREAM_HEADER_SIZE ? start - KZT_STREAM_HEADER_SIZE : 0;
    // Rounds up to a block boundary. With blocks of 1000 bytes and a start 2500 bytes past the
    // header, (2500 + 999) / 1000 gives block 3 and 500 bytes to skip. A start 2000 bytes past it
    // gives block 2 and nothing to skip.
    const guint64 block = (past_header + block_size - 1) / block_size;
    self->skip_bytes = BlockOffset(self, block) - std::max<guint64>(start, KZT_STREAM_HEADER_SIZE);
    self->next_block = block;
    gst_segment_init(&self->segment, GST_FORMAT_TIME);
    self->segment.duration = SamplesToTime(self, self->header.num_samples);
    // The new segment opens at the first sample of that block, and time is set to the same value
    // so that the stream time downstream reports matches the real place in the stream.
    self->segment.start = SamplesToTime(self, block * self->header.num_samples_per_block);
    self->segment.time = self->segment.start;
    self->segment.position = self->segment.start;
  }
  self->position = self->next_block * self->header.num_samples_per_block;
  GST_OBJECT_UNLOCK(self);
  // The bytes from start on are a block boundary now, never the header.
  if (start < KZT_STREAM_HEADER_SIZE) self->skip_bytes += KZT_STREAM_HEADER_SIZE - start;
}

// Upstream's caps, stream-start and segment events describe the encoded bytes and stop here; the
// source pad sends its own. The default handler passes on the rest once there is a source pad, and
// each branch that does not call it has to release the event.
gboolean SinkEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
  KztDec* self = KZT_DEC(parent);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_CAPS:
    case GST_EVENT_STREAM_START:  // the source pad makes its own
      gst_event_unref(event);
      return TRUE;
    case GST_EVENT_SEGMENT: {
      const GstSegment* segment = nullptr;
      gst_event_parse_segment(event, &segment);
      if (segment->format == GST_FORMAT_BYTES) {
        TakeByteSegment(self, segment);
      } else if (segment->format == GST_FORMAT_TIME) {
        GST_OBJECT_LOCK(self);
        // Upstream that works in time has set the range itself, so its segment and seqnum are
        // adopted as they are and sent on before the next buffer.
        self->segment = *segment;
        self->segment_seqnum = gst_event_get_seqnum(event);
        GST_OBJECT_UNLOCK(self);
        self->need_segment = TRUE;
      }
      gst_event_unref(event);
      return TRUE;
    }
    // Bytes gathered before the flush belong to the old position and must not be joined to those
    // that follow. Clearing eos_pushed lets a stream that had stopped early take data again after
    // a seek.
    case GST_EVENT_FLUSH_STOP:
      gst_adapter_clear(self->adapter);
      self->eos_pushed = FALSE;
      self->skip_bytes = 0;
      self->discont = TRUE;
      if (self->srcpad == nullptr) {
        gst_event_unref(event);
        return TRUE;
      }
      return gst_pad_event_default(pad, parent, event);
    case GST_EVENT_FLUSH_START:
      if (self->srcpad == nullptr) {
        gst_event_unref(event);
        return TRUE;
      }
      return gst_pad_event_default(pad, parent, event);
    case GST_EVENT_EOS:
      // PushEndOfStream has already told downstream, and a second end must not follow.
      if (self->eos_pushed) {
        gst_event_unref(event);
        return TRUE;
      }
      // Decodes what is left, including the whole groups of a cut last block. The result is not
      // used, because downstream gets its EOS after a decoding error as well.
      DecodeWaiting(self, TRUE);
      if (!self->have_header) {
        // Nothing was decoded: downstream must not wait for caps.
        gst_event_unref(event);
        return FALSE;
      }
      return gst_pad_event_default(pad, parent, event);
    default:
      // Before the header there is nothing downstream to tell.
      if (self->srcpad == nullptr) {
        gst_event_unref(event);
        return TRUE;
      }
      return gst_pad_event_default(pad, parent, event);
  }
}

// ---- Seeking and queries ---------------------------------------------------

struct SeekRequest {
  gdouble rate;
  GstSeekFlags flags;
  GstSeekType start_type;
  gint64 start;
  GstSeekType stop_type;
  gint64 stop;
  guint32 seqnum;
};

// In this element the DEFAULT format counts samples. An unset bound and negative values such as -1
// pass unchanged, since scaling them as unsigned numbers would give huge times.
gint64 ToTime(const KztDec* self, GstFormat format, GstSeekType type, gint64 value) {
  if (type == GST_SEEK_TYPE_NONE || value < 0 || format == GST_FORMAT_TIME) return value;
  return static_cast<gint64>(SamplesToTime(self, static_cast<guint64>(value)));
}

// The segment after the seek and its first block; false for a seek that
// makes no valid segment. Called with the object lock held.
gboolean SegmentAfterSeek(const KztDec* self, const SeekRequest& seek, GstSegment* segment,
                          guint64* block) {
  *segment = self->segment;
  gboolean update = FALSE;
  // Works on a copy of the current segment, so a refused seek leaves the playing one untouched,
  // and bounds that the seek does not set keep their present values.
  if (!gst_segment_do_seek(segment, seek.rate, GST_FORMAT_TIME, seek.flags, seek.start_type,
                           static_cast<guint64>(seek.start), seek.stop_type,
                           static_cast<guint64>(seek.stop), &update)) {
    return FALSE;
  }
  // With blocks of 1000 samples, a start at sample 2500 selects block 2; PushSamples then clips
  // away samples 2000 to 2499. A start at or past the end is held to the stream's length, and
  // decoding from there comes out as EOS.
  const guint64 first =
      std::min<guint64>(TimeToSample(self, segment->start), self->header.num_samples);
  *block = first / self->header.num_samples_per_block;
  return TRUE;
}

gboolean SeekInPullMode(KztDec* self, const SeekRequest& seek) {
  GstSegment segment;
  guint64 block = 0;
  // The new segment is worked out before anything is interrupted, so an invalid seek returns
  // without disturbing playback.
  GST_OBJECT_LOCK(self);
  const gboolean valid = SegmentAfterSeek(self, seek, &segment, &block);
  GST_OBJECT_UNLOCK(self);
  if (!valid) return FALSE;
  const gboolean flush = (seek.flags & GST_SEEK_FLAG_FLUSH) != 0;
  if (flush) {
    // The streaming thread may be blocked in a push downstream while it holds the stream lock. The
    // flush makes that push return, and without it the lock below might not be obtained until
    // downstream takes the buffer.
    GstEvent* start = gst_event_new_flush_start();
    gst_event_set_seqnum(start, seek.seqnum);
    gst_pad_push_event(self->srcpad, start);
  } else {
    gst_pad_pause_task(self->sinkpad);
  }
  // Obtained once PullLoop has finished its current call. From here to the unlock no block is
  // decoded, so segment, next_block and the flags change as one.
  GST_PAD_STREAM_LOCK(self->sinkpad);
  GST_OBJECT_LOCK(self);
  self->segment = segment;
  self->segment_seqnum = seek.seqnum;
  self->next_block = block;
  self->position = std::min<guint64>(TimeToSample(self, self->segment.start), self->header.num_samples);
  GST_OBJECT_UNLOCK(self);
  self->need_segment = TRUE;
  self->discont = TRUE;
  self->end_reported = FALSE;
  if (flush) {
    // Sent after the old loop has halted and before the new one runs, so no stale buffer can slip
    // in behind it. TRUE resets the running time.
    GstEvent* stop = gst_event_new_flush_stop(TRUE);
    gst_event_set_seqnum(stop, seek.seqnum);
    gst_pad_push_event(self->srcpad, stop);
  }
  if (seek.flags & GST_SEEK_FLAG_SEGMENT) {
    // The counterpart of the segment-done message from PushEndOfStream, with the same seqnum.
    GstMessage* start = gst_message_new_segment_start(
        GST_OBJECT(self), GST_FORMAT_TIME, static_cast<gint64>(self->segment.start));
    gst_message_set_seqnum(start, seek.seqnum);
    gst_element_post_message(GST_ELEMENT(self), start);
  }
  // Started while the stream lock is still held; the loop needs that lock, so its first call waits
  // for the unlock and sees the complete new state.
  gst_pad_start_task(self->sinkpad, PullLoop, self->sinkpad, nullptr);
  GST_PAD_STREAM_UNLOCK(self->sinkpad);
  return TRUE;
}

// Asks upstream for the bytes of the block that holds the target; the byte
// segment that answers takes the segment prepared here.
gboolean SeekInPushMode(KztDec* self, const SeekRequest& seek) {
  GstSegment segment;
  guint64 block = 0;
  GST_OBJECT_LOCK(self);
  if (!SegmentAfterSeek(self, seek, &segment, &block)) {
    GST_OBJECT_UNLOCK(self);
    return FALSE;
  }
  // All of this is recorded before the event goes out, as upstream may answer with a flush and a
  // new segment before the push returns. The object lock is released first because TakeByteSegment
  // takes it.
  self->pending_segment = segment;
  self->pending_block = block;
  self->pending_seqnum = seek.seqnum;
  self->pending_byte_seek = TRUE;
  const guint64 offset = BlockOffset(self, block);
  GST_OBJECT_UNLOCK(self);
  // Only these two flags mean anything for a byte seek. Rate, stop and the segment flag stay in
  // the pending segment, and the stop is applied while decoding, so upstream is asked for an open
  // end.
  const auto flags = static_cast<GstSeekFlags>(
      seek.flags & (GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE));
  GstEvent* bytes = gst_event_new_seek(1.0, GST_FORMAT_BYTES, flags, GST_SEEK_TYPE_SET,
                                       static_cast<gint64>(offset), GST_SEEK_TYPE_NONE, -1);
  gst_event_set_seqnum(bytes, seek.seqnum);
  const gboolean done = gst_pad_push_event(self->sinkpad, bytes);
  // Upstream refused, so no segment will answer; a later one must not be mistaken for the reply.
  if (!done) {
    GST_OBJECT_LOCK(self);
    self->pending_byte_seek = FALSE;
    GST_OBJECT_UNLOCK(self);
  }
  return done;
}

gboolean HandleSeek(KztDec* self, GstEvent* event) {
  SeekRequest seek{};
  GstFormat format = GST_FORMAT_UNDEFINED;
  gst_event_parse_seek(event, &seek.rate, &format, &seek.flags, &seek.start_type, &seek.start,
                       &seek.stop_type, &seek.stop);
  seek.seqnum = gst_event_get_seqnum(event);
  GST_OBJECT_LOCK(self);
  const gboolean have_header = self->have_header;
  GST_OBJECT_UNLOCK(self);
  // Blocks are decoded forwards only, so zero and negative rates are refused. Without a header
  // there is no sampling rate to convert times with.
  if (!have_header || seek.rate <= 0.0 ||
      (format != GST_FORMAT_TIME && format != GST_FORMAT_DEFAULT)) {
    GST_DEBUG_OBJECT(self, "refusing seek: rate %f, format %s", seek.rate,
                     gst_format_get_name(format));
    return FALSE;
  }
  seek.start = ToTime(self, format, seek.start_type, seek.start);
  seek.stop = ToTime(self, format, seek.stop_type, seek.stop);
  if (self->pull_mode) return SeekInPullMode(self, seek);
  // Upstream may know time itself; otherwise it gets asked for bytes.
  if (gst_pad_push_event(self->sinkpad, gst_event_ref(event))) return TRUE;
  return SeekInPushMode(self, seek);
}

// A seek is consumed here whether or not it succeeds; HandleSeek pushes an extra reference
// upstream, which leaves this one to release.
gboolean SrcEvent(GstPad* pad, GstObject* parent, GstEvent* event) {
  KztDec* self = KZT_DEC(parent);
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
    const gboolean handled = HandleSeek(self, event);
    gst_event_unref(event);
    return handled;
  }
  return gst_pad_event_default(pad, parent, event);
}

gboolean UpstreamSeekable(KztDec* self) {
  GstQuery* query = gst_query_new_seeking(GST_FORMAT_BYTES);
  gboolean seekable = FALSE;
  if (gst_pad_peer_query(self->sinkpad, query)) {
    gst_query_parse_seeking(query, nullptr, &seekable, nullptr, nullptr);
  }
  gst_query_unref(query);
  return seekable;
}

gboolean SrcQuery(GstPad* pad, GstObject* parent, GstQuery* query) {
  KztDec* self = KZT_DEC(parent);
  // Copied under the lock and used after it, because the seeking query can go upstream and must
  // not hold the object lock meanwhile.
  GST_OBJECT_LOCK(self);
  const gboolean have_header = self->have_header;
  const guint64 samples = self->header.num_samples;
  const guint64 position = self->position;
  GST_OBJECT_UNLOCK(self);
  switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_DURATION: {
      GstFormat format = GST_FORMAT_UNDEFINED;
      gst_query_parse_duration(query, &format, nullptr);
      // Leaving the switch hands the query to the default handler instead of reporting the
      // placeholder count as a real length.
      if (!have_header || samples == kUnknownLength) break;
      if (format == GST_FORMAT_TIME) {
        gst_query_set_duration(query, format, static_cast<gint64>(SamplesToTime(self, samples)));
        return TRUE;
      }
      if (format == GST_FORMAT_DEFAULT) {
        gst_query_set_duration(query, format, static_cast<gint64>(samples));
        return TRUE;
      }
      break;
    }
    case GST_QUERY_POSITION: {
      GstFormat format = GST_FORMAT_UNDEFINED;
      gst_query_parse_position(query, &format, nullptr);
      if (!have_header) break;
      if (format == GST_FORMAT_TIME) {
        gst_query_set_position(query, format, static_cast<gint64>(SamplesToTime(self, position)));
        return TRUE;
      }
      if (format == GST_FORMAT_DEFAULT) {
        gst_query_set_position(query, format, static_cast<gint64>(position));
        return TRUE;
      }
      break;
    }
    case GST_QUERY_SEEKING: {
      GstFormat format = GST_FORMAT_UNDEFINED;
      gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
      if (format != GST_FORMAT_TIME && format != GST_FORMAT_DEFAULT) break;
      // Pull mode was chosen only for a seekable upstream, so it needs no further question; in
      // push mode upstream is asked each time.
      const gboolean seekable = have_header && (self->pull_mode || UpstreamSeekable(self));
      const guint64 end = format == GST_FORMAT_TIME ? SamplesToTime(self, samples) : samples;
      gst_query_set_seeking(query, format, seekable, 0,
                            have_header ? static_cast<gint64>(end) : -1);
      return TRUE;
    }
    default:
      break;
  }
  return gst_pad_query_default(pad, parent, query);
}

GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition) {
  KztDec* self = KZT_DEC(element);
  if (transition == GST_STATE_CHANGE_NULL_TO_READY && self->decoder == nullptr) {
    return GST_STATE_CHANGE_FAILURE;
  }
  // Has to run before the parent class, whose part of this step activates the pads: that sets
  // pull_mode, may read the header and can start the task.
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
    self->pull_mode = FALSE;
    ResetStream(self);
  }
  const GstStateChangeReturn result =
      GST_ELEMENT_CLASS(kzt_dec_parent_class)->change_state(element, transition);
  // Has to run after the parent class, which deactivates the pads. By then the streaming thread
  // has left the element, and the stream state and source pad can go.
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
    ResetStream(self);
    RemoveSourcePad(self);
  }
  return result;
}

// The reset comes first because it still clears the adapter, and the parent's finalize comes last
// because it frees the instance itself.
void Finalize(GObject* object) {
  KztDec* self = KZT_DEC(object);
  ResetStream(self);
  g_object_unref(self->adapter);
  KZTDecoderDestroy(self->decoder);
  G_OBJECT_CLASS(kzt_dec_parent_class)->finalize(object);
}

}  // namespace

static void kzt_dec_class_init(KztDecClass* klass) {
  GST_DEBUG_CATEGORY_INIT(kzt_dec_debug, "kztdec", 0, "KZT decoder");
  G_OBJECT_CLASS(klass)->finalize = Finalize;
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  element_class->change_state = ChangeState;
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(
      element_class, "KZT audio decoder", "Codec/Decoder/Audio",
      "Decodes a KZT stream block by block into interleaved 16-bit samples; seeks to any sample "
      "through the block that holds it",
      "TamselWAVKZT");
}

// The adapter must exist before ResetStream clears it. A failed decoder creation cannot be
// reported from here, so it shows up at the first state change.
static void kzt_dec_init(KztDec* self) {
  self->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
  gst_pad_set_activate_function(self->sinkpad, SinkActivate);
  gst_pad_set_activatemode_function(self->sinkpad, SinkActivateMode);
  gst_pad_set_chain_function(self->sinkpad, SinkChain);
  gst_pad_set_event_function(self->sinkpad, SinkEvent);
  gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);

  self->srcpad = nullptr;
  self->adapter = gst_adapter_new();
  self->decoder = KZTDecoderCreate(nullptr, 0);
  ResetStream(self);
}
