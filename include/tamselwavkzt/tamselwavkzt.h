// SPDX-License-Identifier: MIT
/* The host interface of libtamselwavkzt.so: the four exported entry points.
 * Paths are null-terminated UTF-16 strings (char16_t, which C needs C11's
 * <uchar.h> for), borrowed for the call and converted to UTF-8; a null
 * path, one that is not valid UTF-16 or one longer than PATH_MAX is refused
 * with a line on stderr. */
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
 * 256 bytes, one encode trial, left/right). Always returns 999, success or
 * not; the reason for a failure goes to stderr in one line
 * (KZTEncodeWavFile of transcode.h). The output is written whole or not at
 * all, so a failure leaves any previous file as it was; devices and FIFOs
 * are written directly; the rules for links and modes are those of
 * transcode.h. Thread-safe: conversions share no state and may run on
 * several threads at once, also with the recorder. */
TAMSELWAVKZT_API int32_t WAV2KZT(const char16_t* wav_path, const char16_t* kzt_path);
/* Convert a KZT file into a 16-bit WAV file (KZTDecodeToWavFile of
 * transcode.h). Always returns 999; output and threads as WAV2KZT. */
TAMSELWAVKZT_API int32_t KZT2WAV(const char16_t* kzt_path, const char16_t* wav_path);

/* Start recording 8000 Hz 16-bit mono from the default input into a WAV
 * file. The device is opened and its buffer queued before the file is
 * created. Returns
 *   999 recording has started;
 *   1   the input device cannot be opened (no file is created);
 *   2   the capture buffer cannot be queued (no file is created);
 *   3   input cannot be started (the file is left holding an empty
 *       recording);
 *   4   the file cannot be created or takes no header (also a null path or
 *       one that is not valid UTF-16);
 *   5   a recording is already under way; that recording and its file are
 *       left untouched.
 * After any failure nothing stays open and Stop has nothing to finish. A
 * Start that creates its file replaces any file at path.
 * Thread-safe: Start and Stop may be called from any thread in any order;
 * they are serialised, and at most one recording runs at a time. */
TAMSELWAVKZT_API int32_t KZTSoundRecorderStart(const char16_t* path);
/* Stop recording: waits until the input has handed back its last buffer,
 * closes the device, writes the final header (which states exactly the
 * sample bytes in the file) and closes the file. Returns the whole seconds
 * in the file; 0 when there is no recording to finish, which touches
 * nothing. A device that fails while recording ends the capture; the audio
 * so far stays in the file for Stop to finish. Thread-safe as Start. */
TAMSELWAVKZT_API int32_t KZTSoundRecorderStop(void);

#ifdef __cplusplus
}
#endif

#endif /* TAMSELWAVKZT_TAMSELWAVKZT_H */
