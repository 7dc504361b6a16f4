// The strip's operations that make page files of their own: the import of image and TIFF
// files as pages, and the split of A3 pages into two A4 halves.
#include "acquisition/ThumbsViewerImport.h"

#include "acquisition/ImageFileIO.h"
#include "acquisition/PageChecks.h"
#include "acquisition/ThumbsViewer.h"
#include "acquisition/tiff/TiffReader.h"
#include "foundation/Exception.h"
#include "foundation/HVKStrings.h"
#include "foundation/Headers.h"
#include "platform/imaging/ByteStream.h"
#include "platform/imaging/CodecSupport.h"
#include "platform/imaging/ImageProc.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

QString ViewerPrefix(const char* operation) { return MethodPrefix("TThumbsViewer", operation); }

// Nearest integer, halves to even.
int64_t RoundEven(double value) { return int64_t(std::nearbyint(value)); }

void SetResolution(TIOParamsVals& params, int dpi) {
  params.DpiX = params.DpiY = dpi;
  params.XResolution = params.YResolution = dpi;
  params.ResolutionAbsent = false;
}

// Lets the workers' hand-overs run and the strip fill; the operator's input waits.
void ProcessPendingEvents() {
  if (QCoreApplication::instance())
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// A white bitmap of the size in the given format (one-bit, grey or 24-bit).
TIEBitmap WhiteBitmap(int64_t width, int64_t height, TIEPixelFormat format) {
  TIEBitmap white(width, height, format);
  if (format == ie24RGB)
    white.FillRGB(CreateRGB(255, 255, 255));
  else
    white.Fill(format == ie1g ? 1 : 255);
  return white;
}

// Copies the top left part of source (at most the destination's size) into destination at
// (0, 0); both have the same format.
void PasteTopLeft(const TIEBitmap& source, TIEBitmap& destination) {
  const int64_t width = std::min(source.Width(), destination.Width());
  const int64_t height = std::min(source.Height(), destination.Height());
  for (int64_t y = 0; y < height; ++y) {
    if (source.PixelFormat() == ie1g) {
      const int64_t whole = width / 8;
      std::memcpy(destination.Scanline(y), source.Scanline(y), size_t(whole));
      for (int64_t x = whole * 8; x < width; ++x) destination.SetBit(x, y, source.GetBit(x, y));
    } else {
      std::memcpy(destination.Scanline(y), source.Scanline(y),
                  size_t(width * (source.BitCount() / 8)));
    }
  }
}

// The page file is saved again as the kind it is: a Group 4 page stays one-bit, a JPEG page
// keeps its grey or colour kind, at the strip's quality. A page that is no TIFF yet gets the
// page file parameters of the colour mode.
void HalfPageFileParams(TIOParamsVals& params, int dpi, int colorMode, int jpegQuality) {
  if (params.FileType != ioTIFF) {
    SetPageFileParams(params, dpi, false, colorMode, jpegQuality);
  } else {
    KeepPageFileKind(params, jpegQuality);
  }
  SetResolution(params, dpi);
  params.TiffOrientation = 1;
}

// The pages of a TIFF file to import, the file opened and its directory chain walked once
// for all of them. A file that is missing or no TIFF is an error: nothing imported without
// a word would look like success.
struct TiffImportPages {
  std::unique_ptr<FileByteStream> stream;
  std::unique_ptr<TTiffPageReader> reader;
  int count = 0;
};

TiffImportPages OpenTiffImport(const QString& file) {
  TiffImportPages pages;
  if (QFile::exists(file)) {
    pages.stream = std::make_unique<FileByteStream>(file, FileByteStream::Mode::Read);
    pages.reader = std::make_unique<TTiffPageReader>(*pages.stream);
    if (pages.reader->BigTiff())
      throw Exception(QStringLiteral("%1: BigTIFF files are not supported").arg(file));
    pages.count = pages.reader->PageCount();
  }
  if (pages.count == 0) throw Exception(QStringLiteral("No page found in tif image %1").arg(file));
  return pages;
}

// One page copied out; false, as for a page refused, when the copy raises.
bool CopyImportPage(TTiffPageReader& reader, int page, MemoryByteStream& copy) {
  try {
    return reader.CopyPage(page, copy);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// ---- Helpers

QStringList SplitImportFileList(const QString& fileList) {
  QStringList items;
  QString current;
  bool quoted = false;
  for (qsizetype i = 0; i < fileList.size(); ++i) {
    const QChar c = fileList[i];
    if (quoted) {
      if (c == QLatin1Char('"')) {
        if (i + 1 < fileList.size() && fileList[i + 1] == QLatin1Char('"')) {
          current += c;
          ++i;
        } else {
          quoted = false;
        }
      } else {
        current += c;
      }
    } else if (c == QLatin1Char('"')) {
      quoted = true;
    } else if (c == QLatin1Char(';')) {
      if (!current.isEmpty()) items << current;
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.isEmpty()) items << current;
  return items;
}

bool IsTiffImportFile(const QString& fileName) {
  const QString suffix = QFileInfo(fileName).suffix();
  if (suffix.isEmpty() && !fileName.endsWith(QLatin1Char('.'))) return false;
  return SameText((QLatin1Char('.') + suffix).left(4), QStringLiteral(".tif"));
}

void ResampleImage(TImageEnIO& io, double scanDpi, int scanColorMode, bool resampleToScanDpi) {
  WithPrefix(QStringLiteral("[ResampleImage] : "), [&] {
    TIEBitmap& bitmap = io.IEBitmap();
    TIOParamsVals& params = io.Params;
    if (bitmap.IsEmpty()) throw Exception(QStringLiteral("No image is loaded"));
    const int scan = int(RoundEven(scanDpi));
    if (params.ResolutionAbsent || params.DpiX <= 0) {
      // Nothing states the picture's size: it is taken at the scan resolution as it is.
      SetResolution(params, scan);
    } else if (resampleToScanDpi && params.DpiX != scanDpi) {
      if (!(scanDpi > 0))
        throw Exception(QStringLiteral("Invalid scan resolution %1").arg(scanDpi));
      const double f = scanDpi / params.DpiX;
      const double newWidth = std::nearbyint(double(bitmap.Width()) * f);
      const double newHeight = std::nearbyint(double(bitmap.Height()) * f);
      // A file may state 1 dpi: its enlargement must not take all memory.
      if (!(newWidth <= CodecSupport::kMaxSide && newHeight <= CodecSupport::kMaxSide &&
            newWidth * newHeight <= double(CodecSupport::kMaxPixels)))
        throw Exception(QStringLiteral("Cannot resample %1 x %2 pixels at %3 dpi to %4 dpi")
                            .arg(bitmap.Width())
                            .arg(bitmap.Height())
                            .arg(params.DpiX)
                            .arg(scanDpi));
      const int64_t width = std::max<int64_t>(1, int64_t(newWidth));
      const int64_t height = std::max<int64_t>(1, int64_t(newHeight));
      const bool smaller = width < bitmap.Width() && height < bitmap.Height();
      Resample(bitmap, width, height, smaller ? rfBicubic : rfNone);
      SetResolution(params, scan);
    }
    switch (scanColorMode) {
      case 0:
        if (bitmap.PixelFormat() != ie1g) ConvertToBWThreshold(bitmap, -1);
        params.SamplesPerPixel = 1;
        params.BitsPerSample = 1;
        params.TiffCompression = ioTIFF_G4FAX;
        params.TiffPhotometric = ioTIFF_BLACKISZERO;
        break;
      case 1:
        if (bitmap.PixelFormat() != ie1g && bitmap.PixelFormat() != ie8g &&
            bitmap.PixelFormat() != ie16g)
          ConvertToGray(bitmap);
        params.SamplesPerPixel = 1;
        params.BitsPerSample = 8;
        params.JpegColorKind = ioJPEG_GRAYLEV;
        params.TiffCompression = ioTIFF_JPEG;
        params.TiffPhotometric = ioTIFF_BLACKISZERO;
        break;
      case 2:
        params.SamplesPerPixel = 3;
        params.BitsPerSample = 8;
        params.TiffCompression = ioTIFF_JPEG;
        params.JpegColorKind = ioJPEG_YCbCr;
        params.TiffPhotometric = ioTIFF_YCBCR;
        break;
      default: break;
    }
  });
}

// ---- Import

int TThumbsViewer::NextPageNumber() {
  if (!ScanEngine.Assigned()) throw Exception(QStringLiteral("No scan engine is set"));
  return *ScanEngine.PageCounter;
}

void TThumbsViewer::AddFromFiles(const QString& fileList, bool alternateTiffSides,
                                 bool resampleToScanDpi) {
  const QStringList files = SplitImportFileList(fileList);
  int k = 0;
  try {
    for (; k < files.size(); ++k) {
      const QString& file = files[k];
      NextPageNumber();  // the engine is set
      const double scanDpi = *ScanEngine.XDpi;
      const int colorMode = *ScanEngine.ColorMode;
      if (IsTiffImportFile(file)) {
        const TiffImportPages pages = OpenTiffImport(file);
        for (int i = 0; i < pages.count; ++i) {
          if (GetCount() >= PageLimit) continue;
          const QString name =
              ScanFolder + QString::asprintf("Scan_%.4d.tif", NextPageNumber());
          // The page is copied out in memory and read from there: its file is written
          // once, below. A refused page leaves no file; a file left from before must not
          // pass for it.
          MemoryByteStream copy;
          if (!CopyImportPage(*pages.reader, i, copy)) {
            QFile::remove(name);
            throw Exception(
                QStringLiteral("Cannot extract page %1 from tif image %2").arg(i).arg(file));
          }
          copy.Seek(0);
          TImageEnIO io;
          io.LoadFromStream(copy, TImageFileKind::Tiff);
          io.Params.FileName = name;
          io.Params.FileType = ioTIFF;
          ResampleImage(io, scanDpi, colorMode, resampleToScanDpi);
          io.SaveToFile(name);
          const bool recto = alternateTiffSides ? i % 2 == 0 : true;
          // The page's own resolution: the scan resolution only when it was resampled.
          AddImage(name, io.Params.DpiX, colorMode == 0, recto);
          ++*ScanEngine.PageCounter;
          // The workers' hand-overs run during a long file too.
          if (GetCount() < PageLimit) ProcessPendingEvents();
        }
      } else {
        TImageEnIO io;
        io.LoadFromFile(file);
        if (io.IEBitmap().HasAlphaChannel()) MergeOntoWhite(io.IEBitmap());
        ResampleImage(io, scanDpi, colorMode, resampleToScanDpi);
        const QString name =
            ScanFolder + QString::asprintf("Scan_%.4d.jpg", NextPageNumber());
        io.Params.JpegQuality = TIOParamsVals().JpegQuality;
        io.SaveToFile(name);
        AddImage(name, io.Params.DpiX, colorMode == 0, true);
        ++*ScanEngine.PageCounter;
      }
      if (GetCount() < PageLimit) ProcessPendingEvents();
    }
  } catch (...) {
    throw TImportFailure(QStringLiteral("[TThumbsViewer.AddFromFiles] %1 : %2")
                             .arg(k)
                             .arg(CurrentExceptionMessage()),
                         k);
  }
}

// ---- A3 split

bool TThumbsViewer::IsA3(const TThumb* thumb) const {
  return WithPrefix(ViewerPrefix("IsA3"), [&] {
    if (!thumb) return false;
    // A page without a resolution has no size in inches.
    if (thumb->Dpi <= 0) return false;
    const double inches = double(std::max(thumb->ImageWidth, thumb->ImageHeight)) / thumb->Dpi;
    return std::fabs(inches - 16.54) < 2;
  });
}

int TThumbsViewer::SplitA3Pages() {
  if (GetCount() == 0) return 0;
  int result = 0;
  bool anyA3 = false;
  int i = 0;
  while (i <= GetCount() - 1) {
    // An empty text: a number here would show the language text of that number.
    if (TransferInfoCallback) TransferInfoCallback(i, GetCount(), QString());
    TThumb* p = GetThumb(i);
    TThumb* q = i + 1 < GetCount() ? GetThumb(i + 1) : nullptr;
    if (!IsA3(p)) {
      ++i;
      continue;
    }
    anyA3 = true;
    if (p->Recto && q && IsA3(q) && !q->Recto) {
      SplitPagePair(i);
      i += 4;
      result += 2;
    } else {
      SplitPage(i);
      i += 2;
      result += 1;
    }
  }
  if (anyA3) UpdateView(true);
  return result;
}

void TThumbsViewer::InsertSplitHalf(int index, const std::shared_ptr<TThumb>& thumb) {
  pages_.insert(pages_.begin() + index, thumb);
  thumb->PanelLeft = LayoutLeft(index);
  thumb->PanelTop = LayoutTop(index);
  thumb->PanelVisible = false;  // shown by the next UpdateView
  if (view_) {
    view_->TileAdded(*thumb);
    view_->PictureChanged(*thumb);
  }
}

void TThumbsViewer::SplitPage(int index) {
  const std::shared_ptr<TThumb> page = GetThumbShared(index);
  auto [left, right] = SplitImage(*page);
  left->PageKind = page->PageKind;
  left->FlagIconTag = page->PageKind;
  left->Barcode = page->Barcode;
  left->ReadBarcode = page->ReadBarcode;
  // Each half keeps its sheet's keep flag: a separator half without it would be left out
  // of the output.
  left->KeepPage = right->KeepPage = page->KeepPage;
  left->Recto = right->Recto = false;
  DeleteImage(index);
  InsertSplitHalf(index, left);
  InsertSplitHalf(index + 1, right);
}

void TThumbsViewer::SplitPagePair(int index) {
  const std::shared_ptr<TThumb> p = GetThumbShared(index);
  const std::shared_ptr<TThumb> q = GetThumbShared(index + 1);
  auto [pLeft, pRight] = SplitImage(*p);
  auto [qLeft, qRight] = SplitImage(*q);
  pRight->PageKind = p->PageKind;
  pRight->FlagIconTag = p->PageKind;
  pRight->Barcode = p->Barcode;
  pRight->ReadBarcode = p->ReadBarcode;
  qLeft->PageKind = q->PageKind;
  qLeft->FlagIconTag = q->PageKind;
  qLeft->Barcode = q->Barcode;
  qLeft->ReadBarcode = q->ReadBarcode;
  pLeft->KeepPage = pRight->KeepPage = p->KeepPage;
  qLeft->KeepPage = qRight->KeepPage = q->KeepPage;
  for (const auto& half : {pLeft, pRight, qLeft, qRight}) half->Recto = false;
  DeleteImage(index);
  DeleteImage(index);
  // A folded sheet carries pages 4 and 1 outside, 2 and 3 inside.
  InsertSplitHalf(index, pRight);
  InsertSplitHalf(index + 1, qLeft);
  InsertSplitHalf(index + 2, qRight);
  InsertSplitHalf(index + 3, pLeft);
}

std::pair<std::shared_ptr<TThumb>, std::shared_ptr<TThumb>> TThumbsViewer::SplitImage(
    const TThumb& thumb) {
  return WithPrefix(ViewerPrefix("SplitImage"), [&] {
    TImageEnIO io;
    io.LoadFromFile(thumb.FileName);
    TIEBitmap loaded = std::move(io.IEBitmap());
    const int64_t w = thumb.ImageWidth / 2;
    const int64_t h = thumb.ImageHeight;
    if (w < 1 || h < 1)
      throw Exception(QStringLiteral("Cannot split a page of %1 x %2 pixels")
                          .arg(thumb.ImageWidth)
                          .arg(thumb.ImageHeight));
    if (loaded.IsEmpty()) throw Exception(QStringLiteral("The page file holds no image"));
    const TIEPixelFormat format = loaded.PixelFormat();
    if (format != ie1g && format != ie8g && format != ie24RGB) ConvertTo24Bit(loaded);
    const int64_t lw = loaded.Width(), lh = loaded.Height();

    // The left half; what lies outside the loaded image (a cropped page) is white.
    TIEBitmap left;
    if (lw >= w && lh >= h) {
      left = CopyRect(loaded, 0, 0, w, h);
    } else {
      left = WhiteBitmap(w, h, loaded.PixelFormat());
      PasteTopLeft(loaded, left);
    }
    // The right half: from column w to the right edge, drawn into w x h.
    TIEBitmap right;
    if (lw <= w) {
      right = WhiteBitmap(w, h, loaded.PixelFormat());
    } else {
      right = CopyRect(loaded, w, 0, lw - w, lh);
      if (right.Width() != w || right.Height() != h) Resample(right, w, h, rfNone);
    }

    TIOParamsVals params = io.Params;
    io.IEBitmap() = std::move(left);
    std::shared_ptr<TThumb> leftThumb = CreateNewTThumb(thumb, io);
    io.Params = params;
    io.IEBitmap() = std::move(right);
    std::shared_ptr<TThumb> rightThumb = CreateNewTThumb(thumb, io);
    return std::make_pair(leftThumb, rightThumb);
  });
}

std::shared_ptr<TThumb> TThumbsViewer::CreateNewTThumb(const TThumb& source, TImageEnIO& io) {
  return WithPrefix(ViewerPrefix("CreateNewTThumb"), [&] {
    const TIEBitmap& bitmap = io.IEBitmap();
    const int number = NextPageNumber();
    const QString name = ScanFolder + QString::asprintf("Scan_%.4d.tif", number);
    HalfPageFileParams(io.Params, source.Dpi, ColorMode, JpegQuality);
    io.SaveToFile(name);
    ++*ScanEngine.PageCounter;

    auto thumb = std::make_shared<TThumb>(this);
    thumb->FileName = name;
    thumb->Drawn = true;
    thumb->FlagIconVisible = source.FlagIconVisible;
    thumb->ImageWidth = qint32(bitmap.Width());
    thumb->ImageHeight = qint32(bitmap.Height());
    thumb->Dpi = source.Dpi;
    thumb->Id = nextId_++;
    thumb->PanelWidth = ThumbWidth;
    thumb->PanelHeight = ThumbHeight;
    thumb->OnChange = [this](TThumb* t) { emit OnThumbChange(t); };
    thumb->PageKind = 0;
    thumb->FlagIconTag = 0;
    TIEBitmap picture = bitmap;
    Resample(picture, 600, 800, rfFastLinear);
    thumb->Picture = std::move(picture);
    return thumb;
  });
}
