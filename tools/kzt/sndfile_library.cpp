// SPDX-License-Identifier: MIT
#include "tools/kzt/sndfile_library.h"

#include "platform/shared_library.h"

namespace kzt_tool {

namespace {

struct LoadedSndfile {
  SndfileLibrary functions;
  std::string problem;  // empty when every function resolved
};

LoadedSndfile Load() {
  LoadedSndfile loaded;
  // Not closed: the functions serve until the process ends.
  static kzt::SharedLibrary library("libsndfile.so.1");
  bool complete = library.loaded();
#define KZT_SNDFILE_RESOLVE(name) \
  complete = complete && library.Resolve(#name, &loaded.functions.name);
  KZT_SNDFILE_FUNCTIONS(KZT_SNDFILE_RESOLVE)
#undef KZT_SNDFILE_RESOLVE
  if (!complete) {
    loaded.problem =
        "audio files need libsndfile.so.1 (Debian package libsndfile1), which cannot be loaded: " +
        library.error();
  }
  return loaded;
}

}  // namespace

const SndfileLibrary* Sndfile(std::string* error) {
  static const LoadedSndfile loaded = Load();  // built once, by whichever thread comes first
  if (!loaded.problem.empty()) {
    *error = loaded.problem;
    return nullptr;
  }
  return &loaded.functions;
}

}  // namespace kzt_tool
