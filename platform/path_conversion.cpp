// SPDX-License-Identifier: MIT
#include "platform/path_conversion.h"

#include <cstdint>

namespace {

// Turns a null-terminated UTF-16 path into UTF-8 in the caller's buffer, one code point at a time.
// The loop joins surrogate pairs, checks the size from Utf8Length against the room left, and only
// then calls PutUtf8, which checks no bounds itself. A failure midway empties the buffer, so no
// half-converted path remains.
bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Number of UTF-8 bytes for a scalar value (surrogates already excluded).
size_t Utf8Length(char32_t code_point) {
  if (code_point < 0x80) return 1;
  if (code_point < 0x800) return 2;
  if (code_point < 0x10000) return 3;
  return 4;
}

void PutUtf8(char32_t code_point, char* out) {
  const size_t length = Utf8Length(code_point);
  static constexpr unsigned char kLead[] = {0, 0x00, 0xC0, 0xE0, 0xF0};
  // Filling backwards takes the low six bits first and leaves the top bits for the lead byte:
  // U+20AC gives AC, 82, then E2.
  for (size_t i = length - 1; i > 0; --i) {
    out[i] = static_cast<char>(0x80 | (code_point & 0x3F));
    code_point >>= 6;
  }
  out[0] = static_cast<char>(kLead[length] | code_point);
}

}  // namespace

KZTPathResult KZTConvertWidePath(const char16_t* wide, char* narrow, size_t capacity) {
  if (narrow == nullptr || capacity == 0) return KZT_PATH_TOO_LONG;
  narrow[0] = '\0';
  if (wide == nullptr) return KZT_PATH_NULL;

  size_t used = 0;
  for (size_t i = 0; wide[i] != u'\0'; ++i) {
    char32_t code_point = wide[i];
    if (IsLowSurrogate(code_point)) {
      narrow[0] = '\0';
      return KZT_PATH_UNPAIRED_SURROGATE;
    }
    if (IsHighSurrogate(code_point)) {
      const char32_t low = wide[i + 1];  // the terminator at worst, never past it
      if (!IsLowSurrogate(low)) {
        narrow[0] = '\0';
        return KZT_PATH_UNPAIRED_SURROGATE;
      }
      // For D83D DE00: 0x10000 + 0xF400 + 0x200 = 0x1F600.
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    }
    const size_t length = Utf8Length(code_point);
    // The subtraction cannot wrap, as used stays below capacity. With 4 bytes left, a 3-byte
    // character fits and a 4-byte one does not.
    if (capacity - used <= length) {  // keep one byte for the terminator
      narrow[0] = '\0';
      return KZT_PATH_TOO_LONG;
    }
    PutUtf8(code_point, narrow + used);
    used += length;
  }
  narrow[used] = '\0';
  return KZT_PATH_OK;
}

const char* KZTPathResultText(KZTPathResult result) {
  switch (result) {
    case KZT_PATH_OK: return "ok";
    case KZT_PATH_NULL: return "no path given";
    case KZT_PATH_UNPAIRED_SURROGATE: return "path is not valid UTF-16 (unpaired surrogate)";
    case KZT_PATH_TOO_LONG: return "path too long";
  }
  return "unknown path error";
}
