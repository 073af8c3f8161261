/* The KZT codec: stream header and block geometry, the per-channel adaptive
 * predictor and quantizer, the block codec, and the encoder and decoder
 * objects. Platform-free.
 *
 * A stream is a 31-byte stream header followed by blocks. Every block is
 * the stream header's block_size bytes long and holds num_samples_per_block
 * samples of every channel, except the last, which holds the rest and ends
 * with its last group of codes. Each block carries its coders' complete
 * starting state, so every block decodes on its own.
 *
 * Units. Counts named bytes, length, capacity or room-in-bytes count bytes.
 * A "sample" count is samples per channel (a stereo stream of 1000 samples
 * holds 2000 values); a "frame" is one sample of every channel, interleaved,
 * so a count of frames equals a count of samples per channel. Each call
 * below says which it takes.
 *
 * Sample scale. Channel arrays are int32_t arrays holding 16-bit sample
 * values (-32768..32767); interleaved frames are int16_t. This is not the
 * scale of a WavClip (wav.h), whose samples are left-justified 32-bit values
 * (the file sample's most significant bit is bit 31): shift a clip sample
 * right by 16 (arithmetically) to get a codec sample, and a codec sample
 * left by 16 to put it into a clip.
 *
 * Memory. Encoders and decoders live in one block of work memory, either
 * the caller's (which must stay valid and untouched until the object is
 * destroyed; the caller frees it afterwards) or their own (allocated at
 * creation, freed by the destroy call). Once created they allocate nothing,
 * except an encoder's search scratch, allocated by KZTEncoderSetEffort and
 * KZTEncoderSetThreads for efforts above 0, and no call keeps a pointer to
 * the caller's samples or bytes after it returns.
 *
 * Threads. There is no module-wide state and no lock. One encoder or
 * decoder must not be used by two threads at once (serialise the calls, for
 * example with a lock); separate objects are independent and may be used on
 * separate threads. The tables (KZTStepSizeTable, KZTIndexAdjustTable*) are
 * constant. The calls that take no encoder or decoder only touch what their
 * arguments point at.
 *
 * Byte order in the stream is big-endian; codes are packed most significant
 * bits first. All coding arithmetic equals signed 32-bit two's-complement
 * arithmetic with wrap-around. */
#ifndef TAMSELWAVKZT_KZT_CODEC_H
#define TAMSELWAVKZT_KZT_CODEC_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Shared types ------------------------------------------------------ */

typedef enum KZTResult {
  KZT_RESULT_OK = 0,
  KZT_RESULT_BAD_ARGUMENT = 1,     /* a required pointer is null */
  KZT_RESULT_BAD_FORMAT = 2,       /* bad signature, header or parameter values */
  KZT_RESULT_BUFFER_TOO_SMALL = 3, /* output arrays hold too few channels or samples */
  KZT_RESULT_DATA_TOO_SHORT = 4,   /* input too short, or output room too small */
  KZT_RESULT_NOT_CONFIGURED = 5,   /* parameter or header not yet set */
  KZT_RESULT_FAILED = 6            /* the encoder's initial-state search failed */
} KZTResult;

/* What result means, in a few English words for messages: a constant string, never null. */
const char* KZTResultText(KZTResult result);

typedef enum KZTChannelMode {
  KZT_CHANNEL_MODE_LR = 0, /* each channel coded by itself */
  KZT_CHANNEL_MODE_MS = 1  /* a stereo pair coded as mid (channel 0) and side (channel 1) */
} KZTChannelMode;

#define KZT_STREAM_HEADER_SIZE 31
#define KZT_BLOCK_HEADER_SIZE 18
#define KZT_MAX_STEP_INDEX 4080
#define KZT_MAX_CHANNELS 2
/* Encoder effort levels (KZTEncoderSetEffort): 0 is the standard encoder;
 * KZT_RECOMMENDED_EFFORT is the level the kzt tool uses by default. */
#define KZT_MAX_EFFORT 5
#define KZT_RECOMMENDED_EFFORT 2
#define KZT_MAX_THREADS 256

