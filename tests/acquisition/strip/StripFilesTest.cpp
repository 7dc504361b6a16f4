// The strip's work on page files: the blank test at addition and over the strip, the
// rotation of thumbnails, and the re-save of rotated page files, checked with ImageMagick.
#include "acquisition/ImageFileIO.h"
#include "acquisition/ThumbsViewer.h"
#include "foundation/Exception.h"
#include "foundation/Headers.h"
#include "tests/TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
const QString kConvert = QStringLiteral("convert-im6.q16");
const QString kCompare = QStringLiteral("compare-im6.q16");

class StripFiles : public ::testing::Test {
protected:
  // A page made by ImageMagick from its arguments.
  QString Page(const QString& name, const QStringList& args) {
    // The output file goes last on the command line, and its extension chooses the format. When
    // convert fails, its log is reported and the path is returned all the same.
    const QString file = dir.filePath(name);
    QByteArray log;
    EXPECT_EQ(TestSupport::Run(kConvert, QStringList(args) << file, &log), 0) << log.constData();
    return file;
  }
  // A white A4-like page with a dark block covering the given share of its inner area.
  QString WhitePage(const QString& name) {
    // The speck is 3 x 3 = 9 pixels. With the 5% margins left out by the blank test, the inner
    // area is 180 x 252 = 45360 pixels, so about 0.02% is dark.
    return Page(name, {"-size", "200x280", "xc:white", "-fill", "black", "-draw",
                       "rectangle 50,50 52,52"});
  }
  QString DarkPage(const QString& name) {
    // The block is 131 x 181 = 23711 pixels, all of it within the inner area, which makes about
    // 52% dark.
    return Page(name, {"-size", "200x280", "xc:white", "-fill", "black", "-draw",
                       "rectangle 20,20 150,200"});
  }
  // Pixels differing between two files ("" when compare fails); the count comes first,
  // warnings about tags ImageMagick does not know may follow it.
  QString Difference(const QString& a, const QString& b) {
    QByteArray out;
    // The exit status is not checked, because compare also returns a nonzero one for images that
    // merely differ.
    TestSupport::Run(kCompare, {"-metric", "AE", a, b, "null:"}, &out);
    // Accepts a count in exponent form as well, such as 1.2e+06, and leaves out whatever follows
    // it.
    static const QRegularExpression count(QStringLiteral("^\\s*([0-9.e+]+)"));
    const QRegularExpressionMatch m = count.match(QString::fromUtf8(out));
    return m.hasMatch() ? m.captured(1) : QString();
  }
  void SetUp() override {
    // A brightness of 90 gives a threshold of 229 out of 255, and the limit is 2 percent of dark
    // pixels: the 0.02% page falls below it and the 52% page above.
    strip.Brightness = 90;
    strip.PixelLimit = 2;
    strip.Resize(1020, 600);
  }

  QTemporaryDir dir;
  TThumbsViewer strip;
};
}  // namespace

TEST_F(StripFiles, BlankTestAtAddition) {
  strip.BlankTest = true;
  const int white = strip.AddImage(WhitePage("Scan_0001.bmp"), 300, false, true);
  const int dark = strip.AddImage(DarkPage("Scan_0002.png"), 300, false, true);
  EXPECT_TRUE(strip.GetThumb(white)->DeleteMark);
  EXPECT_TRUE(strip.GetThumb(white)->DeleteCheckChecked);
  EXPECT_FALSE(strip.GetThumb(dark)->DeleteMark);
  // An unreadable page ends the addition before it is in the strip.
  const QString broken = dir.filePath("Scan_0003.bmp");
  TestSupport::WriteAll(broken, "BM not a bitmap");
  try {
    strip.AddImage(broken, 300, false, true);
    FAIL();
  } catch (const Exception& e) {
    // AddImage and isWhite each put their own name before the message. Only this prefix is
    // compared, since the rest is the reader's text.
    EXPECT_TRUE(e.Message().startsWith("[TThumbsViewer.AddImage] : TThumbsViewer.isWhite[(" +
                                       broken + ")] {3} : "))
        << e.Message().toStdString();
  }
  EXPECT_EQ(strip.GetCount(), 2);
}

