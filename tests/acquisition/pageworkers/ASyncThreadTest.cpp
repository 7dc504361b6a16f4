// Page workers end to end on a strip without widgets: page files become TIFF pages that
// libtiff's tiffinfo reads, barcodes classify pages, and failures lose nothing.
#include "tests/acquisition/pageworkers/PageWorkersFixture.h"

#include "acquisition/ImageFileIO.h"
#include "foundation/Exception.h"
#include "foundation/HVKCrypt.h"

#include <QFileInfo>

#include <gmock/gmock.h>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Gives an empty text when the tool prints nothing, which fails the substring checks of the
// callers.
QString TiffInfo(const QString& file) {
  QByteArray out;
  TestSupport::Run("tiffinfo", {file}, &out);
  return QString::fromUtf8(out);
}

// All tests below share this setup: a strip with a single worker, on which a test sets its modes
// before it calls AddImage.
class PageWorkers : public PageWorkersFixture {
protected:
  PageWorkers() {
    strip->InitDrawThreadscount(1);
    strip->SplitMode = 2;  // pages start as following pages
  }
  // The pointer is not checked, so i must be the index of a page already added; pages keep the
  // order of their AddImage calls.
  TThumb& Tile(int i) { return *strip->GetThumb(i); }
};

}  // namespace

// The cases run on one strip, one after the other, so case i is checked on tile i and earlier
// pages stay in the list.
TEST_F(PageWorkers, PageFilesBecomeTiffPagesOfTheirKind) {
  struct Case {
    QString name;
    TIEPixelFormat format;
    bool blackAndWhite;
    int colorMode;
    // Given to AddImage and expected in the TIFF: the second case passes 200 although MakePage
    // gets 300 for every page.
    int dpi;
    // Every entry must appear somewhere in tiffinfo's output; the order does not matter.
    QStringList tiffinfo;
  } cases[] = {
      {"Scan_0001.bmp", ie1g, true, 0, 300, {"Compression Scheme: CCITT Group 4", "Bits/Sample: 1", "Resolution: 300, 300 pixels/inch"}},
      {"Scan_0002.bmp", ie8g, false, 1, 200, {"Compression Scheme: JPEG", "Photometric Interpretation: min-is-black", "Samples/Pixel: 1", "Resolution: 200, 200 pixels/inch"}},
      {"Scan_0003.bmp", ie24RGB, false, 2, 300, {"Compression Scheme: JPEG", "Photometric Interpretation: YCbCr", "Samples/Pixel: 3"}},
      // No parameters were defined for a colour or grey page in black-and-white mode.
      {"Scan_0004.jpg", ie24RGB, false, 0, 300, {"Compression Scheme: CCITT Group 4", "Bits/Sample: 1"}},
      {"Scan_0005.bmp", ie8g, false, 0, 150, {"Compression Scheme: CCITT Group 4", "Resolution: 150, 150 pixels/inch"}},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    const QString page = MakePage(c.name, c.format, 240, 320, 300);
    strip->ColorMode = c.colorMode;
    strip->JpegQuality = 80;
    strip->AddImage(page, c.dpi, c.blackAndWhite, true);
    ASSERT_TRUE(PumpUntilDrawn(i + 1));
    TThumb& t = Tile(i++);
    // completeBaseName drops the last suffix only, so Scan_0001.bmp gives Scan_0001.tif in the
    // same folder.
    const QString tiff = QFileInfo(page).path() + "/" + QFileInfo(page).completeBaseName() + ".tif";
    EXPECT_EQ(t.FileName, tiff);
    // The source page is gone once its TIFF has taken its place in the tile.
    EXPECT_FALSE(QFileInfo::exists(page));
    const QString info = TiffInfo(tiff);
    for (const QString& line : c.tiffinfo) EXPECT_THAT(info.toStdString(), HasSubstr(line.toStdString()));
    EXPECT_TRUE(t.Drawn);
    EXPECT_TRUE(t.PanelVisible);
    EXPECT_EQ(t.Dpi, c.dpi);
    EXPECT_EQ(t.ImageWidth, 240);
    EXPECT_EQ(t.ImageHeight, 320);
    // The picture is fitted into 600 x 800: 600 / 240 and 800 / 320 are both 2.5, so this page
    // fills the box exactly.
    EXPECT_EQ(t.Picture.Width(), 600);
    EXPECT_EQ(t.Picture.Height(), 800);
    EXPECT_TRUE(t.KeepPage);
    EXPECT_EQ(view.pictures[t.Id], 2);  // once at AddImage, once drawn
  }
  // Each page is waited for before the next is added, so the strip finishes once per page and not
  // once for the whole list.
  EXPECT_EQ(finished, 5);
  EXPECT_TRUE(allDrawnAtFinish);
}

