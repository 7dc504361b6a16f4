/*
 * Follows a TIFF's directory links from the header to the end of the chain, reading just the entry
 * counts and links. Walk records each link before checking it, and DirectoryCount and Directory
 * then work from that list. Strict and tolerant walks share the loop and differ in what a fault
 * does.
 */
#include "acquisition/tiff/TiffChain.h"

#include "platform/imaging/ByteOrder.h"
#include "platform/imaging/ByteStream.h"

#include <cstring>
#include <unordered_set>

bool TTiffChainWalker::fail(const QString& why) {
  error_ = why;
  return false;
}

bool TTiffChainWalker::Walk(ByteStream& stream, int64_t base, bool strict,
                            const uint8_t* header) {
  links_.clear();
  error_.clear();
  broken_ = false;
  const int64_t saved = stream.Position();
  // Puts the stream back on every way out, including the early failures.
  struct Restore {
    ByteStream& s;
    int64_t pos;
    ~Restore() { s.Seek(pos); }
  } restore{stream, saved};

  const int64_t size = stream.Size() - base;
  uint8_t head[8];
  if (header)
    std::memcpy(head, header, 8);
  else if (base < 0 || size < 8 || !stream.Seek(base) || !stream.ReadExact(head, 8))
    return fail(QStringLiteral("Not a TIFF: too short"));
  if (head[0] == 'I' && head[1] == 'I')
    littleEndian_ = true;
  else if (head[0] == 'M' && head[1] == 'M')
    littleEndian_ = false;
  else
    return fail(QStringLiteral("Not a TIFF: no byte order mark"));
  version_ = ByteOrder::Read16(head + 2, littleEndian_);
  if (version_ == 43 || (strict && version_ != 42))
    return fail(QStringLiteral("Unsupported TIFF version %1").arg(version_));

  // Tolerant walks end the chain here instead of failing.
  auto stop = [&](const QString& why) {
    if (strict) return fail(why);
    // The faulty link is already in the list. Zeroing it makes it the end mark, so it is not
    // counted: a good link 8 followed by a link out of the file gives one directory.
    links_.back().value = 0;
    broken_ = true;
    error_ = why;
    return true;
  };

  TTiffChainLink link{4, ByteOrder::Read32(head + 4, littleEndian_)};
  std::unordered_set<uint32_t> visited;
  for (;;) {
    links_.push_back(link);
    if (link.value == 0) return true;
    const int64_t dir = link.value;
    if (dir < 8 || dir + 2 > size) return stop(QStringLiteral("Directory link out of the file"));
    if (!visited.insert(link.value).second) return stop(QStringLiteral("Directory chain loops"));
    uint8_t count[2];
    if (!stream.Seek(base + dir) || !stream.ReadExact(count, 2))
      return stop(QStringLiteral("Cannot read a directory"));
    const uint16_t entries = ByteOrder::Read16(count, littleEndian_);
    if (entries == 0 && !strict) return stop(QStringLiteral("Empty directory"));
    // Entries take 12 bytes each: a directory at 8 with 10 entries has its link at 8 + 2 + 120 =
    // 130.
    const int64_t next = dir + 2 + 12 * int64_t(entries);
    if (!strict && next > size) return stop(QStringLiteral("Directory runs past the end of the file"));
    uint8_t value[4];
    if (next + 4 > size || !stream.Seek(base + next) || !stream.ReadExact(value, 4)) {
      if (strict) return fail(QStringLiteral("Directory runs past the end of the file"));
      // Entries complete, link cut off: the directory counts, the chain ends.
      links_.push_back(TTiffChainLink{next, 0});
      broken_ = true;
      return true;
    }
    link = TTiffChainLink{next, ByteOrder::Read32(value, littleEndian_)};
  }
}
