// The strip's page import and A3 split, checked against ImageMagick and the libtiff tools
// on the files of tools/make-import-fixtures.
#include "acquisition/ImageFileIO.h"
#include "acquisition/ThumbsViewer.h"
#include "acquisition/ThumbsViewerImport.h"
#include "acquisition/tiff/TiffReader.h"
#include "acquisition/tiff/TiffWriter.h"
#include "foundation/Exception.h"
#include "foundation/Headers.h"
#include "platform/imaging/ByteStream.h"
#include "platform/imaging/ProgressRecord.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace {
const QString kConvert = QStringLiteral("convert-im6.q16");
const QString kCompare = QStringLiteral("compare-im6.q16");
const QString kIdentify = QStringLiteral("identify-im6.q16");

QString Fixture(const QString& name) {
  return TestSupport::BuildDir() + QStringLiteral("/tests/import-fixtures/") + name;
}

// The exit status is dropped, so a tool that fails shows up through its text: the caller's
// comparison or search finds something other than what it expects. Trimming removes the final
// newline, which lets Difference be compared with "0".
std::string Output(const QString& program, const QStringList& args) {
  QByteArray out;
  TestSupport::Run(program, args, &out);
  return out.trimmed().toStdString();
}

// "width height x-resolution units" as ImageMagick reads the file.
std::string Identify(const QString& file) {
  // The %x and %U fields are what the file itself states, so a page saved without its resolution
  // fails here even when its pixels are right.
  return Output(kIdentify, {"-quiet", "-format", "%w %h %x %U", file});
}

std::string TiffInfo(const QString& file) { return Output(QStringLiteral("tiffinfo"), {file}); }

// Pixels that differ between two pictures, as compare counts them.
std::string Difference(const QString& a, const QString& b) {
  // AE counts the pixels that are not exactly equal, so "0" means identical pictures. The null:
  // target throws away the difference image that compare would otherwise write.
  return Output(kCompare, {"-quiet", "-metric", "AE", a, b, "null:"});
}

// Runs the body and gives back the message of the Exception it threw, or an empty string when it
// ran through. Anything thrown that is not an Exception passes on and fails the test, so it cannot
// be mistaken for success.
QString Message(const std::function<void()>& body) {
  try {
    body();
  } catch (const Exception& e) {
    return e.Message();
  }
  return {};
}

// What the imports read and advance of the scan engine.
struct Engine {
  // A page whose own resolution differs is brought to this one, but only when the import is asked
  // to resample.
  double XDpi = 300;
  // 0 gives bilevel pages (Group 4 in TIFF), 1 grey and 2 colour, as
  // ColourModesGiveTheirBitmapsAndParameters checks.
  int ColorMode = 2;
  // The number the next page file takes. It moves on by one for each page written, so ten pictures
  // imported at 496 leave it at 506.
  int PageCounter = 1;
};

// Gives each test its own folder, engine and strip, so that numbering starts at 1 and page files
// of one test cannot meet those of another. The strip is linked to the engine, so a test changes
// the import by setting the engine's fields and reads the advanced counter back from it.
class Import : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // One file stands for the whole set: when the fixtures were not made, each test stops here
    // with a clear message instead of failing later on a file it cannot open.
    ASSERT_TRUE(QFileInfo::exists(Fixture("g4-ten.tif"))) << "fixtures missing";
    // The closing slash is needed because ScanFile puts the file name straight after the folder.
    strip.ScanFolder = dir.path() + QLatin1Char('/');
    strip.ScanEngine = TScanEngineLink::Of(engine);
    strip.Resize(1020, 600);
  }
  // The path a page with this counter value must get. The precision .4 pads with zeros, so 7 and
  // "jpg" give Scan_0007.jpg, and larger numbers are not cut.
  QString ScanFile(int number, const char* ext) {
    return strip.ScanFolder + QString::asprintf("Scan_%.4d.%s", number, ext);
  }
  // A copy of a fixture in the test's folder.
  QString Copy(const QString& fixture, const QString& name) {
    const QString target = dir.filePath(name);
    // QFile::copy refuses to overwrite, so a file left under this name has to go first.
    QFile::remove(target);
    EXPECT_TRUE(QFile::copy(Fixture(fixture), target));
    return target;
  }
  // This is the fixture itself and not a copy, so a test must not write to the path it gets.
  QString PageFile(const QString& fixture) { return Fixture(fixture); }
  // The pages of a TIFF file as tiffsplit writes them.
  QStringList SplitPages(const QString& file, const QString& prefix) {
    EXPECT_EQ(TestSupport::Run(QStringLiteral("tiffsplit"), {file, dir.filePath(prefix)}), 0);
    // tiffsplit adds aaa, aab, aac and so on to the prefix, so sorting by name gives the order of
    // the pages. The prefix must not match other TIFF files in the test's folder, or they would be
    // counted as pages.
    QStringList pages = QDir(dir.path()).entryList({prefix + "*.tif"}, QDir::Files, QDir::Name);
    for (QString& page : pages) page = dir.filePath(page);
    return pages;
  }

  // The order of these members matters: they are destroyed from the last to the first, so the
  // strip goes while the engine it is linked to and its folder still exist.
  QTemporaryDir dir;
  Engine engine;
  TThumbsViewer strip;
};

}  // namespace

