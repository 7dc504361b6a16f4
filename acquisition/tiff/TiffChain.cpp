#include "acquisition/tiff/TiffChain.h"

#include "platform/imaging/ByteOrder.h"
#include "platform/imaging/ByteStream.h"

#include <unordered_set>

bool TTiffChainWalker::fail(const QString& why) {
  error_ = why;
  return false;
}

bool TTiffChainWalker::Walk(ByteStream& stream, int64_t base) {
  links_.clear();
  error_.clear();
  const int64_t saved = stream.Position();
  struct Restore {
    ByteStream& s;
    int64_t pos;
    ~Restore() { s.Seek(pos); }
  } restore{stream, saved};

  const int64_t size = stream.Size() - base;
  uint8_t header[8];
  if (base < 0 || size < 8 || !stream.Seek(base) || !stream.ReadExact(header, 8))
    return fail(QStringLiteral("Not a TIFF: too short"));
  if (header[0] == 'I' && header[1] == 'I')
    littleEndian_ = true;
  else if (header[0] == 'M' && header[1] == 'M')
    littleEndian_ = false;
  else
    return fail(QStringLiteral("Not a TIFF: no byte order mark"));
  const uint16_t version = ByteOrder::Read16(header + 2, littleEndian_);
  if (version != 42)
    return fail(QStringLiteral("Unsupported TIFF version %1").arg(version));

  TTiffChainLink link{4, ByteOrder::Read32(header + 4, littleEndian_)};
  std::unordered_set<uint32_t> visited;
  for (;;) {
    links_.push_back(link);
    if (link.value == 0) return true;
    const int64_t dir = link.value;
    if (dir < 8 || dir + 2 > size) return fail(QStringLiteral("Directory link out of the file"));
    if (!visited.insert(link.value).second)
      return fail(QStringLiteral("Directory chain loops"));
    uint8_t count[2];
    if (!stream.Seek(base + dir) || !stream.ReadExact(count, 2))
      return fail(QStringLiteral("Cannot read a directory"));
    const int64_t next = dir + 2 + 12 * int64_t(ByteOrder::Read16(count, littleEndian_));
    uint8_t value[4];
    if (next + 4 > size || !stream.Seek(base + next) || !stream.ReadExact(value, 4))
      return fail(QStringLiteral("Directory runs past the end of the file"));
    link = TTiffChainLink{next, ByteOrder::Read32(value, littleEndian_)};
  }
}
