// The builder end to end: page files and images in, files that qpdf, pdfinfo, pdfimages
// and mutool accept out.
#include "PdfTestSupport.h"

#include "foundation/Exception.h"
#include "output/pdf/PDContentStream.h"
#include "output/pdf/SimplePDF.h"
#include "output/pdf/TIFFImage.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <clocale>

using namespace PdfTest;

namespace {

// Fixture images become PDF pages, and the result is judged mostly from outside, by qpdf, pdfinfo,
// pdfimages and mutool. FixturePage describes one image for Build or CreatePageFromImage, by
// default with the page size taken from the resolution; StripOf and ExpectPixelExact then compare
// stream bytes and rendered pixels with the source. Other tests drive TPDFSimple or PdfDocument
// directly, for failure messages, saving, operators, stamps, file moves and format detection.
// Output goes to one temporary folder shared by the tests, so they keep to file names or
// subfolders of their own.
TPDFImage FixturePage(const QString& fixture, int code = kPageSizeFromResolution) {
  TPDFImage image;
  image.WidthCode = code;
  image.HeightCode = code;
  image.FileName = Fixture(fixture);
  return image;
}

// Pixels of a PGM (P5) file.
QByteArray PgmPixels(const QByteArray& pgm, int& width, int& height) {
  QList<QByteArray> fields;
  qsizetype pos = 0;
  while (fields.size() < 4 && pos < pgm.size()) {
    while (pos < pgm.size() && QChar(pgm[pos]).isSpace()) ++pos;
    qsizetype start = pos;
    while (pos < pgm.size() && !QChar(pgm[pos]).isSpace()) ++pos;
    fields << pgm.mid(start, pos - start);
  }
  if (fields.size() < 4) return {};
  width = fields[1].toInt();
  height = fields[2].toInt();
  return pgm.mid(pos + 1);
}

// Renders page of the PDF at dpi and compares it with the page file's pixels.
void ExpectPixelExact(const QString& pdf, int page, const QString& tiff, int dpi) {
  QString rendered = TempDir() + QStringLiteral("/render-%1.pgm").arg(page);
  QString expected = TempDir() + QStringLiteral("/expected-%1.pgm").arg(page);
  ASSERT_EQ(Peer("mutool", {"draw", "-q", "-A", "0", "-r", QString::number(dpi), "-c", "gray", "-o", rendered, pdf,
                            QString::number(page)}),
            0);
  // A depth of 8 asks for one byte a pixel even for a bilevel TIFF, to match the grey rendering.
  ASSERT_EQ(Peer("convert", {tiff, "-depth", "8", "pgm:" + expected}), 0);
  int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
  QByteArray a = PgmPixels(TestSupport::ReadAll(rendered), w1, h1);
  QByteArray b = PgmPixels(TestSupport::ReadAll(expected), w2, h2);
  ASSERT_EQ(w1, w2);
  ASSERT_EQ(h1, h2);
  qsizetype differ = 0;
  // Stopping at the shorter array keeps the index in range; a difference in length is reported by
  // the last check.
  for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i) differ += a[i] != b[i];
  EXPECT_EQ(differ, 0) << "pixels differ of " << a.size();
  EXPECT_EQ(a.size(), b.size());
}

// Takes the strip through TTIFFImage itself rather than an independent TIFF reader. Comparing it
// with RawStream therefore shows that the bytes survive from CreatePDFStream to the saved file,
// while the pixel comparison shows that they are the right ones.
QByteArray StripOf(const QString& tiffFile) {
  TTIFFImage tiff;
  tiff.LoadFromFile(tiffFile);
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  tiff.CreatePDFStream(&buffer);
  return out;
}


}  // namespace

