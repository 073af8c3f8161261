// SPDX-License-Identifier: MIT
// The plugin's entry point: registers the typefinder, kztdec and kztenc.
#include <gst/gst.h>

#include "gst/kzt_decoder_element.h"
#include "gst/kzt_encoder_element.h"
#include "gst/kzt_typefind.h"

namespace {

gboolean InitPlugin(GstPlugin* plugin) {
  return KztRegisterTypeFinder(plugin) &&
         gst_element_register(plugin, "kztdec", GST_RANK_PRIMARY, KZT_TYPE_DEC) &&
         gst_element_register(plugin, "kztenc", GST_RANK_SECONDARY, KZT_TYPE_ENC);
}

}  // namespace

#define PACKAGE "tamselwavkzt"
// The plugin descriptor macro casts its strings in C style.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wold-style-cast"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kzt,
                  "KZT audio: typefinder, decoder with seeking, encoder", InitPlugin,
                  KZT_VERSION, "MIT/X11", "TamselWAVKZT", "TamselWAVKZT")
#pragma GCC diagnostic pop