typedef struct KZTEncodeParameter {
  uint16_t num_channels;      /* 1 or 2 */
  uint32_t sampling_rate;     /* Hz; carried in the header, not used by the coding */
  uint16_t bits_per_sample;   /* 2, 3 or 4 */
  uint16_t max_block_size;    /* bytes */
  int32_t channel_mode;       /* KZTChannelMode */
  uint8_t num_encode_trials;  /* 0 turns the initial-state search off */
} KZTEncodeParameter;

typedef struct KZTStreamHeader {
  uint32_t format_word_1;         /* 4 in every valid stream */
  uint32_t format_word_2;         /* 18 in every valid stream */
  uint16_t num_channels;          /* 1 or 2 */
  uint32_t num_samples;           /* samples per channel in the whole stream */
  uint32_t sampling_rate;         /* Hz */
  uint16_t bits_per_sample;       /* 2, 3 or 4 */
  uint16_t block_size;            /* bytes in a full block, block headers included */
  uint32_t num_samples_per_block; /* samples per channel in a full block */
  int32_t channel_mode;           /* KZTChannelMode; 0..255 when read from a stream */
} KZTStreamHeader;

typedef struct KZTQuantizer {
  const int16_t* index_adjust_table; /* indexed by the whole code */
  int16_t index_adjust_count;        /* 16, 8 or 4 */
  int16_t step_index;                /* 0..KZT_MAX_STEP_INDEX, sixteenths of a table position */
  const uint16_t* step_size_table;   /* always KZTStepSizeTable */
} KZTQuantizer;

/* The complete coding state of one channel. Encoder and decoder share this
 * one record; last_difference is written by the encoder only. */
typedef struct KZTChannelCoder {
  int16_t history[4];      /* last four reconstructed samples, [0] newest */
  int32_t weights[4];      /* Q15 predictor weights; weights[i] multiplies history[i] */
  int32_t last_difference; /* encoder: dequantized difference of the last sample */
  KZTQuantizer quantizer;
} KZTChannelCoder;

/* The encoder and decoder records live in their work memory and belong to
 * the calls below: read their fields if useful, never write them. */
typedef struct KZTEncoder {
  KZTStreamHeader header;
  uint8_t is_parameter_set;
  KZTChannelCoder coder[KZT_MAX_CHANNELS];
  uint8_t owns_work_memory;
  uint8_t num_encode_trials;
  /* Per channel slot, buffer_capacity samples each, as coded (mid and side
   * with mid/side): the block being filled and the previous block. The two
   * trade places after every block written block at a time. */
  int32_t* block_buffer[KZT_MAX_CHANNELS];
  int32_t* previous_block_buffer[KZT_MAX_CHANNELS];
  void* work_memory;
  uint32_t buffer_capacity; /* samples per buffer, fixed by the creation's max_block_size */
  /* The stream being written block at a time. */
  uint32_t block_fill;         /* samples per channel waiting in block_buffer */
  uint32_t samples_fed;        /* samples per channel taken since KZTEncoderBeginStream */
  uint8_t is_stream_open;      /* 1 between KZTEncoderBeginStream and KZTEncoderEndStream */
  uint8_t has_previous_block;  /* previous_block_buffer holds the stream's previous block */
  /* Effort and threads (KZTEncoderSetEffort, KZTEncoderSetThreads). */
  uint32_t effort;      /* 0: the standard encoder */
  uint32_t num_threads; /* threads one call may use, at least 1 */
  void* search;         /* effort > 0: the search's scratch, owned by the encoder */
} KZTEncoder;

typedef struct KZTDecoder {
  KZTStreamHeader header;
  KZTChannelCoder coder[KZT_MAX_CHANNELS];
  uint8_t owns_work_memory;
  uint8_t is_header_set;
  void* work_memory;
} KZTDecoder;

/* ---- Stream header and block geometry ---------------------------------- */

