#include "acquisition/tiff/tifccitt.h"

#include "platform/imaging/ByteOrder.h"
#include "platform/imaging/ByteStream.h"
#include "platform/imaging/ProgressRecord.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// ---------------------------------------------------------------- code tables (T.4)

struct RunCode {
  int run;
  const char* bits;
};

constexpr RunCode kWhiteCodes[] = {
    {0, "00110101"},    {1, "000111"},      {2, "0111"},        {3, "1000"},
    {4, "1011"},        {5, "1100"},        {6, "1110"},        {7, "1111"},
    {8, "10011"},       {9, "10100"},       {10, "00111"},      {11, "01000"},
    {12, "001000"},     {13, "000011"},     {14, "110100"},     {15, "110101"},
    {16, "101010"},     {17, "101011"},     {18, "0100111"},    {19, "0001100"},
    {20, "0001000"},    {21, "0010111"},    {22, "0000011"},    {23, "0000100"},
    {24, "0101000"},    {25, "0101011"},    {26, "0010011"},    {27, "0100100"},
    {28, "0011000"},    {29, "00000010"},   {30, "00000011"},   {31, "00011010"},
    {32, "00011011"},   {33, "00010010"},   {34, "00010011"},   {35, "00010100"},
    {36, "00010101"},   {37, "00010110"},   {38, "00010111"},   {39, "00101000"},
    {40, "00101001"},   {41, "00101010"},   {42, "00101011"},   {43, "00101100"},
    {44, "00101101"},   {45, "00000100"},   {46, "00000101"},   {47, "00001010"},
    {48, "00001011"},   {49, "01010010"},   {50, "01010011"},   {51, "01010100"},
    {52, "01010101"},   {53, "00100100"},   {54, "00100101"},   {55, "01011000"},
    {56, "01011001"},   {57, "01011010"},   {58, "01011011"},   {59, "01001010"},
    {60, "01001011"},   {61, "00110010"},   {62, "00110011"},   {63, "00110100"},
    {64, "11011"},      {128, "10010"},     {192, "010111"},    {256, "0110111"},
    {320, "00110110"},  {384, "00110111"},  {448, "01100100"},  {512, "01100101"},
    {576, "01101000"},  {640, "01100111"},  {704, "011001100"}, {768, "011001101"},
    {832, "011010010"}, {896, "011010011"}, {960, "011010100"}, {1024, "011010101"},
    {1088, "011010110"},{1152, "011010111"},{1216, "011011000"},{1280, "011011001"},
    {1344, "011011010"},{1408, "011011011"},{1472, "010011000"},{1536, "010011001"},
    {1600, "010011010"},{1664, "011000"},   {1728, "010011011"},
};

constexpr RunCode kBlackCodes[] = {
    {0, "0000110111"},    {1, "010"},           {2, "11"},            {3, "10"},
    {4, "011"},           {5, "0011"},          {6, "0010"},          {7, "00011"},
    {8, "000101"},        {9, "000100"},        {10, "0000100"},      {11, "0000101"},
    {12, "0000111"},      {13, "00000100"},     {14, "00000111"},     {15, "000011000"},
    {16, "0000010111"},   {17, "0000011000"},   {18, "0000001000"},   {19, "00001100111"},
    {20, "00001101000"},  {21, "00001101100"},  {22, "00000110111"},  {23, "00000101000"},
    {24, "00000010111"},  {25, "00000011000"},  {26, "000011001010"}, {27, "000011001011"},
    {28, "000011001100"}, {29, "000011001101"}, {30, "000001101000"}, {31, "000001101001"},
    {32, "000001101010"}, {33, "000001101011"}, {34, "000011010010"}, {35, "000011010011"},
    {36, "000011010100"}, {37, "000011010101"}, {38, "000011010110"}, {39, "000011010111"},
    {40, "000001101100"}, {41, "000001101101"}, {42, "000011011010"}, {43, "000011011011"},
    {44, "000001010100"}, {45, "000001010101"}, {46, "000001010110"}, {47, "000001010111"},
    {48, "000001100100"}, {49, "000001100101"}, {50, "000001010010"}, {51, "000001010011"},
    {52, "000000100100"}, {53, "000000110111"}, {54, "000000111000"}, {55, "000000100111"},
    {56, "000000101000"}, {57, "000001011000"}, {58, "000001011001"}, {59, "000000101011"},
    {60, "000000101100"}, {61, "000001011010"}, {62, "000001100110"}, {63, "000001100111"},
    {64, "0000001111"},     {128, "000011001000"},  {192, "000011001001"},
    {256, "000001011011"},  {320, "000000110011"},  {384, "000000110100"},
    {448, "000000110101"},  {512, "0000001101100"}, {576, "0000001101101"},
    {640, "0000001001010"}, {704, "0000001001011"}, {768, "0000001001100"},
    {832, "0000001001101"}, {896, "0000001110010"}, {960, "0000001110011"},
    {1024, "0000001110100"},{1088, "0000001110101"},{1152, "0000001110110"},
    {1216, "0000001110111"},{1280, "0000001010010"},{1344, "0000001010011"},
    {1408, "0000001010100"},{1472, "0000001010101"},{1536, "0000001011010"},
    {1600, "0000001011011"},{1664, "0000001100100"},{1728, "0000001100101"},
};

