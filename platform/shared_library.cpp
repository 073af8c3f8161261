// SPDX-License-Identifier: MIT
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace kzt {

namespace {

std::string LoaderError(const std::string& fallback) {
  const char* reason = dlerror();
  return reason != nullptr ? reason : fallback;
}

}  // namespace

SharedLibrary::SharedLibrary(const char* name) {
  // RTLD_LOCAL: the library's symbols serve only the calls resolved here.
  handle_ = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) error_ = LoaderError(std::string(name) + ": cannot be loaded");
}

void* SharedLibrary::Find(const char* symbol) {
  if (handle_ == nullptr) return nullptr;
  dlerror();  // a null symbol is told from a missing one by dlerror
  void* const address = dlsym(handle_, symbol);
  if (address == nullptr) {
    error_ = LoaderError(std::string(symbol) + " resolves to a null address");
    return nullptr;
  }
  return address;
}

}  // namespace kzt
