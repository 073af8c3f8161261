// SPDX-License-Identifier: MIT
// A system library opened at run time, for backends a program may never
// use: a process pays for loading libsndfile or ALSA only when its first
// file or recording needs it, and runs without them when none does.
//
//   SharedLibrary library("libsndfile.so.1");
//   decltype(&sf_open) open = nullptr;
//   if (!library.Resolve("sf_open", &open)) Fail(library.error());
//
// The library stays loaded for the life of the process (it is never
// closed), so resolved functions stay valid. Thread-safety: a SharedLibrary
// is built and resolved on one thread; callers that share one keep it in a
// function-local static, built once.
#pragma once

#include <string>

namespace kzt {

class SharedLibrary {
 public:
  // Opens name as the dynamic loader finds it; on failure loaded() is false
  // and error() holds the loader's reason.
  explicit SharedLibrary(const char* name);
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  // The loader's reason for the latest failure, e.g. "libsndfile.so.1:
  // cannot open shared object file: No such file or directory".
  const std::string& error() const { return error_; }

  // Sets *function to the library's symbol; false, leaving *function alone
  // and error() set, when the library is not loaded or lacks the symbol.
  template <typename Function>
  bool Resolve(const char* symbol, Function* function) {
    void* const address = Find(symbol);
    if (address == nullptr) return false;
    *function = reinterpret_cast<Function>(address);
    return true;
  }

 private:
  void* Find(const char* symbol);

  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace kzt
