// SPDX-License-Identifier: MIT
// Our stand-in for the platform's wide-to-multibyte conversion: a host's
// null-terminated UTF-16 path becomes this system's narrow path encoding,
// which is UTF-8 on Linux.
#pragma once

#include <cstddef>

// Room for the longest path the kernel accepts (PATH_MAX, terminator included).
inline constexpr size_t kKZTNarrowPathCapacity = 4096;

enum KZTPathResult {
  KZT_PATH_OK = 0,
  KZT_PATH_NULL,                /* no path was given */
  KZT_PATH_UNPAIRED_SURROGATE,  /* not valid UTF-16 */
  KZT_PATH_TOO_LONG             /* does not fit kKZTNarrowPathCapacity */
};

// Converts wide into narrow, which holds capacity bytes. On success narrow
// holds the terminated UTF-8 form; on failure narrow[0] is 0 (when capacity
// allows) and nothing past capacity is written.
KZTPathResult KZTConvertWidePath(const char16_t* wide, char* narrow, size_t capacity);

// A short English reason for a failed conversion, for one-line messages.
const char* KZTPathResultText(KZTPathResult result);