// Make-up codes of 1792 to 2560, shared by both colours.
constexpr RunCode kExtendedCodes[] = {
    {1792, "00000001000"},  {1856, "00000001100"},  {1920, "00000001101"},
    {1984, "000000010010"}, {2048, "000000010011"}, {2112, "000000010100"},
    {2176, "000000010101"}, {2240, "000000010110"}, {2304, "000000010111"},
    {2368, "000000011100"}, {2432, "000000011101"}, {2496, "000000011110"},
    {2560, "000000011111"},
};

struct Code {
  uint32_t bits = 0;  // right-aligned
  int len = 0;
};

constexpr Code parse(const char* s) {
  Code c;
  for (; *s; ++s) {
    c.bits = (c.bits << 1) | uint32_t(*s == '1');
    ++c.len;
  }
  return c;
}

constexpr Code kEol = parse("000000000001");
constexpr Code kPass = parse("0001");
constexpr Code kHorizontal = parse("001");
// Vertical codes by a1 - b1 + 3 (left 3 .. right 3).
constexpr Code kVertical[7] = {parse("0000010"), parse("000010"), parse("010"), parse("1"),
                               parse("011"),     parse("000011"), parse("0000011")};

// Decoding entries. One-dimensional: looked up by the next 13 bits in the colour's table.
enum RunKind : uint8_t { kInvalid = 0, kTerminating, kMakeUp, kEndOfLine, kSkip };
struct RunEntry {
  uint8_t len = 0;
  RunKind kind = kInvalid;
  uint16_t run = 0;
};
constexpr int kRunBits = 13;

// Two-dimensional modes: looked up by the next 12 bits.
enum ModeKind : uint8_t {
  kModeInvalid = 0, kModePass, kModeHorizontal, kModeVertical, kModeExtension, kModeEol
};
struct ModeEntry {
  uint8_t len = 0;
  ModeKind kind = kModeInvalid;
  int8_t offset = 0;  // vertical: a1 - b1
};
constexpr int kModeBits = 12;

struct Tables {
  Code term[2][64];     // [colour][run]; colour 0 white, 1 black
  Code makeUp[2][41];   // [colour][run / 64], 1..40
  std::array<RunEntry, 1 << kRunBits> runs[2];
  std::array<ModeEntry, 1 << kModeBits> modes;
};

void addRun(std::array<RunEntry, 1 << kRunBits>& table, Code c, RunKind kind, int run) {
  const int shift = kRunBits - c.len;
  const uint32_t first = c.bits << shift;
  for (uint32_t i = 0; i < (1u << shift); ++i)
    table[first + i] = RunEntry{uint8_t(c.len), kind, uint16_t(run)};
}

void addMode(ModeKind kind, Code c, int offset, std::array<ModeEntry, 1 << kModeBits>& table) {
  const int shift = kModeBits - c.len;
  const uint32_t first = c.bits << shift;
  for (uint32_t i = 0; i < (1u << shift); ++i)
    table[first + i] = ModeEntry{uint8_t(c.len), kind, int8_t(offset)};
}

