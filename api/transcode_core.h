// SPDX-License-Identifier: MIT
// The conversion routines' core: the whole-file conversions with a
// structured result (which step failed, with which code, on which file)
// instead of a printed line. KZTEncodeWavFile and KZTDecodeToWavFile are
// thin wrappers that print TranscodeMessage of the result; the tool reports
// the same results in its own words.
//
// A file output is written whole or not at all (platform/replace_file.h): a
// failure never leaves a partial file under the output name nor destroys the
// file that was there. Thread safety: calls on distinct files may run at
// once; the core keeps no state between calls.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/replace_file.h"
#include "tamselwavkzt/kzt_codec.h"
#include "tamselwavkzt/wav.h"

namespace kzt {

enum class TranscodeStage {
  kDone,          // success
  kOpenInput,     // the input cannot be opened: error
  kReadInput,     // the input cannot be read or parsed: error, or bit_stream for a WAV input
  kReadHeader,    // the KZT stream header cannot be read: code
  kSetParameter,  // the encoder refuses the settings for this file: code
  kEncode,        // encoding fails: code
  kDecode,        // decoding fails: code
  kWavTooLong,    // the stream announces more samples than a WAV file can hold: num_samples
  kAllocate,      // memory for the samples or the stream cannot be obtained
  kOpenOutput,    // the output cannot be created: error
  kWriteOutput,   // the output cannot be written or put in place: error
};

enum class TranscodeDirection { kEncode, kDecode };

struct TranscodeResult {
  TranscodeStage stage = TranscodeStage::kDone;
  TranscodeDirection direction = TranscodeDirection::kEncode;
  KZTResult code = KZT_RESULT_OK;             // the codec's result at a codec stage
  BitStreamResult bit_stream = BIT_STREAM_OK; // the WAV layer's result at kReadInput
  int error = 0;                              // errno at a file stage; 0 when none is known
  uint32_t num_samples = 0;                   // per channel, at kWavTooLong
  std::string path;  // the file the stage concerns (the input at a codec stage), as named

  bool ok() const { return stage == TranscodeStage::kDone; }
};

// Where a conversion writes.
struct TranscodeOutput {
  // The output's name: opened by the routine unless stream is given, and
  // the path of results about the output either way.
  const char* path = nullptr;
  // A stream the caller opened (and closes, or commits): written and flushed
  // there, never closed. The caller then decides how the file is put in place.
  std::FILE* stream = nullptr;
  // For a path the routine opens itself.
  ReplaceFileOptions options;
};

// Channels and sampling rate come from the WAV file; bits per sample,
// maximum block size, channel mode and trials from parameter.
TranscodeResult EncodeWavFile(const char* wav_path, const TranscodeOutput& kzt_output,
                              const KZTEncodeParameter* parameter);
TranscodeResult DecodeToWavFile(const char* kzt_path, const TranscodeOutput& wav_output);

// The one line, ending in " \n", that KZTEncodeWavFile or KZTDecodeToWavFile
// prints for a failure; empty for success.
std::string TranscodeMessage(const TranscodeResult& result);

}  // namespace kzt