// Shows how barcode mode, start mode and the text's prefix together decide the page kind: 1 for a
// separator, 2 for an attachment, 0 for an ordinary page.
TEST_F(PageWorkers, BarcodesMakeSeparatorsAndAttachments) {
  struct Case {
    QByteArray text;
    // The same "->SEP1" makes a separator in mode 2 but not in mode 1, though both read and log
    // it.
    quint8 mode;
    // "->PJ7" in barcode mode 3 gives kind 2 with start mode 2 and kind 0 with start mode 1; the
    // barcode is kept either way.
    quint8 startMode;
    quint8 kind;
    QString barcode;
    // Only the "R@" prefix clears it; "K@" or no prefix leaves the page kept, and neither prefix
    // is part of the stored barcode.
    bool keep;
    QString logLine;  // "" when no line is expected
  } cases[] = {
      {"->SEP1", 2, 2, 1, "SEP1", true, "Barcode Value : SEP1 ; Is Separator : True"},
      {"->SEP1", 1, 2, 0, "SEP1", true, "Barcode Value : SEP1 ; Is Separator : False"},
      {"->PJ7", 3, 2, 2, "PJ7", true, "Barcode Value : PJ7 ; Is Separator : False"},
      {"->PJ7", 3, 1, 0, "PJ7", true, "Barcode Value : PJ7 ; Is Separator : False"},
      {"->R@SEP1", 2, 1, 1, "SEP1", false, "Barcode Value : SEP1 ; Is Separator : True"},
      {"->K@SEP1", 3, 2, 1, "SEP1", true, "Barcode Value : SEP1 ; Is Separator : True"},
      {"SEP1", 3, 2, 0, "", true, ""},     // not addressed to the workstation
      {"->SEP1", 2, 0, 0, "", true, ""},   // stand-alone: never read
      {"->SEP1", 0, 2, 0, "", true, ""},   // no barcode mode
  };
  // The blank test is on so that each white page starts with a delete mark, which shows whether a
  // barcode takes it away.
  strip->BlankTest = true;
  strip->Brightness = 90;
  strip->PixelLimit = 2;
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString() + " mode " + std::to_string(c.mode) + " start " + std::to_string(c.startMode));
    // Calls and logs of the previous case are removed, otherwise the call count and the check for
    // a missing log line would see old entries.
    QFile::remove(Path("calls.txt"));
    QDir(Path("logs")).removeRecursively();
    InitializeLogs(Path("logs"));
    // Script fields are separated by tabs, with the decoded text last; the "*" entry answers for
    // whichever page file is asked for.
    UseScriptedLibrary("*\t1\t10,20,110,22,108,120,8,118\t" + c.text + "\n");
    StartMode = c.startMode;
    strip->BarcodeMode = c.mode;
    // A white sheet: the blank test marks it, its barcode unmarks it.
    const QString page = MakePage(QStringLiteral("Scan_%1.bmp").arg(10 + i, 4, 10, QChar('0')), ie1g, 240, 320, 300, true);
    strip->AddImage(page, 300, true, true);
    // Checked before waiting, since a barcode read by the worker clears the mark again.
    EXPECT_TRUE(Tile(i).DeleteMark);
    ASSERT_TRUE(PumpUntilDrawn(i + 1));
    TThumb& t = Tile(i++);
    EXPECT_EQ(t.PageKind, c.kind);
    EXPECT_EQ(t.FlagIconTag, c.kind);
    EXPECT_EQ(t.Barcode, c.barcode);
    EXPECT_EQ(t.ReadBarcode, c.barcode);
    EXPECT_EQ(t.KeepPage, c.keep);
    // A page without an accepted barcode stays marked: the unaddressed "SEP1" is read but leaves
    // the barcode empty, so the sheet still counts as blank.
    EXPECT_EQ(t.DeleteMark, c.barcode.isEmpty());
    EXPECT_EQ(t.DeleteCheckChecked, c.barcode.isEmpty());
    // Both modes must be non-zero for a read. "->SEP1" with mode 2 and start mode 0 must give no
    // library call at all, not a result thrown away.
    const bool read = c.mode != 0 && c.startMode != 0;
    EXPECT_EQ(LibraryCalls().count("FromFile " + QFileInfo(page).fileName()), read ? 1 : 0);
    if (c.logLine.isEmpty())
      EXPECT_THAT(Logs().toStdString(), Not(HasSubstr("Barcode Value")));
    else
      EXPECT_THAT(Logs().toStdString(), HasSubstr(c.logLine.toStdString()));
  }
  // A text not addressed to the workstation, or a page that is not read, does not count as a
  // barcode error.
  EXPECT_FALSE(strip->HasBarcodeError());
}

