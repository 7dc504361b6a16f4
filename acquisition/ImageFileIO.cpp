#include "acquisition/ImageFileIO.h"

#include "acquisition/tiff/TiffReader.h"
#include "acquisition/tiff/TiffWriter.h"
#include "foundation/Exception.h"
#include "platform/imaging/BmpCodec.h"
#include "platform/imaging/JpegCodec.h"
#include "platform/imaging/PngCodec.h"
#include "platform/imaging/ProgressRecord.h"

#include <QFileInfo>

namespace {

// Raises every failure below as the program's exception, keeping its text.
template <class Body>
void asException(Body&& body) {
  try {
    body();
  } catch (const Exception&) {
    throw;
  } catch (...) {
    throw Exception(CurrentExceptionMessage());
  }
}

// The TIFF reader reports through the abort flag: a page it could not read is an error here.
void loadTiff(ByteStream& stream, TIEBitmap& bitmap, TIOParamsVals& params) {
  ProgressRecord progress;
  LoadTiffImage(&bitmap, stream, nullptr, nullptr, false, false, false, false, nullptr, false,
                progress, &params);
  if (progress.Aborted()) throw Exception(QStringLiteral("Cannot read the TIFF data"));
}

}  // namespace

TImageFileKind ImageFileKindOf(const QString& fileName) {
  const QString ext = QFileInfo(fileName).suffix().toLower();
  if (ext == QLatin1String("bmp") || ext == QLatin1String("dib")) return TImageFileKind::Bmp;
  if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg") || ext == QLatin1String("jpe") ||
      ext == QLatin1String("jif"))
    return TImageFileKind::Jpeg;
  if (ext == QLatin1String("png")) return TImageFileKind::Png;
  if (ext == QLatin1String("tif") || ext == QLatin1String("tiff")) return TImageFileKind::Tiff;
  throw Exception(QStringLiteral("Unknown image file type \"%1\"").arg(fileName));
}

TImageEnIO::TImageEnIO() : bitmap_(&own_) {}

TImageEnIO::TImageEnIO(TIEBitmap* attached) : bitmap_(attached ? attached : &own_) {}

void TImageEnIO::resetForLoad() {
  const int page = Params.TiffPageIndex;
  const auto encoder = Params.TiffLzwEncoder;
  const auto decoder = Params.TiffLzwDecoder;
  Params.Reset();
  Params.TiffPageIndex = page;
  Params.TiffLzwEncoder = encoder;
  Params.TiffLzwDecoder = decoder;
}

void TImageEnIO::LoadFromFile(const QString& fileName) {
  const TImageFileKind kind = ImageFileKindOf(fileName);
  resetForLoad();
  asException([&] {
    switch (kind) {
      case TImageFileKind::Bmp: LoadBmpFile(fileName, *bitmap_, Params); break;
      case TImageFileKind::Jpeg: LoadJpegFile(fileName, *bitmap_, Params); break;
      case TImageFileKind::Png: LoadPngFile(fileName, *bitmap_, Params); break;
      case TImageFileKind::Tiff: {
        FileByteStream stream(fileName, FileByteStream::Mode::Read);
        loadTiff(stream, *bitmap_, Params);
        break;
      }
    }
  });
  Params.FileName = fileName;
  Params.FileType = kind == TImageFileKind::Tiff ? ioTIFF : ioUnknown;
}

void TImageEnIO::SaveToFile(const QString& fileName) {
  const TImageFileKind kind = ImageFileKindOf(fileName);
  asException([&] {
    switch (kind) {
      case TImageFileKind::Bmp: SaveBmpFile(fileName, *bitmap_, Params); break;
      case TImageFileKind::Jpeg: SaveJpegFile(fileName, *bitmap_, Params); break;
      case TImageFileKind::Png: SavePngFile(fileName, *bitmap_, Params); break;
      case TImageFileKind::Tiff: SaveTiffImage(fileName, *bitmap_, Params); break;
    }
  });
  Params.FileName = fileName;
  Params.FileType = kind == TImageFileKind::Tiff ? ioTIFF : ioUnknown;
}

void TImageEnIO::LoadFromStream(ByteStream& stream, TImageFileKind kind) {
  resetForLoad();
  asException([&] {
    switch (kind) {
      case TImageFileKind::Bmp: LoadBmpImage(stream, *bitmap_, Params); break;
      case TImageFileKind::Jpeg: LoadJpegImage(stream, *bitmap_, Params); break;
      case TImageFileKind::Png: LoadPngImage(stream, *bitmap_, Params); break;
      case TImageFileKind::Tiff: loadTiff(stream, *bitmap_, Params); break;
    }
  });
}

void TImageEnIO::SaveToStream(ByteStream& stream, TImageFileKind kind) {
  asException([&] {
    switch (kind) {
      case TImageFileKind::Bmp: SaveBmpImage(stream, *bitmap_, Params); break;
      case TImageFileKind::Jpeg: SaveJpegImage(stream, *bitmap_, Params); break;
      case TImageFileKind::Png: SavePngImage(stream, *bitmap_, Params); break;
      case TImageFileKind::Tiff: {
        ProgressRecord progress;
        SaveTiffImage(stream, false, bitmap_, progress, Params);
        if (progress.Aborted()) throw Exception(QStringLiteral("Cannot write the TIFF data"));
        break;
      }
    }
  });
}
