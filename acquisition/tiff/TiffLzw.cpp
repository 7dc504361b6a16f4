#include "acquisition/tiff/TiffLzw.h"

#include "platform/imaging/ByteStream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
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

// Each string of the table lies in the output already: an entry is where its string was
// written and how long it is, so a code is one copy from earlier output. Output before
// a Clear code is never referred to again, which is when the read part is dropped.
namespace {
// Room kept past the write position: the longest string and a 16-byte copy.
constexpr int64_t kSlack = 4096 + 16;
}  // namespace

TLzwStripDecoder::TLzwStripDecoder(const uint8_t* data, int64_t length, int64_t maxSize,
                                   int64_t capacity)
    : data_(data), length_(data ? std::max<int64_t>(length, 0) : 0), next_(kFirst) {
  // One code of 9 bits yields at most 4095 bytes: no strip expands beyond that ratio.
  limit_ = std::max<int64_t>(0, std::min<int64_t>(maxSize, length_ * (4096 * 8 / 9 + 1) + 4096));
  done_ = limit_ == 0;
  buffer_ = QByteArray(qsizetype(std::min(capacity, limit_) + kSlack), Qt::Uninitialized);
}

bool TLzwStripDecoder::reserve() {
  if (pos_ + kSlack <= buffer_.size()) return true;
  const int64_t wanted = std::min(std::max<int64_t>(buffer_.size() * 2, pos_ + kSlack),
                                  limit_ - dropped_ + kSlack);
  if (wanted <= buffer_.size()) return false;
  buffer_.resize(qsizetype(wanted));
  return true;
}

int64_t TLzwStripDecoder::Fill(int64_t want) {
  auto* dst = reinterpret_cast<uint8_t*>(buffer_.data());
  while (!done_ && pos_ - read_ < want) {
    if (pos_ + kSlack > buffer_.size()) {
      if (!reserve()) break;
      dst = reinterpret_cast<uint8_t*>(buffer_.data());
    }
    while (held_ <= 56 && in_ < length_) {
      window_ |= uint64_t(data_[in_++]) << (56 - held_);
      held_ += 8;
    }
    if (held_ < bits_) {
      done_ = true;
      break;
    }
    const uint32_t code = uint32_t(window_ >> (64 - bits_));
    window_ <<= bits_;
    held_ -= bits_;
    if (code == kEoi) {
      done_ = true;
      break;
    }
    if (code == kClear) {
      bits_ = 9;
      next_ = kFirst;
      previous_ = -1;
      // Nothing refers to earlier output now: drop what was read once it is half the buffer.
      if (read_ > 0 && pos_ > buffer_.size() / 2) {
        std::memmove(dst, dst + read_, size_t(pos_ - read_));
        dropped_ += read_;
        pos_ -= read_;
        read_ = 0;
      }
      continue;
    }
    const int64_t room = limit_ - dropped_ - pos_;
    const int64_t start = pos_;
    uint32_t len;
    if (code < 256) {
      dst[pos_] = uint8_t(code);
      len = 1;
    } else if (int(code) < next_) {
      const Entry& e = table_[code];
      len = e.len;
      if (len <= 16)  // short strings, the common case: one copy that may overlap
        __builtin_memmove(dst + pos_, dst + e.pos, 16);
      else
        std::memcpy(dst + pos_, dst + e.pos, len);
    } else if (int(code) == next_ && previous_ >= 0) {
      // The code being defined: the previous string and its own first byte.
      len = previousLen_ + 1;
      std::memcpy(dst + pos_, dst + previousPos_, previousLen_);
      dst[pos_ + previousLen_] = dst[previousPos_];
    } else {
      failed_ = done_ = true;
      break;
    }
    if (len >= room) {  // the strip is complete
      pos_ += room;
      done_ = true;
      break;
    }
    pos_ += len;
    if (previous_ >= 0 && next_ < 4096) {
      // The previous string followed by this one's first byte: written just before it.
      table_[next_] = Entry{previousPos_, previousLen_ + 1};
      ++next_;
      if (next_ >= (1 << bits_) - 1 && bits_ < kMaxBits) ++bits_;
    }
    previous_ = int(code);
    previousPos_ = start;
    previousLen_ = len;
  }
  return pos_ - read_;
}

QByteArray TLzwStripDecoder::Take() {
  QByteArray out = std::move(buffer_);
  out.truncate(qsizetype(read_ == 0 && dropped_ == 0 ? pos_ : 0));
  buffer_ = QByteArray(qsizetype(kSlack), Qt::Uninitialized);
  pos_ = read_ = 0;
  done_ = true;
  return out;
}

QByteArray LzwDecodeStrip(const uint8_t* data, int64_t length, int64_t maxSize) {
  if (!data || length <= 0 || maxSize <= 0) return {};
  // On the heap: the table would take 64 KB of a worker's stack.
  auto decoder = std::make_unique<TLzwStripDecoder>(data, length, maxSize, maxSize);
  decoder->Fill(maxSize);
  return decoder->Take();  // empty when a bad code came before any output
}

TLzwEncodeHook ProcessLzwEncoder() { return g_encoder.load(); }
void SetProcessLzwEncoder(TLzwEncodeHook hook) { g_encoder.store(hook); }
TLzwDecodeHook ProcessLzwDecoder() { return g_decoder.load(); }
void SetProcessLzwDecoder(TLzwDecodeHook hook) { g_decoder.store(hook); }
