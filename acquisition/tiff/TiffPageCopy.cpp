// The page copy of the reader: one page of a TIFF into a one-page TIFF, byte for byte.
#include "acquisition/tiff/TiffChain.h"
#include "acquisition/tiff/TiffRawPage.h"
#include "acquisition/tiff/TiffReader.h"
#include "platform/imaging/ByteStream.h"

#include <QFile>
#include <QSaveFile>

namespace {

// Puts the source back where the caller had it on each way out, exceptions included.
struct Restore {
  ByteStream& s;
  int64_t pos;
  ~Restore() { s.Seek(pos); }
};

// The copy after the walk (walked: the walk's outcome).
bool copyPage(const TTiffChainWalker& walker, bool walked, ByteStream& source, int page,
              ByteStream& destination) {
  // The checks come before walker.Directory(page), which needs a valid index.
  if (!walked || page < 0 || page >= walker.DirectoryCount()) return false;
  TTiffRawDir dir;
  TTiffRawReadOptions options;
  // Strict makes a piece that lies past the source end fail the copy, instead of leaving a blank
  // piece in it.
  options.strict = true;
  options.hdPhoto = walker.Version() == 444;
  if (!ReadRawDirectory(source, 0, walker.LittleEndian(), walker.Directory(page), options, dir))
    return false;
  uint8_t header[4];
  if (!source.Seek(0) || !source.ReadExact(header, 4)) return false;
  TTiffRawWriter w(walker.LittleEndian());
  w.Data().append(reinterpret_cast<const char*>(header), 4);
  // Bytes 4 to 7 hold the offset of the first directory. It is unknown until the data is written,
  // so a zero keeps the place and Patch32(4, at) fills it.
  w.Put32(0);
  int64_t link = 0;
  const uint32_t at = w.WriteDataThenDirectory(dir, &link);
  w.Patch32(4, at);
  return destination.WriteBytes(w.Data());
}

// The file form's writing: the copy under a temporary name, then renamed.
bool writeCopy(const MemoryByteStream& copy, const QString& destinationFile) {
  QSaveFile out(destinationFile);
  if (!out.open(QIODevice::WriteOnly) || out.write(copy.Data()) != copy.Data().size() ||
      !out.commit()) {
    // A file left there from before must not pass for the new copy, so failure leaves none under
    // that name.
    QFile::remove(destinationFile);
    return false;
  }
  return true;
}

}  // namespace

bool CopyTiffPage(ByteStream& source, int page, ByteStream& destination) {
  Restore restore{source, source.Position()};
  TTiffChainWalker walker;
  const bool walked = walker.Walk(source, 0, false);
  return copyPage(walker, walked, source, page, destination);
}

bool CopyTiffPage(const QString& sourceFile, int page, const QString& destinationFile) {
  // The page is built in memory first, so nothing is written to the destination until the whole
  // copy has succeeded.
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
  return writeCopy(copy, destinationFile);
}

// Reuses the walk the reader has already made, where the free function walks the chain itself.
bool TTiffPageReader::CopyPage(int page, ByteStream& destination) {
  Restore restore{stream_, stream_.Position()};
  return copyPage(*walker_, walked_, stream_, page, destination);
}

bool TTiffPageReader::CopyPage(int page, const QString& destinationFile) {
  MemoryByteStream copy;
  try {
    if (!CopyPage(page, copy)) {
      QFile::remove(destinationFile);
      return false;
    }
  } catch (const std::exception&) {  // as the file form
    QFile::remove(destinationFile);
    return false;
  }
  return writeCopy(copy, destinationFile);
}
