#pragma once
// Fax coding of bilevel rows: modified Huffman (TIFF compression 2), Group 3 one- and
// two-dimensional (T.4) and Group 4 (T.6).
//
// Rows to encode are packed bits, most significant bit first, 1 = black. Decoded rows are
// packed the same way with 1 = white (the bitmap's one-bit convention). Fill order 1 puts
// the first bit of the data in the most significant bit of each byte, fill order 2 in the
// least significant one.
#include <cstdint>
#include <memory>
#include <vector>

class ByteStream;
struct ProgressRecord;

// Encoder state of one strip, kept by the caller from row to row.
struct TCcittEncoderState {
  std::vector<uint8_t> reference;  // last coded row (1 = black), padded; empty = none yet
  uint64_t pendingBits = 0;        // bits that did not fill a byte, low bits of the value
  int pendingCount = 0;            // 0 to 7
  std::vector<uint8_t> current;    // scratch: the row being coded, padded
  std::vector<uint8_t> buffer;     // scratch: coded bytes of one row
};

// Each encoder codes one row and writes its whole bytes to the stream, keeping the last
// partial byte in the state. A null row ends the strip (see each one). A short write sets
// the progress record's abort flag.
//
// Modified Huffman: runs of the row, padded to a byte (every row byte-aligned).
void CCITTHuffmanEncodeRow(const uint8_t* row, int64_t width, ByteStream& stream, int fillOrder,
                           ProgressRecord& progress, TCcittEncoderState& state);
// Group 3 one-dimensional: EOL then the runs. End of strip: pad the last byte.
void CCITTG3Encode1DRow(const uint8_t* row, int64_t width, ByteStream& stream, int fillOrder,
                        ProgressRecord& progress, TCcittEncoderState& state);
// Group 3 two-dimensional: EOL, then 1 and the runs for the strip's first row, else 0 and
// the row against the previous one. End of strip: one EOL, pad, drop the reference.
void CCITTG3Encode2DRow(const uint8_t* row, int64_t width, ByteStream& stream, int fillOrder,
                        ProgressRecord& progress, TCcittEncoderState& state);
// Group 4: the row against the previous one (all white first). End of strip: EOFB, pad,
// drop the reference.
void CCITTG4EncodeRow(const uint8_t* row, int64_t width, ByteStream& stream, int fillOrder,
                      ProgressRecord& progress, TCcittEncoderState& state);

// Decoders. data/size is the whole strip; reading past its end gives zero bits, and
// running out of data ends the row. row receives ceil(width / 8) bytes, all white first.
// coded, when given, tells whether the row held any run or mode code; a row without one
// (the data had ended, or held only EOLs or the end-of-page code) is no row of the page.
//
// One-dimensional row from bitPos; returns the bit position after it.
int64_t CCITTDecode1DRow(const uint8_t* data, int64_t size, int64_t bitPos, uint8_t* row,
                         int64_t width, int fillOrder, bool* coded = nullptr);
// The width a one-dimensional row codes: the sum of its runs from bitPos up to the next EOL
// (or fill) or the end of the data. Returns the bit position where the runs ended, or -1
// when a code is no run code, a make-up code is left without its terminating code, or no
// run was coded. Nothing is painted.
int64_t CCITTMeasure1DRow(const uint8_t* data, int64_t size, int64_t bitPos, int fillOrder,
                          int64_t* width);
// Modified Huffman row from the start of data; returns the bytes used (whole bytes).
int64_t CCITTDecodeHuffmanRow(const uint8_t* data, int64_t size, uint8_t* row, int64_t width,
                              int fillOrder, bool* coded = nullptr);
// Two-dimensional row from bitPos against reference (the previous decoded row, 1 = white,
// ceil(width / 8) bytes, all white at the start of a strip); the decoded row is copied into
// reference. acceptFill takes runs of zero bits before an EOL as fill (Group 3
// two-dimensional data, Group 4 data whose T4Options has bit 2). Two EOLs at the start of
// a row are the end-of-page code: nothing after it is read. Returns the bit position after
// the row.
int64_t CCITTDecode2DRow(const uint8_t* data, int64_t size, int64_t bitPos, uint8_t* row,
                         uint8_t* reference, int64_t width, int fillOrder, bool acceptFill,
                         bool* coded = nullptr);

// The two-dimensional rows of one strip (Group 4, or Group 3 two-dimensional), the same
// rows as CCITTDecode2DRow called row after row from an all-white reference, but with the
// reference kept as its changing elements instead of a row of bits.
class TCcitt2DStripDecoder {
public:
  TCcitt2DStripDecoder(const uint8_t* data, int64_t size, int64_t width, int fillOrder,
                       bool acceptFill);
  ~TCcitt2DStripDecoder();
  TCcitt2DStripDecoder(const TCcitt2DStripDecoder&) = delete;
  TCcitt2DStripDecoder& operator=(const TCcitt2DStripDecoder&) = delete;
  // The next row from bitPos, as CCITTDecode2DRow; returns the bit position after it.
  int64_t DecodeRow(int64_t bitPos, uint8_t* row, bool* coded = nullptr);

private:
  struct Rows;
  const uint8_t* data_;
  int64_t size_;
  int64_t width_;
  int fillOrder_;
  bool acceptFill_;
  std::unique_ptr<Rows> rows_;
};