TEST(SimplePDF, GroupFourPagesPassThroughAndRenderExactly) {
  QString pdf = Build("g4.pdf", {FixturePage("g4-white.tif"), FixturePage("g4-black.tif"), FixturePage("g4-white.tif")});
  EXPECT_TRUE(QpdfChecks(pdf));
  EXPECT_EQ(OffsetFault(TestSupport::ReadAll(pdf)), QString());
  EXPECT_EQ(PdfInfo(pdf, "Pages"), "3");
  // 2480 x 3508 pixels at 300 dpi: 2480 x 72 / 300 = 595.2 and 3508 x 72 / 300 = 841.92 points.
  EXPECT_EQ(PdfInfo(pdf, "Page size"), "595.2 x 841.92 pts (A4)");
  QByteArray text = TestSupport::ReadAll(pdf);
  EXPECT_EQ(text.count("/Filter /CCITTFaxDecode"), 3);
  // The white fixture is used for pages 1 and 3 and gets no BlackIs1; the black one is used once
  // and gets it. As the strip itself is not altered, this flag has to tell the reader which bit
  // value is black.
  EXPECT_EQ(text.count("/DecodeParms <</K -1 /Columns 2480 /Rows 3508 >>"), 2);
  EXPECT_EQ(text.count("/DecodeParms <</K -1 /BlackIs1 true /Columns 2480 /Rows 3508 >>"), 1);
  // The strip goes in byte for byte.
  QList<QList<QByteArray>> images = ImageList(pdf);
  // Stops here on a wrong count, since the rows are indexed next. In a pdfimages row, field 2 is
  // the type, 5 the colour, 7 the bits per component, 8 the encoding and 10 the object number.
  ASSERT_EQ(images.size(), 3);
  EXPECT_EQ(images[0][8], "ccitt");
  EXPECT_EQ(RawStream(pdf, images[0][10].toInt()), StripOf(Fixture("g4-white.tif")));
  EXPECT_EQ(RawStream(pdf, images[1][10].toInt()), StripOf(Fixture("g4-black.tif")));
  ExpectPixelExact(pdf, 1, Fixture("g4-white.tif"), 300);
  ExpectPixelExact(pdf, 2, Fixture("g4-black.tif"), 300);
}

TEST(SimplePDF, OtherTiffPagesBecomeFlateImages) {
  QString pdf = Build("flate.pdf", {FixturePage("none-white.tif"), FixturePage("packbits-white.tif"), FixturePage("zip-grey.tif")});
  EXPECT_TRUE(QpdfChecks(pdf));
  EXPECT_EQ(PdfInfo(pdf, "Pages"), "3");
  // Only the first two pages are compared by pixel; the zip-grey.tif page is covered by the qpdf
  // check and the page count.
  ExpectPixelExact(pdf, 1, Fixture("none-white.tif"), 300);
  ExpectPixelExact(pdf, 2, Fixture("packbits-white.tif"), 300);
}

TEST(SimplePDF, JpegPages) {
  QString pdf = Build("jpeg.pdf", {FixturePage("density0.jpg"), FixturePage("colour300.jpg"), FixturePage("grey150.jpg"),
                                   FixturePage("cmyk.jpg")});
  EXPECT_TRUE(QpdfChecks(pdf));
  QByteArray output;
  Peer("pdfinfo", {"-f", "1", "-l", "4", pdf}, &output);
  // Density unit 0 counts as 96 dpi: 1654 x 2339 pixels are 1240.5 x 1754.25 points.
  EXPECT_TRUE(output.contains("Page    1 size:  1240.5 x 1754.25 pts")) << output.constData();
  // 300 dpi: 1654 x 72 / 300 = 396.96 and 2339 x 72 / 300 = 561.36 points.
  EXPECT_TRUE(output.contains("Page    2 size:  396.96 x 561.36 pts")) << output.constData();
  // 150 dpi: 400 x 300 pixels are 192 x 144 points.
  EXPECT_TRUE(output.contains("Page    3 size:  192 x 144 pts")) << output.constData();
  QList<QList<QByteArray>> images = ImageList(pdf);
  ASSERT_EQ(images.size(), 4);
  EXPECT_EQ(images[0][5], "rgb");
  EXPECT_EQ(images[2][5], "gray");
  EXPECT_EQ(images[3][5], "cmyk");
  EXPECT_EQ(images[0][8], "jpeg");
  // The whole JPEG file is the stream, headers included; nothing is decoded and encoded again.
  EXPECT_EQ(RawStream(pdf, images[0][10].toInt()), TestSupport::ReadAll(Fixture("density0.jpg")));
  // A small rendering is enough, as only the exit code is checked: mutool has to decode all four
  // pages, the CMYK one included.
  EXPECT_EQ(Peer("mutool", {"draw", "-q", "-o", TempDir() + "/jpeg-%d.png", "-r", "20", pdf}), 0);
}

