#pragma once
// Reads TIFF 6.0 pages (either byte order): decodes one page into a bitmap and fills the
// parameter record, counts pages, copies one page into a one-page TIFF without decoding
// it, and recognises TIFF content. Every input is treated as hostile: a page that cannot
// be read sets the abort flag of the progress record; only libjpeg and zlib failures
// raise (Exception).
#include <QString>
#include <cstdint>
#include <memory>

class ByteStream;
class TIEBitmap;
class TTiffChainWalker;
class TIEMask;
struct ProgressRecord;
struct TIOParamsVals;

// Decodes page params->TiffPageIndex (0 = first) into bitmap and fills params.
//   pageCount     receives the number of pages (may be null)
//   header        when given, 8 bytes used instead of the stream's first 8
//   exifBlockMode offsets count from the stream's position; a page without an EXIF
//                 pointer has its own directory read for the EXIF tags
//   previewMode   pages wider or higher than 400 pixels are refused
//   ignoreAlpha   no alpha mask is filled
//   streamRelative offsets count from the stream's position (else from 0)
//   alphaMask     receives the alpha channel; null: the bitmap's own mask
//   paramsOnly    fills the record, decodes nothing
// bitmap and params may be null (page counting). The stream position is restored.
void LoadTiffImage(TIEBitmap* bitmap, ByteStream& stream, int* pageCount, const uint8_t* header,
                   bool exifBlockMode, bool previewMode, bool ignoreAlpha, bool streamRelative,
                   TIEMask* alphaMask, bool paramsOnly, ProgressRecord& progress,
                   TIOParamsVals* params);

// The pages of the TIFF at the start of a stream, read or copied one after the other. Its
// directory chain is walked once, when the reader is made, where LoadTiffImage and
// CopyTiffPage walk it again at every call: reading every page of a long file costs time
// linear in its pages. Results are theirs for the same page. The stream must outlive the
// reader and keep its bytes.
class TTiffPageReader {
public:
  explicit TTiffPageReader(ByteStream& stream);
  ~TTiffPageReader();
  TTiffPageReader(const TTiffPageReader&) = delete;
  TTiffPageReader& operator=(const TTiffPageReader&) = delete;

  // Pages in the chain; 0 when the stream holds no TIFF (or a BigTIFF).
  int PageCount() const;
  // The header names a BigTIFF (version 43), which no reader takes.
  bool BigTiff() const;
  // LoadTiffImage of page params->TiffPageIndex, offsets from the stream's start, no header
  // given, not in EXIF block mode.
  void LoadPage(TIEBitmap* bitmap, int* pageCount, bool previewMode, bool ignoreAlpha,
                TIEMask* alphaMask, bool paramsOnly, ProgressRecord& progress,
                TIOParamsVals* params);
  // CopyTiffPage of one page, to a stream or a file.
  bool CopyPage(int page, ByteStream& destination);
  bool CopyPage(int page, const QString& destinationFile);

private:
  ByteStream& stream_;
  std::unique_ptr<TTiffChainWalker> walker_;
  bool walked_ = false;
};

// Pages of the TIFF at the start of the stream (0 when it is none).
int GetTiffPageCount(ByteStream& stream);

// Writes a one-page TIFF holding page `page` of the source (in the source's byte order,
// its image data and values byte for byte, sub-directories copied). Returns false and
// writes nothing when the source is no TIFF, the page does not exist, or its pieces do
// not lie in the source.
bool CopyTiffPage(ByteStream& source, int page, ByteStream& destination);
// The file form: the source opened read-only, the destination written under a temporary
// name and renamed; no destination file is left when the page cannot be copied.
bool CopyTiffPage(const QString& sourceFile, int page, const QString& destinationFile);

// Content probes; each restores the stream position.
bool IsTIFFStream(ByteStream& stream);
bool IsCameraRawTIFFStream(ByteStream& stream);
bool IsHDPhotoStream(ByteStream& stream);
