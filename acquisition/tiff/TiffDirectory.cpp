/*
 * Loads the entries of one TIFF directory into memory and decodes their values on demand. Read
 * must succeed first, since lookups search only the entries it stored. The numeric getters find an
 * entry, check its type, take the bytes from the entry itself or from the stream, and decode them
 * in the file's byte order. Fetching an out-of-line value moves the shared stream, even through a
 * const method, so a caller reading other data must seek again.
 */
#include "acquisition/tiff/TiffDirectory.h"

#include "platform/imaging/ByteOrder.h"
#include "platform/imaging/ByteStream.h"

#include <cstring>

// A size of 0 makes ByteSize 0 as well, so an entry of unknown type passes as inline; the numeric
// getters therefore have to reject it by type.
int TiffTypeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

TTiffDirectory::TTiffDirectory(ByteStream& stream, int64_t base, bool littleEndian)
    : stream_(&stream), base_(base), size_(stream.Size() - base), le_(littleEndian) {}

// Clearing first means a failed read leaves an empty directory, not the previous one. On success
// the stream stands just after the last entry, where TIFF keeps the link to the next directory.
bool TTiffDirectory::Read(uint32_t offset) {
  entries_.clear();
  uint8_t countBytes[2];
  if (int64_t(offset) + 2 > size_ || !stream_->Seek(base_ + offset) ||
      !stream_->ReadExact(countBytes, 2))
    return false;
  const uint16_t count = ByteOrder::Read16(countBytes, le_);
  // The sum is formed in 64 bits, so a large offset cannot wrap past the check. Three entries at
  // offset 8 need 8 + 2 + 36 = 46 bytes.
  if (int64_t(offset) + 2 + 12 * int64_t(count) > size_) return false;
  std::vector<uint8_t> raw(size_t(count) * 12);
  if (!raw.empty() && !stream_->ReadExact(raw.data(), int64_t(raw.size()))) return false;
  entries_.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = raw.data() + i * 12;
    TTiffDirEntry& e = entries_[i];
    e.tag = ByteOrder::Read16(p, le_);
    e.type = ByteOrder::Read16(p + 2, le_);
    e.count = ByteOrder::Read32(p + 4, le_);
    std::memcpy(e.field, p + 8, 4);
  }
  return true;
}

// With duplicate tags the first entry wins. The pointer goes into entries_, so the next Read or
// Clear invalidates it.
const TTiffDirEntry* TTiffDirectory::Find(uint16_t tag) const {
  for (const TTiffDirEntry& e : entries_)
    if (e.tag == tag) return &e;
  return nullptr;
}

int64_t TTiffDirectory::ValueOffset(const TTiffDirEntry& e) const {
  const uint64_t bytes = e.ByteSize();
  if (bytes <= 4) return -1;
  const int64_t offset = ByteOrder::Read32(e.field, le_);
  if (uint64_t(offset) + bytes > uint64_t(size_)) return -1;
  return offset;
}

QByteArray TTiffDirectory::ValueBytes(const TTiffDirEntry& e) const {
  const uint64_t bytes = e.ByteSize();
  if (bytes == 0) return {};
  if (bytes <= 4) return QByteArray(reinterpret_cast<const char*>(e.field), int(bytes));
  const int64_t offset = ValueOffset(e);
  if (offset < 0 || !stream_->Seek(base_ + offset)) return {};
  // The range was checked by ValueOffset, so a corrupt count cannot ask for more memory than the
  // stream has bytes.
  QByteArray out(qsizetype(bytes), Qt::Uninitialized);
  if (!stream_->ReadExact(out.data(), int64_t(bytes))) return {};
  return out;
}

namespace {
// Signed types are sign-extended: bytes FF FF give 65535 as type 3 but -1 as type 8. Type 7 gets
// here only through realAt, as isInteger leaves it out.
int64_t integerAt(const uint8_t* p, uint16_t type, bool le) {
  switch (type) {
    case 1: case 7: return p[0];
    case 6: return int8_t(p[0]);
    case 3: return ByteOrder::Read16(p, le);
    case 8: return int16_t(ByteOrder::Read16(p, le));
    case 4: case 13: return ByteOrder::Read32(p, le);
    case 9: return int32_t(ByteOrder::Read32(p, le));
    default: return 0;
  }
}
bool isInteger(uint16_t type) {
  return type == 1 || type == 3 || type == 4 || type == 6 || type == 8 || type == 9 ||
         type == 13;
}
}  // namespace

