// SPDX-License-Identifier: MIT
/* Symbol visibility for the host entry points of libtamselwavkzt.so.
 * Everything else is built hidden; only declarations marked TAMSELWAVKZT_API
 * are exported from the shared library. */
#ifndef TAMSELWAVKZT_EXPORT_H
#define TAMSELWAVKZT_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define TAMSELWAVKZT_API __attribute__((visibility("default")))
#else
#define TAMSELWAVKZT_API
#endif

#endif /* TAMSELWAVKZT_EXPORT_H */
