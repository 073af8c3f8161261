// SPDX-License-Identifier: MIT
// Placement of the codec objects in work memory: parts laid out one after
// another, each at the next 16-byte boundary. The work size allows the full
// 15 bytes of slack in front of every part, so memory starting at any
// address fits; work size and placement read the same list of parts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace kzt {

constexpr std::size_t kWorkAlignment = 16;

template <std::size_t N>
using WorkParts = std::array<std::size_t, N>;

template <std::size_t N>
constexpr std::size_t WorkSizeFor(const WorkParts<N>& part_sizes) noexcept {
  std::size_t total = 0;
  for (const std::size_t size : part_sizes) total += (kWorkAlignment - 1) + size;
  return total;
}

inline uint8_t* AlignUp(uint8_t* address) noexcept {
  const auto value = reinterpret_cast<std::uintptr_t>(address);
  const std::uintptr_t aligned = (value + (kWorkAlignment - 1)) & ~std::uintptr_t{kWorkAlignment - 1};
  return address + (aligned - value);
}

// memory must hold WorkSizeFor(part_sizes) bytes.
template <std::size_t N>
std::array<uint8_t*, N> PlaceWorkParts(void* memory, const WorkParts<N>& part_sizes) noexcept {
  std::array<uint8_t*, N> parts{};
  uint8_t* next = static_cast<uint8_t*>(memory);
  for (std::size_t i = 0; i < N; ++i) {
    parts[i] = AlignUp(next);
    next = parts[i] + part_sizes[i];
  }
  return parts;
}

// The memory a codec object is created in: the caller's, when it holds at
// least `needed` bytes (a negative size never does), or, for a null pointer
// with size 0, a block of its own, which *owns then marks for freeing.
// Null on refusal or when the allocation fails.
inline void* AcquireWorkMemory(void* memory, int32_t size, int32_t needed, uint8_t* owns) noexcept {
  *owns = 0;
  if (memory != nullptr) return size < needed ? nullptr : memory;
  if (size != 0) return nullptr;
  memory = std::malloc(static_cast<std::size_t>(needed));
  if (memory != nullptr) *owns = 1;
  return memory;
}

}  // namespace kzt