Tables buildTables() {
  Tables t{};
  const RunCode* lists[2] = {kWhiteCodes, kBlackCodes};
  const size_t counts[2] = {std::size(kWhiteCodes), std::size(kBlackCodes)};
  for (int colour = 0; colour < 2; ++colour) {
    auto& runs = t.runs[colour];
    for (size_t i = 0; i < counts[colour]; ++i) {
      const RunCode& rc = lists[colour][i];
      const Code c = parse(rc.bits);
      if (rc.run < 64) {
        t.term[colour][rc.run] = c;
        addRun(runs, c, kTerminating, rc.run);
      } else {
        t.makeUp[colour][rc.run / 64] = c;
        addRun(runs, c, kMakeUp, rc.run);
      }
    }
    for (const RunCode& rc : kExtendedCodes) {
      const Code c = parse(rc.bits);
      t.makeUp[colour][rc.run / 64] = c;
      addRun(runs, c, kMakeUp, rc.run);
    }
    addRun(runs, kEol, kEndOfLine, 0);
    addRun(runs, parse("0000000000001"), kEndOfLine, 0);
    // Zeros and a final 1 of 9 to 11 bits: no run, skipped.
    addRun(runs, parse("000000001"), kSkip, 0);
    addRun(runs, parse("0000000001"), kSkip, 0);
    addRun(runs, parse("00000000001"), kSkip, 0);
  }
  addMode(kModePass, kPass, 0, t.modes);
  addMode(kModeHorizontal, kHorizontal, 0, t.modes);
  for (int i = 0; i < 7; ++i) addMode(kModeVertical, kVertical[i], i - 3, t.modes);
  // Extensions: 0000001xxx (two-dimensional), 000000001xxx (one-dimensional).
  for (uint32_t x = 0; x < 8; ++x) {
    addMode(kModeExtension, Code{(1u << 3) | x, 10}, 0, t.modes);
    addMode(kModeExtension, Code{(1u << 3) | x, 12}, 0, t.modes);
  }
  addMode(kModeEol, kEol, 0, t.modes);
  return t;
}

// Built once, read-only afterwards: any number of threads code at once.
const Tables& tables() {
  static const Tables t = buildTables();
  return t;
}

// ---------------------------------------------------------------- changing elements

// 64 pixels from bit position pos on, most significant first; bits past the row's bytes
// read as 0.
inline uint64_t load64(const uint8_t* row, int64_t rowBytes, int64_t byteIndex) {
  if (byteIndex + 8 <= rowBytes) return ByteOrder::ReadBE64(row + byteIndex);
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) {
    v <<= 8;
    if (byteIndex + i < rowBytes) v |= row[byteIndex + i];
  }
  return v;
}

// First position p >= pos (below width) whose pixel is not of colour (0 white, 1 black),
// else width. blackIsOne tells the row's polarity.
inline int64_t nextChange(const uint8_t* row, int64_t rowBytes, int64_t pos, int64_t width,
                          bool blackIsOne, int colour) {
  // Looking for set bits of "not colour" in black-is-one terms.
  const uint64_t flip = (blackIsOne ? 0 : ~uint64_t(0)) ^ (colour ? ~uint64_t(0) : 0);
  while (pos < width) {
    const int64_t byteIndex = pos >> 3;
    const int skip = int(pos & 7);
    const uint64_t w = (load64(row, rowBytes, byteIndex) ^ flip) << skip;
    if (w) return std::min(width, pos + __builtin_clzll(w));
    pos += 64 - skip;
  }
  return width;
}

// b1: the first changing element of the reference right of a0 whose colour is the
// opposite of colour (a0 = -1 is the imaginary white pixel before the row).
inline int64_t findB1(const uint8_t* ref, int64_t rowBytes, int64_t a0, int64_t width,
                      bool blackIsOne, int colour) {
  if (a0 < 0) return nextChange(ref, rowBytes, 0, width, blackIsOne, 0);
  const int64_t p = nextChange(ref, rowBytes, a0, width, blackIsOne, 1 - colour);
  return nextChange(ref, rowBytes, p, width, blackIsOne, colour);
}

// ---------------------------------------------------------------- bit writer

class BitWriter {
public:
  BitWriter(TCcittEncoderState& state, int64_t width, int fillOrder)
      : state_(state), acc_(state.pendingBits), count_(state.pendingCount),
        reverse_(fillOrder == 2 ? ByteOrder::ReversedBitsTable() : nullptr) {
    const size_t need = size_t(12 * ((width + 7) / 8) + 64);
    if (state.buffer.size() < need) state.buffer.resize(need);
    out_ = state.buffer.data();
    end_ = out_ + state.buffer.size() - 8;
  }

  void put(Code c) { put(c.bits, c.len); }
  void put(uint32_t bits, int len) {
    acc_ = (acc_ << len) | bits;
    count_ += len;
    if (count_ >= 32) drain();
  }
  void putRun(const Code* term, const Code* makeUp, int64_t run) {
    while (run > 2560) {
      put(makeUp[40]);
      run -= 2560;
    }
    if (run >= 64) {
      put(makeUp[run / 64]);
      run %= 64;
    }
    put(term[run]);
  }
  void padToByte() {
    if (count_ & 7) put(0, 8 - (count_ & 7));
  }
  // Writes the whole bytes to the stream; the partial byte stays in the state.
  void finish(ByteStream& stream, ProgressRecord& progress) {
    drain();
    const int64_t n = pos_;
    if (n > 0 && stream.Write(state_.buffer.data(), n) != n) progress.Abort();
    state_.pendingBits = count_ ? (acc_ & ((uint64_t(1) << count_) - 1)) : 0;
    state_.pendingCount = count_;
  }

private:
  void drain() {
    while (count_ >= 8) {
      if (out_ + pos_ >= end_) grow();
      const uint8_t byte = uint8_t(acc_ >> (count_ - 8));
      out_[pos_++] = reverse_ ? reverse_[byte] : byte;
      count_ -= 8;
    }
  }
  void grow() {
    state_.buffer.resize(state_.buffer.size() * 2);
    out_ = state_.buffer.data();
    end_ = out_ + state_.buffer.size() - 8;
  }