/* The block geometry for a largest allowed block size of max_block_size
 * bytes: the block size in bytes actually used (*block_size_out) and the
 * samples per channel it holds (*samples_per_block_out, which may be null).
 * KZT_RESULT_BAD_ARGUMENT for a null block_size_out; KZT_RESULT_BAD_FORMAT
 * for 0 or more than 2 channels, 0 or more than 4 bits, or a max_block_size
 * below 18 bytes per channel. */
KZTResult KZTComputeBlockGeometry(uint16_t max_block_size, uint16_t num_channels,
                                  uint16_t bits_per_sample, uint16_t* block_size_out,
                                  uint32_t* samples_per_block_out);
/* Builds the header record of a stream of num_samples samples per channel
 * from an encoder parameter (the format words stay 0; the writer puts in
 * the constants). Returns true on success, writing *header_out only then;
 * the caller reports a refusal as KZT_RESULT_BAD_FORMAT. Values refused only
 * when the header is written (sampling rate 0, 1 bit, 0 samples, mid/side
 * with one channel, no room for a group) pass here. */
bool KZTMakeStreamHeader(const KZTEncodeParameter* parameter, uint32_t num_samples,
                         KZTStreamHeader* header_out);
/* Writes the 31 header bytes to out, which holds capacity bytes.
 * KZT_RESULT_BAD_ARGUMENT for a null pointer, KZT_RESULT_DATA_TOO_SHORT for
 * a capacity below 31, KZT_RESULT_BAD_FORMAT for values no valid stream has;
 * out is untouched on failure. */
KZTResult KZTWriteStreamHeader(const KZTStreamHeader* header, uint8_t* out, uint32_t capacity);
/* Reads the header from the first 31 of the length bytes at data into
 * *header_out (written only on success). KZT_RESULT_DATA_TOO_SHORT for fewer
 * than 31 bytes, KZT_RESULT_BAD_FORMAT for a wrong signature. The values are
 * not judged: KZTCheckStreamHeader does that. */
KZTResult KZTReadStreamHeader(const uint8_t* data, uint32_t length, KZTStreamHeader* header_out);
/* Returns true when the record is valid (format words, channel count,
 * nonzero sample count and rate, 2 to 4 bits, a block size above its block
 * headers, nonzero samples per block, channel mode). header must not be
 * null. */
bool KZTCheckStreamHeader(const KZTStreamHeader* header);

/* ---- Channel predictor and quantizer ----------------------------------- */

extern const int16_t KZTIndexAdjustTable4[16];
extern const int16_t KZTIndexAdjustTable3[8];
extern const int16_t KZTIndexAdjustTable2[4];
extern const uint16_t KZTStepSizeTable[256];

/* The coding tables: constant, shared by every object and thread. */

/* Sets the quantizer up for bits (2, 3 or 4; only the low 16 bits are looked
 * at; other values keep the table) and puts its step index to 0. Returns
 * quantizer, which must not be null. */
KZTQuantizer* KZTQuantizerSetUp(KZTQuantizer* quantizer, uint32_t bits);
/* Sets the coder's history and weights to 0; coder must not be null. */
void KZTChannelCoderReset(KZTChannelCoder* coder);
/* Codes one 16-bit sample and updates the coder as the decoder will; returns
 * the code. Only the low 8 bits of bits are used; they must be 2, 3 or 4 and
 * match the quantizer's set-up, otherwise the call returns 0 and changes
 * nothing. coder must not be null. */
uint32_t KZTEncodeSample(KZTChannelCoder* coder, int32_t sample, uint32_t bits);
/* Decodes one code and returns the 16-bit sample, updating the coder. Only
 * the low 8 bits of bits are used, and of code as many low bits as the depth
 * has; a coder not set up for that depth gives 0 and is left unchanged.
 * coder must not be null. */
int32_t KZTDecodeSample(KZTChannelCoder* coder, uint32_t code, uint32_t bits);

/* ---- Block codec ------------------------------------------------------- */

/* Replaces count samples of the pair channel_pair[0] (left) and [1] (right)
 * in place by mid (slot 0) and side (slot 1), each clamped to 16 bits. The
 * pointers must be valid for count elements. */
