/*
 * Lifts one TIFF directory out of a stream with all the bytes it refers to, and writes it
 * elsewhere with fresh offsets. ReadRawDirectory runs a Reader that turns each entry into an
 * inline field, a value, a list of pieces or a nested directory; byte counts are only marked as
 * belonging to their offsets entry. TTiffRawWriter then appends the data and recomputes offsets
 * and counts from where the pieces land and how long they are. Inline fields are copied as raw
 * bytes, so the writer must use the byte order of the source.
 */
#include "acquisition/tiff/TiffRawPage.h"

#include "acquisition/tiff/TiffDirectory.h"
#include "platform/imaging/ByteOrder.h"
#include "platform/imaging/ByteStream.h"

#include <algorithm>
#include <cstring>

// Widened before multiplying: 0x40000000 values of 8 bytes would wrap to 0 in 32 bits.
uint64_t TTiffRawEntry::ByteSize() const {
  return uint64_t(count) * uint64_t(TiffTypeSize(type));
}

int TTiffRawDir::Find(uint16_t tag) const {
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].tag == tag) return int(i);
  return -1;
}

// Stable, so among entries with the same tag Find still returns the one that came first.
void TTiffRawDir::SortByTag() {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TTiffRawEntry& a, const TTiffRawEntry& b) { return a.tag < b.tag; });
}

namespace {

// The page itself is depth 0, so directories are read at depths 0, 1 and 2, and pointers found at
// depth 2 are dropped.
constexpr int kMaxSubDepth = 2;

bool isSubDirectoryTag(uint16_t tag) { return tag == 34665 || tag == 34853 || tag == 40965; }

// Offsets tag -> its byte-count tag.
uint16_t countTagOf(uint16_t tag, bool hdPhoto) {
  switch (tag) {
    case 273: return 279;
    case 324: return 325;
    case 513: return 514;
    case 48320: return hdPhoto ? 48321 : 0;
    case 48322: return hdPhoto ? 48323 : 0;
    default: return 0;
  }
}

// State shared by the page and its nested directories. Offsets count from base, and size is what
// the stream holds from there on. Once failed is set, the whole read returns false.
struct Reader {
  ByteStream& stream;
  int64_t base;
  bool le;
  TTiffRawReadOptions options;
  int64_t size;
  int64_t budget;  // bytes the page may still copy
  // Directory offsets already visited, starting with the page's own, so pointers that form a loop
  // end the descent.
  std::set<int64_t> seen;
  bool failed = false;

  QByteArray readAt(int64_t offset, int64_t count) {
    if (offset < 0 || count <= 0 || offset >= size) return {};
    // Clipped at the source end: with size 1000, 300 bytes asked for at 900 become 100.
    count = std::min(count, size - offset);
    if (!stream.Seek(base + offset)) return {};
    return stream.ReadBytes(count);
  }

  // Takes bytes from the budget; false when it is spent.
  bool spend(int64_t bytes) {
    // A refused request takes nothing from the budget, so smaller ones may still pass when the
    // read is not strict.
    if (bytes > budget) {
      if (options.strict) failed = true;
      return false;
    }
    budget -= bytes;
    return true;
  }

  // The pieces an offsets entry points at.
  bool readPieces(const TTiffDirectory& d, TTiffRawEntry& e, uint16_t countTag) {
    const std::vector<uint32_t> offsets = d.UIntArray(e.tag);
    if (offsets.empty()) return false;
    const std::vector<uint32_t> counts = countTag ? d.UIntArray(countTag) : std::vector<uint32_t>();
    for (size_t i = 0; i < offsets.size(); ++i) {
      const int64_t offset = offsets[i];
      if (offset >= size) {  // past the source end
        if (options.strict) {
          failed = true;
          return false;
        }
        // An empty piece keeps the later ones at their own index, so strip or tile numbers do not
        // shift.
        e.pieces.emplace_back();
        continue;
      }
      // A piece without a byte count runs to the end of the source.
      int64_t count = i < counts.size() ? int64_t(counts[i]) : size - offset;
      count = std::min(count, size - offset);
      if (!spend(count)) {
        if (failed) return false;
        e.pieces.emplace_back();
        continue;
      }
      // The piece may be shorter than its recorded count. That is fine for the writer, which takes
      // the byte counts from the pieces.
      e.pieces.push_back(readAt(offset, count));
    }
    e.hasPieces = true;
    return true;
  }

