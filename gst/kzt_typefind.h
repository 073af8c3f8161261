// SPDX-License-Identifier: MIT
// Recognises a KZT stream by its signature and a valid stream header, and
// describes it as audio/x-kzt with channels, rate and bits.
#pragma once

#include <gst/gst.h>

#include "tamselwavkzt/kzt_codec.h"

// Caps of a stream with this header: audio/x-kzt, channels, rate, bits.
GstCaps* KztCapsForHeader(const KZTStreamHeader& header);

gboolean KztRegisterTypeFinder(GstPlugin* plugin);
