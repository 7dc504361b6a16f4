// Imported pages go through the real page workers like scanned ones: each becomes the TIFF
// page file of the scan colour mode, checked with tiffinfo.
#include "acquisition/ASyncThread.h"
#include "acquisition/ThumbsViewer.h"
#include "tests/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {
// Linked to the strip through TScanEngineLink::Of, so the strip reads these fields while pages
// come in; the test declares it before the strip, so it outlives it.
struct WorkerEngine {
  double XDpi = 300;
  int ColorMode = 0;
  int PageCounter = 1;
};

// What Run returns is not looked at: a run without output gives an empty text, and the searches of
// the caller then fail.
std::string TiffInfoText(const QString& file) {
  QByteArray out;
  TestSupport::Run(QStringLiteral("tiffinfo"), {file}, &out);
  return out.toStdString();
}
}  // namespace

TEST(ImportWithWorkers, PagesBecomePageFilesOfTheColourMode) {
  // QCoreApplication keeps references to argc and argv, so both must live as long as app does.
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  WorkerEngine engine;
  TThumbsViewer strip;
  strip.ScanFolder = dir.path() + QLatin1Char('/');
  strip.ScanEngine = TScanEngineLink::Of(engine);
  strip.PageLimit = 500;
  strip.JpegQuality = 80;
  strip.WorkerFactory = [] { return std::make_unique<TASyncThread>(); };
  strip.InitDrawThreadscount(2);
  const QString pictures = TestSupport::BuildDir() + "/tests/import-fixtures/";
  // The workers take the strip's settings of the moment: each profile's pages are done
  // before the next profile comes.
  for (int mode = 0; mode < 3; ++mode) {
    engine.ColorMode = strip.ColorMode = mode;
    // Several files go in as one text, separated by semicolons; the order matters, as the checks
    // below tell the two pictures apart by index.
    strip.AddFromFiles(pictures + "colour-150.jpg;" + pictures + "colour-300.png", false, true);
    QDeadlineTimer deadline(60000);
    // Events must be processed here for the workers' results to reach the strip; the deadline
    // turns a page that never ends into a failure instead of a hang.
    while (strip.HasPendingThumbs() && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      QThread::msleep(1);
    }
    // An ASSERT, because going on would change the colour mode while pages are still being worked
    // on.
    ASSERT_FALSE(strip.HasPendingThumbs());
  }
  ASSERT_EQ(strip.GetCount(), 6);
  // Two pages per mode, so i / 2 is the mode: page 3 belongs to mode 1 and must be JPEG with one
  // sample.
  const char* expected[] = {"CCITT Group 4", "JPEG", "JPEG"};
  // The black-and-white entry stops after "min-is-", so either polarity of a one-bit TIFF passes.
  const char* photometric[] = {"min-is-", "min-is-black", "YCbCr"};
  const char* samples[] = {"Samples/Pixel: 1", "Samples/Pixel: 1", "Samples/Pixel: 3"};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const TThumb& t = *strip.GetThumb(i);
    ASSERT_TRUE(t.FileName.endsWith(QString::asprintf("Scan_%.4d.tif", i + 1)))
        << t.FileName.toStdString();
    EXPECT_EQ(t.Dpi, 300);
    // Even indexes are colour-150.jpg, odd ones colour-300.png; both end at 300 dpi but keep
    // different widths.
    EXPECT_EQ(t.ImageWidth, i % 2 == 0 ? 240 : 120);
    const std::string info = TiffInfoText(t.FileName);
    EXPECT_NE(info.find(std::string("Compression Scheme: ") + expected[i / 2]), std::string::npos)
        << info;
    EXPECT_NE(info.find(std::string("Photometric Interpretation: ") + photometric[i / 2]),
              std::string::npos)
        << info;
    EXPECT_NE(info.find(samples[i / 2]), std::string::npos) << info;
    EXPECT_NE(info.find("Resolution: 300, 300 pixels/inch"), std::string::npos) << info;
    // No JPEG of the same number may stay beside the TIFF page.
    EXPECT_FALSE(QFileInfo::exists(strip.ScanFolder + QString::asprintf("Scan_%.4d.jpg", i + 1)));
  }
}
