// SPDX-License-Identifier: MIT
// The whole-file clip operations on streams the caller opened and closes,
// for callers that decide themselves how a file is opened and put in place
// (the conversion routines write through a temporary file). They behave as
// WavClipReadFile and WavClipWriteFile do between opening and closing.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tamselwavkzt/wav.h"

namespace kzt {

// Parses the header and reads the samples from file into a new clip. Null
// on failure, *result then says why: the parse's or the sample read's
// result, or BIT_STREAM_OK when the clip could not be allocated.
WavClip* WavClipReadStream(std::FILE* file, BitStreamResult* result);

// Writes the 44-byte header and the samples, and flushes the stream. With
// num_samples above the clip's own count, the file holds num_samples
// samples per channel, silent after the clip's: a file of mostly silence
// needs memory only for the samples that are not. BIT_STREAM_MISMATCH when
// the clip cannot be written (a data format other than PCM, an unsupported
// depth, data a WAV header cannot describe, num_samples below the clip's),
// BIT_STREAM_IO_ERROR when the stream fails.
BitStreamResult WavClipWriteStream(std::FILE* file, const WavClip& clip);
BitStreamResult WavClipWriteStream(std::FILE* file, const WavClip& clip, uint32_t num_samples);

}  // namespace kzt