// Semicolons separate the names, quotes protect a semicolon inside a name, and a doubled quote
// within quotes stands for one. Empty items are dropped, but blanks around a name are kept. In the
// sixth case the outer quotes open and close the item, and the two pairs inside leave a quote, a
// semicolon and a quote.
TEST(ImportHelpers, FileListSplitting) {
  const struct {
    const char* list;
    QStringList items;
  } cases[] = {
      {R"("a;b.jpg";c d.png)", {"a;b.jpg", "c d.png"}},
      {"/x/one.jpg;/x/two.tif", {"/x/one.jpg", "/x/two.tif"}},
      {";;a.jpg;;", {"a.jpg"}},
      {R"("say ""hi"".png")", {R"(say "hi".png)"}},
      {" lead.jpg ; trail.png ", {" lead.jpg ", " trail.png "}},
      {R"(""";""")", {R"(";")"}},
      {"", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SplitImportFileList(QString::fromUtf8(c.list)), c.items) << c.list;
}

// Only the last extension of the file name counts, in either case, and it need only begin with
// "tif", which is why a.Tif2 passes. A dot in a folder name does not make a TIFF file.
TEST(ImportHelpers, TiffFilesByExtension) {
  const struct {
    const char* name;
    bool tiff;
  } cases[] = {
      {"a.tif", true},   {"a.TIFF", true},     {"/d.tif/a.Tif2", true}, {"a.ti", false},
      {"a.jpg", false},  {"/d.tif/a", false},  {"tif", false},          {"a.tiff.png", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsTiffImportFile(c.name), c.tiff) << c.name;
}

TEST_F(Import, A3Test) {
  const struct {
    int width, height, dpi;
    bool a3;
  } cases[] = {
      {3508, 4961, 300, true},   // A3
      {4961, 3508, 300, true},   // A3 lying
      {2480, 3508, 300, false},  // A4
      {4961, 7016, 300, false},  // A2
      {100, 4363, 300, true},    // 14.543 inches
      {100, 4361, 300, false},   // 14.537 inches
      {100, 5561, 300, true},    // 18.537 inches
      {100, 5563, 300, false},   // 18.543 inches
      {3508, 4961, 0, false},    // no resolution
      {3508, 4961, -300, false},
  };
  TThumb thumb(&strip);
  for (const auto& c : cases) {
    thumb.ImageWidth = c.width;
    thumb.ImageHeight = c.height;
    thumb.Dpi = c.dpi;
    EXPECT_EQ(strip.IsA3(&thumb), c.a3) << c.width << " x " << c.height << " at " << c.dpi;
  }
  EXPECT_FALSE(strip.IsA3(nullptr));
}

// A recto sheet followed by a verso sheet is read like a folded sheet: the right half of the
// first, both halves of the second, then the left half of the first. The third sheet is followed
// by another recto page, so it has no partner and gives left, then right. The half read first from
// each sheet takes its kind and barcode, and the other half gets kind 0 and no barcode.
TEST_F(Import, SplitsSheetsAndPairsInReadingOrder) {
  engine.PageCounter = 20;
  strip.ColorMode = 0;
  struct Source {
    const char* fixture;
    bool recto;
    quint8 kind;
    bool keep;
    const char* barcode;
    int width, height;
  } sources[] = {
      {"a3-first.tif", true, 1, true, "P", 2480, 1754},
      {"a3-second.tif", false, 2, false, "Q", 2480, 1754},
      {"a3-third.tif", true, 1, true, "", 2481, 1754},
      {"a4.tif", true, 1, false, "", 1240, 1754},
  };
  QStringList files;
  for (const Source& s : sources) {
    files << PageFile(s.fixture);
    const int i = strip.AddImage(files.back(), 150, true, s.recto);
    TThumb& t = *strip.GetThumb(i);
    // The A3 check goes by the size and resolution recorded on the tile, so they are filled in
    // here: 2480 / 150 = 16.5 inches is a sheet to split, 1754 / 150 = 11.7 is not.
    t.ImageWidth = s.width;
    t.ImageHeight = s.height;
    t.Dpi = 150;
    t.PageKind = s.kind;
    t.KeepPage = s.keep;
    t.Barcode = t.ReadBarcode = QString::fromUtf8(s.barcode);
    t.Drawn = true;
  }
  // Kept to show later that the A4 page is still the same tile and was not made anew.
  const qint32 a4Id = strip.GetThumb(3)->Id;
  QStringList texts;
  TransferInfoCallback = [&](qint32, qint32, const QString& text) { texts << text; };
  const int splits = strip.SplitA3Pages();
  // The callback holds a reference to the local list, so it must be cleared before the test ends,
  // or a later import would write to a list that is gone.
  TransferInfoCallback = nullptr;

  EXPECT_EQ(splits, 3);
  // Three of the four tiles are replaced by two halves each: 4 - 3 + 6 = 7.
  ASSERT_EQ(strip.GetCount(), 7);
  EXPECT_EQ(engine.PageCounter, 26);
  EXPECT_EQ(texts, QStringList(texts.size(), QString())) << "the wait form gets no number";

  // Halves are made P-left, P-right, Q-left, Q-right, third-left, third-right.
  const struct {
    // File numbers follow the order in which the halves are made, not their place on the strip, so
    // the strip reads 21, 22, 23, 20, 24, 25.
    int number;
    int source;
    bool rightHalf;
    quint8 kind;
    const char* barcode;
  } expected[] = {
      {21, 0, true, 1, "P"},   // P-right
      {22, 1, false, 2, "Q"},  // Q-left
      {23, 1, true, 0, ""},    // Q-right
      {20, 0, false, 0, ""},   // P-left
      {24, 2, false, 1, ""},   // third sheet, left
      {25, 2, true, 0, ""},    // third sheet, right
  };
  // ImageMagick's halves of the two portrait sheets.
  for (int s = 0; s < 2; ++s)
    ASSERT_EQ(TestSupport::Run(kConvert, {files[s], "-crop", "50%x100%", "+repage",
                                          dir.filePath(QStringLiteral("crop-%1-%d.png").arg(s))}),
              0);
  for (int i = 0; i < 6; ++i) {
    const auto& e = expected[i];
    const TThumb& t = *strip.GetThumb(i);
    SCOPED_TRACE(i);
    EXPECT_EQ(t.FileName, ScanFile(e.number, "tif"));
    EXPECT_EQ(t.PageKind, e.kind);
    EXPECT_EQ(t.FlagIconTag, e.kind);
    EXPECT_EQ(t.Barcode, QString::fromUtf8(e.barcode));
    EXPECT_EQ(t.ReadBarcode, QString::fromUtf8(e.barcode));
    EXPECT_EQ(t.KeepPage, sources[e.source].keep) << "each half keeps its sheet's flag";
    // A half is not recto even when its sheet was, so halves are not taken for the start of a new
    // pair.
    EXPECT_FALSE(t.Recto);
    EXPECT_TRUE(t.Drawn);
    EXPECT_TRUE(t.PanelVisible);
    EXPECT_EQ(t.Dpi, 150);
    // Whole-number division: the third sheet is 2481 wide, and each half gets 1240.
    EXPECT_EQ(t.ImageWidth, sources[e.source].width / 2);
    EXPECT_EQ(t.ImageHeight, sources[e.source].height);
    EXPECT_EQ(t.Picture.Width(), 600);
    EXPECT_EQ(t.Picture.Height(), 800);
    const std::string info = TiffInfo(t.FileName);
    EXPECT_NE(info.find("Resolution: 150, 150 pixels/inch"), std::string::npos) << info;
    EXPECT_NE(info.find("CCITT Group 4"), std::string::npos) << info;
    // Only the first two sheets were cropped by ImageMagick. The %d in its output name became 0
    // for the left half and 1 for the right.
    if (e.source < 2) {
      const QString crop =
          dir.filePath(QStringLiteral("crop-%1-%2.png").arg(e.source).arg(e.rightHalf ? 1 : 0));
      EXPECT_EQ(Difference(t.FileName, crop), "0");
    }
  }
  EXPECT_EQ(strip.GetThumb(6)->Id, a4Id);
  EXPECT_TRUE(strip.GetThumb(6)->Recto);
  // Nothing to split any more.
  EXPECT_EQ(strip.SplitA3Pages(), 0);
  EXPECT_EQ(strip.GetCount(), 7);
}

// A pair needs the recto sheet first. Here the verso sheet leads, so its halves come out left then
// right as files 1 and 2, and the A4 page stays last with its recto flag.
TEST_F(Import, AVersoSheetBeforeAnA4PageIsSplitAlone) {
  for (const char* fixture : {"a3-second.tif", "a4.tif"}) {
    const int i = strip.AddImage(PageFile(fixture), 150, true, QString(fixture) == "a4.tif");
    TThumb& t = *strip.GetThumb(i);
    TImageEnIO io;
    io.LoadFromFile(t.FileName);
    t.ImageWidth = qint32(io.IEBitmap().Width());
    t.ImageHeight = qint32(io.IEBitmap().Height());
    t.Dpi = 150;
  }
  EXPECT_EQ(strip.SplitA3Pages(), 1);
  EXPECT_EQ(strip.GetCount(), 3);
  EXPECT_EQ(strip.GetThumb(0)->FileName, ScanFile(1, "tif"));
  EXPECT_EQ(strip.GetThumb(1)->FileName, ScanFile(2, "tif"));
  EXPECT_TRUE(strip.GetThumb(2)->Recto);
}

TEST_F(Import, ACroppedPageIsSplitWithWhiteWhereNothingWasLoaded) {
  // The worker cropped the page: the file is smaller than the size the tile records.
  const int i = strip.AddImage(PageFile("a4.tif"), 150, true, true);
  TThumb& t = *strip.GetThumb(i);
  t.ImageWidth = 3000;
  t.ImageHeight = 1800;
  t.Dpi = 150;
  // SplitImage is called directly, without the A3 check. Each half is 3000 / 2 = 1500 wide, so the
  // 1240 x 1754 picture lies wholly in the left one.
  auto [left, right] = strip.SplitImage(t);
  EXPECT_EQ(Identify(left->FileName), "1500 1800 150 PixelsPerInch");
  EXPECT_EQ(Identify(right->FileName), "1500 1800 150 PixelsPerInch");
  // Columns from 1240 and rows from 1754 of the left half are white, the right half too.
  auto mean = [&](const QString& file, const char* region) {
    // The mean of all pixels is 1 only when the region is white throughout, so a single dark pixel
    // is enough to change the answer.
    return Output(kConvert, {"-quiet", file, "-crop", region, "+repage", "-format", "%[fx:mean]", "info:"});
  };
  // The strip right of the picture is 1500 - 1240 = 260 wide, and the one below it is 1800 - 1754
  // = 46 high.
  EXPECT_EQ(mean(left->FileName, "260x1800+1240+0"), "1");
  EXPECT_EQ(mean(left->FileName, "1500x46+0+1754"), "1");
  EXPECT_EQ(mean(right->FileName, "1500x1800+0+0"), "1");
  // The bracket makes ImageMagick read just that region of the half, which must equal the source
  // pixel for pixel.
  EXPECT_EQ(Difference(left->FileName + "[1240x1754+0+0]", PageFile("a4.tif")), "0");
}

// Each side is multiplied by the scan resolution over the picture's own: 120 x 300 / 150 = 240,
// and 90 x 300 / 600 = 45. Without resampling, a picture that states its resolution keeps both its
// size and that resolution.
TEST_F(Import, ResampleImageToTheScanResolution) {
  const struct {
    const char* fixture;
    double scanDpi;
    bool resample;
    int width, height, dpi;
  } cases[] = {
      {"colour-150.jpg", 300, true, 240, 180, 300},
      {"colour-300.png", 600, true, 240, 180, 600},
      {"colour-600.bmp", 300, true, 60, 45, 300},
      {"colour-150.jpg", 300, false, 120, 90, 150},
      {"colour-300.jpg", 300, true, 120, 90, 300},
      // Nothing states its size: taken at the scan resolution as it is.
      {"colour-nodensity.jpg", 200, true, 120, 90, 200},
      {"colour-nodensity.png", 600, false, 120, 90, 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    TImageEnIO io;
    io.LoadFromFile(Fixture(c.fixture));
    ResampleImage(io, c.scanDpi, 2, c.resample);
    EXPECT_EQ(io.IEBitmap().Width(), c.width);
    EXPECT_EQ(io.IEBitmap().Height(), c.height);
    EXPECT_EQ(io.Params.DpiX, c.dpi);
    EXPECT_EQ(io.Params.DpiY, c.dpi);
  }
}

TEST_F(Import, AResolutionThatWouldBlowUpThePictureIsRefused) {
  TImageEnIO io;
  io.LoadFromFile(Fixture("colour-150.jpg"));
  // At 1 dpi the picture would grow 600 times each way, to 72000 x 54000 pixels.
  io.Params.DpiX = io.Params.DpiY = 1;
  EXPECT_EQ(Message([&] { ResampleImage(io, 600, 2, true); }).toStdString(),
            "[ResampleImage] : Cannot resample 120 x 90 pixels at 1 dpi to 600 dpi");
  // The refusal comes before the picture is touched, so the caller still holds it at its old size.
  EXPECT_EQ(io.IEBitmap().Width(), 120);
}

TEST_F(Import, EnlargingCopiesEveryPixelIntoABlock) {
  TImageEnIO io;
  io.LoadFromFile(Fixture("colour-150.jpg"));
  // This has to be a copy: ResampleImage changes the bitmap inside io, and a reference would
  // compare the result with itself.
  const TIEBitmap original = io.IEBitmap();
  ResampleImage(io, 300, 2, true);
  const TIEBitmap& big = io.IEBitmap();
  ASSERT_EQ(big.PixelFormat(), ie24RGB);
  ASSERT_EQ(big.Width(), 2 * original.Width());
  ASSERT_EQ(big.Height(), 2 * original.Height());
  // From 150 to 300 dpi the factor is 2, so source pixel (3, 5) must fill columns 6 and 7 of rows
  // 10 and 11. Any smoothing between neighbours would show up as a difference.
  int differing = 0;
  for (int64_t y = 0; y < big.Height(); ++y)
    for (int64_t x = 0; x < big.Width(); ++x)
      if (!(big.GetRGB(x, y) == original.GetRGB(x / 2, y / 2))) ++differing;
  EXPECT_EQ(differing, 0);
}

TEST_F(Import, ColourModesGiveTheirBitmapsAndParameters) {
  const struct {
    int mode;
    TIEPixelFormat format;
    int samples, bits;
    uint8_t compression;
  } cases[] = {
      {0, ie1g, 1, 1, ioTIFF_G4FAX},
      {1, ie8g, 1, 8, ioTIFF_JPEG},
      {2, ie24RGB, 3, 8, ioTIFF_JPEG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    TImageEnIO io;
    io.LoadFromFile(Fixture("colour-300.jpg"));
    ResampleImage(io, 300, c.mode, true);
    EXPECT_EQ(io.IEBitmap().PixelFormat(), c.format);
    EXPECT_EQ(io.Params.SamplesPerPixel, c.samples);
    EXPECT_EQ(io.Params.BitsPerSample, c.bits);
    EXPECT_EQ(io.Params.TiffCompression, c.compression);
    // The JPEG colour kind is checked only for grey and colour, as bilevel pages are saved as
    // Group 4.
    if (c.mode > 0) {
      EXPECT_EQ(io.Params.JpegColorKind, c.mode == 1 ? ioJPEG_GRAYLEV : ioJPEG_YCbCr);
    }
  }
}

TEST_F(Import, PicturesAreAllAddedWhateverThePageLimit) {
  strip.PageLimit = 500;
  // old.bmp is never created: these tiles only bring the count near the limit.
  for (int i = 0; i < 495; ++i) strip.AddImage(dir.filePath("old.bmp"), 300, false, true);
  engine.PageCounter = 496;
  QStringList files;
  for (int i = 0; i < 10; ++i) files << Copy("colour-300.jpg", QStringLiteral("in %1.jpg").arg(i));
  // With false as the second argument each page is recto; with true the flag alternates from page
  // to page. The last argument asks for resampling to the scan resolution.
  strip.AddFromFiles(files.join(';'), false, true);
  EXPECT_EQ(strip.GetCount(), 505);
  EXPECT_EQ(engine.PageCounter, 506);
  for (int i = 0; i < 10; ++i) {
    const TThumb& t = *strip.GetThumb(495 + i);
    EXPECT_EQ(t.FileName, ScanFile(496 + i, "jpg"));
    EXPECT_TRUE(t.Recto);
    EXPECT_EQ(Identify(t.FileName), "120 90 300 PixelsPerInch");
  }
}

TEST_F(Import, PicturesAreResampledAndTaggedOnDisk) {
  engine.XDpi = 300;
  strip.AddFromFiles(Fixture("colour-150.jpg") + ';' + Fixture("colour-nodensity.jpg") + ';' +
                         Fixture("colour-600.png"),
                     false, true);
  ASSERT_EQ(strip.GetCount(), 3);
  EXPECT_EQ(Identify(ScanFile(1, "jpg")), "240 180 300 PixelsPerInch");
  EXPECT_EQ(Identify(ScanFile(2, "jpg")), "120 90 300 PixelsPerInch");
  EXPECT_EQ(Identify(ScanFile(3, "jpg")), "60 45 300 PixelsPerInch");
  // The workers receive the resolution after the step.
  strip.Clear();
  engine.XDpi = 200;
  strip.AddFromFiles(Fixture("colour-150.jpg"), false, false);
  // Clearing the strip does not reset the counter, so this page is number 4. It keeps its own 150
  // dpi although the scan is at 200, because resampling was not asked for.
  EXPECT_EQ(Identify(ScanFile(4, "jpg")), "120 90 150 PixelsPerInch");
}

TEST_F(Import, TransparencyBecomesWhite) {
  strip.AddFromFiles(Fixture("alpha.png"), false, true);
  TImageEnIO io;
  io.LoadFromFile(ScanFile(1, "jpg"));
  ASSERT_EQ(io.IEBitmap().PixelFormat(), ie24RGB);
  const TRGB corner = io.IEBitmap().GetRGB(2, 2);
  const TRGB inside = io.IEBitmap().GetRGB(40, 30);
  // The page is saved as JPEG, which changes values slightly, so the test asks for nearly white
  // and clearly red and not for exact colours.
  EXPECT_GT(std::min({corner.r, corner.g, corner.b}), 245);
  EXPECT_GT(inside.r, 180);
  EXPECT_LT(inside.g, 70);
}

TEST_F(Import, APageFileIsWrittenAgainUnderItsOwnName) {
  // The PDF import hands over the JPEG of the current counter.
  engine.PageCounter = 7;
  // Source and target are the same path here, since counter 7 gives Scan_0007.jpg. The import must
  // therefore finish reading the file before it replaces it.
  const QString page = Copy("colour-150.jpg", "Scan_0007.jpg");
  strip.AddFromFiles(page, false, true);
  ASSERT_EQ(strip.GetCount(), 1);
  EXPECT_EQ(strip.GetThumb(0)->FileName, page);
  EXPECT_EQ(Identify(page), "240 180 300 PixelsPerInch");
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1) << "no temporary file left";
}

TEST_F(Import, AFailureNamesTheFileAndKeepsThePagesBefore) {
  const QString good = Fixture("colour-300.jpg");
  const QString message = Message([&] {
    strip.AddFromFiles(good + ';' + dir.filePath("missing.jpg") + ';' + good, false, true);
  });
  // The number in the message is the failing file's place in the list, counted from 0. The import
  // stops there, so the good file after it is not added and the counter stays at 2.
  EXPECT_TRUE(message.startsWith("[TThumbsViewer.AddFromFiles] 1 : ")) << message.toStdString();
  EXPECT_EQ(strip.GetCount(), 1);
  EXPECT_EQ(engine.PageCounter, 2);

  // The content is a valid JPEG under a .txt name, and it is refused all the same.
  const QString text = Copy("colour-300.jpg", "notes.txt");
  EXPECT_TRUE(Message([&] { strip.AddFromFiles(text, false, true); })
                  .startsWith("[TThumbsViewer.AddFromFiles] 0 : Unknown image file type"));
  const QString cut = dir.filePath("cut.jpg");
  // The first 600 bytes keep the start of a JPEG, so the failure comes from reading the picture
  // and not from its name.
  TestSupport::WriteAll(cut, TestSupport::ReadAll(good).left(600));
  EXPECT_TRUE(Message([&] { strip.AddFromFiles(cut, false, true); })
                  .startsWith("[TThumbsViewer.AddFromFiles] 0 : "));
  EXPECT_EQ(strip.GetCount(), 1);
}

namespace {
// The child's part: a GIF imported, the picture library's own clock (one second from its
// first read) let run out, the GIF imported twice more. Each later import fails with the
// library's fatal report as its error; the program goes on with the first page.
[[noreturn]] void ImportPastThePictureLibrarysClock(TThumbsViewer& strip, const QString& gif) {
  // The limit has to be in the environment before the library first reads it, so this comes ahead
  // of the first import.
  setenv("MAGICK_TIME_LIMIT", "1", 1);
  QStringList failures;
  if (const QString m = Message([&] { strip.AddFromFiles(gif, false, true); }); !m.isEmpty())
    failures << "first: " + m;
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  // The second round shows that one fatal report leaves the program able to try again and get the
  // same orderly error.
  for (int i = 0; i < 2; ++i) {
    const QString m = Message([&] { strip.AddFromFiles(gif, false, true); });
    if (!m.startsWith("[TThumbsViewer.AddFromFiles] 0 : Cannot read the GIF data: time limit exceeded"))
      failures << "later: \"" + m + "\"";
  }
  if (strip.GetCount() != 1 || !QFileInfo::exists(strip.GetThumb(0)->FileName)) failures << "the first page is gone";
  for (const QString& f : failures) std::fprintf(stderr, "%s\n", qPrintable(f));
  std::fflush(stderr);
  // The exit code is how the result reaches the parent, which expects 0; the failures go to stderr
  // for whoever reads the log.
  std::exit(failures.isEmpty() ? 0 : 1);
}
}  // namespace

// In a process of its own: the library counts its clock per process.
TEST_F(Import, AFatalReportOfThePictureLibraryIsTheImportsError) {
  // In this style the child starts the test program afresh and runs this test from its beginning,
  // so the library's clock and limits are not inherited from tests that ran before.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const QString gif = dir.filePath("small.gif");
  // An outside program makes the GIF, so the library inside this process is not used before its
  // time limit is set.
  ASSERT_EQ(TestSupport::Run(kConvert, {Fixture("colour-150.png"), gif}), 0);
  EXPECT_EXIT(ImportPastThePictureLibrarysClock(strip, gif), ::testing::ExitedWithCode(0), "");
}

TEST_F(Import, TiffPagesStopAtThePageLimitPicturesDoNot) {
  strip.PageLimit = 500;
  for (int i = 0; i < 495; ++i) strip.AddImage(dir.filePath("old.bmp"), 300, false, true);
  engine.PageCounter = 600;
  engine.ColorMode = 0;
  strip.AddFromFiles(Fixture("g4-ten.tif"), false, true);
  // The strip has room for 500 - 495 = 5 of the ten pages. They take numbers 600 to 604, and
  // number 605 must be neither used nor written.
  EXPECT_EQ(strip.GetCount(), 500);
  EXPECT_EQ(engine.PageCounter, 605);
  EXPECT_FALSE(QFileInfo::exists(ScanFile(605, "tif")));
  EXPECT_EQ(strip.GetThumb(499)->FileName, ScanFile(604, "tif"));
  // With the creation value 0 no TIFF page comes in at all.
  TThumbsViewer fresh;
  fresh.ScanFolder = strip.ScanFolder;
  fresh.ScanEngine = TScanEngineLink::Of(engine);
  fresh.AddFromFiles(Fixture("g4-ten.tif"), false, true);
  EXPECT_EQ(fresh.GetCount(), 0);
}

TEST_F(Import, GroupFourPagesAtTheScanResolutionKeepTheirPixels) {
  strip.PageLimit = 500;
  engine.ColorMode = 0;
  engine.PageCounter = 1;
  strip.AddFromFiles(Fixture("g4-ten.tif"), true, true);
  ASSERT_EQ(strip.GetCount(), 10);
  // tiffsplit copies the pages out without decoding them, which makes its files an independent
  // reference for the pixels.
  const QStringList pages = SplitPages(Fixture("g4-ten.tif"), "ten-");
  ASSERT_EQ(pages.size(), 10);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const TThumb& t = *strip.GetThumb(i);
    EXPECT_EQ(t.FileName, ScanFile(1 + i, "tif"));
    EXPECT_EQ(t.Recto, i % 2 == 0);
    EXPECT_EQ(Difference(t.FileName, pages[i]), "0");
    const std::string info = TiffInfo(t.FileName);
    EXPECT_NE(info.find("CCITT Group 4"), std::string::npos) << info;
    EXPECT_NE(info.find("Resolution: 300, 300 pixels/inch"), std::string::npos) << info;
  }
}

TEST_F(Import, ATiffPageKeepsItsResolutionUnlessResampled) {
  strip.PageLimit = 500;
  engine.ColorMode = 0;
  engine.XDpi = 300;
  strip.AddFromFiles(Fixture("g4-200dpi.tif"), false, false);
  ASSERT_EQ(strip.GetCount(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Identify(ScanFile(1 + i, "tif")), "340 480 200 PixelsPerInch");
    EXPECT_TRUE(strip.GetThumb(i)->Recto);
    // The worker is told the page's own resolution.
    EXPECT_EQ(strip.WorkerCount(), 0);
  }
  strip.AddFromFiles(Fixture("g4-200dpi.tif"), false, true);
  ASSERT_EQ(strip.GetCount(), 4);
  // The same page is now resampled: 340 x 300 / 200 = 510 and 480 x 300 / 200 = 720.
  EXPECT_EQ(Identify(ScanFile(3, "tif")), "510 720 300 PixelsPerInch");
}

TEST_F(Import, MixedTiffPagesTakeTheScanColourMode) {
  strip.PageLimit = 500;
  engine.XDpi = 300;
  const struct {
    int mode;
    const char* compression;
    const char* photometric;
  } cases[] = {
      {0, "CCITT Group 4", nullptr},
      {1, "JPEG", "min-is-black"},
      {2, "JPEG", "YCbCr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    engine.ColorMode = c.mode;
    // The counter runs on from one colour mode to the next, so each round has to find its own
    // three files from where it started.
    const int first = engine.PageCounter;
    strip.AddFromFiles(Fixture("mixed.tif"), false, false);
    EXPECT_EQ(Identify(ScanFile(first + 1, "tif")), "500 360 150 PixelsPerInch");
    EXPECT_EQ(Identify(ScanFile(first + 2, "tif")), "4960 3508 300 PixelsPerInch");
    for (int i = 0; i < 3; ++i) {
      const std::string info = TiffInfo(ScanFile(first + i, "tif"));
      EXPECT_NE(info.find(std::string("Compression Scheme: ") + c.compression), std::string::npos)
          << info;
      if (c.photometric) {
        EXPECT_NE(info.find(std::string("Photometric Interpretation: ") + c.photometric),
                  std::string::npos)
            << info;
      }
    }
  }
}

TEST_F(Import, APageThatCannotBeCopiedOutStopsTheImport) {
  strip.PageLimit = 500;
  engine.ColorMode = 0;
  const QString file = Fixture("broken-fourth.tif");
  const QString message = Message([&] { strip.AddFromFiles(file, false, true); });
  // Two numbers counted from 0: the file's place in the list, then the page within it, so page 3
  // is the fourth.
  EXPECT_EQ(message.toStdString(),
            ("[TThumbsViewer.AddFromFiles] 0 : Cannot extract page 3 from tif image " + file)
                .toStdString());
  // The pages before the broken one stay, and the counter points at number 4, for which no file
  // may be left behind.
  EXPECT_EQ(strip.GetCount(), 3);
  EXPECT_EQ(engine.PageCounter, 4);
  EXPECT_FALSE(QFileInfo::exists(ScanFile(4, "tif")));
  EXPECT_TRUE(Message([&] { strip.AddFromFiles(Fixture("colour-300.jpg") + ";" +
                                               Fixture("colour-300.png") + ".tif",
                                               false, true); })
                  .startsWith("[TThumbsViewer.AddFromFiles] 1 : "));
  // The picture ahead of the failing file was added: 3 + 1 = 4.
  EXPECT_EQ(strip.GetCount(), 4);
}

TEST_F(Import, AColourSheetIsSplitInItsOwnKindWhateverTheColourMode) {
  strip.ColorMode = 0;
  strip.JpegQuality = 85;
  const int i = strip.AddImage(Fixture("a3-colour.tif"), 100, false, true);
  TThumb& t = *strip.GetThumb(i);
  t.ImageWidth = 1654;
  t.ImageHeight = 1170;
  t.Dpi = 100;
  // The sheet is 1654 / 100 = 16.54 inches long, so it counts as A3, and each half is 1654 / 2 =
  // 827 pixels wide.
  EXPECT_EQ(strip.SplitA3Pages(), 1);
  ASSERT_EQ(strip.GetCount(), 2);
  for (int h = 0; h < 2; ++h) {
    const std::string info = TiffInfo(strip.GetThumb(h)->FileName);
    EXPECT_NE(info.find("Compression Scheme: JPEG"), std::string::npos) << info;
    EXPECT_NE(info.find("Photometric Interpretation: YCbCr"), std::string::npos) << info;
    EXPECT_NE(info.find("Samples/Pixel: 3"), std::string::npos) << info;
    EXPECT_EQ(Identify(strip.GetThumb(h)->FileName), "827 1170 100 PixelsPerInch");
  }
}

// A file of 200 pages (bilevel at 300 and 150 dpi, colour) comes in as each page did on
// its own: every page file holds the bytes of the page copied out alone (CopyTiffPage),
// read, brought to the scan's resolution and kind, and saved.
TEST_F(Import, ALongTiffGivesEachPageAsCopiedOutAlone) {
  strip.PageLimit = 1000;
  engine.ColorMode = 0;
  MemoryByteStream many;
  for (int i = 0; i < 200; ++i) {
    // Each fourth page is colour and each fifth is at 150 dpi, so within any 20 pages both kinds
    // occur at both resolutions.
    const bool bilevel = i % 4 != 0;
    // Sizes and pattern change with the page number, so a page taken from the wrong place in the
    // file gives different bytes.
    TIEBitmap page(40 + i % 9, 30 + i % 7, bilevel ? ie1g : ie24RGB);
    for (int64_t y = 0; y < page.Height(); ++y)
      for (int64_t x = 0; x < page.Width(); ++x) {
        const bool ink = (x * 5 + y * 3 + i) % 13 < 5;
        if (bilevel)
          page.SetBit(x, y, !ink);
        else
          page.SetRGB(x, y, TRGB{uint8_t(x * 6), uint8_t(y * 8 + i), uint8_t(ink ? 20 : 230)});
      }
    TIOParamsVals p;
    p.TiffCompression = bilevel ? ioTIFF_G4FAX : ioTIFF_LZW;
    p.TiffPageIndex = i;
    p.DpiX = p.DpiY = i % 5 == 0 ? 150 : 300;
    ProgressRecord progress;
    // The stream is rewound before each save because the next page is added to the file already in
    // it; the flag is false only for the first page, which starts the file.
    many.Seek(0);
    SaveTiffImage(many, i > 0, &page, progress, p);
    ASSERT_FALSE(progress.Aborted());
  }
  const QString file = dir.filePath("long.tif");
  TestSupport::WriteAll(file, many.Data());
  strip.AddFromFiles(file, true, true);
  ASSERT_EQ(strip.GetCount(), 200);
  EXPECT_EQ(engine.PageCounter, 201);
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    MemoryByteStream source(many.Data()), copy, expected;
    ASSERT_TRUE(CopyTiffPage(source, i, copy));
    // Copying leaves the stream at its end, so it has to be rewound before the page is read from
    // it.
    copy.Seek(0);
    TImageEnIO io;
    io.LoadFromStream(copy, TImageFileKind::Tiff);
    // The resolution and colour mode must match the engine's XDpi and ColorMode, or the byte
    // comparison below fails although the import is right.
    ResampleImage(io, 300, 0, true);
    io.SaveToStream(expected, TImageFileKind::Tiff);
    EXPECT_EQ(strip.GetThumb(i)->FileName, ScanFile(i + 1, "tif"));
    EXPECT_EQ(TestSupport::ReadAll(ScanFile(i + 1, "tif")), expected.Data());
    EXPECT_EQ(strip.GetThumb(i)->Recto, i % 2 == 0);
  }
}