TEST(SimplePDF, PngPages) {
  QString pdf = Build("png.pdf", {FixturePage("grey.png"), FixturePage("rgb.png"), FixturePage("rgba.png"), FixturePage("palette.png"),
                                  FixturePage("grey16a.png")});
  EXPECT_TRUE(QpdfChecks(pdf));
  QByteArray output;
  Peer("pdfinfo", {"-f", "1", "-l", "1", pdf}, &output);
  // pHYs of 7874 pixels a metre is 200 dpi: 120 pixels are 43.2 points.
  EXPECT_TRUE(output.contains("Page    1 size:  43.2 x 28.8 pts")) << output.constData();
  // Five pages give seven rows, because rgba.png and grey16a.png each bring a mask listed after
  // the image. Row 2 is the rgba.png image, 3 its mask, 4 the palette page, 5 the grey16a.png
  // image and 6 its mask, which keeps 16 bits.
  QList<QList<QByteArray>> images = ImageList(pdf);
  ASSERT_EQ(images.size(), 7);  // two soft masks
  EXPECT_EQ(images[2][2], "image");
  EXPECT_EQ(images[3][2], "smask");
  EXPECT_EQ(images[4][5], "index");
  EXPECT_EQ(images[6][7], "16");
  QByteArray render;
  EXPECT_EQ(Peer("mutool", {"draw", "-o", TempDir() + "/png-%d.png", "-r", "20", pdf}, &render), 0) << render.constData();
  // The output is searched as well, so that an error mutool prints counts even when it exits with
  // 0.
  EXPECT_FALSE(render.contains("error")) << render.constData();
}

TEST(SimplePDF, Failures) {
  // There is no document until NewDocument below, and the steps before it depend on that. A wrong
  // format, a missing file and page 0 get messages of their own, while deleting and saving report
  // the null document.
  TPDFSimple pdf;
  EXPECT_EQ(Message([&] { pdf.CreatePageFromImage(1, FixturePage("x.gif")); }),
            "[TPDFSimple.CreatePageFromImage]..Can not handle \"" + Fixture("x.gif") + "\" image format.");
  EXPECT_EQ(Message([&] { pdf.CreatePageFromImage(1, FixturePage("missing.tif")); }),
            "[TPDFSimple.CreatePageFromImage]..File \"" + Fixture("missing.tif") + "\" does not exist");
  EXPECT_EQ(Message([&] { pdf.CreatePageFromImage(0, FixturePage("g4-white.tif")); }),
            "[TPDFSimple.CreatePageFromImage]..Can not get page 0.");
  EXPECT_EQ(Message([&] { pdf.DeletePage(1); }), "[TPDFSimple.DeletePage]..Can't do this on a null document.");
  EXPECT_EQ(Message([&] { pdf.SaveToFile("x.pdf", false); }), "[TPDFSimple.SaveToFile]..Can't do this on a null document.");
  pdf.NewDocument();
  EXPECT_EQ(Message([&] { pdf.SaveToFile("", false); }), "[TPDFSimple.SaveToFile]..Undefined filename.");
  // Two above the page count.
  EXPECT_EQ(Message([&] { pdf.CreatePageFromImage(3, FixturePage("g4-white.tif")); }),
            "[TPDFSimple.CreatePageFromImage]..Can not get page 3.");
  // A new document has one page, so 2 is the first number out of range.
  EXPECT_EQ(Message([&] { pdf.DeletePage(2); }), "[TPDFSimple.DeletePage]..Can not delete page 2.");
  // Page 1 is a valid place here, so the TIFF's second page is what gets refused.
  EXPECT_EQ(Message([&] { pdf.CreatePageFromImage(1, FixturePage("two-pages.tif")); }),
            "[TPDFSimple.CreatePageFromImage]..Can not process multipage TIFF.");
  EXPECT_EQ(Message([&] { pdf.LoadFromFile(Fixture("nothing.pdf"), ""); }),
            "[TPDFSimple.LoadFromFile] The file \"" + Fixture("nothing.pdf") + "\" does not exists");
  // This file exists, so loading gets as far as its content and fails with a different message
  // from the missing file above.
  EXPECT_EQ(Message([&] { pdf.LoadFromFile(Fixture("x.gif"), ""); }),
            "[TPDFSimple.LoadFromFile] The loading of the file \"" + Fixture("x.gif") + "\" failed");
}

