#include "acquisition/tiff/TiffLzw.h"

#include "platform/imaging/ByteStream.h"

#include <algorithm>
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
  // Each string of the table lies in the output already: an entry is where its string was
  // written and how long it is, so a code is one copy from earlier output.
  struct Entry {
    int64_t pos;
    uint32_t len;
  };
  std::vector<Entry> table(4096);
  // One code of 9 bits yields at most 4095 bytes: no strip expands beyond that ratio.
  const int64_t cap = std::min<int64_t>(maxSize, length * (4096 * 8 / 9 + 1) + 4096);
  QByteArray out(qsizetype(cap), Qt::Uninitialized);
  auto* dst = reinterpret_cast<uint8_t*>(out.data());
  int64_t pos = 0;
  int bits = 9, next = kFirst, previous = -1;
  int64_t previousPos = 0;
  uint32_t previousLen = 0;
  // Codes are read most significant bit first through a 64-bit window.
  uint64_t window = 0;
  int held = 0;
  int64_t in = 0;
  auto finish = [&](bool failed) {
    if (failed && pos == 0) return QByteArray();
    out.truncate(qsizetype(pos));
    return out;
  };
  while (pos < cap) {
    while (held <= 56 && in < length) {
      window |= uint64_t(data[in++]) << (56 - held);
      held += 8;
    }
    if (held < bits) break;
    const uint32_t code = uint32_t(window >> (64 - bits));
    window <<= bits;
    held -= bits;
    if (code == kEoi) break;
    if (code == kClear) {
      bits = 9;
      next = kFirst;
      previous = -1;
      continue;
    }
    const int64_t start = pos;
    uint32_t len;
    if (code < 256) {
      dst[pos] = uint8_t(code);
      len = 1;
    } else if (int(code) < next) {
      const Entry& e = table[code];
      len = e.len;
      std::memcpy(dst + pos, dst + e.pos, size_t(std::min<int64_t>(len, cap - pos)));
    } else if (int(code) == next && previous >= 0) {
      // The code being defined: the previous string and its own first byte.
      len = previousLen + 1;
      const int64_t n = std::min<int64_t>(previousLen, cap - pos);
      std::memcpy(dst + pos, dst + previousPos, size_t(n));
      if (pos + previousLen < cap) dst[pos + previousLen] = dst[previousPos];
    } else {
      return finish(true);
    }
    pos = std::min<int64_t>(pos + len, cap);
    if (previous >= 0 && next < 4096) {
      // The previous string followed by this one's first byte: written just before it.
      table[size_t(next)] = Entry{previousPos, previousLen + 1};
      ++next;
      if (next >= (1 << bits) - 1 && bits < kMaxBits) ++bits;
    }
    previous = int(code);
    previousPos = start;
    previousLen = len;
  }
  return finish(false);
}

TLzwEncodeHook ProcessLzwEncoder() { return g_encoder.load(); }
void SetProcessLzwEncoder(TLzwEncodeHook hook) { g_encoder.store(hook); }
TLzwDecodeHook ProcessLzwDecoder() { return g_decoder.load(); }
void SetProcessLzwDecoder(TLzwDecodeHook hook) { g_decoder.store(hook); }