  // Old-style JPEG tables (519 to 521): one piece per component, sized by its kind.
  bool readTables(const TTiffDirectory& d, TTiffRawEntry& e) {
    const std::vector<uint32_t> offsets = d.UIntArray(e.tag);
    if (offsets.empty()) return false;
    for (uint32_t offset : offsets) {
      int64_t length = 64;
      if (e.tag != 519) {  // Huffman: 16 code counts, then the values
        const QByteArray counts = readAt(offset, 16);
        if (counts.size() < 16) return false;
        // The 16 counts add up to the number of values: a table with 12 codes is 16 + 12 = 28
        // bytes long.
        length = 16;
        for (char c : counts) length += uint8_t(c);
      }
      if (int64_t(offset) + length > size || !spend(length)) return false;
      e.pieces.push_back(readAt(offset, length));
    }
    e.hasPieces = true;
    return true;
  }

  // Fills dir in file order and calls itself for nested directories. Outside strict mode an entry
  // that cannot be read is left out and the rest goes on; false means that the directory is
  // unreadable, the budget cannot cover it or a strict read failed.
  bool read(uint32_t offset, TTiffRawDir& dir, int depth) {
    TTiffDirectory d(stream, base, le);
    if (!d.Read(offset)) return false;
    // A directory costs 2 bytes for its count and 12 for each entry: 10 entries take 122.
    if (!spend(2 + 12 * int64_t(d.Entries().size()))) return false;
    const bool hd = options.hdPhoto;
    for (const TTiffDirEntry& src : d.Entries()) {
      if (failed) return false;
      TTiffRawEntry e;
      e.tag = src.tag;
      e.type = src.type;
      e.count = src.count;
      std::memcpy(e.field, src.field, 4);
      if (e.tag == 330) continue;  // sub-images are never read: dropped
      if (isSubDirectoryTag(e.tag)) {
        const int64_t at = d.UInt(e.tag, 0, 0);
        auto sub = std::make_shared<TTiffRawDir>();
        // The first 8 bytes are the file header, so no directory can start there. The seen test
        // comes after the range tests, and only a new offset is followed.
        if (depth >= kMaxSubDepth || at < 8 || at >= size || !seen.insert(at).second ||
            !read(uint32_t(at), *sub, depth + 1)) {
          if (options.strict && !failed) continue;  // a broken pointer is left out
          continue;
        }
        e.type = 4;  // LONG (IFD pointers are written as such)
        e.count = 1;
        e.sub = std::move(sub);
        dir.entries.push_back(std::move(e));
        continue;
      }
      if (const uint16_t countTag = countTagOf(e.tag, hd)) {
        if (!readPieces(d, e, countTag)) {
          if (failed) return false;
          continue;
        }
        // The writer stores new offsets as 32-bit values, so the source's type no longer applies,
        // and the count follows the pieces really gathered.
        e.type = 4;
        e.count = uint32_t(e.pieces.size());
        dir.entries.push_back(std::move(e));
        continue;
      }
      if (e.tag >= 519 && e.tag <= 521) {
        if (!readTables(d, e)) {
          if (failed) return false;
          continue;
        }
        e.type = 4;
        e.count = uint32_t(e.pieces.size());
        dir.entries.push_back(std::move(e));
        continue;
      }
      const uint64_t bytes = e.ByteSize();
      // Up to 4 bytes sit in the entry itself and were copied with the field; anything longer is
      // fetched through its offset.
      if (bytes > 4) {
        if (d.ValueOffset(src) < 0 || !spend(int64_t(bytes))) {  // not within the stream
          if (options.strict) {
            failed = true;
            return false;
          }
          continue;
        }
        e.value = d.ValueBytes(src);
        if (uint64_t(e.value.size()) != bytes) continue;
      } else if (bytes == 0 && TiffTypeSize(e.type) == 0) {
        continue;  // unknown type: its size is unknown
      }
      dir.entries.push_back(std::move(e));
    }
    // Byte counts are rewritten from the pieces they describe.
    for (TTiffRawEntry& e : dir.entries) {
      // Done after the loop, since a byte-count entry can come before its offsets entry. If the
      // offsets were dropped, the counts stay as an ordinary value.
      for (uint16_t offsetsTag : {uint16_t(273), uint16_t(324), uint16_t(513), uint16_t(48320),
                                  uint16_t(48322)})
        if (countTagOf(offsetsTag, hd) == e.tag && dir.Find(offsetsTag) >= 0) {
          e.sizesOf = offsetsTag;
          e.value.clear();
        }
    }
    return !failed;
  }
};

}  // namespace

