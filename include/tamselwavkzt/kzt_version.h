// SPDX-License-Identifier: MIT
/* The version of TamselWAVKZT: the macros give the version a program was
 * compiled against, KZTVersionString() the version of the codec library it
 * runs with. The build refuses to configure when these numbers and the CMake
 * project version differ. */
#ifndef TAMSELWAVKZT_KZT_VERSION_H
#define TAMSELWAVKZT_KZT_VERSION_H

#define KZT_VERSION_MAJOR 0
#define KZT_VERSION_MINOR 1
#define KZT_VERSION_PATCH 0
#define KZT_VERSION_STRING "0.1.0"

#ifdef __cplusplus
extern "C" {
#endif

/* "MAJOR.MINOR.PATCH" of the linked codec library (libkzt_codec.a; the shared
 * library exports only the host entry points). A static string: never freed,
 * safe to call from any thread. */
const char* KZTVersionString(void);

#ifdef __cplusplus
}
#endif

#endif /* TAMSELWAVKZT_KZT_VERSION_H */