  TCcittEncoderState& state_;
  uint64_t acc_;
  int count_;
  const uint8_t* reverse_;
  uint8_t* out_ = nullptr;
  uint8_t* end_ = nullptr;
  int64_t pos_ = 0;
};

// The row into the state's padded scratch buffer (the caller's row may be short-lived).
const uint8_t* stageRow(TCcittEncoderState& state, const uint8_t* row, int64_t width) {
  const size_t bytes = size_t((width + 7) / 8);
  if (state.current.size() < bytes + 8) state.current.assign(bytes + 8, 0);
  std::memcpy(state.current.data(), row, bytes);
  return state.current.data();
}

void encodeRuns(BitWriter& w, const uint8_t* row, int64_t width) {
  const Tables& t = tables();
  const int64_t rowBytes = (width + 7) / 8;
  int64_t pos = 0;
  int colour = 0;
  for (;;) {
    const int64_t next = nextChange(row, rowBytes, pos, width, true, colour);
    w.putRun(t.term[colour], t.makeUp[colour], next - pos);
    pos = next;
    if (pos >= width) break;
    colour = 1 - colour;
  }
}

// T.4 two-dimensional coding of row against ref (both 1 = black).
void encode2D(BitWriter& w, const uint8_t* row, const uint8_t* ref, int64_t width) {
  const Tables& t = tables();
  const int64_t rowBytes = (width + 7) / 8;
  int64_t a0 = -1;
  int colour = 0;
  int64_t a1 = nextChange(row, rowBytes, 0, width, true, 0);
  int64_t b1 = findB1(ref, rowBytes, a0, width, true, colour);
  for (;;) {
    const int64_t b2 = b1 < width ? nextChange(ref, rowBytes, b1, width, true, 1 - colour) : width;
    if (b2 < a1) {
      w.put(kPass);
      a0 = b2;
    } else {
      const int64_t d = a1 - b1;
      if (d >= -3 && d <= 3) {
        w.put(kVertical[d + 3]);
        a0 = a1;
        colour = 1 - colour;
      } else {
        const int64_t a2 = a1 < width ? nextChange(row, rowBytes, a1, width, true, 1 - colour) : width;
        w.put(kHorizontal);
        w.putRun(t.term[colour], t.makeUp[colour], a1 - std::max<int64_t>(a0, 0));
        w.putRun(t.term[1 - colour], t.makeUp[1 - colour], a2 - a1);
        a0 = a2;
      }
    }
    if (a0 >= width) break;
    a1 = nextChange(row, rowBytes, a0, width, true, colour);
    b1 = findB1(ref, rowBytes, a0, width, true, colour);
  }
}

// Keeps the coded row as the next reference.
void keepReference(TCcittEncoderState& state, int64_t width) {
  const size_t bytes = size_t((width + 7) / 8);
  state.reference.resize(bytes + 8);
  std::memcpy(state.reference.data(), state.current.data(), bytes);
}

void endStrip(TCcittEncoderState& state) {
  state.reference.clear();
  state.pendingBits = 0;
  state.pendingCount = 0;
}

}  // namespace

void CCITTHuffmanEncodeRow(const uint8_t* row, int64_t width, ByteStream& stream, int fillOrder,
                           ProgressRecord& progress, TCcittEncoderState& state) {
  if (!row || width <= 0) {
    endStrip(state);
    return;
  }
  BitWriter w(state, width, fillOrder);
  encodeRuns(w, stageRow(state, row, width), width);
  w.padToByte();
  w.finish(stream, progress);
}

void CCITTG3Encode1DRow(const uint8_t* row, int64_t width, ByteStream& stream, int fillOrder,
                        ProgressRecord& progress, TCcittEncoderState& state) {
  BitWriter w(state, std::max<int64_t>(width, 1), fillOrder);
  if (!row) {
    w.padToByte();
    w.finish(stream, progress);
    endStrip(state);
    return;
  }
  w.put(kEol);
  encodeRuns(w, stageRow(state, row, width), width);
  w.finish(stream, progress);
}