int64_t TTiffDirectory::UInt(uint16_t tag, uint32_t n, int64_t def) const {
  const TTiffDirEntry* e = Find(tag);
  if (!e || !isInteger(e->type) || n >= e->count) return def;
  const int size = TiffTypeSize(e->type);
  // n is below count and the whole value fits in 4 bytes, so the element stays inside field: n = 1
  // of two SHORTs starts at byte 2.
  if (e->Inline()) return integerAt(e->field + n * size, e->type, le_);
  const int64_t offset = ValueOffset(*e);
  uint8_t buf[4];
  if (offset < 0 || !stream_->Seek(base_ + offset + int64_t(n) * size) ||
      !stream_->ReadExact(buf, size))
    return def;
  return integerAt(buf, e->type, le_);
}

std::vector<uint32_t> TTiffDirectory::UIntArray(uint16_t tag) const {
  const TTiffDirEntry* e = Find(tag);
  if (!e || !isInteger(e->type) || e->count == 0) return {};
  const QByteArray bytes = ValueBytes(*e);
  if (bytes.isEmpty()) return {};
  const int size = TiffTypeSize(e->type);
  std::vector<uint32_t> out(e->count);
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
  // Negative values wrap: -1 from a signed type is stored as 4294967295.
  for (uint32_t i = 0; i < e->count; ++i) out[i] = uint32_t(integerAt(p + i * size, e->type, le_));
  return out;
}

namespace {
double realAt(const uint8_t* p, uint16_t type, bool le) {
  switch (type) {
    case 5: {
      const uint32_t num = ByteOrder::Read32(p, le), den = ByteOrder::Read32(p + 4, le);
      // A zero denominator counts as 1, so 72/0 gives 72 and not infinity.
      return double(num) / double(den ? den : 1);
    }
    case 10: {
      const int32_t num = int32_t(ByteOrder::Read32(p, le));
      const int32_t den = int32_t(ByteOrder::Read32(p + 4, le));
      return double(num) / double(den ? den : 1);
    }
    case 11: {
      const uint32_t bits = ByteOrder::Read32(p, le);
      float f;
      std::memcpy(&f, &bits, 4);
      return f;
    }
    case 12: {
      const uint64_t bits = ByteOrder::Read64(p, le);
      double d;
      std::memcpy(&d, &bits, 8);
      return d;
    }
    default: return double(integerAt(p, type, le));
  }
}
}  // namespace

double TTiffDirectory::Real(uint16_t tag, uint32_t n, double def) const {
  const TTiffDirEntry* e = Find(tag);
  if (!e || n >= e->count || TiffTypeSize(e->type) == 0 || e->type == 2) return def;
  const int size = TiffTypeSize(e->type);
  if (e->Inline()) return realAt(e->field + n * size, e->type, le_);
  const int64_t offset = ValueOffset(*e);
  uint8_t buf[8];
  if (offset < 0 || !stream_->Seek(base_ + offset + int64_t(n) * size) ||
      !stream_->ReadExact(buf, size))
    return def;
  return realAt(buf, e->type, le_);
}

std::vector<double> TTiffDirectory::RealArray(uint16_t tag) const {
  const TTiffDirEntry* e = Find(tag);
  if (!e || e->count == 0 || TiffTypeSize(e->type) == 0 || e->type == 2) return {};
  const QByteArray bytes = ValueBytes(*e);
  if (bytes.isEmpty()) return {};
  const int size = TiffTypeSize(e->type);
  std::vector<double> out(e->count);
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
  for (uint32_t i = 0; i < e->count; ++i) out[i] = realAt(p + i * size, e->type, le_);
  return out;
}

QByteArray TTiffDirectory::Ascii(uint16_t tag) const {
  const TTiffDirEntry* e = Find(tag);
  // Any type with one-byte values is accepted, not just ASCII; without a zero byte the whole value
  // is returned.
  if (!e || TiffTypeSize(e->type) != 1) return {};
  QByteArray bytes = ValueBytes(*e);
  const qsizetype zero = bytes.indexOf('\0');
  if (zero >= 0) bytes.truncate(zero);
  return bytes;
}

QString TTiffDirectory::Utf16(uint16_t tag) const {
  const TTiffDirEntry* e = Find(tag);
  if (!e) return {};
  const QByteArray bytes = ValueBytes(*e);
  QString out;
  for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
    // The low byte comes first whatever le_ says. Bytes 41 00 42 00 00 00 give "AB"; an odd last
    // byte is dropped by the loop condition.
    const char16_t c = char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8));
    if (c == 0) break;
    out.append(QChar(c));
  }
  return out;
}

QByteArray TTiffDirectory::Blob(uint16_t tag) const {
  const TTiffDirEntry* e = Find(tag);
  return e ? ValueBytes(*e) : QByteArray();
}