TEST(SimplePDF, SavesOverTheLoadedFileSafely) {
  // A folder of its own, so that the listings below reveal any file left behind.
  QString folder = TempDir() + "/save";
  QDir().mkpath(folder);
  QString target = folder + "/doc.pdf";
  {
    TPDFSimple pdf;
    pdf.NewDocument();
    pdf.SaveToFile(target, true);
    pdf.CreatePageFromImage(1, FixturePage("g4-white.tif"));
    // Saves over the file written two steps earlier, now with two pages: the inserted one and the
    // template's.
    pdf.SaveToFile(target, true);
    EXPECT_EQ(pdf.Document().PageCount(), 2);
    EXPECT_FALSE(pdf.Modified());
    // A failed move leaves the file as it was and no temporary file.
    QByteArray before = TestSupport::ReadAll(target);
    // MoveFile is the step of a save that puts the finished file in place, so a stub that returns
    // false stands for a failed replacement. The target can only stay intact if the new content
    // was written elsewhere first.
    pdf.MoveFile = [](const QString&, const QString&) { return false; };
    // The extra page makes the document differ from the file; without it the comparison with
    // before could not show that the target was left alone.
    pdf.CreatePageFromImage(1, FixturePage("g4-black.tif"));
    EXPECT_EQ(Message([&] { pdf.SaveToFile(target, false); }),
              "[TPDFSimple.SaveToFile]..Failed to save the " + target + ".");
    EXPECT_EQ(TestSupport::ReadAll(target), before);
  }
  EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"doc.pdf"});

  // Save, load, save: pages and image bytes stay.
  QByteArray first = TestSupport::ReadAll(target);
  TPDFSimple again;
  again.LoadFromFile(target, "");
  again.SaveToFile(folder + "/copy.pdf", false);
  EXPECT_EQ(PdfInfo(folder + "/copy.pdf", "Pages"), "2");
  QList<QList<QByteArray>> a = ImageList(target), b = ImageList(folder + "/copy.pdf");
  // One image only: the black page never reached the file, as its save failed.
  ASSERT_EQ(a.size(), 1);
  ASSERT_EQ(b.size(), 1);
  // Each file is asked for its own object number, because saving again may number the objects
  // differently.
  EXPECT_EQ(RawStream(target, a[0][10].toInt()), RawStream(folder + "/copy.pdf", b[0][10].toInt()));
  EXPECT_TRUE(QpdfChecks(folder + "/copy.pdf"));
  EXPECT_EQ(OffsetFault(TestSupport::ReadAll(folder + "/copy.pdf")), QString());
  EXPECT_FALSE(QDir(folder).entryList(QDir::Files).join(' ').contains("_stmp.pdf"));
}

TEST(PdfContent, PlacementOperatorsIgnoreTheLocale) {
  // The placement matrix is written with decimals, which would get commas if the formatting
  // followed this locale. It is reset right after stamping, before a check can end the test.
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the de_DE.UTF-8 locale is missing (scripts/install-deps)";
  PdfDocument doc;
  doc.LoadFromBytes(TPDFSimple::TemplateText());
  QFile jpeg(Fixture("colour300.jpg"));
  ASSERT_TRUE(jpeg.open(QIODevice::ReadOnly));
  PdfImageStamp stamp;
  // The stamp holds only a pointer to the open file, so jpeg must outlive the StampImage call.
  stamp.Data = &jpeg;
  stamp.Width = 595;
  stamp.Height = 842;
  stamp.Opacity = 100;
  doc.StampImage("1", stamp);
  std::setlocale(LC_ALL, "C");
  PdfObject* page = doc.Page(1);
  // After stamping, Contents is an array whose last stream is the stamp. Streams are drawn in
  // order, so it lies on top of the page's own content.
  PdfObject* contents = doc.Resolve(page->Get("Contents"));
  ASSERT_TRUE(contents && contents->Is(PdfKind::Array));
  PdfObject* stream = doc.Resolve(contents->Items().back());
  QString text = QString::fromLatin1(stream->Data());
  // An image is drawn into a unit square, so the cm line scales it to 595 x 842 at the origin. The
  // q and Q pairs must balance, or the stamp's state would leak into content that follows.
  EXPECT_TRUE(QRegularExpression("^q\r\n/PPGS\\d+ gs\r\nq\r\n0 g 0 G\r\n595\\.000 0\\.000 0\\.000 842\\.000 0\\.000 0\\.000 cm\r\n"
                                 "/PPXbj\\d+ Do\r\nQ\r\nQ\r\n$")
                  .match(text)
                  .hasMatch())
      << text.toStdString();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  doc.SaveToDevice(&buffer);
  // Opacity is a percentage: 100 becomes 1, both for filling (ca) and for stroking (CA).
  EXPECT_TRUE(bytes.contains("<</Type /ExtGState /ca 1 /CA 1 >>"));
}