// The worker hands the decoder the pixels it loaded for its own checks, so the page file is
// decoded once; the file is decoded again only when the library fails on the pixels (a
// library without PtDMDecodeFromGrey is given the file: BarcodesMakeSeparatorsAndAttachments).
TEST_F(PageWorkers, BarcodeIsReadFromThePixelsTheWorkerLoaded) {
  // Covers a one-bit page, a colour page that reaches the library as grey, and a pixel read that
  // fails and falls back to the file.
  struct Case {
    const char* library;
    // "<grey>" answers for pixels and "*" for files. Their texts differ, so the barcode tells
    // which way was used: SEP-GREY from pixels, SEP-FILE from the file.
    QByteArray script;
    TIEPixelFormat format;
    QString barcode;
    // Compared as a whole list, so an extra or reordered call fails too. The fallback has its own
    // Init and Free, after the first pair is closed.
    QStringList calls;  // "%1" is the page file's name
  } cases[] = {
      {"libPtDMDecodeScriptedGrey.so", "<grey>\t1\t0,0,0,0,0,0,0,0\t->SEP-GREY\n*\t1\t0,0,0,0,0,0,0,0\t->SEP-FILE\n",
       ie1g, "SEP-GREY", {"Init", "FromGrey 240x320 one-bit", "Free"}},
      {"libPtDMDecodeScriptedGrey.so", "<grey>\t1\t0,0,0,0,0,0,0,0\t->SEP-GREY\n", ie24RGB, "SEP-GREY",
       {"Init", "FromGrey 240x320 grey", "Free"}},
      {"libPtDMDecodeScriptedGrey.so", "<grey>\t4\n*\t1\t0,0,0,0,0,0,0,0\t->SEP-FILE\n", ie1g, "SEP-FILE",
       {"Init", "FromGrey 240x320 one-bit", "Free", "Init", "FromFile %1", "Free"}},
  };
  strip->BarcodeMode = 3;
  StartMode = 1;
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.library) + " " + c.script.toStdString());
    UseLibrary(TestSupport::BuildDir() + "/tests/dmdecode-libs/" + c.library);
    TestSupport::WriteAll(Path("script.txt"), c.script);
    // The list is compared for equality, so calls of the previous case must not be left in it.
    QFile::remove(Path("calls.txt"));
    const QString page = MakePage(QStringLiteral("Scan_%1.bmp").arg(20 + i, 4, 10, QChar('0')), c.format);
    strip->AddImage(page, 300, c.format == ie1g, true);
    ASSERT_TRUE(PumpUntilDrawn(i + 1));
    EXPECT_EQ(Tile(i++).Barcode, c.barcode);
    QStringList calls;
    // arg is used only where "%1" occurs, because QString::arg prints a warning when there is no
    // place to fill.
    for (const QString& call : c.calls) calls << (call.contains("%1") ? call.arg(QFileInfo(page).fileName()) : call);
    EXPECT_EQ(LibraryCalls(), calls);
  }
  // Holds after the third case as well: a failed pixel read is no barcode error when the file read
  // succeeds.
  EXPECT_FALSE(strip->HasBarcodeError());
}