void CCITTG3Encode2DRow(const uint8_t* row, int64_t width, ByteStream& stream, int fillOrder,
                        ProgressRecord& progress, TCcittEncoderState& state) {
  BitWriter w(state, std::max<int64_t>(width, 1), fillOrder);
  if (!row) {
    w.put(kEol);
    w.padToByte();
    w.finish(stream, progress);
    endStrip(state);
    return;
  }
  const uint8_t* cur = stageRow(state, row, width);
  w.put(kEol);
  if (state.reference.empty()) {
    w.put(1, 1);
    encodeRuns(w, cur, width);
  } else {
    w.put(0, 1);
    encode2D(w, cur, state.reference.data(), width);
  }
  keepReference(state, width);
  w.finish(stream, progress);
}

void CCITTG4EncodeRow(const uint8_t* row, int64_t width, ByteStream& stream, int fillOrder,
                      ProgressRecord& progress, TCcittEncoderState& state) {
  BitWriter w(state, std::max<int64_t>(width, 1), fillOrder);
  if (!row) {
    w.put(kEol);
    w.put(kEol);
    w.padToByte();
    w.finish(stream, progress);
    endStrip(state);
    return;
  }
  const uint8_t* cur = stageRow(state, row, width);
  if (state.reference.empty()) state.reference.assign(size_t((width + 7) / 8 + 8), 0);
  encode2D(w, cur, state.reference.data(), width);
  keepReference(state, width);
  w.finish(stream, progress);
}

// ---------------------------------------------------------------- decoders

namespace {

class BitReader {
public:
  BitReader(const uint8_t* data, int64_t size, int64_t pos, int fillOrder)
      : data_(data), size_(std::max<int64_t>(size, 0)), pos_(std::max<int64_t>(pos, 0)),
        reverse_(fillOrder == 2 ? ByteOrder::ReversedBitsTable() : nullptr) {}

  bool atEnd() const { return pos_ >= size_ * 8; }
  int64_t pos() const { return pos_; }
  void setPos(int64_t p) { pos_ = p; }
  void skip(int n) { pos_ += n; }
  void toEnd() { pos_ = size_ * 8; }

  // The next 32 bits, first bit in the most significant place; zeros past the end.
  uint32_t peek() const {
    const int64_t byteIndex = pos_ >> 3;
    if (byteIndex + 8 <= size_ && !reverse_)  // one load inside the data
      return uint32_t((ByteOrder::ReadBE64(data_ + byteIndex) << (pos_ & 7)) >> 32);
    uint64_t v = 0;
    for (int i = 0; i < 5; ++i) {
      v <<= 8;
      const int64_t b = byteIndex + i;
      if (b >= 0 && b < size_) v |= reverse_ ? reverse_[data_[b]] : data_[b];
    }
    return uint32_t(v >> (8 - (pos_ & 7)));
  }
  int bit() {
    const int b = int(peek() >> 31);
    ++pos_;
    return b;
  }

private:
  const uint8_t* data_;
  int64_t size_;
  int64_t pos_;
  const uint8_t* reverse_;
};

// Clears the bits of [from, to) (1 = white rows), never beyond width.
void paintBlack(uint8_t* row, int64_t from, int64_t to, int64_t width) {
  from = std::max<int64_t>(from, 0);
  to = std::min(to, width);
  if (from >= to) return;
  const int64_t first = from >> 3, last = (to - 1) >> 3;
  const uint8_t head = uint8_t(0xFF >> (from & 7));        // bits from `from` on
  const uint8_t tail = uint8_t(0xFF << (7 - ((to - 1) & 7)));  // bits up to to - 1
  if (first == last) {
    row[first] &= uint8_t(~(head & tail));
    return;
  }
  row[first] &= uint8_t(~head);
  if (last - first > 1) std::memset(row + first + 1, 0, size_t(last - first - 1));
  row[last] &= uint8_t(~tail);
}

// The changing elements of a row: where its colour changes, from the white before it on
// (even places turn black, odd ones white), followed by three copies of the width so that
// b1 and b2 are read without bound checks. Two-dimensional rows are decoded against the
// reference's changing elements and recorded as their own, then painted once.
struct RowChanges {
  std::vector<int64_t> at;
  int64_t count = 0;

