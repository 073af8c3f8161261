// SPDX-License-Identifier: MIT
#include "tamselwavkzt/kzt_version.h"

// Returns a string literal macro, so callers must not free it.
extern "C" const char* KZTVersionString(void) { return KZT_VERSION_STRING; }