void KZTConvertToMidSide(int32_t* const* channel_pair, uint32_t count);
/* Codes one block of block_samples samples per channel (1 to the header's
 * num_samples_per_block) from channel_samples (num_channels pointers) with
 * the encoder's coders as they stand, writing its bytes to out, which holds
 * room bytes; *bytes_written receives the block's length in bytes. Uses the
 * encoder's block_buffer as scratch; the caller's samples are only read.
 * KZT_RESULT_DATA_TOO_SHORT, writing nothing, when room is too small. */
KZTResult KZTEncodeBlock(KZTEncoder* encoder, const int32_t* const* channel_samples,
                         uint32_t block_samples, uint8_t* out, uint32_t room,
                         uint32_t* bytes_written);
/* Decodes the block at data (length bytes available) into channel_arrays
 * (num_arrays pointers, each with room for room samples): min(room,
 * num_samples_per_block) samples per channel, reported in *samples_written.
 * The decoder must have a header (KZT_RESULT_NOT_CONFIGURED otherwise).
 * KZT_RESULT_DATA_TOO_SHORT when length does not cover the block headers and
 * the codes of those samples; nothing past length is read. */
KZTResult KZTDecodeBlock(KZTDecoder* decoder, const uint8_t* data, uint32_t length,
                         int32_t* const* channel_arrays, uint32_t num_arrays, uint32_t room,
                         uint32_t* samples_written);

/* ---- Encoder ----------------------------------------------------------- */

/* Bytes of work memory for an encoder whose blocks are at most
 * max_block_size bytes, or -1 when max_block_size is below 18. On 32-bit
 * machines (armhf) this is 16 * S + 243, S = 4 * (max_block_size - 17) being
 * the samples of the largest block: 307 for 18, 15539 for 256, 64691 for
 * 1024, 4193395 for 65535; with 64-bit pointers it is somewhat more. */
int32_t KZTEncoderWorkSize(uint16_t max_block_size);
/* Creates an encoder in work_memory (work_size bytes, at least
 * KZTEncoderWorkSize(max_block_size), any alignment; the caller keeps
 * ownership) or, with work_memory null and work_size 0, in memory of its own.
 * Returns null on refusal or when the allocation fails. Release with
 * KZTEncoderDestroy. */
KZTEncoder* KZTEncoderCreate(uint16_t max_block_size, void* work_memory, int32_t work_size);
/* Frees the encoder's own memory; caller memory is left to the caller, who
 * may free it after this returns. A null encoder is ignored. */
void KZTEncoderDestroy(KZTEncoder* encoder);
/* Configures the encoder (channels, rate, bits, block size, mode, trials).
 * The coders keep their history and weights; their step index returns to 0.
 * A stream being written block at a time is abandoned. KZT_RESULT_BAD_FORMAT
 * for values the header refuses, or a max_block_size above the creation's;
 * the encoder is then unchanged. */
KZTResult KZTEncoderSetParameter(KZTEncoder* encoder, const KZTEncodeParameter* parameter);
/* Encodes a whole stream of num_samples samples per channel from
 * channel_arrays (num_channels pointers to int32 arrays of 16-bit values,
 * only read) into out, which holds capacity bytes; *written_out receives the
 * stream's length in bytes (on success only). The same as
 * KZTEncoderBeginStream + KZTEncoderEncodeSamples + KZTEncoderEndStream,
 * byte for byte. KZT_RESULT_DATA_TOO_SHORT when out is too small: out then
 * holds the header and the blocks that fitted. KZT_RESULT_BAD_FORMAT for 0
 * samples or values the header refuses. The coders continue from the state
 * the previous stream left: only a new encoder repeats a stream exactly. */
KZTResult KZTEncoderEncodeStream(KZTEncoder* encoder, const int32_t* const* channel_arrays,
                                 uint32_t num_samples, uint8_t* out, uint32_t capacity,
                                 uint32_t* written_out);
