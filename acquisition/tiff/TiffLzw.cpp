#include "acquisition/tiff/TiffLzw.h"

#include "platform/imaging/ByteStream.h"

#include <atomic>
#include <cstring>
#include <vector>

namespace {

constexpr int kClear = 256;
constexpr int kEoi = 257;
constexpr int kFirst = 258;
constexpr int kMaxBits = 12;
constexpr int kTableFull = 4094;  // a Clear is sent before the table would overflow
constexpr int kHashSize = 1 << 13;

struct EncoderState {
  // Hash of (prefix code, byte) -> code; a slot is live when its stamp is the generation.
  uint32_t keys[kHashSize];
  uint16_t codes[kHashSize];
  uint32_t stamps[kHashSize];
  uint32_t generation = 1;
  int nextCode = kFirst;
  int bits = 9;
  int prefix = -1;  // -1: nothing pending (start of the strip)
  uint64_t acc = 0;
  int count = 0;
  std::vector<uint8_t> out;

  EncoderState() { std::memset(stamps, 0, sizeof stamps); }

  void put(int code) {
    acc = (acc << bits) | uint32_t(code);
    count += bits;
    while (count >= 8) {
      out.push_back(uint8_t(acc >> (count - 8)));
      count -= 8;
    }
  }
  void reset() {
    ++generation;
    nextCode = kFirst;
    bits = 9;
  }
  // After a new table entry: grow the width early, or clear a full table.
  void added() {
    ++nextCode;
    if (nextCode == kTableFull) {
      put(kClear);
      reset();
    } else if (nextCode > (1 << bits) - 1 && bits < kMaxBits) {
      ++bits;
    }
  }
};

bool flush(EncoderState& s, ByteStream& stream) {
  if (s.out.empty()) return true;
  const int64_t n = int64_t(s.out.size());
  const bool ok = stream.Write(s.out.data(), n) == n;
  s.out.clear();
  return ok;
}

std::atomic<TLzwEncodeHook> g_encoder{&LzwEncodeRow};
std::atomic<TLzwDecodeHook> g_decoder{&LzwDecodeStrip};

}  // namespace

bool LzwEncodeRow(const uint8_t* row, int64_t length, ByteStream& stream, void** state) {
  auto* s = static_cast<EncoderState*>(*state);
  if (!row) {  // end of strip
    if (!s) return true;
    if (s->prefix >= 0) {
      s->put(s->prefix);
      // The reader adds an entry for this code: follow its width.
      ++s->nextCode;
      if (s->nextCode == kTableFull) {
        s->put(kClear);
        s->bits = 9;
      } else if (s->nextCode > (1 << s->bits) - 1 && s->bits < kMaxBits) {
        ++s->bits;
      }
    }
    s->put(kEoi);
    if (s->count > 0) {  // pad the last byte with zero bits
      s->out.push_back(uint8_t(s->acc << (8 - s->count)));
      s->count = 0;
    }
    const bool ok = flush(*s, stream);
    delete s;
    *state = nullptr;
    return ok;
  }
  if (!s) {
    s = new EncoderState();
    *state = s;
    s->put(kClear);
  }
  s->out.reserve(size_t(length) * 2 + 16);
  int64_t i = 0;
  if (s->prefix < 0 && length > 0) s->prefix = row[i++];
  for (; i < length; ++i) {
    const uint8_t c = row[i];
    const uint32_t key = (uint32_t(s->prefix) << 8) | c;
    uint32_t h = (key * 2654435761u) >> (32 - 13);
    bool found = false;
    while (s->stamps[h] == s->generation) {
      if (s->keys[h] == key) {
        s->prefix = s->codes[h];
        found = true;
        break;
      }
      h = (h + 1) & (kHashSize - 1);
    }
    if (found) continue;
    s->put(s->prefix);
    s->stamps[h] = s->generation;
    s->keys[h] = key;
    s->codes[h] = uint16_t(s->nextCode);
    s->added();
    s->prefix = c;
  }
  return flush(*s, stream);
}

QByteArray LzwDecodeStrip(const uint8_t* data, int64_t length, int64_t maxSize) {
  if (!data || length <= 0 || maxSize <= 0) return {};
  struct Entry {
    int32_t prefix;
    uint8_t last, first;
    uint32_t len;
  };
  std::vector<Entry> table(4096);
  for (int i = 0; i < 256; ++i) table[size_t(i)] = Entry{-1, uint8_t(i), uint8_t(i), 1};
  QByteArray out;
  out.reserve(int(std::min<int64_t>(maxSize, length * 4)));
  int bits = 9, next = kFirst, previous = -1;
  int64_t bitPos = 0;
  const int64_t totalBits = length * 8;
  std::vector<uint8_t> scratch;
  while (bitPos + bits <= totalBits && out.size() < maxSize) {
    uint32_t code = 0;
    for (int b = 0; b < bits; ++b, ++bitPos)
      code = (code << 1) | ((data[bitPos >> 3] >> (7 - (bitPos & 7))) & 1);
    if (code == kEoi) break;
    if (code == kClear) {
      bits = 9;
      next = kFirst;
      previous = -1;
      continue;
    }
    int shown = int(code);
    bool kwkwk = false;
    if (int(code) >= next) {  // the code being defined: previous + its first byte
      if (previous < 0 || int(code) > next) return out.isEmpty() ? QByteArray() : out;
      shown = previous;
      kwkwk = true;
    }
    if (previous < 0 && shown >= kFirst) return out.isEmpty() ? QByteArray() : out;
    // Write the string of shown (and its first byte again for the KwKwK case).
    const Entry& e = table[size_t(shown)];
    scratch.resize(e.len);
    int c = shown;
    for (int64_t k = e.len - 1; k >= 0; --k) {
      scratch[size_t(k)] = table[size_t(c)].last;
      c = table[size_t(c)].prefix;
    }
    out.append(reinterpret_cast<const char*>(scratch.data()), qsizetype(scratch.size()));
    if (kwkwk) out.append(char(e.first));
    if (previous >= 0 && next < 4096) {
      const uint8_t first = kwkwk ? table[size_t(previous)].first : table[size_t(code)].first;
      table[size_t(next)] = Entry{previous, first, table[size_t(previous)].first,
                                  table[size_t(previous)].len + 1};
      ++next;
      if (next >= (1 << bits) - 1 && bits < kMaxBits) ++bits;
    }
    previous = int(code);
  }
  if (out.size() > maxSize) out.truncate(qsizetype(maxSize));
  return out;
}

TLzwEncodeHook ProcessLzwEncoder() { return g_encoder.load(); }
void SetProcessLzwEncoder(TLzwEncodeHook hook) { g_encoder.store(hook); }
TLzwDecodeHook ProcessLzwDecoder() { return g_decoder.load(); }
void SetProcessLzwDecoder(TLzwDecodeHook hook) { g_decoder.store(hook); }
