// SPDX-License-Identifier: MIT
// Ownership of the library's handles in C++ code: files, zero-filled arrays
// of the C allocator, and objects that a C destroy function releases. Our C
// entry points never throw, so allocation failure comes back as null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <type_traits>

namespace kzt {

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

struct MemoryFreer {
  void operator()(void* memory) const noexcept { std::free(memory); }
};
template <typename T>
using UniqueArray = std::unique_ptr<T[], MemoryFreer>;

// An object released by a C destroy function, e.g.
// UniqueHandle<WavClip, WavClipDestroy>.
template <typename T, void (*Destroy)(T*)>
struct HandleDestroyer {
  void operator()(T* handle) const noexcept { Destroy(handle); }
};
template <typename T, void (*Destroy)(T*)>
using UniqueHandle = std::unique_ptr<T, HandleDestroyer<T, Destroy>>;

// Zero-filled memory for count elements, to be released with std::free;
// null when the size cannot be represented or the allocation fails. An
// empty array still gets an allocation of its own, so that null always
// means failure. Zero-filled memory of large arrays comes from pages the
// system zeroes on first touch, so room that stays unwritten costs nothing.
template <typename T>
T* AllocateZeroed(uint64_t count) noexcept {
  static_assert(std::is_trivial_v<T>, "calloc'd memory holds only trivial objects");
  if (count > SIZE_MAX / sizeof(T)) return nullptr;
  return static_cast<T*>(std::calloc(count == 0 ? 1 : static_cast<size_t>(count), sizeof(T)));
}

template <typename T>
UniqueArray<T> AllocateZeroedArray(uint64_t count) noexcept {
  return UniqueArray<T>(AllocateZeroed<T>(count));
}

}  // namespace kzt