TEST_F(PageWorkers, ScannedSeparatorSheetThroughTheRealLibrary) {
  UseRealLibrary();
  const QString page = Path("scan/Scan_0003.bmp");
  // The worker removes the source page after the conversion, so it gets a copy and the shared
  // picture stays.
  ASSERT_TRUE(QFile::copy(DmPages() + "removesep.bmp", page));
  strip->BarcodeMode = 2;
  strip->ColorMode = 0;
  strip->AddImage(page, 300, true, true);
  ASSERT_TRUE(PumpUntilDrawn());
  TThumb& t = Tile(0);
  EXPECT_EQ(t.FileName, Path("scan/Scan_0003.tif"));
  EXPECT_FALSE(QFileInfo::exists(page));
  const std::string info = TiffInfo(t.FileName).toStdString();
  EXPECT_THAT(info, HasSubstr("Compression Scheme: CCITT Group 4"));
  EXPECT_THAT(info, HasSubstr("Bits/Sample: 1"));
  EXPECT_THAT(info, HasSubstr("Resolution: 300, 300 pixels/inch"));
  EXPECT_THAT(info, HasSubstr("Image Width: 2480 Image Length: 3508"));
  EXPECT_EQ(t.Barcode, "SEP1");
  EXPECT_FALSE(t.KeepPage);
  EXPECT_EQ(t.PageKind, 1);
  EXPECT_EQ(t.ImageWidth, 2480);
  // The height limits the size: 800 / 3508 is about 0.228, less than 600 / 2480, and 2480 times
  // that is 565.6, rounded to 566.
  EXPECT_EQ(t.Picture.Width(), 566);
  EXPECT_EQ(t.Picture.Height(), 800);
  EXPECT_THAT(Logs().toStdString(), HasSubstr("Barcode Value : SEP1 ; Is Separator : True"));
  // Reading and saving must leave no temporary files behind.
  EXPECT_THAT(QDir(Path("tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), ::testing::IsEmpty());
}

// Source and target have the same name here, so the step that removes a .bmp source must not
// remove this page.
TEST_F(PageWorkers, ImportedTiffPageIsRewrittenInPlaceAndReadThroughTheRetry) {
  UseRealLibrary();
  const QString page = Path("scan/Scan_0006.tif");
  ASSERT_TRUE(QFile::copy(DmPages() + "removesep.tif", page));
  strip->BarcodeMode = 3;
  strip->AddImage(page, 300, true, true);
  ASSERT_TRUE(PumpUntilDrawn());
  TThumb& t = Tile(0);
  // The name stays the same, and tiffinfo reading the file next proves that it is still there
  // after the rewrite.
  EXPECT_EQ(t.FileName, page);
  EXPECT_THAT(TiffInfo(page).toStdString(), HasSubstr("Compression Scheme: CCITT Group 4"));
  EXPECT_EQ(t.Barcode, "SEP1");
  EXPECT_FALSE(t.KeepPage);
  EXPECT_EQ(t.PageKind, 1);
  EXPECT_FALSE(strip->HasBarcodeError());
  EXPECT_THAT(QDir(Path("tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), ::testing::IsEmpty());
}

// A failed barcode read must not stop the page: it is drawn with an empty barcode, while the error
// is logged and remembered on the strip.
TEST_F(PageWorkers, MissingLibraryInBasketModeIsReportedAndThePageDrawn) {
  UseLibrary(QString());
  strip->BarcodeMode = 3;
  const QString page = MakePage("Scan_0001.bmp", ie1g);
  strip->AddImage(page, 300, true, true);
  ASSERT_TRUE(PumpUntilDrawn());
  EXPECT_TRUE(Tile(0).Drawn);
  EXPECT_EQ(Tile(0).Barcode, "");
  EXPECT_TRUE(strip->HasBarcodeError());
  // The message nests the failing methods, outermost first. Both paths go into one arg call, so a
  // "%2" inside the first path would not be replaced.
  EXPECT_THAT(Logs().toStdString(),
              HasSubstr(QStringLiteral("Unable to read the barcode on the image \"%1\": [TASyncThread.Read2DBarCode] "
                                       "[TDMEngine.Create] Unable to find the file \"%2\"")
                            .arg(page, Path("Common/libPtDMDecode.so"))
                            .toStdString()));
  // The error stays set until it is reset explicitly; reading it does not clear it.
  strip->SetBarcodeError(false);
  EXPECT_FALSE(strip->HasBarcodeError());
}

// Two failures of different kinds, a missing source and a blocked target, are mixed with good
// pages to show that the single worker goes on after each.
TEST_F(PageWorkers, FailedSaveKeepsThePageAndTheRestOfTheListIsDrawn) {
  // Only the path is made, no file; it is created further down for the second pass.
  const QString missing = Path("scan/Scan_0001.bmp");
  const QString first = MakePage("Scan_0002.bmp", ie1g);
  const QString blocked = MakePage("Scan_0003.bmp", ie1g);
  const QString last = MakePage("Scan_0004.bmp", ie1g);
  // A folder in the way of the TIFF name makes the save's final rename fail.
  QDir().mkpath(Path("scan/Scan_0003.tif"));
  for (const QString& page : {missing, first, blocked, last}) strip->AddImage(page, 300, true, true);
  // Waits for the end of the pass, since two of the four pages will not be drawn.
  ASSERT_TRUE(PumpUntilFinished());

  EXPECT_FALSE(Tile(0).Drawn);
  EXPECT_TRUE(Tile(1).Drawn);
  EXPECT_FALSE(Tile(2).Drawn);
  EXPECT_TRUE(Tile(3).Drawn);
  // A failed save leaves the tile on its source file, and that file is kept, so no scanned page is
  // lost and a retry has something to read.
  EXPECT_EQ(Tile(2).FileName, blocked);
  EXPECT_TRUE(QFileInfo(blocked).isFile());
  EXPECT_TRUE(QFileInfo(Path("scan/Scan_0003.tif")).isDir());
  // Pages that could not be converted are still shown, as failed pages (not blank ones), so
  // the operator can find and delete them; their failures wait for the workspace's message.
  EXPECT_TRUE(Tile(0).PanelVisible);
  EXPECT_TRUE(Tile(2).PanelVisible);
  const TIEBitmap failedPage = TThumbsViewer::FailedPagePicture();
  EXPECT_TRUE(Tile(0).Picture.SameAs(failedPage));
  EXPECT_TRUE(Tile(2).Picture.SameAs(failedPage));
  EXPECT_FALSE(Tile(1).Picture.SameAs(failedPage));
  // More than 2.0 percent of the failed picture must count as content at level 229, otherwise the
  // blank test could take it for an empty page.
  EXPECT_GT(TThumbsViewer::GetDefinedColorPercent(failedPage, 229), 2.0) << "the blank test's defaults";
  // Failed pages stay pending although the workers are done, so waiting on HasPendingThumbs alone
  // would not end here.
  EXPECT_TRUE(strip->HasPendingThumbs());
  EXPECT_TRUE(strip->WorkersDone());
  const QString missingText = QStringLiteral("Unable to draw the thumbnail 0 because the file \"%1\" does not exist").arg(missing);
  const QString saveText = QStringLiteral("[TASyncThread.Execute] Unable to save the page \"%1\"").arg(Path("scan/Scan_0003.tif"));
  const std::string logs = Logs().toStdString();
  EXPECT_THAT(logs, HasSubstr(missingText.toStdString()));
  EXPECT_THAT(logs, HasSubstr(saveText.toStdString()));
  // Taking the failures also empties the list, so each one is reported once; the second call below
  // must return nothing.
  const QStringList failures = strip->TakePageFailures();
  ASSERT_EQ(failures.size(), 2) << failures.join(" | ").toStdString();
  EXPECT_EQ(failures[0], missingText);
  // Only the start is compared, as the cause of the failed save follows it.
  EXPECT_TRUE(failures[1].startsWith(saveText)) << failures[1].toStdString();
  EXPECT_TRUE(strip->TakePageFailures().isEmpty());

  // The next pass tries the failed pages again.
  QDir(Path("scan/Scan_0003.tif")).removeRecursively();
  MakePage("Scan_0001.bmp", ie1g);
  // Adding a fifth page starts another pass, which also picks up tiles 0 and 2 now that their
  // obstacles are gone.
  strip->AddImage(MakePage("Scan_0005.bmp", ie1g), 300, true, true);
  ASSERT_TRUE(PumpUntilDrawn(2));
  // Goes over all five tiles: the retried ones must have their TIFF name and a real picture in
  // place of the failed one.
  for (int i = 0; i < strip->GetCount(); ++i) {
    EXPECT_TRUE(Tile(i).FileName.endsWith(".tif")) << i;
    EXPECT_TRUE(QFileInfo(Tile(i).FileName).isFile()) << i;
    EXPECT_FALSE(Tile(i).Picture.SameAs(failedPage)) << i;
  }
  // The source kept after the failed save is removed once the retry has saved its TIFF.
  EXPECT_FALSE(QFileInfo::exists(blocked));
  EXPECT_TRUE(strip->TakePageFailures().isEmpty());
}

TEST_F(PageWorkers, CropLeavesAllBlackPagesAndCutsWhiteMargins) {
  // The worker is not started; its methods are called directly on the test's thread, as in the
  // tests below.
  TASyncThread worker;
  worker.Settings.CropTolerance = 2;
  for (TIEPixelFormat format : {ie24RGB, ie1g, ie8g}) {
    TIEBitmap black(50, 40, format);  // all zero: black
    worker.CropBitmap(black);
    // With no content edge to find, an all-black page must keep its size and not shrink to
    // nothing.
    EXPECT_EQ(black.Width(), 50);
    EXPECT_EQ(black.Height(), 40);
  }
  // Grey content on the left and top, white margins right and bottom.
  TIEBitmap page(100, 80, ie8g);
  page.Fill(255);
  // Values run from 0 to 199, at least 56 below the white of 255, so every content pixel lies well
  // outside a tolerance of 2 and the cut must fall at exactly 60 x 50.
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 60; ++x) page.Scanline(y)[x] = uint8_t((x * 7 + y * 3) % 200);
  worker.CropBitmap(page);
  EXPECT_EQ(page.Width(), 60);
  EXPECT_EQ(page.Height(), 50);
  // CropBitmap logs its failures, so a size left unchanged by an error would show up here.
  EXPECT_THAT(Logs().toStdString(), Not(HasSubstr("[CropBitmap]")));
}

// Each channel is compared with its own limit, taken from the dominant colour, and only a value
// above the limit becomes 255.
TEST_F(PageWorkers, CleanTurnsTonesAboveTheLimitsWhite) {
  TASyncThread worker;
  TIEBitmap bitmap(20, 10, ie24RGB);
  bitmap.FillRGB(CreateRGB(240, 240, 230));  // dominant: limits 231, 231, 232 at level 10
  // Only blue, 235, is above its limit of 232, so a dark red and green stay beside a blue turned
  // to 255.
  bitmap.SetRGB(0, 0, CreateRGB(20, 0, 235));
  // Tests the edges: red 231 and blue 232 equal their limits and stay, while green 232 is one
  // above 231 and becomes 255.
  bitmap.SetRGB(1, 0, CreateRGB(231, 232, 232));
  worker.CleanImage(bitmap, 10);
  // The dominant colour itself changes: 240 is above 231 for red and green, but blue 230 is below
  // 232 and stays.
  EXPECT_EQ(bitmap.GetRGB(5, 5), CreateRGB(255, 255, 230));
  EXPECT_EQ(bitmap.GetRGB(0, 0), CreateRGB(20, 0, 255));
  EXPECT_EQ(bitmap.GetRGB(1, 0), CreateRGB(231, 255, 232));
  // Other formats are left as they are.
  TIEBitmap grey(4, 4, ie8g);
  grey.Fill(240);
  worker.CleanImage(grey, 50);
  EXPECT_EQ(grey.Scanline(0)[0], 240);
}

TEST_F(PageWorkers, ThumbnailSizesAndStandAloneReads) {
  TASyncThread worker;
  TIEBitmap landscape(3508, 2480, ie1g);
  // The width limits the size: 600 / 3508 is about 0.171, less than 800 / 2480, and 2480 times
  // that is 424.2, rounded to 424.
  worker.ResizeBmp(landscape, 600, 800);
  EXPECT_EQ(landscape.Width(), 600);
  EXPECT_EQ(landscape.Height(), 424);
  // A failure is logged with the ratio in two decimals and leaves the bitmap.
  TIEBitmap empty;
  worker.ResizeBmp(empty, 600, 800);
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_THAT(Logs().toStdString(), HasSubstr("[ResizeBmp(0.00)] : The bitmap is empty"));

  UseScriptedLibrary("*\t1\t0,0,0,0,0,0,0,0\t->R@SEP1\n");
  StartMode = 0;
  // Starts as false, so the check for true shows that Read2DBarCode sets it even when it reads
  // nothing.
  bool keep = false;
  EXPECT_EQ(worker.Read2DBarCode(MakePage("Scan_0001.bmp", ie1g), keep), "");
  EXPECT_TRUE(keep);
  // With start mode 0 the library is not even opened, although its script holds a valid text.
  EXPECT_TRUE(LibraryCalls().isEmpty());
  StartMode = 1;
  // The same file and script give the barcode once the start mode is 1; the "R@" prefix turns keep
  // to false.
  EXPECT_EQ(worker.Read2DBarCode(Path("scan/Scan_0001.bmp"), keep), "SEP1");
  EXPECT_FALSE(keep);
  EXPECT_FALSE(worker.BarcodeError);

  // A deciphered text that again ends with "$" is deciphered once more, as a whole.
  UseScriptedLibrary("*\t1\t0,0,0,0,0,0,0,0\t" + HVKEncryptString("->K@SEP2$", true).toLatin1() + "\n");
  // Without the ADD_FAILURE, a call that throws nothing would pass unnoticed.
  try {
    worker.Read2DBarCode(Path("scan/Scan_0001.bmp"), keep);
    ADD_FAILURE() << "no failure";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "[TASyncThread.Read2DBarCode] The data is invalid.");
  }
  // The error flag is set even though the method leaves by an exception, so the caller can still
  // see it afterwards.
  EXPECT_TRUE(worker.BarcodeError);
}

TEST_F(PageWorkers, PrioritiesNeverUseTheIdleClass) {
  // Indexed by p, 0 to 6. Both 0 and 1 give LowestPriority, because a thread of IdlePriority runs
  // only when no other thread wants to and pages could wait without end.
  const QThread::Priority expected[] = {QThread::LowestPriority, QThread::LowestPriority, QThread::LowPriority,
                                        QThread::NormalPriority, QThread::HighPriority,   QThread::HighestPriority,
                                        QThread::TimeCriticalPriority};
  for (int p = 0; p <= 6; ++p) EXPECT_EQ(TASyncThread::ThreadPriorityOf(p), expected[p]) << p;
}

TEST_F(PageWorkers, InstalledAsTheStripsDefaultWorker) {
  // The factory is static and shared by all strips in the process, so it is saved here and put
  // back at the end for the other tests.
  const TThumbWorkerFactory saved = TThumbsViewer::DefaultWorkerFactory;
  TASyncThread::InstallAsDefault();
  {
    // The inner block ends this strip and its workers before the saved factory returns.
    TThumbsViewer other;
    other.InitDrawThreadscount(2);
    // Worker(1) is the second of two, so the installed factory must serve more than the first.
    // EXPECT lets the test go on to the restore below, where an ASSERT would return early.
    EXPECT_NE(dynamic_cast<TASyncThread*>(other.Worker(1)), nullptr);
  }
  TThumbsViewer::DefaultWorkerFactory = saved;
}
