// SPDX-License-Identifier: MIT
/* A host application of libtamselwavkzt.so: converts one file with the
 * library's exported entry points, which take UTF-16 paths.
 *
 *   host_convert encode IN.wav OUT.kzt
 *   host_convert decode IN.kzt OUT.wav
 *
 * The entry points return 999 whatever happens and report failures on
 * stderr, so this program checks for the output file itself. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <uchar.h>

#include "tamselwavkzt/tamselwavkzt.h"

/* UTF-8 to null-terminated UTF-16; returns NULL for malformed input. The
 * caller frees the result. */
static char16_t* Utf16FromUtf8(const char* text) {
  const size_t length = strlen(text);
  char16_t* out = malloc((length + 1) * sizeof *out); /* never more units than bytes */
  if (out == NULL) return NULL;
  size_t used = 0;
  for (size_t i = 0; i < length;) {
    const unsigned char lead = (unsigned char)text[i];
    uint32_t code_point;
    size_t extra;
    if (lead < 0x80) { code_point = lead; extra = 0; }
    else if ((lead & 0xE0) == 0xC0) { code_point = lead & 0x1Fu; extra = 1; }
    else if ((lead & 0xF0) == 0xE0) { code_point = lead & 0x0Fu; extra = 2; }
    else if ((lead & 0xF8) == 0xF0) { code_point = lead & 0x07u; extra = 3; }
    else { free(out); return NULL; }
    /* A missing continuation byte is caught at the terminator at the latest. */
    for (size_t k = 1; k <= extra; ++k) {
      const unsigned char next = (unsigned char)text[i + k];
      if ((next & 0xC0) != 0x80) { free(out); return NULL; }
      code_point = (code_point << 6) | (next & 0x3Fu);
    }
    i += extra + 1;
    if (code_point >= 0x10000) {
      code_point -= 0x10000;
      out[used++] = (char16_t)(0xD800 + (code_point >> 10));
      out[used++] = (char16_t)(0xDC00 + (code_point & 0x3FF));
    } else {
      out[used++] = (char16_t)code_point;
    }
  }
  out[used] = 0;
  return out;
}

static int Usage(void) {
  fprintf(stderr, "usage: host_convert encode IN.wav OUT.kzt\n"
                  "       host_convert decode IN.kzt OUT.wav\n");
  return 2;
}

int main(int argc, char** argv) {
  if (argc != 4) return Usage();
  const int encode = strcmp(argv[1], "encode") == 0;
  if (!encode && strcmp(argv[1], "decode") != 0) return Usage();

  char16_t* input = Utf16FromUtf8(argv[2]);
  char16_t* output = Utf16FromUtf8(argv[3]);
  int status = 1;
  if (input == NULL || output == NULL) {
    fprintf(stderr, "host_convert: paths must be UTF-8\n");
  } else {
    remove(argv[3]); /* so that a missing output shows the conversion failed */
    const int32_t result = encode ? WAV2KZT(input, output) : KZT2WAV(input, output);
    FILE* written = fopen(argv[3], "rb");
    if (written != NULL) {
      fclose(written);
      status = 0;
    }
    printf("%s returned %d; %s %s\n", encode ? "WAV2KZT" : "KZT2WAV", (int)result, argv[3],
           status == 0 ? "written" : "not written");
  }
  free(input);
  free(output);
  return status;
}
