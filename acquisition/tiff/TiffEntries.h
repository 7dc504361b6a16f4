#pragma once
// Directory entries of a TIFF being written: collected in a list, each value that does
// not fit in its entry written to the stream at once (at an even offset), the directory
// written last, sorted by tag.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <utility>
#include <vector>

class ByteStream;
struct ProgressRecord;

enum TTiffFieldType : uint16_t {
  tfBYTE = 1, tfASCII = 2, tfSHORT = 3, tfLONG = 4, tfRATIONAL = 5, tfUNDEFINED = 7
};

struct TTiffEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint8_t value[4] = {0, 0, 0, 0};  // the value, left-justified, or the offset (LE)
};

// A value as a TIFF RATIONAL: the closest fraction whose terms fit in 32 bits; negative
// values give 0.
std::pair<uint32_t, uint32_t> ToRational(double value);

class TTiffEntryList {
public:
  // Offsets count from base, the stream position where the TIFF starts. A short write
  // sets the progress record's abort flag.
  TTiffEntryList(ByteStream& stream, int64_t base, ProgressRecord& progress);

  void AddShort(uint16_t tag, uint16_t value);
  void AddShorts(uint16_t tag, const std::vector<uint16_t>& values);
  void AddLong(uint16_t tag, uint32_t value);
  void AddLongs(uint16_t tag, const std::vector<uint32_t>& values);
  void AddRational(uint16_t tag, double value);
  void AddRationals(uint16_t tag, const std::vector<double>& values);
  // ASCII with its zero byte (count = length + 1): the bytes as given, up to a zero byte.
  void AddAscii(uint16_t tag, const QByteArray& text);
  // BYTE or UNDEFINED values.
  void AddBytes(uint16_t tag, uint16_t type, const QByteArray& bytes);
  // An entry whose offset is known (sub-directories); value is an offset from base.
  void AddOffset(uint16_t tag, uint32_t offset) { AddLong(tag, offset); }

  bool Has(uint16_t tag) const;
  const TTiffEntry* Find(uint16_t tag) const;
  const std::vector<TTiffEntry>& Entries() const { return entries_; }

  // Moves the stream to an even offset from base (one zero byte when odd); returns it.
  int64_t AlignEven();
  // Offset of the stream's position from base.
  int64_t Offset() const;

  // Writes the directory at the current position (made even): count, entries sorted by
  // tag, next link. Returns its offset from base (0 after a short write).
  uint32_t WriteDirectory(uint32_t nextLink);

private:
  void add(uint16_t tag, uint16_t type, uint32_t count, const uint8_t* bytes, size_t size);
  bool write(const void* data, int64_t size);

  ByteStream& stream_;
  int64_t base_;
  ProgressRecord& progress_;
  std::vector<TTiffEntry> entries_;
};
