// SPDX-License-Identifier: MIT
/* Compiled as C: every public header must be usable from a C program. */
#include <stdio.h>
#include <string.h>

#include "tamselwavkzt/kzt_codec.h"
#include "tamselwavkzt/kzt_version.h"
#include "tamselwavkzt/tamselwavkzt.h"
#include "tamselwavkzt/transcode.h"
#include "tamselwavkzt/wav.h"

// Calls a few of the library's functions from plain C and exits with 1 at the first unexpected
// result, with 0 otherwise.
int main(void) {
  uint16_t block_size = 0;
  uint32_t samples_per_block = 0;
  KZTDecoder* decoder;
  // A 256-byte mono block leaves 238 bytes after its 18-byte header; at two bits that is 238 * 4
  // codes plus 4 header samples, 956.
  if (KZTComputeBlockGeometry(256, 1, 2, &block_size, &samples_per_block) != KZT_RESULT_OK ||
      block_size != 256 || samples_per_block != 956) {
    fprintf(stderr, "geometry: %u, %u\n", (unsigned)block_size, (unsigned)samples_per_block);
    return 1;
  }
  if (KZTEncoderWorkSize(17) != -1) return 1;
  if (strcmp(KZTVersionString(), KZT_VERSION_STRING) != 0) {
    fprintf(stderr, "library version %s, header %s\n", KZTVersionString(), KZT_VERSION_STRING);
    return 1;
  }
  decoder = KZTDecoderCreate(NULL, 0);
  if (decoder == NULL) return 1;
  KZTDecoderDestroy(decoder);
  return 0;
}
