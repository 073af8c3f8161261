// SPDX-License-Identifier: MIT
// kztenc: interleaved S16LE mono or stereo in, a KZT stream out. The stream
// header goes first; its sample count is rewritten at the end through a
// byte segment when downstream can seek.
#pragma once

#include <gst/audio/gstaudioencoder.h>

G_BEGIN_DECLS

#define KZT_TYPE_ENC (kzt_enc_get_type())
G_DECLARE_FINAL_TYPE(KztEnc, kzt_enc, KZT, ENC, GstAudioEncoder)

G_END_DECLS