TEST_F(StripFiles, DetectWhitePagesNeverMarksAPageWithABarcode) {
  for (int i = 0; i < 3; ++i)
    strip.AddImage(i == 2 ? DarkPage("d.png") : WhitePage(QStringLiteral("w%1.png").arg(i)), 300,
                   false, true);
  strip.GetThumb(1)->Barcode = "SEP1";  // a separator sheet: white but for its symbol
  // The dark page is marked by hand beforehand, to show that the pass also takes marks away and
  // does not only set them.
  strip.GetThumb(2)->SetDeleteMark(true);
  strip.SelectAll();
  strip.DetectWhitePages();
  EXPECT_TRUE(strip.GetThumb(0)->DeleteMark);
  EXPECT_FALSE(strip.GetThumb(1)->DeleteMark);
  EXPECT_FALSE(strip.GetThumb(2)->DeleteMark);
  // All pages were selected before the pass, and the selection is gone after it.
  EXPECT_FALSE(strip.GetThumb(0)->Selected);
  // A page that cannot be read ends the pass silently.
  strip.GetThumb(0)->SetDeleteMark(false);
  strip.GetThumb(0)->FileName = dir.filePath("missing.png");
  strip.DetectWhitePages();
  EXPECT_FALSE(strip.GetThumb(0)->DeleteMark);
}

TEST_F(StripFiles, RotatingThumbnailsRecordsActionsOnly) {
  const QString file = Page("Scan_0001.png", {"-size", "30x20", "gradient:red-blue", "-depth", "8",
                                               "-type", "TrueColor"});
  const QByteArray before = TestSupport::ReadAll(file);
  strip.AddImage(file, 300, false, true);
  strip.AddImage(file, 300, false, true);
  TThumb* t = strip.GetThumb(0);
  // Sides of different length show the turn: 6 x 4 must become 4 x 6. The picture starts as 8-bit
  // grey and must be 24-bit afterwards.
  TIEBitmap thumbnail(6, 4, ie8g);
  strip.LoadPictureEx(*t, thumbnail, false, false);
  t->Drawn = true;
  strip.GetThumb(1)->Drawn = true;  // drawn but not selected
  strip.SelectThumb(*t, true);
  strip.Rotate(90);
  EXPECT_EQ(t->Picture.Width(), 4);
  EXPECT_EQ(t->Picture.Height(), 6);
  EXPECT_EQ(t->Picture.PixelFormat(), ie24RGB);
  // The thumbnail turns at once, but for the page itself only the angle is noted. The file keeps
  // its bytes until ProcessingUserActions runs.
  ASSERT_EQ(t->Actions.size(), 1u);
  EXPECT_EQ(t->Actions[0].Value, 90);
  EXPECT_TRUE(strip.GetThumb(1)->Actions.empty());
  EXPECT_EQ(TestSupport::ReadAll(file), before);
}

TEST_F(StripFiles, PendingRotationsAreAppliedOnce) {
  const QStringList gradient{"-size", "40x30", "gradient:red-blue", "-depth", "8", "-type", "TrueColor"};
  const QString turned = Page("Scan_0001.png", gradient);
  const QString reference = Page("reference.png", QStringList(gradient) << "-rotate" << "180");
  const QString full = Page("Scan_0002.bmp", gradient);
  const QByteArray fullBytes = TestSupport::ReadAll(full);
  strip.AddImage(turned, 300, false, true);
  strip.AddImage(full, 300, false, true);
  // The angles of a page are added up before its file is touched: 90 + 90 + 90 - 90 = 180 for the
  // first, 180 + 90 + 90 = 360 for the second. The first is therefore saved once, and the second
  // not at all.
  for (int angle : {90, 90, 90, -90}) strip.AddUserRotation(0, angle);
  for (int angle : {180, 90, 90}) strip.AddUserRotation(1, angle);
  std::vector<QString> calls;
  // Progress counts from 0 and is reported for the second page too, though its rotations cancel
  // out.
  TransferInfoCallback = [&](qint32 current, qint32 total, const QString& text) {
    calls.push_back(QStringLiteral("%1/%2 '%3'").arg(current).arg(total).arg(text));
  };
  strip.ProcessingUserActions();
  // The callback is global and refers to the local calls, so it has to be removed before the test
  // returns.
  TransferInfoCallback = nullptr;
  EXPECT_EQ(calls, (std::vector<QString>{"0/2 ''", "1/2 ''"}));
  EXPECT_EQ(Difference(turned, reference).toStdString(), "0");
  // A half turn keeps the sides as they were; a single 90 would have given 30 x 40.
  EXPECT_EQ(strip.GetThumb(0)->ImageWidth, 40);
  EXPECT_EQ(strip.GetThumb(0)->ImageHeight, 30);
  EXPECT_EQ(TestSupport::ReadAll(full), fullBytes);  // 360: untouched
  EXPECT_TRUE(strip.GetThumb(0)->Actions.empty());
  EXPECT_TRUE(strip.GetThumb(1)->Actions.empty());
}

