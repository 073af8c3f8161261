// SPDX-License-Identifier: MIT
// Files for the WAV tests: temporary streams holding chosen bytes, and a
// builder for RIFF/WAVE images laid out as other tools write them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/unique_handles.h"

namespace kzt_test {

using Bytes = std::vector<uint8_t>;

using kzt::UniqueFile;

// An anonymous temporary file holding `bytes`, positioned at its start.
UniqueFile StreamWithBytes(const Bytes& bytes);
// Everything written to `file` so far.
Bytes StreamBytes(FILE* file);

// `count` bytes whose values follow the index, so that any offset is
// recognisable: byte i is (i * 7 + 3) mod 256.
Bytes IndexedBytes(size_t count);
uint8_t IndexedByte(size_t index);

Bytes LittleEndian(uint64_t value, uint32_t byte_count);
Bytes Concat(std::initializer_list<Bytes> parts);
// "abcd" as its four bytes.
Bytes Id(const char* id);
// A chunk: identifier, little-endian size, body, and a pad byte after an odd body.
Bytes Chunk(const char* id, const Bytes& body);
// The fields of a format chunk body, with byte rate and block align derived
// from the others; `extension` follows them (cbSize and beyond).
Bytes FormatBody(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t bits,
                 const Bytes& extension = {});
// "RIFF", the size of what follows, "WAVE", then the chunks.
Bytes Riff(const Bytes& chunks);
// The usual file: a 16-byte PCM format chunk followed by the data chunk.
Bytes SimpleWav(uint32_t channels, uint32_t rate, uint32_t bits, const Bytes& data);

}  // namespace kzt_test
