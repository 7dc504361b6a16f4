/*
 * Keeps the pages of a TIFF as raw directories in memory, so that they can be loaded, inserted,
 * deleted, given other tags and written again. Loading and inserting both end in insert, which
 * walks the directory chain and reads each directory; both ways of saving end in writeTiff, which
 * lays the pages out anew. The byte order and version are held once for the whole handler and
 * apply to every page at saving. InjectTiffTags builds on this to move tags from a record into an
 * existing TIFF.
 */
#include "acquisition/tiff/TIETIFFHandler.h"

#include "acquisition/tiff/TiffChain.h"
#include "acquisition/tiff/TiffWriter.h"
#include "foundation/Exception.h"
#include "platform/imaging/ByteOrder.h"
#include "platform/imaging/ByteStream.h"
#include "platform/imaging/ProgressRecord.h"
#include "platform/imaging/TIOParamsVals.h"

#include <QFile>
#include <QSaveFile>
#include <functional>

namespace {
QString orderName(bool le) { return le ? QStringLiteral("\"II\"") : QStringLiteral("\"MM\""); }
}  // namespace

// The result of LoadFromFile is not passed on: a file that does not exist or has no byte order
// mark gives a handler with no pages, not a null pointer. The page count tells the two cases
// apart.
std::unique_ptr<TIETIFFHandler> TIETIFFHandler::CreateFromFile(const QString& fileName) {
  auto h = std::make_unique<TIETIFFHandler>();
  h->LoadFromFile(fileName);
  return h;
}

std::unique_ptr<TIETIFFHandler> TIETIFFHandler::CreateFromStream(ByteStream& stream) {
  auto h = std::make_unique<TIETIFFHandler>();
  h->LoadFromStream(stream);
  return h;
}

// The old pages go before the file is looked for, so a false result leaves the handler without
// pages.
bool TIETIFFHandler::LoadFromFile(const QString& fileName) {
  pages_.clear();
  if (!QFile::exists(fileName)) return false;
  FileByteStream stream(fileName, FileByteStream::Mode::Read);
  pages_.clear();
  littleEndian_ = true;
  version_ = 42;
  return insert(stream, 0, fileName);
}

bool TIETIFFHandler::LoadFromStream(ByteStream& stream) {
  pages_.clear();
  littleEndian_ = true;
  version_ = 42;
  return insert(stream, 0, QStringLiteral("stream"));
}

bool TIETIFFHandler::InsertPageFromFile(const QString& fileName, int position) {
  if (!QFile::exists(fileName)) return false;
  FileByteStream stream(fileName, FileByteStream::Mode::Read);
  return insert(stream, position, fileName);
}

bool TIETIFFHandler::InsertPageFromStream(ByteStream& stream, int position) {
  return insert(stream, position, QStringLiteral("stream"));
}

// Shared by all loading and inserting. The new pages are gathered in a local list and moved into
// pages_ in the last step, so a directory that fails to read leaves the held pages as they were.
bool TIETIFFHandler::insert(ByteStream& stream, int position, const QString& name) {
  if (position < 0 || position > GetPageCount())
    throw Exception(QStringLiteral("Page position %1 is out of range (%2 pages)")
                        .arg(position).arg(GetPageCount()));
  // The TIFF may begin anywhere in the stream; its offsets count from here, not from the stream's
  // start.
  const int64_t base = stream.Position();
  TTiffChainWalker walker;
  // The walk is tolerant: a chain that breaks after the third directory still yields three pages.
  if (!walker.Walk(stream, base, false)) {
    // The kind of failure is known only by the start of the walker's message, so this text and the
    // one in TTiffChainWalker::Walk must change together.
    if (walker.Error().startsWith(QLatin1String("Unsupported TIFF version")))
      throw Exception(QStringLiteral("%1: BigTIFF files are not supported").arg(name));
    return false;  // neither "II" nor "MM"
  }
  // Values are held as raw bytes in their file's order and never swapped, so one handler cannot
  // mix orders. A handler without pages takes the order of whatever is loaded next.
  if (!pages_.empty() && walker.LittleEndian() != littleEndian_)
    throw Exception(QStringLiteral("%1 is in byte order %2, the pages already held are in %3")
                        .arg(name, orderName(walker.LittleEndian()), orderName(littleEndian_)));
  littleEndian_ = walker.LittleEndian();
  // HD Photo keeps its version; every other TIFF is written as 42.
  version_ = walker.Version() == 444 ? 444 : 42;
  TTiffRawReadOptions options;
  options.hdPhoto = version_ == 444;
  std::vector<TTiffRawDir> read;
  for (int i = 0; i < walker.DirectoryCount(); ++i) {
    TTiffRawDir dir;
    ReadRawDirectory(stream, base, littleEndian_, walker.Directory(i), options, dir);
    // An old-style JPEG page keeps its strips (they still decode); its tables are dropped.
    if (RawTagValue(dir, 259, 0, littleEndian_) == 6 && dir.Find(273) >= 0 && dir.Find(513) >= 0)
      for (uint16_t tag : {519, 520, 521})
        if (const int at = dir.Find(tag); at >= 0) dir.entries.erase(dir.entries.begin() + at);
    dir.SortByTag();
    read.push_back(std::move(dir));
  }
  stream.Seek(base);
  pages_.insert(pages_.begin() + position, std::make_move_iterator(read.begin()),
                std::make_move_iterator(read.end()));
  return true;
}

void TIETIFFHandler::DeletePage(int page) {
  if (page < 0 || page >= GetPageCount()) return;
  pages_.erase(pages_.begin() + page);
}

int TIETIFFHandler::FindTag(int page, uint16_t tag) const {
  if (page < 0 || page >= GetPageCount()) return -1;
  return pages_[size_t(page)].Find(tag);
}