TEST_F(StripFiles, AFailedResaveKeepsTheActions) {
  const QString good = Page("Scan_0002.png", {"-size", "20x10", "xc:red"});
  // The strip accepts the path of a missing file here, so the failure comes only when the page is
  // to be saved again. It is added first so that the readable page comes after the failure.
  strip.AddImage(dir.filePath("Scan_0001.png"), 300, false, true);  // no such file
  strip.AddImage(good, 300, false, true);
  strip.AddUserRotation(0, 90);
  strip.AddUserRotation(1, 90);
  strip.ProcessingUserActions();
  // The pass ends at the failure; both pages keep their rotation for a later pass.
  EXPECT_EQ(strip.GetThumb(0)->Actions.size(), 1u);
  EXPECT_EQ(strip.GetThumb(1)->Actions.size(), 1u);
}

TEST_F(StripFiles, ARotatedPageKeepsItsKindWhateverTheColourMode) {
  // A colour JPEG page at 200 dpi; the profile has since gone black and white.
  const QString page = Page("Scan_0001.jpg", {"-size", "40x30", "gradient:red-blue", "-density",
                                               "200", "-units", "PixelsPerInch", "-quality", "95"});
  strip.AddImage(page, 200, false, true);
  // The strip's colour mode must have no effect on the saved page, whereas its JPEG quality must:
  // the page was made with 95 and is expected back with 70.
  strip.ColorMode = 0;
  strip.JpegQuality = 70;
  strip.AddUserRotation(0, 90);
  strip.ProcessingUserActions();
  EXPECT_TRUE(strip.GetThumb(0)->Actions.empty());
  QByteArray out;
  ASSERT_EQ(TestSupport::Run("identify-im6.q16",
                             {"-format", "%w %h %[colorspace] %Q %x %y", page}, &out),
            0);
  // The sides are swapped by the quarter turn, 40 x 30 to 30 x 40; the colour space and the 200
  // dpi come from the page itself.
  EXPECT_EQ(QString::fromUtf8(out).trimmed().toStdString(), "30 40 sRGB 70 200 200");
}

namespace {
// tiffinfo's line that starts with the given text ("" when none).
QString TiffInfoLine(const QString& file, const QString& start) {
  // The whole line is returned, not just the value: asking for "Image Width:" also brings the
  // length that tiffinfo prints on the same line.
  QByteArray out;
  TestSupport::Run("tiffinfo", {file}, &out);
  for (const QString& line : QString::fromUtf8(out).split('\n'))
    if (line.trimmed().startsWith(start)) return line.trimmed();
  return {};
}

// Tries a real load. Only a message with "not available" means that TIFF cannot be read; other
// exceptions go on to the test, so that a damaged file makes it fail instead of being skipped.
bool TiffReadingAvailable(const QString& file) {
  try {
    TImageEnIO io;
    io.LoadFromFile(file);
    return true;
  } catch (const Exception& e) {
    if (e.Message().contains("not available")) return false;
    throw;
  }
}
}  // namespace

