/* The host interface of libtamselwavkzt.so: the four exported entry points.
 * Paths are null-terminated UTF-16 strings. */
#ifndef TAMSELWAVKZT_TAMSELWAVKZT_H
#define TAMSELWAVKZT_TAMSELWAVKZT_H

#include <stdint.h>

#include "tamselwavkzt/export.h"

#ifdef __cplusplus
extern "C" {
#else
#include <uchar.h>
#endif

/* Convert a WAV file into a KZT file (2 bits per sample, blocks of at most
 * 256 bytes, one encode trial, left/right). Always returns 999; failures are
 * reported on stderr. */
TAMSELWAVKZT_API int32_t WAV2KZT(const char16_t* wav_path, const char16_t* kzt_path);
/* Convert a KZT file into a 16-bit WAV file. Always returns 999. */
TAMSELWAVKZT_API int32_t KZT2WAV(const char16_t* kzt_path, const char16_t* wav_path);

/* Start recording 8000 Hz 16-bit mono from the default input into a WAV
 * file. 999 when recording has started; 1 device cannot be opened; 2 buffer
 * cannot be queued; 3 input cannot be started. */
TAMSELWAVKZT_API int32_t KZTSoundRecorderStart(const char16_t* path);
/* Stop recording, finalize the WAV file; returns the whole seconds recorded. */
TAMSELWAVKZT_API int32_t KZTSoundRecorderStop(void);

#ifdef __cplusplus
}
#endif

#endif /* TAMSELWAVKZT_TAMSELWAVKZT_H */