bool ReadRawDirectory(ByteStream& stream, int64_t base, bool littleEndian, uint32_t offset,
                      const TTiffRawReadOptions& options, TTiffRawDir& dir) {
  const int64_t size = stream.Size() - base;
  // Pieces may overlap or repeat, so the source size alone does not bound the copy. The budget
  // does: a source of 1000 bytes allows 3024.
  Reader r{stream, base, littleEndian, options, size, 2 * size + 1024, {offset}};
  dir.entries.clear();
  return r.read(offset, dir, 0);
}

int64_t RawTagValue(const TTiffRawDir& dir, uint16_t tag, uint32_t element, bool le) {
  const int i = dir.Find(tag);
  if (i < 0) return 0;
  const TTiffRawEntry& e = dir.entries[size_t(i)];
  if (element >= e.count) return 0;
  const int size = TiffTypeSize(e.type);
  const uint8_t* p = nullptr;
  // These entries get their contents only when written, so there is no value to give and the
  // answer is 0, the same as for a missing tag.
  if (e.hasPieces || e.sizesOf || e.sub) return 0;
  if (e.Inline())
    p = e.field + element * size;
  else if (int64_t(element + 1) * size <= e.value.size())
    p = reinterpret_cast<const uint8_t*>(e.value.constData()) + element * size;
  if (!p) return 0;
  switch (e.type) {
    case 1: case 2: case 6: case 7: return p[0];
    case 3: case 8: return ByteOrder::Read16(p, le);
    case 4: case 9: return ByteOrder::Read32(p, le);
    default: return 0;
  }
}

// TIFF wants directories and out-of-line values to begin on even offsets.
void TTiffRawWriter::AlignEven() {
  if (Position() % 2) out_.append('\0');
}

void TTiffRawWriter::Put16(uint16_t v) {
  uint8_t b[2];
  ByteOrder::Write16(b, v, le_);
  out_.append(reinterpret_cast<const char*>(b), 2);
}

void TTiffRawWriter::Put32(uint32_t v) {
  uint8_t b[4];
  ByteOrder::Write32(b, v, le_);
  out_.append(reinterpret_cast<const char*>(b), 4);
}

void TTiffRawWriter::Patch32(int64_t at, uint32_t v) {
  ByteOrder::Write32(bufferAt(at), v, le_);
}

void TTiffRawWriter::putEntry(uint16_t tag, uint16_t type, uint32_t count, const uint8_t field[4]) {
  Put16(tag);
  Put16(type);
  Put32(count);
  out_.append(reinterpret_cast<const char*>(field), 4);
}

namespace {
const TTiffRawEntry* entryOf(const TTiffRawDir& dir, uint16_t tag) {
  const int i = dir.Find(tag);
  return i < 0 ? nullptr : &dir.entries[size_t(i)];
}
}  // namespace