/* ---- Encoding block at a time ---------------------------------------- *
 * KZTEncoderBeginStream, then any number of KZTEncoderEncodeSamples or
 * KZTEncoderEncodeInterleaved16 calls with chunks of any size, then
 * KZTEncoderEndStream. A block is written as soon as it fills; the partly
 * filled block waits inside the encoder (in block_buffer), and the search
 * keeps the previous block (in previous_block_buffer), so a chunk's samples
 * are not needed after its call returns. The bytes equal those of one
 * KZTEncoderEncodeStream call over the same samples. The results: as
 * KZTEncoderEncodeStream, plus KZT_RESULT_NOT_CONFIGURED for a call outside
 * Begin..End. */

/* Begins a stream: sets the header's sample count to num_samples (per
 * channel; a caller that does not know it yet passes its best guess, e.g. 0,
 * and rewrites the header at the end from KZTEncoderStreamHeader), writes
 * the 31 header bytes to out (capacity bytes; *written_out = 31) and resets
 * the stream position. Requires a parameter set (KZT_RESULT_NOT_CONFIGURED);
 * KZT_RESULT_DATA_TOO_SHORT for a capacity below 31; KZT_RESULT_BAD_FORMAT
 * for values no stream header may have (apart from a sample count of 0). A
 * stream already begun is abandoned. The coders continue from where the
 * previous stream left them. */
KZTResult KZTEncoderBeginStream(KZTEncoder* encoder, uint32_t num_samples, uint8_t* out,
                                uint32_t capacity, uint32_t* written_out);
/* Takes count samples per channel from channel_samples (num_channels
 * pointers to int32 arrays of 16-bit values, each count long; only read),
 * appends them to the block being filled and writes every block that fills
 * to out (capacity bytes); *written_out receives the bytes written, 0 when
 * no block filled. A capacity below what the filled blocks need gives
 * KZT_RESULT_DATA_TOO_SHORT before anything is taken (KZTEncoderOutputBound
 * is always enough). More than 2^32 - 1 samples per channel in one stream:
 * KZT_RESULT_BAD_FORMAT, nothing taken. */
KZTResult KZTEncoderEncodeSamples(KZTEncoder* encoder, const int32_t* const* channel_samples,
                                  uint32_t count, uint8_t* out, uint32_t capacity,
                                  uint32_t* written_out);
/* The same from interleaved signed 16-bit frames: count frames (count
 * samples per channel), num_channels values each. */
KZTResult KZTEncoderEncodeInterleaved16(KZTEncoder* encoder, const int16_t* frames, uint32_t count,
                                        uint8_t* out, uint32_t capacity, uint32_t* written_out);
/* Writes the last, partly filled block (if any) to out (capacity bytes;
 * *written_out receives its length, possibly 0) and ends the stream.
 * Afterwards KZTEncoderStreamHeader gives the header with num_samples = the
 * samples per channel taken, for a caller that rewrites the first 31 bytes.
 * KZT_RESULT_DATA_TOO_SHORT, leaving the stream open, when the block does
 * not fit; KZT_RESULT_BAD_FORMAT, ending the stream, when it took no
 * samples (a stream of 0 samples has no valid header). */
KZTResult KZTEncoderEndStream(KZTEncoder* encoder, uint8_t* out, uint32_t capacity,
                              uint32_t* written_out);
/* The most bytes that one EncodeSamples/EncodeInterleaved16 call of count
 * samples per channel, or one EndStream call (count 0), can write, whatever
 * the stream's position. 0 for a null or unconfigured encoder. */
uint32_t KZTEncoderOutputBound(const KZTEncoder* encoder, uint32_t count);
/* The encoder's stream header record (owned by the encoder, valid until it
 * is destroyed; its values change with the encoder's calls). Write it with
 * KZTWriteStreamHeader. Null for a null encoder. */
const KZTStreamHeader* KZTEncoderStreamHeader(const KZTEncoder* encoder);