int64_t TIETIFFHandler::GetTagValue(const TTiffRawDir& entries, uint16_t tag,
                                     uint32_t element) const {
  return RawTagValue(entries, tag, element, littleEndian_);
}

void TIETIFFHandler::CopyTag(const TIETIFFHandler& source, int sourcePage, int entryIndex,
                             int destinationPage) {
  // An index of -1 is accepted and does nothing, so the result of FindTag can be passed in
  // unchecked.
  if (entryIndex < 0 || source.littleEndian_ != littleEndian_) return;
  if (sourcePage < 0 || sourcePage >= source.GetPageCount()) return;
  if (destinationPage < 0 || destinationPage >= GetPageCount()) return;
  const TTiffRawDir& from = source.pages_[size_t(sourcePage)];
  if (size_t(entryIndex) >= from.entries.size()) return;
  // The copy is taken before the destination changes: source and destination may be the same page,
  // where the erase below would shift the entries.
  TTiffRawEntry copy = from.entries[size_t(entryIndex)];
  if (copy.sub) copy.sub = std::make_shared<TTiffRawDir>(*copy.sub);  // its own blocks
  TTiffRawDir& to = pages_[size_t(destinationPage)];
  if (const int at = to.Find(copy.tag); at >= 0) to.entries.erase(to.entries.begin() + at);
  to.entries.push_back(std::move(copy));
  to.SortByTag();
}

namespace {
// Writes the header and the page (every page when page is not one of them) through put,
// each directory followed by its data; a page's bytes are handed on as soon as the next
// directory's place is known, so that a long document is never held whole a second time.
void writeTiff(const std::vector<TTiffRawDir>& pages, int page, bool littleEndian, uint16_t version,
               const std::function<bool(const QByteArray&)>& put) {
  const int count = int(pages.size());
  // A page number outside the document selects all pages. A handler with no pages writes just the
  // 8-byte header with its link at 0.
  const bool one = page >= 0 && page < count;
  const int first = one ? page : 0, end = one ? page + 1 : count;
  TTiffRawWriter w(littleEndian);
  w.Data().append(littleEndian ? "II" : "MM", 2);
  w.Put16(version);
  w.Put32(0);
  // Offsets in the file are 32 bits wide, so the size is checked before each hand-over.
  auto flush = [&] {
    if (w.Position() > int64_t(UINT32_MAX)) throw Exception(QStringLiteral("The TIFF would pass 4 GB"));
    if (!w.Flush(put)) throw Exception(QStringLiteral("Cannot write the TIFF data"));
  };
  int64_t link = 4;  // still buffered: the header's, then the last page's
  for (int i = first; i < end; ++i) {
    // The directory starts at the next even offset.
    w.Patch32(link, uint32_t((w.Position() + 1) & ~int64_t(1)));
    // The link must be patched before this flush, since bytes handed to put can no longer be
    // changed. A position of 1001 gives a link of 1002; 1000 stays 1000.
    flush();
    // Sorting works on a copy, as the handler's pages are only read here.
    TTiffRawDir dir = pages[size_t(i)];
    dir.SortByTag();
    w.WriteDirectoryThenData(dir, &link);
  }
  flush();
}
}  // namespace

void TIETIFFHandler::SaveToStream(ByteStream& stream, int page) {
  writeTiff(pages_, page, littleEndian_, version_,
            [&](const QByteArray& bytes) { return stream.WriteBytes(bytes); });
}

void TIETIFFHandler::SaveToFile(const QString& fileName, int page) {
  QSaveFile out(fileName);
  if (!out.open(QIODevice::WriteOnly))
    throw Exception(QStringLiteral("Cannot write \"%1\": %2").arg(fileName, out.errorString()));
  try {
    writeTiff(pages_, page, littleEndian_, version_,
              [&](const QByteArray& bytes) { return out.write(bytes) == bytes.size(); });
  } catch (const Exception& e) {
    // Nothing is left under the name (the temporary file goes with out).
    const QString why = out.error() != QFileDevice::NoError ? out.errorString() : e.Message();
    throw Exception(QStringLiteral("Cannot write \"%1\": %2").arg(fileName, why));
  }
  // Only the commit puts the new file in place. Until then a file already under that name keeps
  // its content, whatever fails above.
  if (!out.commit())
    throw Exception(QStringLiteral("Cannot write \"%1\": %2").arg(fileName, out.errorString()));
}

void InjectTiffTags(ByteStream& stream, int page, TIOParamsVals& params) {
  // The record is first written as a TIFF without an image, into memory, and loaded again. That
  // way its tags arrive as raw entries that CopyTag can move.
  MemoryByteStream tags;
  ProgressRecord progress;
  SaveTiffImage(tags, false, nullptr, progress, params);
  tags.Seek(0);
  TIETIFFHandler from;
  from.LoadFromStream(tags);
  const int64_t at = stream.Position();
  TIETIFFHandler target;
  if (!target.LoadFromStream(stream) || page < 0 || page >= target.GetPageCount())
    throw Exception(QStringLiteral("No TIFF page %1 to put the tags into").arg(page));
  static const uint16_t kTags[] = {271,   272,   306,   274,   282,   283,   296,   305,
                                   315,   318,   531,   319,   529,   532,   33432, 18246,
                                   40091, 40092, 40093, 40094, 40095, 34665, 34853};
  // A tag the record did not produce gives index -1, and the page then keeps its own entry of that
  // tag.
  for (uint16_t tag : kTags) target.CopyTag(from, 0, from.FindTag(0, tag), page);
  // Back to the start of the TIFF, so that the new one is written over it; every page is already
  // in memory by now.
  stream.Seek(at);
  target.SaveToStream(stream, -1);
}
