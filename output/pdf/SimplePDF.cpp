/*
 * Builds and edits a PDF page by page around one PdfDocument. A document starts from the built-in
 * template or from a loaded file; CreatePageFromImage measures an image, inserts a page of the
 * wanted size and stamps the image on it, and SaveToFile writes the result and closes the
 * document. Clear is the common reset that creating, loading and saving go through. Modified_ and
 * LoadedFileName_ decide how a save over the loaded file is done.
 */
#include "output/pdf/SimplePDF.h"

#include "foundation/Exception.h"
#include "foundation/Headers.h"
#include "output/pdf/PdfImageData.h"
#include "output/pdf/TIFFImage.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cmath>

namespace {

// Runs body; a failure comes out as "[TPDFSimple.<operation>]..<message>".
template <class Body>
void Guarded(const char* operation, Body&& body) {
  // Nested operations add one prefix each: a failure in the Clear of NewDocument starts with
  // [TPDFSimple.NewDocument]..[TPDFSimple.Clear]..
  try {
    body();
  } catch (...) {
    throw Exception(QStringLiteral("[TPDFSimple.%1]..%2").arg(QLatin1String(operation), CurrentExceptionMessage()));
  }
}

constexpr int64_t kInMemoryLimit = 10485761;  // 10 MiB and one byte

}  // namespace

QByteArray TPDFSimple::TemplateText() {
  const QByteArray producer = "--------- " + QByteArray(ProductName.data(), ProductName.size()) + " v1.0";
  QByteArray text = "%PDF-1.4\r\n";
  int64_t offsets[5] = {0, 0, 0, 0, 0};
  // Notes the start of an object before appending it. The header line takes 10 bytes, so object 3,
  // written first, gets offset 10. The offsets are indexed by object number, so the table below
  // can list them in order although they are written as 3, 2, 1, 4.
  auto object = [&](int number, const QByteArray& value) {
    offsets[number] = text.size();
    text += PdfFormat::Int(number) + " 0 obj\r\n" + value + "\r\nendobj\r\n";
  };
  object(3, "<</Type /Page /Parent 2 0 R /MediaBox [ 0 0 595 842 ] >>");
  object(2, "<</Type /Pages /Kids [ 3 0 R ] /MediaBox [ 0 0 595 842 ] /Count 1 >>");
  object(1, "<</Type /Catalog /Pages 2 0 R >>");
  object(4, "<</Producer (" + producer + ") >>");
  int64_t table = text.size();
  text += "xref\r\n0 5\r\n0000000000 65535 f\r\n";
  for (int n = 1; n <= 4; ++n) {
    QByteArray digits = PdfFormat::Int(offsets[n]);
    // A table entry has to be exactly 20 bytes, CR LF included; offset 10 becomes 0000000010.
    text += QByteArray(10 - digits.size(), '0') + digits + " 00000 n\r\n";
  }
  text += "trailer\r\n<</Size 5 /Root 1 0 R /Info 4 0 R >>\r\nstartxref " + PdfFormat::Int(table) + "\r\n%%EOF";
  return text;
}

TPDFSimple::TPDFSimple() {
  Guarded("Create", [&] {
    // Clear closes document_, so the object has to exist first.
    document_ = std::make_unique<PdfDocument>();
    Clear();
  });
}

TPDFSimple::~TPDFSimple() {
  try {
    document_.reset();
    DeleteTempFiles();
  } catch (...) {
  }
}

// UserPassword is kept, because SaveToFile needs it to load the file again after this reset.
// NewDocument loads the template that is rebuilt here.
void TPDFSimple::Clear() {
  Guarded("Clear", [&] {
    if (DeleteLoadedOnClear && !LoadedFileName_.isEmpty()) DeleteFileIfExists(LoadedFileName_);
    LoadedFileName_.clear();
    UserPasswordTries_ = 3;
    document_->Close();
    DeleteTempFiles();
    template_ = TemplateText();
    Modified_ = false;
  });
}

void TPDFSimple::NewDocument() {
  Guarded("NewDocument", [&] {
    Clear();
    document_->LoadFromBytes(template_);
    document_->SetPageLayout("OneColumn");
    document_->SetMeasurementUnit(PdfDocument::Unit::Pixels);
    Modified_ = true;
  });
}

