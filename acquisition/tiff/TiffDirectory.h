#pragma once
// One TIFF directory as read from a stream, and bounded access to its values. A value is
// used only when it lies wholly inside the stream (offset + count x type size, in 64 bits);
// otherwise it is absent.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

class ByteStream;

// Size of one value of a TIFF 6.0 field type (0 for an unknown type).
int TiffTypeSize(uint16_t type);

struct TTiffDirEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint8_t field[4] = {0, 0, 0, 0};  // the value field as stored (file byte order)
  // count x type size in 64 bits (0 for an unknown type).
  uint64_t ByteSize() const { return uint64_t(count) * uint64_t(TiffTypeSize(type)); }
  bool Inline() const { return ByteSize() <= 4; }
};

class TTiffDirectory {
public:
  // Offsets count from base; the stream holds the TIFF up to its end.
  TTiffDirectory(ByteStream& stream, int64_t base, bool littleEndian);

  // Reads the directory at offset (from base); false when its entries do not all lie
  // inside the stream. Restores nothing: callers own the stream position.
  bool Read(uint32_t offset);
  void Clear() { entries_.clear(); }

  const std::vector<TTiffDirEntry>& Entries() const { return entries_; }
  const TTiffDirEntry* Find(uint16_t tag) const;
  bool Has(uint16_t tag) const { return Find(tag) != nullptr; }
  bool LittleEndian() const { return le_; }
  int64_t Base() const { return base_; }
  // Bytes of the TIFF (the stream from base to its end).
  int64_t Size() const { return size_; }
  ByteStream& Stream() const { return *stream_; }

  // The raw value bytes (file byte order), or empty when the value does not lie inside
  // the stream.
  QByteArray ValueBytes(const TTiffDirEntry& e) const;
  // Offset of an out-of-line value, or -1 when inline or out of the stream.
  int64_t ValueOffset(const TTiffDirEntry& e) const;

  // Element n of a BYTE, SHORT, LONG (or SBYTE, SSHORT, SLONG, IFD) value; def when the
  // tag is absent, of another type or n is beyond the count.
  int64_t UInt(uint16_t tag, uint32_t n, int64_t def) const;
  // A whole integer array; empty when absent or not inside the stream.
  std::vector<uint32_t> UIntArray(uint16_t tag) const;
  // Element n of a RATIONAL (or SRATIONAL, FLOAT, DOUBLE, or an integer); def when absent.
  double Real(uint16_t tag, uint32_t n, double def) const;
  std::vector<double> RealArray(uint16_t tag) const;
  // The bytes of an ASCII value up to its first zero byte, undecoded; empty when absent.
  QByteArray Ascii(uint16_t tag) const;
  // BYTE values holding UTF-16LE text (tags 40091 to 40095).
  QString Utf16(uint16_t tag) const;
  // Any value as its raw bytes; empty when absent.
  QByteArray Blob(uint16_t tag) const;

private:
  ByteStream* stream_;
  int64_t base_;
  int64_t size_;
  bool le_;
  std::vector<TTiffDirEntry> entries_;
};
