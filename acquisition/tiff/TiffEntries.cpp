/*
 * Builds a little-endian TIFF directory while the file is being written. The Add methods encode
 * their values and pass them to add, which keeps up to 4 bytes in the entry and writes longer
 * values at the stream's current position. WriteDirectory comes last, because it stores only the
 * entries gathered so far. A short write does not stop the Add methods; it sets the abort flag in
 * the shared progress record, which the caller has to check.
 */
#include "acquisition/tiff/TiffEntries.h"

#include "platform/imaging/ByteOrder.h"
#include "platform/imaging/ByteStream.h"
#include "platform/imaging/ProgressRecord.h"

#include <algorithm>
#include <cmath>

std::pair<uint32_t, uint32_t> ToRational(double value) {
  constexpr double kMax = 4294967295.0;
  if (!(value > 0)) return {0, 1};  // negative, zero or NaN
  if (value < 1e-19) return {1, 999999999};
  if (value > 1e19) return {999999999, 1};
  if (value >= kMax) return {0xFFFFFFFFu, 1};
  if (value == std::floor(value)) return {uint32_t(value), 1};
  // Continued fraction: keep the last convergent whose terms fit in 32 bits.
  double h1 = 1, h2 = 0, k1 = 0, k2 = 1;
  double x = value;
  std::pair<uint32_t, uint32_t> best{uint32_t(std::floor(value)), 1};
  // For 72.5 the first term gives 72/1, the remainder 0.5 inverts to 2, and the next convergent is
  // (2 x 72 + 1) / (2 x 1 + 0) = 145/2, which is exact and ends the loop.
  for (int i = 0; i < 64; ++i) {
    const double a = std::floor(x);
    const double h = a * h1 + h2;
    const double k = a * k1 + k2;
    if (h > kMax || k > kMax) break;
    best = {uint32_t(h), uint32_t(k)};
    if (std::fabs(h / k - value) <= 5e-9) break;
    const double frac = x - a;
    if (frac < 1e-12) break;
    x = 1.0 / frac;
    // The older pair must take its values before the newer pair is overwritten.
    h2 = h1, h1 = h, k2 = k1, k1 = k;
  }
  return best;
}

TTiffEntryList::TTiffEntryList(ByteStream& stream, int64_t base, ProgressRecord& progress)
    : stream_(stream), base_(base), progress_(progress) {}

bool TTiffEntryList::write(const void* data, int64_t size) {
  if (size <= 0) return true;
  if (stream_.Write(data, size) != size) {
    progress_.Abort();
    return false;
  }
  return true;
}

int64_t TTiffEntryList::Offset() const { return stream_.Position() - base_; }

// Evenness is judged from base, not from the start of the stream: offset 13 gets one zero byte and
// becomes 14.
int64_t TTiffEntryList::AlignEven() {
  if (Offset() & 1) {
    const uint8_t zero = 0;
    write(&zero, 1);
  }
  return Offset();
}

void TTiffEntryList::add(uint16_t tag, uint16_t type, uint32_t count, const uint8_t* bytes,
                         size_t size) {
  TTiffEntry e;
  e.tag = tag;
  e.type = type;
  e.count = count;
  if (size <= 4) {
    std::copy(bytes, bytes + size, e.value);
  } else {
    const int64_t offset = AlignEven();
    if (offset + int64_t(size) > 0xFFFFFFFFll) progress_.Abort();  // beyond 32-bit offsets
    // A RATIONAL added at offset 21 is padded to 22, so the entry holds 22 and the 8 bytes fill 22
    // to 29.
    ByteOrder::WriteLE32(e.value, uint32_t(offset));
    write(bytes, int64_t(size));
  }
  // One entry per tag: a later value replaces an earlier one.
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [tag](const TTiffEntry& x) { return x.tag == tag; });
  // Replacing swaps only the entry; an earlier out-of-line value stays in the stream as
  // unreferenced bytes.
  if (it != entries_.end())
    *it = e;
  else
    entries_.push_back(e);
}

