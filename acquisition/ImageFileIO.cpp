/*
 * Loads and saves pictures by choosing a codec from the file extension or from a kind the caller
 * names. Bitmap, JPEG, PNG and TIFF have their own file and stream codecs in both directions; the
 * other kinds are read-only and are decoded from a byte array of the whole input. TImageEnIO keeps
 * the picture in its own or an attached bitmap and the settings and results in Params. Codec
 * failures reach the caller as Exception.
 */
#include "acquisition/ImageFileIO.h"

#include "acquisition/tiff/RawFax.h"
#include "acquisition/tiff/TiffReader.h"
#include "acquisition/tiff/TiffWriter.h"
#include "foundation/Exception.h"
#include "platform/imaging/BmpCodec.h"
#include "platform/imaging/JpegCodec.h"
#include "platform/imaging/PcxCodec.h"
#include "platform/imaging/PngCodec.h"
#include "platform/imaging/PsdCodec.h"
#include "platform/imaging/ProgressRecord.h"
#include "platform/imaging/CodecSupport.h"
#include "platform/imaging/dicom/DicomReader.h"
#include "platform/imaging/emf/EmfReader.h"
#include "platform/imaging/raw/CrwReader.h"
#include "platform/imaging/wmf/WmfReader.h"
#include "platform/imaging/magick/MagickReader.h"
#include "platform/imaging/qt/QtImageReader.h"

#include <QFile>
#include <QFileInfo>
#include <iterator>

namespace {

// Raises every failure below as the program's exception, keeping its text.
template <class Body>
void asException(Body&& body) {
  // An Exception passes unchanged, so its type and text survive; anything else, such as a failed
  // allocation, is replaced by one with the same text. The message must be taken inside the
  // handler, while the exception is still current.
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
  // Without this test a page that could not be read would look like a successful load.
  if (progress.Aborted()) throw Exception(QStringLiteral("Cannot read the TIFF data"));
}

// Which reader takes which extension. Qt's readers where they read the format whole: Qt's
// Targa reader knows only uncompressed true colour, its portable bitmap reader not every
// plain file and its GIF reader takes a cut file for a whole one, so those go to MagickCore
// with the formats Qt has no reader for.
struct ReaderEntry {
  const char* extension;
  TImageFileKind kind;
};
// Searched from the top with lower-case extensions, so entries must be lower case and the first
// match wins. A new kind also needs a branch in loadBytes, or a case in the load switches.
constexpr ReaderEntry kImageReaders[] = {
    {"bmp", TImageFileKind::Bmp},      {"dib", TImageFileKind::Bmp},
    {"rle", TImageFileKind::Bmp},      {"jpg", TImageFileKind::Jpeg},
    {"jpeg", TImageFileKind::Jpeg},    {"jpe", TImageFileKind::Jpeg},
    {"jif", TImageFileKind::Jpeg},     {"png", TImageFileKind::Png},
    {"tif", TImageFileKind::Tiff},     {"tiff", TImageFileKind::Tiff},
    {"xif", TImageFileKind::Tiff},     {"gif", TImageFileKind::Gif},
    {"ico", TImageFileKind::Ico},        {"cur", TImageFileKind::Cur},
    {"pbm", TImageFileKind::Pnm},        {"pgm", TImageFileKind::Pnm},
    {"ppm", TImageFileKind::Pnm},        {"pxm", TImageFileKind::Pnm},
    {"wbmp", TImageFileKind::Wbmp},     {"pcx", TImageFileKind::Pcx},
    {"dcx", TImageFileKind::Dcx},        {"psd", TImageFileKind::Psd},
    {"jp2", TImageFileKind::Jpeg2000},
    {"j2k", TImageFileKind::J2k},        {"tga", TImageFileKind::Tga},
    {"targa", TImageFileKind::Tga},      {"vda", TImageFileKind::Tga},
    {"icb", TImageFileKind::Tga},        {"vst", TImageFileKind::Tga},
    {"pix", TImageFileKind::Tga},        {"fax", TImageFileKind::FaxFine},
    {"g3f", TImageFileKind::FaxFine},  {"g3n", TImageFileKind::FaxNormal},
    {"dcm", TImageFileKind::Dicom},      {"dic", TImageFileKind::Dicom},
    {"dicom", TImageFileKind::Dicom},    {"wmf", TImageFileKind::Wmf},
    {"emf", TImageFileKind::Emf},        {"crw", TImageFileKind::Crw},
};

// Null means that Qt does not read this kind, which sends loadBytes on to its next test.
const char* qtFormatOf(TImageFileKind kind) {
  switch (kind) {
    case TImageFileKind::Ico: return "ico";
    case TImageFileKind::Cur: return "cur";
    case TImageFileKind::Wbmp: return "wbmp";
    default: return nullptr;
  }
}

// Works like qtFormatOf: null passes the kind on to the dedicated readers.
const char* magickCoderOf(TImageFileKind kind) {
  switch (kind) {
    case TImageFileKind::Jpeg2000: return "JP2";
    case TImageFileKind::J2k: return "J2K";
    case TImageFileKind::Tga: return "TGA";
    // Qt's GIF reader takes a cut file for a whole one
    case TImageFileKind::Gif: return "GIF";
    // Qt's reader refuses plain bitmaps whose digits are not spaced
    case TImageFileKind::Pnm: return "PNM";
    default: return nullptr;
  }
}

// Whole file, at most this much: no picture of ours is larger.
constexpr qint64 kMaxReadBytes = qint64(1) << 30;

QByteArray readWhole(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly))
    throw Exception(QStringLiteral("Cannot open \"%1\"").arg(fileName));
  // Checked before reading, so an oversized file costs no memory. Exactly 2^30 bytes is still
  // accepted.
  if (file.size() > kMaxReadBytes)
    throw Exception(QStringLiteral("The file \"%1\" is too large").arg(fileName));
  return file.readAll();
}