void TPDFSimple::LoadFromFile(const QString& FileName, const QString& Password) {
  auto fail = [](const QString& text) {
    return Exception(QStringLiteral("[%1] %2").arg(QStringLiteral("TPDFSimple.LoadFromFile"), text));
  };
  // Checked before Clear, so a missing file leaves the current document open; a failure further
  // down finds it already closed.
  if (!QFileInfo(FileName).isFile()) throw fail(QStringLiteral("The file \"%1\" does not exists").arg(FileName));
  try {
    Clear();
    UserPassword = Password;
    document_->LoadFromFile(FileName, [this](QString& password) {
      bool goOn = false;
      DoUserPassword(password, goOn);
      return goOn;
    });
    document_->SetMeasurementUnit(PdfDocument::Unit::Pixels);
    // Set only after a successful load, since SaveToFile compares its target with this name.
    LoadedFileName_ = FileName;
  } catch (...) {
    throw fail(QStringLiteral("The loading of the file \"%1\" failed").arg(FileName));
  }
}

// Answers with the stored password and counts down. Starting from 3, the first three calls say to
// go on and the fourth, with 0 left, says to stop.
void TPDFSimple::DoUserPassword(QString& password, bool& goOn) {
  password = UserPassword;
  goOn = UserPasswordTries_ > 0;
  --UserPasswordTries_;
}

void TPDFSimple::DoOwnerPassword(QString& password, bool& goOn) {
  password = OwnerPassword;
  goOn = OwnerPasswordTries > 0;
  --OwnerPasswordTries;
}

TImageKind TPDFSimple::GetImageKind(QIODevice* stream) {
  if (!stream) return TImageKind::None;
  // peek leaves the read position where it was, so the caller can go on reading from there.
  QByteArray two = stream->peek(2);
  if (two.size() < 2) return TImageKind::None;
  if (two == "BM") return TImageKind::Bmp;
  if (uint8_t(two[0]) == 0xFF && uint8_t(two[1]) == 0xD8) return TImageKind::Jpeg;
  if (uint8_t(two[0]) == 0x89 && two[1] == 'P') return TImageKind::Png;
  if (two == "II" || two == "MM") return TImageKind::Tiff;
  return TImageKind::None;
}

void TPDFSimple::GetImageDpi(QIODevice* stream, int& xDpi, int& yDpi) {
  double x = 0, y = 0;
  if (stream) {
    stream->seek(0);
    QByteArray data = stream->readAll();
    stream->seek(0);
    PdfJpegInfo jpeg;
    PdfPngImage png;
    if (ReadJpegInfo(data, jpeg)) {
      // A density per centimetre is multiplied by 2.54. An unknown unit gives 0, which toDpi turns
      // into 96.
      double scale = jpeg.DensityUnit == 1 ? 1.0 : jpeg.DensityUnit == 2 ? 2.54 : 0.0;
      x = jpeg.XDensity * scale;
      y = jpeg.YDensity * scale;
    } else if (ReadPng(data, png, nullptr, true) && png.HasPhys && png.PhysUnit == 1) {
      x = png.PhysX * 0.0254;
      y = png.PhysY * 0.0254;
    }
  }
  auto toDpi = [](double value) {
    // Rounds to the nearest half, then drops the half. 11811 pixels per metre are 299.9994 dpi,
    // doubled and rounded 600, so 300; 118 per centimetre are 299.72, then 599, so 299.
    int result = int(std::nearbyint(2 * value)) / 2;
    return result < 1 ? 96 : result;
  };
  xDpi = toDpi(x);
  yDpi = toDpi(y);
}

QString TPDFSimple::NewTempFileName() {
  return QUuid::createUuid().toString(QUuid::WithBraces).toUpper() + QStringLiteral("_stmp.pdf");
}

void TPDFSimple::DeleteFileIfExists(const QString& fileName) {
  if (QFileInfo(fileName).isFile()) QFile::remove(fileName);
}

void TPDFSimple::DeleteTempFiles() {
  while (!tempFiles_.isEmpty()) {
    DeleteFileIfExists(tempFiles_.first());
    tempFiles_.removeFirst();
  }
}

