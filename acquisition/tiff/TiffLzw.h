#pragma once
// TIFF LZW (TIFF 6.0 section 13): codes of 9 to 12 bits, most significant bit first,
// Clear 256, EOI 257, the code width growing one code early.
#include "platform/imaging/TIOParamsVals.h"

// Encoder hook: codes one row of a strip; a null row ends the strip (last code, EOI,
// padding) and frees the state.
bool LzwEncodeRow(const uint8_t* row, int64_t length, ByteStream& stream, void** state);
// Decoder hook: expands a whole strip (at most maxSize bytes); empty on failure.
QByteArray LzwDecodeStrip(const uint8_t* data, int64_t length, int64_t maxSize);

// The process-wide hooks: ours from start-up; tests may clear or restore them.
TLzwEncodeHook ProcessLzwEncoder();
void SetProcessLzwEncoder(TLzwEncodeHook hook);
TLzwDecodeHook ProcessLzwDecoder();
void SetProcessLzwDecoder(TLzwDecodeHook hook);