  void reset(int64_t width) {
    if (at.size() < size_t(width) + 4) at.resize(size_t(width) + 4);
    count = 0;
  }
  void seal(int64_t width) {
    at[size_t(count)] = at[size_t(count) + 1] = at[size_t(count) + 2] = width;
  }
  // A black run [from, to) clipped to the row; runs come left to right, never overlapping.
  void black(int64_t from, int64_t to, int64_t width) {
    from = std::max<int64_t>(from, 0);
    to = std::min(to, width);
    if (from >= to) return;
    if (count > 0 && at[size_t(count) - 1] == from) {  // continues the last run
      at[size_t(count) - 1] = to;
      return;
    }
    at[size_t(count)] = from;
    at[size_t(count) + 1] = to;
    count += 2;
  }
  // Read from a painted row (1 = white).
  void readRow(const uint8_t* row, int64_t width) {
    reset(width);
    const int64_t rowBytes = (width + 7) / 8;
    int64_t x = 0;
    int colour = 0;
    for (;;) {
      x = nextChange(row, rowBytes, x, width, false, colour);
      if (x >= width) break;
      at[size_t(count++)] = x;
      colour = 1 - colour;
    }
    seal(width);
  }
  // Paints the row (1 = white, bits past the width white): each changing element toggles a
  // bit, and a running XOR over every word gives the colour of each pixel.
  void paint(uint8_t* row, int64_t width) {
    const int64_t rowBytes = (width + 7) / 8;
    if (count == 0) {
      std::memset(row, 0xFF, size_t(rowBytes));
      return;
    }
    const int64_t words = (rowBytes + 7) / 8;
    toggles.assign(size_t(words), 0);
    for (int64_t i = 0; i < count; ++i) {
      const int64_t x = at[size_t(i)];
      if (x < width) toggles[size_t(x >> 6)] ^= uint64_t(1) << (63 - (x & 63));
    }
    uint64_t carry = 0;  // all ones when the word before ended black
    for (int64_t w = 0; w < words; ++w) {
      uint64_t x = toggles[size_t(w)];
      x ^= x >> 1;
      x ^= x >> 2;
      x ^= x >> 4;
      x ^= x >> 8;
      x ^= x >> 16;
      x ^= x >> 32;
      x ^= carry;
      carry = uint64_t(0) - (x & 1);
      const uint64_t white = ~x;
      const int64_t at8 = w * 8;
      if (at8 + 8 <= rowBytes) {
        ByteOrder::WriteBE64(row + at8, white);
      } else {
        for (int64_t b = at8; b < rowBytes; ++b) row[b] = uint8_t(white >> (56 - 8 * (b - at8)));
      }
    }
    if (width & 7) row[rowBytes - 1] |= uint8_t(0xFF >> (width & 7));
  }
  std::vector<uint64_t> toggles;  // scratch of paint
};

// One run-table code at the reader's position: an entry, with long EOLs (extra zero
// bits before the 1) resolved; len 0 means nothing matched.
RunEntry readRunCode(const BitReader& br, const Tables& t, int colour) {
  const uint32_t bits = br.peek();
  RunEntry e = t.runs[colour][bits >> (32 - kRunBits)];
  if (e.len == 0 && (bits >> (32 - kRunBits)) == 0 && bits != 0) {
    const int zeros = __builtin_clz(bits);  // 13 to 31: EOL with up to 20 fill zeros
    e = RunEntry{uint8_t(zeros + 1), kEndOfLine, 0};
  }
  return e;
}

enum class RunResult { Ok, EndOfLine, Skipped };

// One run with its make-up codes (horizontal mode). EOL is left unread.
RunResult readRun(BitReader& br, const Tables& t, int colour, int64_t& run) {
  run = 0;
  for (;;) {
    if (br.atEnd()) return RunResult::EndOfLine;
    const RunEntry e = readRunCode(br, t, colour);
    if (e.len == 0) {
      br.skip(1);
      return RunResult::Skipped;
    }
    if (e.kind == kEndOfLine) return RunResult::EndOfLine;
    br.skip(e.len);
    if (e.kind == kSkip) return RunResult::Skipped;
    run += e.run;
    if (e.kind == kTerminating) return RunResult::Ok;
  }
}

void fillWhite(uint8_t* row, int64_t width) { std::memset(row, 0xFF, size_t((width + 7) / 8)); }

int64_t decode1D(BitReader& br, uint8_t* row, int64_t width, bool* coded = nullptr) {
  const Tables& t = tables();
  fillWhite(row, width);
  int64_t col = 0;
  int colour = 0;
  bool anyRun = false;
  bool makeUpPending = false;
  for (;;) {
    if (br.atEnd()) {
      if (anyRun && colour == 1) paintBlack(row, col, width, width);
      break;
    }
    const RunEntry e = readRunCode(br, t, colour);
    if (e.len == 0) {  // resynchronise
      br.skip(1);
      continue;
    }
    if (e.kind == kEndOfLine) {
      if (!anyRun) {
        br.skip(e.len);
        continue;
      }
      if (colour == 1) paintBlack(row, col, width, width);
      break;  // left for the next row
    }
    br.skip(e.len);
    if (e.kind == kSkip) continue;
    if (colour == 1) paintBlack(row, col, col + e.run, width);
    col = std::min<int64_t>(col + e.run, width + 2560);
    anyRun = true;
    makeUpPending = e.kind == kMakeUp;
    if (!makeUpPending) colour = 1 - colour;
    if (col >= width && !makeUpPending) break;
  }
  if (coded) *coded = anyRun;
  return br.pos();
}

// Uncompressed mode from a0 (at least 0); returns the new a0 and sets colour when the
// mode is left.
int64_t decodeUncompressed(BitReader& br, RowChanges& cur, int64_t a0, int64_t width,
                           int& colour) {
  while (!br.atEnd() && a0 < width) {
    const uint32_t bits = br.peek();
    const int zeros = bits ? __builtin_clz(bits) : 32;
    if (zeros <= 4) {  // 0 to 4 white pixels, then one black
      br.skip(zeros + 1);
      a0 += zeros;
      cur.black(a0, a0 + 1, width);
      a0 += 1;
    } else if (zeros == 5) {  // five white pixels
      br.skip(6);
      a0 += 5;
    } else if (zeros <= 10) {  // 0 to 4 white pixels, then leave; next bit: colour
      br.skip(zeros + 1);
      a0 += zeros - 6;
      colour = br.bit();
      break;
    } else {
      break;  // not an uncompressed-mode code word
    }
  }
  return std::min(a0, width);
}

// One two-dimensional row against ref. The row's changing elements go to cur, or, when an
// EOL announces a one-dimensional row, the row is painted by decode1D and read back into
// cur. Either way row holds the decoded row on return.
int64_t decode2D(BitReader& br, const RowChanges& ref, RowChanges& cur, uint8_t* row,
                 int64_t width, bool acceptFill, bool* coded) {
  const Tables& t = tables();
  const int64_t* r = ref.at.data();
  cur.reset(width);
  int64_t a0 = -1;
  int colour = 0;
  bool started = false;
  bool any = false;  // a mode code read
  int64_t i = 0;     // first changing element of ref right of a0 (a0 never goes back)
  // b1: the first changing element of the reference right of a0 of the colour opposite to
  // a0's (even places turn black); b2 the one after it.
  auto b1Index = [&]() {
    while (r[i] <= a0) ++i;
    return i + (int64_t(i & 1) != colour ? 1 : 0);
  };
  while (a0 < width && !br.atEnd()) {
    const int64_t before = br.pos();
    const uint32_t bits = br.peek();
    ModeEntry e = t.modes[bits >> (32 - kModeBits)];
    if (e.len == 0 && (bits >> (32 - kModeBits)) == 0 && acceptFill) {
      // Fill: zero bits up to the next 1, the whole an EOL.
      while (!br.atEnd() && br.peek() == 0) br.skip(32);
      if (br.atEnd()) break;
      br.skip(__builtin_clz(br.peek()));
      e = ModeEntry{1, kModeEol, 0};
    }
    switch (e.kind) {
      case kModeInvalid:
        br.skip(1);
        break;
      case kModeEol:
        if (started) {  // ends the row, left for the next one
          if (colour == 1) cur.black(a0, width, width);
          br.setPos(before);
          a0 = width;
          break;
        }
        br.skip(e.len);
        if (br.peek() >> 20 == 1) {  // EOL EOL: the end of the page's data
          br.toEnd();
          break;
        }
        if (br.bit() == 1) {  // this row is coded in one dimension
          decode1D(br, row, width, coded);
          cur.readRow(row, width);
          return br.pos();
        }
        started = true;
        break;
      case kModePass: {
        br.skip(e.len);
        started = true;
        any = true;
        const int64_t j = b1Index();
        const int64_t to = std::max(r[j + 1], a0);  // b2
        if (colour == 1) cur.black(a0, to, width);
        a0 = to;
        break;
      }
      case kModeHorizontal: {
        br.skip(e.len);
        started = true;
        any = true;
        int64_t run1 = 0, run2 = 0;
        if (readRun(br, t, colour, run1) != RunResult::Ok) break;
        if (readRun(br, t, 1 - colour, run2) != RunResult::Ok) break;
        const int64_t start = std::max<int64_t>(a0, 0);
        const int64_t mid = std::min(start + run1, width);
        const int64_t end = std::min(mid + run2, width);
        if (colour == 1)
          cur.black(start, mid, width);
        else
          cur.black(mid, end, width);
        a0 = end;
        break;
      }
      case kModeVertical: {
        br.skip(e.len);
        started = true;
        any = true;
        const int64_t b1 = r[b1Index()];
        const int64_t a1 = std::clamp<int64_t>(b1 + e.offset, std::max<int64_t>(a0, 0), width);
        if (colour == 1) cur.black(a0, a1, width);
        a0 = a1;
        colour = 1 - colour;
        break;
      }
      case kModeExtension:
        br.skip(e.len);
        started = true;
        any = true;
        a0 = decodeUncompressed(br, cur, std::max<int64_t>(a0, 0), width, colour);
        break;
    }
  }
  cur.seal(width);
  cur.paint(row, width);
  if (coded) *coded = any;
  return br.pos();
}

}  // namespace

