// SPDX-License-Identifier: MIT
// kztdec: audio/x-kzt in, interleaved S16LE out.
//
// A plain element rather than an audio decoder subclass, because seeking is
// the element's own business: blocks have a fixed size, so a seek maps to a
// byte offset by arithmetic, and the element pulls that block from upstream
// (or asks upstream for those bytes when it is pushed to) and clips the
// block's output to the requested sample. Upstream needs no parser.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS

#define KZT_TYPE_DEC (kzt_dec_get_type())
G_DECLARE_FINAL_TYPE(KztDec, kzt_dec, KZT, DEC, GstElement)

G_END_DECLS