TEST_F(StripFiles, RotatedTiffPagesAreSavedOnceInTheirOwnKind) {
  // A Group 4 page and a JPEG YCbCr page as the workers write them, at 200 dpi.
  const QString bilevel = dir.filePath("Scan_0001.tif");
  const QString colour = dir.filePath("Scan_0002.tif");
  const QString bilevelSource = Page("bilevel.png", {"-size", "64x48", "xc:white", "-fill", "black",
                                                      "-draw", "rectangle 5,5 20,30", "-type",
                                                      "Bilevel"});
  const QString colourSource = Page("colour.png", {"-size", "64x48", "gradient:red-blue", "-depth", "8",
                                                    "-type", "TrueColor"});
  {
    TImageEnIO io;
    io.LoadFromFile(bilevelSource);
    // The format of the saved file is set after the load, field by field. The same io writes the
    // colour page next, so the fields that differ there, such as the bits and samples, are all set
    // again.
    io.Params.TiffCompression = ioTIFF_G4FAX;
    io.Params.BitsPerSample = 1;
    io.Params.SamplesPerPixel = 1;
    io.Params.DpiX = io.Params.DpiY = 200;
    io.Params.XResolution = io.Params.YResolution = 200;
    io.SaveToFile(bilevel);
    io.LoadFromFile(colourSource);
    io.Params.TiffCompression = ioTIFF_JPEG;
    io.Params.JpegColorKind = ioJPEG_YCbCr;
    io.Params.BitsPerSample = 8;
    io.Params.SamplesPerPixel = 3;
    io.Params.JpegQuality = 90;
    io.Params.DpiX = io.Params.DpiY = 200;
    io.Params.XResolution = io.Params.YResolution = 200;
    io.SaveToFile(colour);
  }
  // The check comes after the files are written because it needs a TIFF to load.
  if (!TiffReadingAvailable(bilevel)) GTEST_SKIP() << "TIFF reading is not built yet";
  const QString reference = Page("reference.png", {bilevelSource, "-rotate", "180"});
  strip.AddImage(bilevel, 200, true, true);
  strip.AddImage(colour, 200, false, true);
  // These add up to 180, so the one-bit page keeps its 64 x 48. The colour page gets a single 90
  // and becomes 48 x 64.
  for (int angle : {90, 90, 90, -90}) strip.AddUserRotation(0, angle);
  strip.AddUserRotation(1, 90);
  strip.ColorMode = 0;  // the profile changed since: the pages keep their own kind
  strip.JpegQuality = 80;
  strip.ProcessingUserActions();
  EXPECT_TRUE(strip.GetThumb(0)->Actions.empty());
  EXPECT_TRUE(strip.GetThumb(1)->Actions.empty());
  EXPECT_EQ(TiffInfoLine(bilevel, "Compression Scheme:"), "Compression Scheme: CCITT Group 4");
  EXPECT_EQ(TiffInfoLine(bilevel, "Image Width:"), "Image Width: 64 Image Length: 48");
  EXPECT_EQ(TiffInfoLine(bilevel, "Resolution:"), "Resolution: 200, 200 pixels/inch");
  // Group 4 loses nothing, so the pixels can be compared exactly. The JPEG page is saved with
  // loss, and only its tags and size are checked.
  EXPECT_EQ(Difference(bilevel, reference).toStdString(), "0");
  EXPECT_EQ(TiffInfoLine(colour, "Compression Scheme:"), "Compression Scheme: JPEG");
  EXPECT_EQ(TiffInfoLine(colour, "Photometric Interpretation:"), "Photometric Interpretation: YCbCr");
  EXPECT_EQ(TiffInfoLine(colour, "Image Width:"), "Image Width: 48 Image Length: 64");
  EXPECT_EQ(TiffInfoLine(colour, "Samples/Pixel:"), "Samples/Pixel: 3");
  EXPECT_EQ(strip.GetThumb(1)->ImageWidth, 48);
}

TEST_F(StripFiles, BlankTestOfTiffPages) {
  // Group 4 pages as the workers write them: one white, one half black.
  const QString white = dir.filePath("Scan_0001.tif");
  const QString dark = dir.filePath("Scan_0002.tif");
  // The speck and the block stay the same after conversion to one bit, so the shares of about
  // 0.02% and 52% still lie on either side of the limit of 2.
  const std::pair<QString, QString> pages[] = {{WhitePage("w.png"), white}, {DarkPage("d.png"), dark}};
  for (const auto& [source, target] : pages) {
    TImageEnIO io;
    io.LoadFromFile(source);
    io.Params.TiffCompression = ioTIFF_G4FAX;
    io.Params.BitsPerSample = 1;
    io.Params.SamplesPerPixel = 1;
    io.SaveToFile(target);
  }
  if (!TiffReadingAvailable(white)) GTEST_SKIP() << "TIFF reading is not built yet";
  // Asks isWhite directly, without adding the pages to the strip.
  EXPECT_TRUE(strip.isWhite(white));
  EXPECT_FALSE(strip.isWhite(dark));
}
