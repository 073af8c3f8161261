// SPDX-License-Identifier: MIT
// Access to the bit streams' buffers for the WAV sample loops and the
// header check, beyond the public operations. Each function leaves the
// stream exactly as the equivalent sequence of public 8-bit reads or puts
// would, so the fast paths cannot change a result or an error.
#pragma once

#include <cstdint>

#include "tamselwavkzt/wav.h"

namespace kzt {

// Whole bytes buffered after the current byte while the reader stands at a
// byte boundary; consuming k of them equals k 8-bit reads. Returns their
// count, 0 when the reader is not at a boundary or has nothing loaded.
uint32_t BitReaderBufferedBytes(const BufferedBitReader& reader, const uint8_t** bytes);
// Consumes `count` bytes, at most what BitReaderBufferedBytes gave.
void BitReaderConsumeBytes(BufferedBitReader& reader, uint32_t count);

// Bytes the file still holds after the reader's read position: the rest of
// the file plus what is buffered and unread. False when the stream cannot
// tell its position or size (a pipe); the file position is kept.
bool BitReaderRemainingBytes(const BufferedBitReader& reader, uint64_t* remaining);

// Room for whole bytes that can be stored without filling the buffer, while
// no bits are pending; storing k of them equals k 8-bit puts. The byte that
// fills the buffer is left to BufferedBitWriterPutBits, which writes it out.
uint32_t BitWriterBufferRoom(BufferedBitWriter& writer, uint8_t** bytes);
// Commits `count` stored bytes, at most what BitWriterBufferRoom gave.
void BitWriterCommitBytes(BufferedBitWriter& writer, uint32_t count);

}  // namespace kzt
