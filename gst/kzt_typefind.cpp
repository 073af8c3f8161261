// SPDX-License-Identifier: MIT
#include "gst/kzt_typefind.h"

#include <algorithm>

namespace {

void FindKzt(GstTypeFind* find, gpointer /*user_data*/) {
  // Peeking consumes nothing and gives null when 31 bytes can't be had, so a shorter input gets no
  // suggestion.
  const guint8* data = gst_type_find_peek(find, 0, KZT_STREAM_HEADER_SIZE);
  if (data == nullptr) return;
  KZTStreamHeader header{};
  if (KZTReadStreamHeader(data, KZT_STREAM_HEADER_SIZE, &header) != KZT_RESULT_OK) return;
  // The signature alone is four bytes; a header whose fields are all valid
  // is as sure as a file can say.
  if (!KZTCheckStreamHeader(&header)) {
    gst_type_find_suggest(find, GST_TYPE_FIND_POSSIBLE,
                          gst_caps_new_empty_simple("audio/x-kzt"));
    return;
  }
  GstCaps* caps = KztCapsForHeader(header);
  gst_type_find_suggest(find, GST_TYPE_FIND_MAXIMUM, caps);
  // The suggestion holds its own reference, so the one from KztCapsForHeader is dropped here.
  gst_caps_unref(caps);
}

}  // namespace

// The caller owns the returned caps and must unref them. The header check only demands a nonzero
// rate, so a rate above G_MAXINT is capped to fit the signed field: 3000000000 becomes 2147483647
// instead of turning negative.
GstCaps* KztCapsForHeader(const KZTStreamHeader& header) {
  return gst_caps_new_simple("audio/x-kzt", "channels", G_TYPE_INT,
                             static_cast<gint>(header.num_channels), "rate", G_TYPE_INT,
                             static_cast<gint>(std::min<uint32_t>(header.sampling_rate, G_MAXINT)),
                             "bits", G_TYPE_INT, static_cast<gint>(header.bits_per_sample),
                             nullptr);
}

gboolean KztRegisterTypeFinder(GstPlugin* plugin) {
  GstCaps* caps = gst_caps_new_empty_simple("audio/x-kzt");
  const gboolean registered = gst_type_find_register(plugin, "audio/x-kzt", GST_RANK_PRIMARY,
                                                     FindKzt, "kzt", caps, nullptr, nullptr);
  // Registration takes its own reference to the caps, so this one is released whether or not it
  // succeeded.
  gst_caps_unref(caps);
  return registered;
}