/* ---- Effort and threads ------------------------------------------------ *
 * Effort 0 (the default) is the standard encoder: its bytes are fixed by the
 * format's reference encoder, and the coders carry their state from block
 * to block as described above. Efforts 1 to KZT_MAX_EFFORT code every block
 * from a starting state fitted to the block's own samples and choose its
 * codes by a search with lookahead: better quality for the same size, at a
 * cost. num_encode_trials is not used then, and no state crosses a block
 * boundary, so the complete blocks of one call are coded in parallel on the
 * encoder's threads, with the same bytes for any thread count. Every level
 * writes standard streams that any KZT decoder reads. On 8 kHz speech at
 * 2/3/4 bits, in dB of SNR over the standard encoder, and speed per thread
 * as a fraction of the standard encoder's (one trial):
 *   1: +3.4 to +4.8 dB, 1/4;
 *   2 (KZT_RECOMMENDED_EFFORT): +4.4 to +5.9 dB, 1/11;
 *   3: +4.5 to +6.5 dB, 1/35;
 *   4: +5.0 to +6.7 dB, 1/100;
 *   5 (eight starts ranked, the best five searched with 32 survivors and a
 *      lookahead of five): +5.5 to +7.1 dB, 1/1500 to 1/7500.
 * The bench/quality.sh script measures them on real recordings. */

/* Sets the effort level (0..KZT_MAX_EFFORT) for the streams that follow; a
 * stream already begun continues with it from its next block. A level above
 * 0 allocates the search's scratch here (once per thread, for the creation's
 * max_block_size: about 50 bytes per sample of a block), so that encoding
 * itself allocates nothing; KZTEncoderDestroy frees it. KZT_RESULT_BAD_FORMAT
 * for a level above KZT_MAX_EFFORT, KZT_RESULT_FAILED when the allocation
 * fails; the encoder is then unchanged. */
KZTResult KZTEncoderSetEffort(KZTEncoder* encoder, uint32_t effort);
/* Sets how many threads (1..KZT_MAX_THREADS; 1, the default, uses only the
 * calling thread) one encoding call may use. At effort 1 and above, the
 * complete blocks of a call are shared among the calling thread and
 * threads - 1 helper threads started for the call and joined before it
 * returns; at effort 0, a call covering several whole blocks of a stereo
 * stream codes its two channels on two threads (each channel's search and
 * coder are its own), and any other call runs on the calling thread. The
 * bytes are the same for any count. Allocates the added threads' scratch at effort > 0.
 * KZT_RESULT_BAD_FORMAT for 0 or more than KZT_MAX_THREADS threads,
 * KZT_RESULT_FAILED when the allocation fails; the encoder is then
 * unchanged. */
KZTResult KZTEncoderSetThreads(KZTEncoder* encoder, uint32_t threads);

/* ---- The encoder's steps ------------------------------------------------ */

/* Chooses the starting state of every channel for the block of n samples
 * per channel that starts at sample position of channel_arrays (the previous
 * block, when position is at least num_samples_per_block, is read from the
 * arrays too): writes one record per channel into best_out and leaves the
 * encoder's coders alone. Uses the encoder's buffers as scratch. Returns
 * false for a null pointer, an unconfigured encoder or a block larger than
 * the buffers. */
bool KZTSearchInitialState(KZTEncoder* encoder, const int32_t* const* channel_arrays,
                           uint32_t position, uint32_t n, KZTChannelCoder best_out[2]);
/* Runs coder (advancing it) over count samples, the first four loading its
 * history, and stores in *measure_out the root-mean-square of the quantized
 * residual over all count samples (0.0 for fewer than 4). Returns false for
 * a null pointer or a coder not set up for bits. */
bool KZTMeasureResidual(KZTChannelCoder* coder, const int32_t* samples, uint32_t count,
                        uint8_t bits, double* measure_out);

/* ---- Decoder ----------------------------------------------------------- */

/* Bytes of work memory for a decoder: 135 on 32-bit machines (armhf), more
 * with 64-bit pointers. */
int32_t KZTDecoderWorkSize(void);
/* Creates a decoder in work_memory (work_size bytes, at least
 * KZTDecoderWorkSize(), any alignment; the caller keeps ownership) or, with
 * work_memory null and work_size 0, in memory of its own. Returns null on
 * refusal or when the allocation fails. Release with KZTDecoderDestroy. */
