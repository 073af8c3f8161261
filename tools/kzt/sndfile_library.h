// SPDX-License-Identifier: MIT
// libsndfile, loaded when the first audio file is opened or a format is
// looked up, not at process start: decoding to WAV, `kzt info` of a KZT
// stream, --help and --version never load it (nor the codec libraries it
// pulls in). Every sf_* call of the tool goes through these pointers, whose
// types come from <sndfile.h>.
#pragma once

#include <sndfile.h>

#include <string>

namespace kzt_tool {

// The functions the tool calls, each under its own name.
#define KZT_SNDFILE_FUNCTIONS(X) \
  X(sf_close)                    \
  X(sf_command)                  \
  X(sf_error)                    \
  X(sf_error_number)             \
  X(sf_format_check)             \
  X(sf_open)                     \
  X(sf_open_fd)                  \
  X(sf_readf_float)              \
  X(sf_readf_int)                \
  X(sf_strerror)                 \
  X(sf_writef_short)

struct SndfileLibrary {
#define KZT_SNDFILE_MEMBER(name) decltype(&::name) name = nullptr;
  KZT_SNDFILE_FUNCTIONS(KZT_SNDFILE_MEMBER)
#undef KZT_SNDFILE_MEMBER
};

// The library, loaded on the first call (once, on any thread); null when it
// cannot be loaded, with *error set to one line naming it and the reason.
// Thread-safe.
const SndfileLibrary* Sndfile(std::string* error);

}  // namespace kzt_tool