void TTiffEntryList::AddShort(uint16_t tag, uint16_t value) { AddShorts(tag, {value}); }

void TTiffEntryList::AddShorts(uint16_t tag, const std::vector<uint16_t>& values) {
  std::vector<uint8_t> bytes(values.size() * 2);
  for (size_t i = 0; i < values.size(); ++i) ByteOrder::WriteLE16(&bytes[i * 2], values[i]);
  // The count is in values, not bytes: three SHORTs have count 3 but take 6 bytes, so they go out
  // of line.
  add(tag, tfSHORT, uint32_t(values.size()), bytes.data(), bytes.size());
}

void TTiffEntryList::AddLong(uint16_t tag, uint32_t value) { AddLongs(tag, {value}); }

void TTiffEntryList::AddLongs(uint16_t tag, const std::vector<uint32_t>& values) {
  std::vector<uint8_t> bytes(values.size() * 4);
  for (size_t i = 0; i < values.size(); ++i) ByteOrder::WriteLE32(&bytes[i * 4], values[i]);
  add(tag, tfLONG, uint32_t(values.size()), bytes.data(), bytes.size());
}

void TTiffEntryList::AddRational(uint16_t tag, double value) { AddRationals(tag, {value}); }

void TTiffEntryList::AddRationals(uint16_t tag, const std::vector<double>& values) {
  std::vector<uint8_t> bytes(values.size() * 8);
  for (size_t i = 0; i < values.size(); ++i) {
    const auto [num, den] = ToRational(values[i]);
    ByteOrder::WriteLE32(&bytes[i * 8], num);
    ByteOrder::WriteLE32(&bytes[i * 8 + 4], den);
  }
  add(tag, tfRATIONAL, uint32_t(values.size()), bytes.data(), bytes.size());
}

void TTiffEntryList::AddAscii(uint16_t tag, const QByteArray& text) {
  QByteArray bytes = text;
  // A zero inside the text would end it early for readers.
  if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0) bytes.truncate(nul);
  // The count includes this byte, so empty text has count 1 and a three-letter text still fits in
  // the entry.
  bytes.append('\0');
  add(tag, tfASCII, uint32_t(bytes.size()), reinterpret_cast<const uint8_t*>(bytes.constData()),
      size_t(bytes.size()));
}

// The count is the byte length, so type must be one with one-byte values.
void TTiffEntryList::AddBytes(uint16_t tag, uint16_t type, const QByteArray& bytes) {
  add(tag, type, uint32_t(bytes.size()), reinterpret_cast<const uint8_t*>(bytes.constData()),
      size_t(bytes.size()));
}

bool TTiffEntryList::Has(uint16_t tag) const { return Find(tag) != nullptr; }

// The pointer holds only until the next added entry, which may reallocate the list or replace the
// entry.
const TTiffEntry* TTiffEntryList::Find(uint16_t tag) const {
  for (const TTiffEntry& e : entries_)
    if (e.tag == tag) return &e;
  return nullptr;
}

uint32_t TTiffEntryList::WriteDirectory(uint32_t nextLink) {
  const int64_t offset = AlignEven();
  std::vector<TTiffEntry> sorted = entries_;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const TTiffEntry& a, const TTiffEntry& b) { return a.tag < b.tag; });
  // Three entries take 2 + 36 + 4 = 42 bytes.
  std::vector<uint8_t> bytes(2 + sorted.size() * 12 + 4);
  ByteOrder::WriteLE16(bytes.data(), uint16_t(sorted.size()));
  uint8_t* p = bytes.data() + 2;
  for (const TTiffEntry& e : sorted) {
    ByteOrder::WriteLE16(p, e.tag);
    ByteOrder::WriteLE16(p + 2, e.type);
    ByteOrder::WriteLE32(p + 4, e.count);
    std::copy(e.value, e.value + 4, p + 8);
    p += 12;
  }
  ByteOrder::WriteLE32(p, nextLink);
  // 0 can stand for failure because the TIFF header occupies that offset.
  if (!write(bytes.data(), int64_t(bytes.size()))) return 0;
  return uint32_t(offset);
}
