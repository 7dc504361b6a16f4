#pragma once
// A TIFF directory held in memory as raw entries: each value, image piece and
// sub-directory copied out of its file, so that the page can be written elsewhere without
// decoding a pixel. Shared by the page copy of the reader and the multipage handler.
// Values stay in the byte order of the file they came from; only offsets are rewritten.
#include <QByteArray>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class ByteStream;
struct TTiffRawDir;

struct TTiffRawEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint8_t field[4] = {0, 0, 0, 0};  // inline value (file byte order)
  QByteArray value;                 // out-of-line value (file byte order)
  bool hasPieces = false;           // an offsets tag: the value is the pieces below
  std::vector<QByteArray> pieces;   // image data (or JPEG tables) it points at
  uint16_t sizesOf = 0;             // a byte-count tag: its values are those pieces' sizes
  std::shared_ptr<TTiffRawDir> sub; // a sub-directory (EXIF, GPS, interoperability)

  uint64_t ByteSize() const;
  bool Inline() const { return ByteSize() <= 4; }
};

struct TTiffRawDir {
  std::vector<TTiffRawEntry> entries;
  int Find(uint16_t tag) const;
  void SortByTag();
};

struct TTiffRawReadOptions {
  bool hdPhoto = false;   // the HD Photo container's image tags hold pieces too
  bool strict = false;    // the page copy: refuse what the handler tolerates
};

// Reads the directory at offset (from base). Values that do not lie in the stream are
// dropped (strict: the read fails), sub-directories are read once each and at most two
// deep, SubIFDs are dropped, image pieces are cut at the stream end, and the page's copied
// bytes are bounded by twice the stream size (strict: the read fails; otherwise further
// pieces stay empty). Returns false when the directory cannot be read.
bool ReadRawDirectory(ByteStream& stream, int64_t base, bool littleEndian, uint32_t offset,
                      const TTiffRawReadOptions& options, TTiffRawDir& dir);

// Element n of an integer value of a raw entry list, 0 when absent.
int64_t RawTagValue(const TTiffRawDir& dir, uint16_t tag, uint32_t element, bool littleEndian);

// Serialises into a buffer whose offsets count from the TIFF's start. Flush hands what is
// buffered on (a long document is written page by page, never held whole); after it,
// Data() holds only what came since and Patch32 reaches only those bytes.
class TTiffRawWriter {
public:
  explicit TTiffRawWriter(bool littleEndian) : le_(littleEndian) {}
  QByteArray& Data() { return out_; }
  int64_t Position() const { return flushed_ + out_.size(); }
  // Passes the buffered bytes to put and empties the buffer (its room is kept).
  template <typename Put>
  bool Flush(Put&& put) {
    if (out_.isEmpty()) return true;
    if (!put(out_)) return false;
    flushed_ += out_.size();
    out_.resize(0);
    return true;
  }
  void AlignEven();
  void Put16(uint16_t v);
  void Put32(uint32_t v);
  void Patch32(int64_t at, uint32_t v);
  // The directory, its 4-byte link (returned through linkAt), then its data; entries in
  // the list's order. Returns the directory's offset.
  uint32_t WriteDirectoryThenData(const TTiffRawDir& dir, int64_t* linkAt);
  // The data first, then the directory with a 0 link (the page copy's layout).
  uint32_t WriteDataThenDirectory(const TTiffRawDir& dir, int64_t* linkAt);

private:
  // Writes an entry's data; returns its value field (file byte order).
  void writeData(const TTiffRawDir& dir, const TTiffRawEntry& e, uint8_t field[4],
                 uint16_t& type, uint32_t& count, bool subDataFirst);
  void putEntry(uint16_t tag, uint16_t type, uint32_t count, const uint8_t field[4]);
  // The buffer's byte at an offset from the TIFF's start.
  char* bufferAt(int64_t offset) { return out_.data() + (offset - flushed_); }
  bool le_;
  int64_t flushed_ = 0;
  QByteArray out_;
};