TEST(PdfContent, OperatorsAndResourceNames) {
  PdfDocument doc;
  doc.LoadFromBytes(TPDFSimple::TemplateText());
  QByteArray out;
  TgtPDContentStream content(&doc, &out, doc.Page(1));
  content.MoveTo(100, 12.5);
  // PDF has no exponent notation, so 1e-7 must come out in plain digits.
  content.LineTo(0.1, 1e-7);
  // The arguments are two opposite corners, here with the larger x first. The operator wants the
  // lower left corner and the size: x 5, y 20, width 10 - 5 = 5, height 40 - 20 = 20.
  content.Rectangle(10, 20, 5, 40);
  // Components are scaled from 0-255 to 0-1: 128 / 255 = 0.5020.
  content.SetFillColor(255, 0, 128);
  content.SetLineWidth(0.5);
  content.StrokePath();
  // The argument true selects the even-odd rule, written f* instead of f.
  content.FillPath(true);
  content.SetTransparency(100, 50);
  // A repeated state must reuse its resource name: three calls give two equal lines, a third that
  // differs, and two ExtGState entries.
  content.SetTransparency(100, 50);  // the same state again
  content.SetTransparency(100, 20);
  // Operators end in CR LF, so splitting at LF leaves the CR on each expected line.
  QList<QByteArray> lines = out.split('\n');
  EXPECT_EQ(lines[0], "100 12.5 m\r");
  EXPECT_EQ(lines[1], "0.1 0.0000001 l\r");
  EXPECT_EQ(lines[2], "5 20 5 20 re\r");
  EXPECT_EQ(lines[3], "1.0000 0.0000 0.5020 rg\r");
  EXPECT_EQ(lines[4], "0.5 w\r");
  EXPECT_EQ(lines[5], "S\r");
  EXPECT_EQ(lines[6], "f*\r");
  EXPECT_EQ(lines[7], lines[8]);
  EXPECT_NE(lines[8], lines[9]);
  EXPECT_EQ(doc.ResourceDictionary(doc.Page(1), "ExtGState")->Entries().size(), 2u);
  // A new name never repeats one the dictionary holds.
  auto dict = PdfObject::Dictionary();
  for (int i = 0; i < 2000; ++i) {
    QByteArray name = TgtPDContentStream::NewResourceName("PPXbj", dict.get());
    ASSERT_FALSE(dict->Has(name));
    // The name must go in before the next one is asked for, as the dictionary is all
    // NewResourceName has to avoid repeats.
    dict->Set(name, PdfObject::Null());
  }
}

TEST(SimplePDF, FileMoves) {
  QString folder = TempDir() + "/moves";
  QDir().mkpath(folder);
  TestSupport::WriteAll(folder + "/a", "new");
  TestSupport::WriteAll(folder + "/b", "old");
  // The target already exists, so the move has to replace it as well as remove the source.
  EXPECT_TRUE(MoveFileByCopy(folder + "/a", folder + "/b"));
  EXPECT_EQ(TestSupport::ReadAll(folder + "/b"), "new");
  EXPECT_FALSE(QFile::exists(folder + "/a"));
  // A folder in the target's place: the move fails and the source stays.
  QDir().mkpath(folder + "/c/inner");
  // The folder inside makes c non-empty, so it cannot give way to a file as an empty folder might.
  EXPECT_FALSE(MoveFileAcrossVolumes(folder + "/b", folder + "/c"));
  EXPECT_FALSE(MoveFileByCopy(folder + "/b", folder + "/c"));
  EXPECT_EQ(TestSupport::ReadAll(folder + "/b"), "new");
  EXPECT_FALSE(MoveFileAcrossVolumes("", folder + "/d"));
  EXPECT_TRUE(MoveFileAcrossVolumes(folder + "/b", folder + "/d"));
  // After a to b and b to d just one file remains, and the failed moves left no partial copies.
  // Folders such as c are not listed by QDir::Files.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"d"});
}