int64_t CCITTDecode1DRow(const uint8_t* data, int64_t size, int64_t bitPos, uint8_t* row,
                         int64_t width, int fillOrder, bool* coded) {
  if (coded) *coded = false;
  if (width <= 0) return bitPos;
  BitReader br(data, size, bitPos, fillOrder);
  return decode1D(br, row, width, coded);
}

int64_t CCITTMeasure1DRow(const uint8_t* data, int64_t size, int64_t bitPos, int fillOrder,
                          int64_t* width) {
  *width = 0;
  const Tables& t = tables();
  BitReader br(data, size, bitPos, fillOrder);
  int64_t col = 0;
  int colour = 0;
  bool any = false, makeUpPending = false;
  // Longer than any row a picture may have: the codes are not a row.
  constexpr int64_t kLongest = int64_t(1) << 20;
  while (!br.atEnd() && (br.peek() >> 21) != 0) {  // eleven zeros: EOL or fill
    const RunEntry e = readRunCode(br, t, colour);
    if (e.len == 0 || e.kind == kSkip || e.kind == kEndOfLine) return -1;
    br.skip(e.len);
    col += e.run;
    if (col > kLongest) return -1;
    any = true;
    makeUpPending = e.kind == kMakeUp;
    if (!makeUpPending) colour = 1 - colour;
  }
  if (!any || makeUpPending) return -1;
  *width = col;
  return br.pos();
}