// The readers that take the whole file as bytes.
void loadBytes(const QByteArray& data, TImageFileKind kind, TIEBitmap& bitmap,
               TIOParamsVals& params) {
  // The two lookups come first and must not both name a kind, or the Qt reader would win.
  if (const char* format = qtFormatOf(kind)) {
    LoadQtImage(data, format, bitmap, params);
  } else if (const char* coder = magickCoderOf(kind)) {
    LoadMagickImage(data, coder, bitmap, params);
  } else if (kind == TImageFileKind::Pcx) {
    LoadPcxImage(data, bitmap, params);
  } else if (kind == TImageFileKind::Dcx) {
    LoadDcxImage(data, bitmap, params);
  } else if (kind == TImageFileKind::Psd) {
    LoadPsdImage(data, bitmap, params);
  } else if (kind == TImageFileKind::Dicom) {
    LoadDicomImage(data, bitmap, params);
  } else if (kind == TImageFileKind::Wmf) {
    LoadWmfImage(data, bitmap, params);
  } else if (kind == TImageFileKind::Emf) {
    LoadEmfImage(data, bitmap, params);
  } else if (kind == TImageFileKind::Crw) {
    LoadCrwImage(data, bitmap, params);
  } else if (kind == TImageFileKind::FaxNormal || kind == TImageFileKind::FaxFine) {
    // Raw fax data goes through one reader and the kind decides the number: g3n passes 98, while
    // fax and g3f pass 196.
    LoadRawFaxImage(data, kind == TImageFileKind::FaxNormal ? 98 : 196, bitmap, params);
  } else {
    // Reached by a kind that has an entry in the table but no reader here.
    throw Exception(QStringLiteral("No byte reader for this kind"));
  }
}

}  // namespace

// Goes by the last suffix alone and never opens the file: "scan.old.TIF" is taken as TIFF. A name
// without a suffix matches nothing and raises.
TImageFileKind ImageFileKindOf(const QString& fileName) {
  const QString ext = QFileInfo(fileName).suffix().toLower();
  for (const ReaderEntry& e : kImageReaders)
    if (ext == QLatin1String(e.extension)) return e.kind;
  throw Exception(QStringLiteral("Unknown image file type \"%1\"").arg(fileName));
}

// Guards both save methods; their switches handle exactly these four kinds, so one added here
// needs a case in each.
bool ImageFileKindWritable(TImageFileKind kind) {
  return kind == TImageFileKind::Bmp || kind == TImageFileKind::Jpeg ||
         kind == TImageFileKind::Png || kind == TImageFileKind::Tiff;
}

TImageEnIO::TImageEnIO() : bitmap_(&own_) {}

// An attached bitmap stays the caller's and must outlive this object. Null falls back to the
// object's own bitmap.
TImageEnIO::TImageEnIO(TIEBitmap* attached) : bitmap_(attached ? attached : &own_) {}