KZTDecoder* KZTDecoderCreate(void* work_memory, int32_t work_size);
/* Frees the decoder's own memory; caller memory is left to the caller. A
 * null decoder is ignored. */
void KZTDecoderDestroy(KZTDecoder* decoder);
/* Configures the decoder for the stream that header describes (a record
 * read with KZTReadStreamHeader). KZT_RESULT_BAD_FORMAT, leaving the decoder
 * as it was, when KZTCheckStreamHeader refuses the record. */
KZTResult KZTDecoderSetHeader(KZTDecoder* decoder, const KZTStreamHeader* header);
/* Decodes a whole stream (data: length bytes, stream header included) into
 * channel_arrays: num_arrays pointers, each to array_length int32 elements,
 * which must be at least the header's num_samples (per channel). Configures
 * the decoder from the stream's header. A stream that ends at a block
 * boundary before all its samples is not an error: the elements not reached
 * keep what they held. KZT_RESULT_DATA_TOO_SHORT for a stream cut inside a
 * block (the blocks before it stay decoded). Bytes after the last block are
 * not read. The same as KZTDecoderDecodeBlocks over the blocks with at_end
 * true. */
KZTResult KZTDecoderDecodeStream(KZTDecoder* decoder, const uint8_t* data, uint32_t length,
                                 int32_t* const* channel_arrays, uint32_t num_arrays,
                                 uint32_t array_length);

/* ---- Decoding block at a time ----------------------------------------- *
 * After KZTDecoderSetHeader (or KZTDecoderDecodeStream), decodes whole
 * blocks from data[0..length) - data starts at a block boundary; the first
 * block of a stream starts at byte 31, block i at 31 + i * block_size, and
 * its first sample is i * num_samples_per_block - into channel_arrays
 * (num_arrays pointers, each with room for max_samples samples): as many
 * blocks as fit both the bytes and the room. samples_owed is the number of
 * samples per channel the stream still owes from this block on (num_samples
 * - block index * num_samples_per_block); it bounds the last block, which
 * ends with its last group of codes (bytes after it are not consumed).
 * Reports *bytes_consumed (bytes) and *samples_produced (per channel), also
 * when the call fails (the blocks before the failing one).
 *
 * at_end tells whether more bytes will follow data[length): with at_end
 * false, a block cut short at length is left unconsumed (KZT_RESULT_OK, the
 * caller calls again with more bytes); with at_end true it is decoded and
 * refused with KZT_RESULT_DATA_TOO_SHORT, as KZTDecoderDecodeStream refuses
 * it. Ending exactly at a block boundary is no error.
 *
 * Results: KZT_RESULT_BAD_ARGUMENT for a null pointer, NOT_CONFIGURED
 * without a header, BUFFER_TOO_SMALL for fewer arrays than channels or room
 * for less than the next block (nothing decoded), DATA_TOO_SHORT and
 * BAD_FORMAT for a damaged block. Nothing past length is read.
 *
 * Speed: the whole blocks of a call (all their bytes given, room for all
 * their samples) decode side by side, eight blocks of a mono stream or four
 * of a stereo one at a time, several times faster per sample than one by
 * one; a caller that can ask for runs of eight or more blocks should. */
KZTResult KZTDecoderDecodeBlocks(KZTDecoder* decoder, const uint8_t* data, uint32_t length,
                                 bool at_end, uint32_t samples_owed,
                                 int32_t* const* channel_arrays, uint32_t num_arrays,
                                 uint32_t max_samples, uint32_t* bytes_consumed,
                                 uint32_t* samples_produced);
/* The same, writing interleaved signed 16-bit frames (num_channels values
 * per frame) to frames, which holds max_frames frames. */
KZTResult KZTDecoderDecodeBlocksInterleaved16(KZTDecoder* decoder, const uint8_t* data,
                                              uint32_t length, bool at_end, uint32_t samples_owed,
                                              int16_t* frames, uint32_t max_frames,
                                              uint32_t* bytes_consumed, uint32_t* samples_produced);

#ifdef __cplusplus
}
#endif

#endif /* TAMSELWAVKZT_KZT_CODEC_H */
