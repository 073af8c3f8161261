// SPDX-License-Identifier: MIT
/* Whole-file conversion between WAV and KZT, for programs that link the
 * static libraries. Both routines return 0 on success and 1 on failure,
 * printing the reason in one line on stderr (nothing on success); each line
 * below ends in " \n".
 *
 * Paths are null-terminated narrow strings (UTF-8 on Linux), borrowed for
 * the call.
 *
 * Output. The output is written whole or not at all: as a new file in the
 * output's directory, put in place under its name only when complete. A
 * failure (a full disk, a file-size limit, a killed process) never leaves a
 * partial file and never destroys the file that was there; several calls
 * or processes writing one name leave one of their files whole. A device or
 * FIFO is written directly. A symbolic link is followed to the file it
 * names, except a link in a sticky, world-writable directory (such as /tmp)
 * that belongs to neither the caller nor the directory's owner. A new file
 * gets the mode 0666 less the umask; a replaced one keeps its mode. A file
 * the caller may not write is not replaced.
 *
 * Memory. Everything lives in memory for the length of one call and is
 * freed before it returns: the encoder holds the WAV file's samples twice
 * (4 bytes per sample and channel each) and the stream; the decoder holds
 * the KZT file and 4 bytes per sample and channel that its blocks carry.
 *
 * Threads. No module-wide state: calls may run on several threads at once. */
#ifndef TAMSELWAVKZT_TRANSCODE_H
#define TAMSELWAVKZT_TRANSCODE_H

#include "tamselwavkzt/kzt_codec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Encodes a WAV file (integer PCM at 8, 16, 24 or 32 bits, 1 or 2
 * channels) into a KZT file. Each sample is cut to its top 16 bits
 * (truncated, not rounded). Channels and sampling rate come from the WAV
 * file; bits per sample, maximum block size (bytes), channel mode and
 * trials from parameter, which is read and not kept. The lines:
 *   "Failed to open %s. " (wav_path)  the WAV file cannot be opened or loaded;
 *   "Failed to set encode parameter. Please check encode parameter. "
 *                           the settings are refused for this file (also
 *                           more than 2 channels, a null parameter);
 *   "Failed to encode. API result:%d "  the encoder fails with that KZTResult;
 *   "Failed to open output file %s " (kzt_path)  the output cannot be created;
 *   "Warning: failed to write encoded data "  writing it fails;
 *   "Failed to allocate memory for %s. " (wav_path)  memory cannot be had. */
int KZTEncodeWavFile(const char* wav_path, const char* kzt_path,
                     const KZTEncodeParameter* parameter);
/* Decodes a KZT file into a 16-bit WAV file of the header's channels, rate
 * and sample count. A stream that ends at a block boundary before its
 * announced count is no failure: the samples it does not carry are silence.
 * The lines:
 *   "Failed to open %s. " / "Failed to read %s. " (kzt_path)  the
 *                           input cannot be opened / read;
 *   "Failed to read header. API result: %d "  fewer than 31 bytes or
 *                           a bad signature (the KZTResult);
 *   "Failed to decode. API result: %d "  invalid header values or a
 *                           block that does not decode (the KZTResult);
 *   "Failed to decode. Too many samples for a WAV file: %u per channel. "
 *                           the announced length does not fit a WAV header;
 *   "Failed to write %s. " (wav_path)  the output cannot be created or written;
 *   "Failed to allocate memory for %s. " (kzt_path)  memory cannot be had. */
int KZTDecodeToWavFile(const char* kzt_path, const char* wav_path);

#ifdef __cplusplus
}
#endif

#endif /* TAMSELWAVKZT_TRANSCODE_H */