TEST(SimplePDF, ImageKindAndResolution) {
  struct {
    const char* file;
    TImageKind kind;
    int dpi;
  } cases[] = {{"density0.jpg", TImageKind::Jpeg, 96},  {"colour300.jpg", TImageKind::Jpeg, 300},
               {"grey150.jpg", TImageKind::Jpeg, 150},   {"grey.png", TImageKind::Png, 200},
               {"rgb.png", TImageKind::Png, 96},         {"rgb.bmp", TImageKind::Bmp, 96},
               {"g4-white.tif", TImageKind::Tiff, 96},   {"big-endian.tif", TImageKind::Tiff, 96},
               {"x.gif", TImageKind::None, 96}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.file);
    QFile file(Fixture(c.file));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(TPDFSimple::GetImageKind(&file), c.kind);
    // The position must be back at the start, since callers go on to read the same open file.
    EXPECT_EQ(file.pos(), 0);
    // Resolution is asked only of JPEG and PNG here; the 96 beside the other kinds is not checked.
    if (c.kind != TImageKind::Jpeg && c.kind != TImageKind::Png) continue;
    int x = 0, y = 0;
    TPDFSimple::GetImageDpi(&file, x, y);
    EXPECT_EQ(x, c.dpi);
    EXPECT_EQ(y, c.dpi);
  }
  // Density in dots per centimetre: 118 x 2.54 = 299.72, halved and doubled to 299.
  QString dpcm = TempDir() + "/dpcm.jpg";
  ASSERT_EQ(Peer("convert", {Fixture("grey150.jpg"), "-units", "PixelsPerCentimeter", "-density", "118", dpcm}), 0);
  QFile file(dpcm);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  int x = 0, y = 0;
  TPDFSimple::GetImageDpi(&file, x, y);
  EXPECT_EQ(x, 299);
  // A null device is answered with None, not an access through the pointer.
  EXPECT_EQ(TPDFSimple::GetImageKind(nullptr), TImageKind::None);
}

TEST(PdfContent, StampsCoverRotatedPages) {
  for (int rotation : {90, 180, 270}) {
    SCOPED_TRACE(rotation);
    QByteArray text = TPDFSimple::TemplateText();
    PdfDocument doc;
    doc.LoadFromBytes(text);
    PdfObject* page = doc.Page(1);
    page->Set("Rotate", PdfObject::Integer(rotation));
    auto box = PdfObject::Array();
    // The box deliberately does not start at 0,0: a stamp placed without regard to its origin
    // would leave bare strips at two edges.
    for (int v : {10, 20, 852, 615}) box->Append(PdfObject::Integer(v));  // 842 x 595 from 10,20
    page->Set("MediaBox", box);
    QFile jpeg(Fixture("cmyk.jpg"));
    ASSERT_TRUE(jpeg.open(QIODevice::ReadOnly));
    PdfImageStamp stamp;
    stamp.Data = &jpeg;
    // A quarter turn swaps the sides, so the 842 x 595 box is shown as 595 x 842. The stamp is
    // sized for the page as shown; at 180 degrees nothing is swapped.
    bool quarter = rotation != 180;
    stamp.Width = quarter ? 595 : 842;
    stamp.Height = quarter ? 842 : 595;
    doc.StampImage("1", stamp);
    QString file = TempDir() + QStringLiteral("/rotated-%1.pdf").arg(rotation);
    doc.SaveToFile(file);
    EXPECT_TRUE(QpdfChecks(file));
    QString png = TempDir() + QStringLiteral("/rotated-%1.png").arg(rotation);
    ASSERT_EQ(Peer("mutool", {"draw", "-q", "-r", "18", "-o", png, file, "1"}), 0);
    // Every corner of the shown page is the stamp's red.
    QByteArray out;
    // The points lie one pixel inside each edge (the last column is w-1, so w-2), away from pixels
    // that may be partly covered.
    ASSERT_EQ(Peer("convert", {png, "-format", "%[pixel:p{1,1}] %[pixel:p{w-2,1}] %[pixel:p{1,h-2}] %[pixel:p{w-2,h-2}] %w %h", "info:"}, &out), 0);
    QList<QByteArray> parts = out.trimmed().split(' ');
    ASSERT_EQ(parts.size(), 6) << out.constData();
    // A corner the stamp misses would show the white of the bare page, which convert may write as
    // numbers or as a name.
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(parts[i].contains("255,255,255") || parts[i] == "white") << out.constData();
    // Upright exactly for the quarter turns, which shows that the Rotate entry took effect.
    EXPECT_EQ(parts[4].toInt() < parts[5].toInt(), quarter) << out.constData();
  }
}