// Pixel width and height of a BMP file's header.
static bool BmpSize(const QByteArray& data, int& width, int& height) {
  // The last field read is the 32-bit height at offset 22, which ends at byte 26.
  if (data.size() < 26) return false;
  auto i32 = [&](int at) {
    return int32_t(uint32_t(uint8_t(data[at])) | uint32_t(uint8_t(data[at + 1])) << 8 |
                   uint32_t(uint8_t(data[at + 2])) << 16 | uint32_t(uint8_t(data[at + 3])) << 24);
  };
  uint32_t headerSize = uint32_t(i32(14));
  // The 12-byte header has 16-bit sizes at 18 and 20. Others are read as 32-bit sizes at 18 and
  // 22, lowest byte first: 80 02 00 00 is 640.
  if (headerSize == 12) {
    width = uint8_t(data[18]) | uint8_t(data[19]) << 8;
    height = uint8_t(data[20]) | uint8_t(data[21]) << 8;
  } else {
    // In 64 bits: a top-down height may be the most negative 32-bit number.
    int64_t w = i32(18), h = std::abs(int64_t(i32(22)));
    // Checked before the narrowing, because a height of 2147483648 does not fit an int.
    if (!PdfImageSizeAllowed(w, h)) return false;
    width = int(w);
    height = int(h);
  }
  return PdfImageSizeAllowed(width, height);
}

void TPDFSimple::CreatePageFromImage(int PageNo, const TPDFImage& Image) {
  Guarded("CreatePageFromImage", [&] {
    if (document_->Loaded() && document_->Encrypted())
      throw Exception(QStringLiteral("Can't do this on an encrypted document."));
    if (PageNo <= 0) throw Exception(QStringLiteral("Can not get page %1.").arg(PageNo));
    QFile file(Image.FileName);
    if (!file.open(QIODevice::ReadOnly))
      throw Exception(QStringLiteral("File \"%1\" does not exist").arg(Image.FileName));
    int64_t size = file.size();

    // The image is identified and measured before the document is touched, so an unreadable one
    // leaves the document as it was.
    TImageKind kind = GetImageKind(&file);
    PdfImageKind insertKind = PdfImageKind::Jpeg;
    int dpiX = 96, dpiY = 96;
    switch (kind) {
      case TImageKind::Bmp: insertKind = PdfImageKind::Bitmap; break;
      case TImageKind::Jpeg: insertKind = PdfImageKind::Jpeg; break;
      case TImageKind::Png: insertKind = PdfImageKind::Png; break;
      case TImageKind::Tiff: insertKind = PdfImageKind::Tiff; break;
      default:
        throw Exception(QStringLiteral("Can not handle \"%1\" image format.").arg(Image.FileName));
    }
    int pageCount = document_->Loaded() ? document_->PageCount() : 0;

    // The file's bytes for the stamp: in memory up to 10 MiB, else the open file.
    QByteArray bytes;
    // stamp.Data will point to this buffer or to file, so both, and bytes behind the buffer, have
    // to live until StampImage returns.
    QBuffer buffer;
    QIODevice* data = &file;
    if (size < kInMemoryLimit) {
      file.seek(0);
      bytes = file.readAll();
      buffer.setBuffer(&bytes);
      buffer.open(QIODevice::ReadOnly);
      data = &buffer;
    }

    // The graphic: its pixel size and resolution.
    int width = 0, height = 0;
    data->seek(0);
    if (kind == TImageKind::Tiff) {
      TTIFFImage tiff;
      tiff.LoadFromStream(data);
      width = tiff.GetWidth();
      height = tiff.GetHeight();
      // pageSize divides by the resolution, so zero or less is replaced.
      dpiX = tiff.GetXDpi() > 0 ? tiff.GetXDpi() : 96;
      dpiY = tiff.GetYDpi() > 0 ? tiff.GetYDpi() : 96;
    } else {
      QByteArray head = kind == TImageKind::Bmp ? data->peek(64) : QByteArray();
      if (kind == TImageKind::Bmp) {
        if (!BmpSize(head, width, height)) throw Exception(QStringLiteral("Invalid BMP data."));
      } else if (kind == TImageKind::Jpeg) {
        PdfJpegInfo info;
        if (!ReadJpegInfo(data->readAll(), info)) throw Exception(QStringLiteral("Invalid JPEG data."));
        width = info.Width;
        height = info.Height;
        GetImageDpi(data, dpiX, dpiY);
      } else {
        PdfPngImage png;
        QString error;
        if (!ReadPng(data->readAll(), png, &error, true)) throw Exception(QStringLiteral("Invalid PNG data: ") + error);
        width = png.Width;
        height = png.Height;
        GetImageDpi(data, dpiX, dpiY);
      }
    }

    // Gives one page side in points: 2480 pixels at 300 dpi are 2480 * 72 / 300 = 595.2. A code
    // other than the three constants is itself the length in the document's unit, so the unit has
    // to be set before the call.
    auto pageSize = [&](int code, int pixels, int dpi, double a4) {
      switch (code) {
        case kPageSizeFromResolution: return pixels * 72.0 / dpi;
        case kPageSizeA4: return a4;
        case kPageSizePixels: return document_->ToPoints(pixels);
        default: return document_->ToPoints(code);
      }
    };
    PdfImageStamp stamp;
    stamp.Data = data;
    stamp.Kind = insertKind;
    stamp.Overlay = !Image.Underlay;
    stamp.Opacity = 100 - Image.Transparency;

    if (pageCount > 0) {
      // One past the last page is allowed and appends: with 3 pages, 4 is valid and 5 is not.
      if (PageNo > pageCount + 1) throw Exception(QStringLiteral("Can not get page %1.").arg(PageNo));
    } else {
      NewDocument();
      if (PageNo > 1) throw Exception(QStringLiteral("Document is empty."));
    }
    // The unit is the pixel one after NewDocument and LoadFromFile alike.
    stamp.Width = pageSize(Image.WidthCode, width, dpiX, 595);
    stamp.Height = pageSize(Image.HeightCode, height, dpiY, 842);
    if (pageCount > 0) {
      document_->InsertBlankPage(PageNo, stamp.Width, stamp.Height);
    } else {
      // The image page goes in first and pushes the template page to number 2, which is then
      // deleted, so the document keeps at least one page throughout.
      document_->InsertBlankPage(1, stamp.Width, stamp.Height);
      document_->DeletePages(QStringLiteral("2"));
    }
    Modified_ = true;
    document_->StampImage(QString::number(PageNo), stamp);
  });
}

