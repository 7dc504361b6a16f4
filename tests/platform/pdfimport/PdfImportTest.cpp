// The PDF import: page counts as pdfinfo gives them, rendered sizes against pdftoppm -r at
// several resolutions, the JFIF density, files that cannot be opened, a page beyond the
// imaging caps, and poppler's messages handed to the handler.
#include "platform/imaging/JpegCodec.h"
#include "platform/pdfimport/PdfImport.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QString Fixture(const QString& name) { return TestSupport::BuildDir() + "/tests/app-fixtures/" + name; }

int PdfInfoPages(const QString& file) {
  QByteArray out;
  EXPECT_EQ(TestSupport::Run("pdfinfo", {file}, &out), 0);
  const auto m = QRegularExpression("Pages:\\s+(\\d+)").match(QString::fromUtf8(out));
  return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// pdftoppm's picture of page at dpi.
QSize PdftoppmSize(const QString& file, int page, int dpi, const QString& folder) {
  const QString root = folder + "/ppm";
  EXPECT_EQ(TestSupport::Run("pdftoppm", {"-r", QString::number(dpi), "-f", QString::number(page), "-l",
                                          QString::number(page), "-singlefile", "-png", file, root}),
            0);
  const QImage image(root + ".png");
  QFile::remove(root + ".png");
  return image.size();
}

TEST(PdfImport, PageCountsAndSizesFollowThePeers) {
  QTemporaryDir folder;
  TPdfImportDocument pdf;
  struct Case {
    const char* file;
    int page, dpi;
  };
  const Case cases[] = {{"two.pdf", 1, 200}, {"two.pdf", 2, 72}, {"three.pdf", 3, 150},
                        {"many.pdf", 40, 300}, {"a4.pdf", 1, 200}, {"owner-only.pdf", 2, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(QString("%1 page %2 at %3").arg(c.file).arg(c.page).arg(c.dpi).toStdString());
    const QString file = Fixture(c.file);
    pdf.Open(file);
    ASSERT_TRUE(pdf.IsOpen());
    EXPECT_EQ(pdf.PageCount(), PdfInfoPages(file));
    const QString jpeg = folder.path() + "/page.jpg";
    pdf.RenderPageToJpeg(c.page, c.dpi, jpeg);
    TIEBitmap bitmap;
    TIOParamsVals params;
    LoadJpegFile(jpeg, bitmap, params);
    EXPECT_EQ(bitmap.PixelFormat(), ie24RGB);
    EXPECT_EQ(params.DpiX, c.dpi);
    EXPECT_EQ(params.DpiY, c.dpi);
    // pdftoppm rounds a fractional side up, poppler-qt6 to the nearest.
    const QSize peer = PdftoppmSize(file, c.page, c.dpi, folder.path());
    EXPECT_LE(std::abs(int(bitmap.Width()) - peer.width()), 1) << peer.width();
    EXPECT_LE(std::abs(int(bitmap.Height()) - peer.height()), 1) << peer.height();
    qint64 w = 0, h = 0;
    pdf.PageSizeAt(c.page, c.dpi, w, h);
    EXPECT_EQ(w, bitmap.Width());
    EXPECT_EQ(h, bitmap.Height());
    // The red bar of the pictures, on a white page.
    const TRGB bar = bitmap.GetRGB(bitmap.Width() * 3 / 8, bitmap.Height() * 11 / 30);
    EXPECT_GT(bar.r, 150);
    EXPECT_LT(bar.g, 100);
    const TRGB corner = bitmap.GetRGB(1, 1);
    EXPECT_GT(corner.g, 200);
  }
  pdf.Close();
  EXPECT_FALSE(pdf.IsOpen());
  EXPECT_THROW(pdf.PageCount(), PdfImportError);
}

TEST(PdfImport, FilesThatCannotBeOpenedAndPagesThatCannotBeRendered) {
  QTemporaryDir folder;
  QStringList messages;
  SetPdfImportMessageHandler([&](const QString& message) { messages << message; });
  TPdfImportDocument pdf;
  struct Case {
    const char* file;
    const char* says;
  };
  const Case cases[] = {{"locked.pdf", "asks for a password"},
                        {"cut.pdf", "cannot be read as a PDF file"},
                        {"missing.pdf", "cannot be read as a PDF file"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      pdf.Open(Fixture(c.file));
      ADD_FAILURE() << "opened";
    } catch (const PdfImportError& e) {
      EXPECT_TRUE(QString::fromUtf8(e.what()).endsWith(c.says)) << e.what();
    }
    EXPECT_FALSE(pdf.IsOpen());
  }
  // Poppler told the handler what it found in the cut file; nothing went to stderr.
  EXPECT_FALSE(messages.isEmpty());
  SetPdfImportMessageHandler(nullptr);

  pdf.Open(Fixture("huge.pdf"));
  const QString jpeg = folder.path() + "/huge.jpg";
  try {
    pdf.RenderPageToJpeg(1, 200, jpeg);
    ADD_FAILURE() << "rendered";
  } catch (const PdfImportError& e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).contains("40000 x 40000 pixels) is too large")) << e.what();
  }
  EXPECT_FALSE(QFile::exists(jpeg));
  for (int page : {0, 2}) EXPECT_THROW(pdf.RenderPageToJpeg(page, 200, jpeg), PdfImportError);
  EXPECT_THROW(pdf.RenderPageToJpeg(1, 0, jpeg), PdfImportError);
  // A small resolution brings the same page under the caps.
  pdf.RenderPageToJpeg(1, 10, jpeg);
  EXPECT_TRUE(QFile::exists(jpeg));
}

}  // namespace
