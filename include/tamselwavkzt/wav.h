// SPDX-License-Identifier: MIT
/* WAV file access: buffered bit-level file streams and the in-memory WAV
 * clip with its reader and writer (RIFF/WAVE, integer PCM at 8, 16, 24 and
 * 32 bits). Integers in WAV files are little-endian.
 *
 * Sample scale. Clip samples are signed 32-bit and left-justified: the file
 * sample's most significant bit is bit 31 and the bits below its width are
 * 0 (a 16-bit value v is v * 65536; an 8-bit file byte x is (x - 128) *
 * 2^24). The codec (kzt_codec.h) takes 16-bit values in int32_t instead:
 * shift a clip sample right by 16 (arithmetically) for the codec, and a
 * codec sample left by 16 for a clip.
 *
 * Units. Counts named count in the bit calls are bits (at most 64); in
 * the byte calls (GetBytes, ExpectBytes, Skip) and byte_count they are
 * bytes; num_samples is samples per channel.
 *
 * Ownership. A reader or writer borrows the FILE it is attached to: the
 * caller opens it, keeps it open while the stream is used and closes it
 * afterwards. A clip from WavClipCreate or WavClipReadFile belongs to the
 * caller, who frees it with WavClipDestroy; it owns its table and arrays.
 * Paths are borrowed for the call; the whole-file calls open and close
 * their file within the call.
 *
 * Threads. No module-wide state: separate readers, writers and clips may
 * be used on separate threads; one of them must not be used by two threads
 * at once. The only output besides the files is the reader's warning about
 * a format chunk longer than 16 bytes, on stderr. */
#ifndef TAMSELWAVKZT_WAV_H
#define TAMSELWAVKZT_WAV_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Buffered bit reader and writer ------------------------------------ */

#define BIT_STREAM_BUFFER_SIZE 10240

typedef enum BitStreamResult {
  BIT_STREAM_OK = 0,
  BIT_STREAM_IO_ERROR = 2,     /* no bytes where some were needed, or a short write */
  BIT_STREAM_BAD_ARGUMENT = 3, /* null pointer, or more than 64 bits asked */
  BIT_STREAM_MISMATCH = 4      /* the bytes read differ from those expected */
} BitStreamResult;

/* What result means, in a few English words for messages: a constant string, never null. */
const char* BitStreamResultText(BitStreamResult result);

typedef struct BufferedBitReader {
  FILE* file;                              /* not owned */
  uint8_t buffer[BIT_STREAM_BUFFER_SIZE];  /* bytes of the last fill */
  uint32_t bits_left;                      /* unread low bits of the current byte, 0..8 */
  int32_t position;                        /* current byte in buffer; -1 when nothing loaded */
  uint32_t fill_length;                    /* bytes the last fill delivered */
} BufferedBitReader;

typedef struct BufferedBitWriter {
  FILE* file;                              /* not owned */
  uint32_t pending_byte;                   /* bits put so far, from bit 7 downwards */
  uint32_t free_bits;                      /* 1..8; 8 means empty */
  uint8_t buffer[BIT_STREAM_BUFFER_SIZE];  /* completed bytes not yet written */
  uint32_t length;                         /* bytes in buffer */
} BufferedBitWriter;

void BufferedBitReaderAttach(BufferedBitReader* reader, FILE* file);
void BufferedBitReaderDetach(BufferedBitReader* reader);
BitStreamResult BufferedBitReaderGetBits(BufferedBitReader* reader, uint32_t count,
                                         uint64_t* value);
BitStreamResult BufferedBitReaderGetLittleEndian(BufferedBitReader* reader, uint32_t byte_count,
                                                 uint64_t* value);
BitStreamResult BufferedBitReaderGetBytes(BufferedBitReader* reader, uint8_t* bytes,
                                          uint32_t count);
BitStreamResult BufferedBitReaderExpectBytes(BufferedBitReader* reader, const uint8_t* expected,
                                             uint32_t count);
BitStreamResult BufferedBitReaderSkip(BufferedBitReader* reader, uint32_t count);

void BufferedBitWriterAttach(BufferedBitWriter* writer, FILE* file);
BitStreamResult BufferedBitWriterPutBits(BufferedBitWriter* writer, uint64_t value,
                                         uint32_t count);
BitStreamResult BufferedBitWriterPutLittleEndian(BufferedBitWriter* writer, uint32_t byte_count,
                                                 uint64_t value);
BitStreamResult BufferedBitWriterFlush(BufferedBitWriter* writer);
BitStreamResult BufferedBitWriterFinish(BufferedBitWriter* writer);

/* ---- WAV clip ---------------------------------------------------------- */

#define WAV_DATA_FORMAT_PCM 0

typedef struct WavClipFormat {
  int32_t data_format;      /* WAV_DATA_FORMAT_PCM, the only accepted value */
  uint32_t num_channels;
  uint32_t sampling_rate;
  uint32_t bits_per_sample; /* 8, 16, 24 or 32 can be read and written */
  uint32_t num_samples;     /* per channel */
} WavClipFormat;

typedef struct WavClip {
  WavClipFormat format;
  int32_t** channel_data; /* num_channels arrays of num_samples samples, owned */
} WavClip;

/* A clip of this format with every sample 0 (num_channels * num_samples *
 * 4 bytes of samples, all allocated here); null when the format is null or
 * not PCM or the memory cannot be had. */
WavClip* WavClipCreate(const WavClipFormat* format);
/* Frees the clip and its arrays; null is allowed. */
void WavClipDestroy(WavClip* clip);
/* Loads a whole WAV file into a new clip; null on any failure, without a
 * reason (the callers print their own). */
WavClip* WavClipReadFile(const char* path);
/* Writes the clip as a WAV file with a 44-byte header. 0 on success, 1 on
 * failure, 4 when path or clip is null. The file is created, or emptied,
 * before writing starts (as fopen "wb" does), so a failure while writing
 * leaves a partial file; the conversion routines of transcode.h write whole
 * files or nothing instead. */
int WavClipWriteFile(const char* path, const WavClip* clip);
/* Reads only the format of a WAV file. 0 on success; 1 on failure, *format
 * unchanged. */
int WavClipReadFormat(const char* path, WavClipFormat* format);

BitStreamResult WavClipParseHeader(BufferedBitReader* reader, WavClipFormat* format);
BitStreamResult WavClipReadSamples(BufferedBitReader* reader, WavClip* clip);
BitStreamResult WavClipWriteHeader(BufferedBitWriter* writer, const WavClip* clip);
BitStreamResult WavClipWriteSamples(BufferedBitWriter* writer, const WavClip* clip);

#ifdef __cplusplus
}
#endif

#endif /* TAMSELWAVKZT_WAV_H */