// Appends whatever the entry keeps outside its 12 bytes and returns the final field, type and
// count. It does not touch the entry itself, because in the data-first order that is not written
// yet.
void TTiffRawWriter::writeData(const TTiffRawDir& dir, const TTiffRawEntry& e, uint8_t field[4],
                               uint16_t& type, uint32_t& count, bool subDataFirst) {
  std::memcpy(field, e.field, 4);
  type = e.type;
  count = e.count;
  auto longs = [&](const std::vector<uint32_t>& values) {
    type = 4;
    count = uint32_t(values.size());
    std::memset(field, 0, 4);
    // A single value fits in the field and needs no array.
    if (values.size() == 1) {
      ByteOrder::Write32(field, values[0], le_);
      return;
    }
    AlignEven();
    ByteOrder::Write32(field, uint32_t(Position()), le_);
    for (uint32_t v : values) Put32(v);
  };
  // Pieces go out back to back, then the array of their offsets. Pieces of 100, 50 and 7 bytes
  // from position 8 get offsets 8, 108 and 158; they end at 165, so the array starts at 166.
  if (e.hasPieces) {
    std::vector<uint32_t> offsets;
    for (const QByteArray& piece : e.pieces) {
      offsets.push_back(uint32_t(Position()));
      out_.append(piece);
    }
    longs(offsets);
  } else if (e.sizesOf) {
    std::vector<uint32_t> sizes;
    // Sizes come from the pieces as read, so clipped or empty ones are described by their real
    // length.
    if (const TTiffRawEntry* of = entryOf(dir, e.sizesOf))
      for (const QByteArray& piece : of->pieces) sizes.push_back(uint32_t(piece.size()));
    longs(sizes);
  } else if (e.sub) {
    AlignEven();
    int64_t link = 0;
    const uint32_t at = subDataFirst ? WriteDataThenDirectory(*e.sub, &link)
                                     : WriteDirectoryThenData(*e.sub, &link);
    ByteOrder::Write32(field, at, le_);
  } else if (!e.Inline()) {
    AlignEven();
    ByteOrder::Write32(field, uint32_t(Position()), le_);
    out_.append(e.value);
  }
}

// Puts the entries out with zero fields to reserve their place, then writes each one's data and
// patches the entry. linkAt receives the position of the next-directory offset, so that a caller
// can chain another directory there.
uint32_t TTiffRawWriter::WriteDirectoryThenData(const TTiffRawDir& dir, int64_t* linkAt) {
  AlignEven();
  const int64_t at = Position();
  Put16(uint16_t(dir.entries.size()));
  const uint8_t zero[4] = {0, 0, 0, 0};
  for (const TTiffRawEntry& e : dir.entries) putEntry(e.tag, e.type, e.count, zero);
  *linkAt = Position();
  Put32(0);
  for (size_t i = 0; i < dir.entries.size(); ++i) {
    uint8_t field[4];
    uint16_t type;
    uint32_t count;
    writeData(dir, dir.entries[i], field, type, count, false);
    // Entries follow the 2-byte count: with the directory at 8, entry 2 is at 8 + 2 + 24 = 34, its
    // type at 36, count at 38 and field at 42. bufferAt is asked again after writeData, as
    // appending can move the buffer.
    const int64_t entry = at + 2 + 12 * int64_t(i);
    ByteOrder::Write16(bufferAt(entry + 2), type, le_);
    ByteOrder::Write32(bufferAt(entry + 4), count, le_);
    std::memcpy(bufferAt(entry + 8), field, 4);
  }
  return uint32_t(at);
}

// With the data out first, every field is known before the directory is written, so no entry needs
// patching. Nested directories are written whole on the way, ahead of the one that points to them.
uint32_t TTiffRawWriter::WriteDataThenDirectory(const TTiffRawDir& dir, int64_t* linkAt) {
  struct Field {
    uint8_t field[4];
    uint16_t type;
    uint32_t count;
  };
  std::vector<Field> fields(dir.entries.size());
  for (size_t i = 0; i < dir.entries.size(); ++i)
    writeData(dir, dir.entries[i], fields[i].field, fields[i].type, fields[i].count, true);
  AlignEven();
  const int64_t at = Position();
  Put16(uint16_t(dir.entries.size()));
  for (size_t i = 0; i < dir.entries.size(); ++i)
    putEntry(dir.entries[i].tag, fields[i].type, fields[i].count, fields[i].field);
  *linkAt = Position();
  // Zero ends the chain unless the caller patches the place given in linkAt.
  Put32(0);
  return uint32_t(at);
}
