/* Whole-file conversion between WAV and KZT. Both routines return 0 on
 * success and 1 on failure, printing the reason in one line on stderr. */
#ifndef TAMSELWAVKZT_TRANSCODE_H
#define TAMSELWAVKZT_TRANSCODE_H

#include "tamselwavkzt/kzt_codec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Channels and sampling rate come from the WAV file; bits per sample,
 * maximum block size, channel mode and trials from parameter. */
int KZTEncodeWavFile(const char* wav_path, const char* kzt_path,
                     const KZTEncodeParameter* parameter);
int KZTDecodeToWavFile(const char* kzt_path, const char* wav_path);

#ifdef __cplusplus
}
#endif

#endif /* TAMSELWAVKZT_TRANSCODE_H */
