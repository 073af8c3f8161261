/* The KZT codec: stream header and block geometry, the per-channel adaptive
 * predictor and quantizer, the block codec, and the encoder and decoder
 * objects. Platform-free; works on whole streams held in memory.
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

typedef enum KZTChannelMode {
  KZT_CHANNEL_MODE_LR = 0, /* each channel coded by itself */
  KZT_CHANNEL_MODE_MS = 1  /* a stereo pair coded as mid (channel 0) and side (channel 1) */
} KZTChannelMode;

#define KZT_STREAM_HEADER_SIZE 31
#define KZT_BLOCK_HEADER_SIZE 18
#define KZT_MAX_STEP_INDEX 4080
#define KZT_MAX_CHANNELS 2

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

typedef struct KZTEncoder {
  KZTStreamHeader header;
  uint8_t is_parameter_set;
  KZTChannelCoder coder[KZT_MAX_CHANNELS];
  uint8_t owns_work_memory;
  uint8_t num_encode_trials;
  int32_t* block_buffer[KZT_MAX_CHANNELS];
  int32_t* previous_block_buffer[KZT_MAX_CHANNELS];
  void* work_memory;
  uint32_t buffer_capacity; /* samples per buffer, fixed by the creation's max_block_size */
} KZTEncoder;

typedef struct KZTDecoder {
  KZTStreamHeader header;
  KZTChannelCoder coder[KZT_MAX_CHANNELS];
  uint8_t owns_work_memory;
  uint8_t is_header_set;
  void* work_memory;
} KZTDecoder;

/* ---- Stream header and block geometry ---------------------------------- */

KZTResult KZTComputeBlockGeometry(uint16_t max_block_size, uint16_t num_channels,
                                  uint16_t bits_per_sample, uint16_t* block_size_out,
                                  uint32_t* samples_per_block_out);
/* Returns true on success; the caller reports a refusal as KZT_RESULT_BAD_FORMAT. */
bool KZTMakeStreamHeader(const KZTEncodeParameter* parameter, uint32_t num_samples,
                         KZTStreamHeader* header_out);
KZTResult KZTWriteStreamHeader(const KZTStreamHeader* header, uint8_t* out, uint32_t capacity);
KZTResult KZTReadStreamHeader(const uint8_t* data, uint32_t length, KZTStreamHeader* header_out);
/* Returns true when the record is valid. header must not be null. */
bool KZTCheckStreamHeader(const KZTStreamHeader* header);

/* ---- Channel predictor and quantizer ----------------------------------- */

extern const int16_t KZTIndexAdjustTable4[16];
extern const int16_t KZTIndexAdjustTable3[8];
extern const int16_t KZTIndexAdjustTable2[4];
extern const uint16_t KZTStepSizeTable[256];

/* Only the low 16 bits of bits are looked at. Returns quantizer. */
KZTQuantizer* KZTQuantizerSetUp(KZTQuantizer* quantizer, uint32_t bits);
void KZTChannelCoderReset(KZTChannelCoder* coder);
/* Only the low 8 bits of bits are used; they must be 2, 3 or 4 and match the
 * quantizer's set-up, otherwise the call returns 0 and changes nothing. */
uint32_t KZTEncodeSample(KZTChannelCoder* coder, int32_t sample, uint32_t bits);
/* Only the low 8 bits of bits are used, and of code as many low bits as the
 * depth has; a coder not set up for that depth gives 0 and is left unchanged. */
int32_t KZTDecodeSample(KZTChannelCoder* coder, uint32_t code, uint32_t bits);

/* ---- Block codec ------------------------------------------------------- */

void KZTConvertToMidSide(int32_t* const* channel_pair, uint32_t count);
KZTResult KZTEncodeBlock(KZTEncoder* encoder, const int32_t* const* channel_samples,
                         uint32_t block_samples, uint8_t* out, uint32_t room,
                         uint32_t* bytes_written);
KZTResult KZTDecodeBlock(KZTDecoder* decoder, const uint8_t* data, uint32_t length,
                         int32_t* const* channel_arrays, uint32_t num_arrays, uint32_t room,
                         uint32_t* samples_written);

/* ---- Encoder ----------------------------------------------------------- */

/* Bytes of work memory for an encoder, or -1 when max_block_size is below 18. */
int32_t KZTEncoderWorkSize(uint16_t max_block_size);
/* work_memory null with work_size 0: the encoder allocates its own. */
KZTEncoder* KZTEncoderCreate(uint16_t max_block_size, void* work_memory, int32_t work_size);
void KZTEncoderDestroy(KZTEncoder* encoder);
KZTResult KZTEncoderSetParameter(KZTEncoder* encoder, const KZTEncodeParameter* parameter);
KZTResult KZTEncoderEncodeStream(KZTEncoder* encoder, const int32_t* const* channel_arrays,
                                 uint32_t num_samples, uint8_t* out, uint32_t capacity,
                                 uint32_t* written_out);
bool KZTSearchInitialState(KZTEncoder* encoder, const int32_t* const* channel_arrays,
                           uint32_t position, uint32_t n, KZTChannelCoder best_out[2]);
bool KZTMeasureResidual(KZTChannelCoder* coder, const int32_t* samples, uint32_t count,
                        uint8_t bits, double* measure_out);

/* ---- Decoder ----------------------------------------------------------- */

int32_t KZTDecoderWorkSize(void);
/* work_memory null with work_size 0: the decoder allocates its own. */
KZTDecoder* KZTDecoderCreate(void* work_memory, int32_t work_size);
void KZTDecoderDestroy(KZTDecoder* decoder);
KZTResult KZTDecoderSetHeader(KZTDecoder* decoder, const KZTStreamHeader* header);
KZTResult KZTDecoderDecodeStream(KZTDecoder* decoder, const uint8_t* data, uint32_t length,
                                 int32_t* const* channel_arrays, uint32_t num_arrays,
                                 uint32_t array_length);

#ifdef __cplusplus
}
#endif

#endif /* TAMSELWAVKZT_KZT_CODEC_H */
