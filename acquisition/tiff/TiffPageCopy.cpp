// The page copy of the reader: one page of a TIFF into a one-page TIFF, byte for byte.
#include "acquisition/tiff/TiffChain.h"
#include "acquisition/tiff/TiffRawPage.h"
#include "acquisition/tiff/TiffReader.h"
#include "platform/imaging/ByteStream.h"

#include <QFile>
#include <QSaveFile>

bool CopyTiffPage(ByteStream& source, int page, ByteStream& destination) {
  const int64_t saved = source.Position();
  struct Restore {
    ByteStream& s;
    int64_t pos;
    ~Restore() { s.Seek(pos); }
  } restore{source, saved};
  TTiffChainWalker walker;
  if (!walker.Walk(source, 0, false) || page < 0 || page >= walker.DirectoryCount()) return false;
  TTiffRawDir dir;
  TTiffRawReadOptions options;
  options.strict = true;
  options.hdPhoto = walker.Version() == 444;
  if (!ReadRawDirectory(source, 0, walker.LittleEndian(), walker.Directory(page), options, dir))
    return false;
  uint8_t header[4];
  if (!source.Seek(0) || !source.ReadExact(header, 4)) return false;
  TTiffRawWriter w(walker.LittleEndian());
  w.Data().append(reinterpret_cast<const char*>(header), 4);
  w.Put32(0);
  int64_t link = 0;
  const uint32_t at = w.WriteDataThenDirectory(dir, &link);
  w.Patch32(4, at);
  return destination.WriteBytes(w.Data());
}

bool CopyTiffPage(const QString& sourceFile, int page, const QString& destinationFile) {
  MemoryByteStream copy;
  try {
    FileByteStream source(sourceFile, FileByteStream::Mode::Read);
    if (!CopyTiffPage(source, page, copy)) {
      QFile::remove(destinationFile);
      return false;
    }
  } catch (const std::exception&) {  // the source cannot be opened
    QFile::remove(destinationFile);
    return false;
  }
  QSaveFile out(destinationFile);
  if (!out.open(QIODevice::WriteOnly) || out.write(copy.Data()) != copy.Data().size() ||
      !out.commit()) {
    QFile::remove(destinationFile);
    return false;
  }
  return true;
}
