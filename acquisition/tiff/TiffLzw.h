#pragma once
// TIFF LZW (TIFF 6.0 section 13): codes of 9 to 12 bits, most significant bit first,
// Clear 256, EOI 257, the code width growing one code early.
#include "platform/imaging/TIOParamsVals.h"

#include <algorithm>

// Encoder hook: codes one row of a strip; a null row ends the strip (last code, EOI,
// padding) and frees the state.
bool LzwEncodeRow(const uint8_t* row, int64_t length, ByteStream& stream, void** state);
// Decoder hook: expands a whole strip (at most maxSize bytes); empty on failure.
QByteArray LzwDecodeStrip(const uint8_t* data, int64_t length, int64_t maxSize);

// Expands one strip a piece at a time, so that a page's rows can be used while they are
// still in the cache. Output is bounded by maxSize and by the LZW expansion ratio.
class TLzwStripDecoder {
public:
  // The data must outlive the decoder. capacity: the buffer to start with.
  TLzwStripDecoder(const uint8_t* data, int64_t length, int64_t maxSize,
                   int64_t capacity = 512 * 1024);
  // Decodes until at least want bytes wait unread, or the data end; returns how many wait.
  int64_t Fill(int64_t want);
  uint8_t* Unread() { return reinterpret_cast<uint8_t*>(buffer_.data()) + read_; }
  void Consume(int64_t n) { read_ += std::min(n, pos_ - read_); }
  // A code that is not in the table ended the data.
  bool Failed() const { return failed_; }
  int64_t Produced() const { return dropped_ + pos_; }
  // Every byte decoded so far, when nothing was consumed: the whole strip after Fill.
  QByteArray Take();

private:
  bool reserve();

  struct Entry {
    int64_t pos;  // where its string was written, in the buffer
    uint32_t len;
  };
  const uint8_t* data_;
  int64_t length_, in_ = 0;
  uint64_t window_ = 0;  // codes are read most significant bit first
  int held_ = 0;
  int bits_ = 9, next_;
  int previous_ = -1;
  int64_t previousPos_ = 0;
  uint32_t previousLen_ = 0;
  Entry table_[4096];
  QByteArray buffer_;
  int64_t pos_ = 0, read_ = 0, dropped_ = 0;
  int64_t limit_;
  bool done_ = false, failed_ = false;
};

// The process-wide hooks: ours from start-up; tests may clear or restore them.
TLzwEncodeHook ProcessLzwEncoder();
void SetProcessLzwEncoder(TLzwEncodeHook hook);
TLzwDecodeHook ProcessLzwDecoder();
void SetProcessLzwDecoder(TLzwDecodeHook hook);