// Clears what the previous picture left behind but keeps the page index and the LZW hooks, which a
// caller sets before loading. Without this, asking for a later TIFF page would be lost in the
// reset.
void TImageEnIO::resetForLoad() {
  const int page = Params.TiffPageIndex;
  const auto encoder = Params.TiffLzwEncoder;
  const auto decoder = Params.TiffLzwDecoder;
  Params.Reset();
  Params.TiffPageIndex = page;
  Params.TiffLzwEncoder = encoder;
  Params.TiffLzwDecoder = decoder;
}

// The kind is settled first, so an unknown extension raises before Params is touched. A failure
// after that leaves Params already reset.
void TImageEnIO::LoadFromFile(const QString& fileName) {
  const TImageFileKind kind = ImageFileKindOf(fileName);
  resetForLoad();
  asException([&] {
    switch (kind) {
      case TImageFileKind::Bmp: LoadBmpFile(fileName, *bitmap_, Params); break;
      case TImageFileKind::Jpeg: LoadJpegFile(fileName, *bitmap_, Params); break;
      case TImageFileKind::Png: LoadPngFile(fileName, *bitmap_, Params); break;
      case TImageFileKind::Tiff: {
        // TIFF is read through a stream because its reader takes no file name; the stream lives
        // until the page is decoded.
        FileByteStream stream(fileName, FileByteStream::Mode::Read);
        loadTiff(stream, *bitmap_, Params);
        break;
      }
      default: loadBytes(readWhole(fileName), kind, *bitmap_, Params); break;
    }
  });
  // Set after the codec has succeeded and after the reset, which would otherwise wipe them. Only
  // TIFF gets a type of its own; the rest are recorded as ioUnknown.
  Params.FileName = fileName;
  Params.FileType = kind == TImageFileKind::Tiff ? ioTIFF : ioUnknown;
}

// Does not reset Params, since the codecs take their write settings from it. A type that cannot be
// written is refused before any codec is called with the file name.
void TImageEnIO::SaveToFile(const QString& fileName) {
  const TImageFileKind kind = ImageFileKindOf(fileName);
  if (!ImageFileKindWritable(kind))
    throw Exception(QStringLiteral("Cannot write image files of the type \"%1\"").arg(fileName));
  asException([&] {
    switch (kind) {
      case TImageFileKind::Bmp: SaveBmpFile(fileName, *bitmap_, Params); break;
      case TImageFileKind::Jpeg: SaveJpegFile(fileName, *bitmap_, Params); break;
      case TImageFileKind::Png: SavePngFile(fileName, *bitmap_, Params); break;
      case TImageFileKind::Tiff: SaveTiffImage(fileName, *bitmap_, Params); break;
      default: break;
    }
  });
  Params.FileName = fileName;
  Params.FileType = kind == TImageFileKind::Tiff ? ioTIFF : ioUnknown;
}

// The caller names the kind because a stream has no extension. FileName and FileType are not set
// here, unlike in LoadFromFile.
void TImageEnIO::LoadFromStream(ByteStream& stream, TImageFileKind kind) {
  resetForLoad();
  asException([&] {
    switch (kind) {
      case TImageFileKind::Bmp: LoadBmpImage(stream, *bitmap_, Params); break;
      case TImageFileKind::Jpeg: LoadJpegImage(stream, *bitmap_, Params); break;
      case TImageFileKind::Png: LoadPngImage(stream, *bitmap_, Params); break;
      case TImageFileKind::Tiff: loadTiff(stream, *bitmap_, Params); break;
      // Takes the bytes from the current position on, so the picture must be the last thing in the
      // stream.
      default: loadBytes(CodecSupport::ReadRest(stream), kind, *bitmap_, Params); break;
    }
  });
}

void TImageEnIO::SaveToStream(ByteStream& stream, TImageFileKind kind) {
  if (!ImageFileKindWritable(kind)) throw Exception(QStringLiteral("Cannot write image data of this type"));
  asException([&] {
    switch (kind) {
      case TImageFileKind::Bmp: SaveBmpImage(stream, *bitmap_, Params); break;
      case TImageFileKind::Jpeg: SaveJpegImage(stream, *bitmap_, Params); break;
      case TImageFileKind::Png: SavePngImage(stream, *bitmap_, Params); break;
      case TImageFileKind::Tiff: {
        ProgressRecord progress;
        SaveTiffImage(stream, false, bitmap_, progress, Params);
        // This TIFF writer reports failure through the progress record, so the flag has to be
        // turned into an exception here.
        if (progress.Aborted()) throw Exception(QStringLiteral("Cannot write the TIFF data"));
        break;
      }
      default: break;
    }
  });
}