void TPDFSimple::DeletePage(int PageNo) {
  Guarded("DeletePage", [&] {
    if (!document_->Loaded()) throw Exception(QStringLiteral("Can't do this on a null document."));
    if (document_->Encrypted()) throw Exception(QStringLiteral("Can't do this on an encrypted document."));
    int count = document_->PageCount();
    if (count == 0) throw Exception(QStringLiteral("Document is empty."));
    if (PageNo > count || PageNo <= 0) throw Exception(QStringLiteral("Can not delete page %1.").arg(PageNo));
    // Set first, so that the document counts as changed even if DeletePages raises.
    Modified_ = true;
    document_->DeletePages(QString::number(PageNo));
  });
}

// Makes two spellings of a path comparable, with links resolved. canonicalFilePath is empty for a
// file that does not exist, so then the folder is resolved and the name added; without a folder
// the cleaned absolute path is used.
static QString CanonicalName(const QString& fileName) {
  QFileInfo info(fileName);
  QString canonical = info.canonicalFilePath();
  if (!canonical.isEmpty()) return canonical;
  QString folder = info.absoluteDir().canonicalPath();
  return folder.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : folder + QLatin1Char('/') + info.fileName();
}

void TPDFSimple::SaveToFile(const QString& FileName, bool Reload) {
  Guarded("SaveToFile", [&] {
    if (!document_->Loaded()) throw Exception(QStringLiteral("Can't do this on a null document."));
    if (FileName.isEmpty()) throw Exception(QStringLiteral("Undefined filename."));
    if (!LoadedFileName_.isEmpty() && CanonicalName(FileName) == CanonicalName(LoadedFileName_)) {
      // The new content goes to a temporary file in the target's folder, and Clear closes the
      // document before the move replaces the loaded file. Without changes nothing is written and
      // the file stays as it is.
      QString temporary = QFileInfo(FileName).absoluteDir().filePath(NewTempFileName());
      // Clear forgets Modified: the move below follows the save made before it.
      bool saved = Modified_;
      if (saved) document_->SaveToFile(temporary);
      Clear();
      if (saved && !MoveFile(temporary, FileName)) {
        DeleteFileIfExists(temporary);
        throw Exception(QStringLiteral("Failed to save the ") + FileName + QStringLiteral("."));
      }
    } else {
      document_->SaveToFile(FileName);
      Clear();
    }
    // UserPassword has survived Clear and serves again here. Without Reload the document stays
    // closed.
    if (Reload) LoadFromFile(FileName, UserPassword);
  });
}