int64_t CCITTDecodeHuffmanRow(const uint8_t* data, int64_t size, uint8_t* row, int64_t width,
                              int fillOrder, bool* coded) {
  if (coded) *coded = false;
  if (width <= 0) return 0;
  BitReader br(data, size, 0, fillOrder);
  decode1D(br, row, width, coded);
  return std::min<int64_t>((br.pos() + 7) / 8, std::max<int64_t>(size, 0));
}

int64_t CCITTDecode2DRow(const uint8_t* data, int64_t size, int64_t bitPos, uint8_t* row,
                         uint8_t* reference, int64_t width, int fillOrder, bool acceptFill,
                         bool* coded) {
  if (coded) *coded = false;
  if (width <= 0) return bitPos;
  thread_local RowChanges ref, cur;  // kept: a row's call allocates nothing after the first
  ref.readRow(reference, width);
  BitReader br(data, size, bitPos, fillOrder);
  const int64_t pos = decode2D(br, ref, cur, row, width, acceptFill, coded);
  std::memcpy(reference, row, size_t((width + 7) / 8));
  return pos;
}

struct TCcitt2DStripDecoder::Rows {
  RowChanges ref, cur;
};

TCcitt2DStripDecoder::TCcitt2DStripDecoder(const uint8_t* data, int64_t size, int64_t width,
                                           int fillOrder, bool acceptFill)
    : data_(data), size_(size), width_(width), fillOrder_(fillOrder), acceptFill_(acceptFill),
      rows_(std::make_unique<Rows>()) {
  rows_->ref.reset(std::max<int64_t>(width, 0));
  rows_->ref.seal(std::max<int64_t>(width, 0));  // all white
}

TCcitt2DStripDecoder::~TCcitt2DStripDecoder() = default;

int64_t TCcitt2DStripDecoder::DecodeRow(int64_t bitPos, uint8_t* row, bool* coded) {
  if (coded) *coded = false;
  if (width_ <= 0) return bitPos;
  BitReader br(data_, size_, bitPos, fillOrder_);
  const int64_t pos = decode2D(br, rows_->ref, rows_->cur, row, width_, acceptFill_, coded);
  std::swap(rows_->ref, rows_->cur);
  return pos;
}
