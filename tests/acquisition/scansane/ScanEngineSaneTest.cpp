// The engine scanning from the SANE test backend on its scan thread, through TWAIN and through
// WIA, pages handed to a strip on the GUI thread; pages checked against scanimage with the
// options the device applied.
#include "acquisition/ScanEngineV5.h"
#include "acquisition/ThumbsViewer.h"
#include "platform/sane/SaneContext.h"
#include "tests/platform/sane/SaneTestSupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// QCoreApplication keeps references to argc and argv, so they live at namespace scope and outlast
// it.
int argc = 1;
char name[] = "scansane";
char* argv[] = {name, nullptr};

class ScanEngineSane : public ::testing::Test {
protected:
  // Waiting with qWaitFor and delivering pages on the GUI thread need an application object. It is
  // made once, and only when the process has none yet.
  static void SetUpTestSuite() {
    if (!QCoreApplication::instance()) app = new QCoreApplication(argc, argv);
  }

  // The test backend keeps option values across opens: every test starts from these.
  static void ResetDeviceOptions() {
    SaneContext::ClearExtraOptions();
    SaneContext::SetExtraOption("test:0", "read-return-value", "Default");
    // The jam test changes the return value and the slow tests change the delay; both must be gone
    // before another scan starts.
    SaneContext::SetExtraOption("test:0", "read-delay", "no");
  }

  void SetUp() override {
    ResetDeviceOptions();
    engine = std::make_unique<TScanEngineV5>();
    viewer.ScanFolder = dir.path() + "/";
    engine->SetThumbsViewer(&viewer);
    engine->SetScanDirectory(dir.path());
    engine->OnScanFinish = [this](TScanEngineV5*) { ++finished; };
    engine->OnScanError = [this](TScanEngineV5*, const QString& text) { errors.append(text); };
    // The page file must already be on disk when the callback comes. The bitmap is copied into
    // pages so that it can be compared after the run, and onPage is called last, when the lists
    // already hold this page.
    engine->OnAcquireImage = [this](TImageEnMIO*, const QString& file, TIEBitmap* bitmap) {
      EXPECT_TRUE(QFileInfo::exists(file));
      files.append(QFileInfo(file).fileName());
      pages.push_back(*bitmap);
      if (onPage) onPage(int(pages.size()));
    };
  }
  void TearDown() override {
    // The engine goes first: finished, errors, files, pages and onPage are declared after it and
    // would otherwise be destroyed before it, while its callbacks still refer to them.
    engine.reset();
    ResetDeviceOptions();
  }

  // Selects the TWAIN source or the WIA device of test:0.
  void Select(bool twain) {
    QStringList twainNames, all;
    engine->GetTwainDevices(twainNames);
    all = twainNames;
    engine->GetWiaDevices(all);
    const QString device = SaneContext::Acquire()->Devices()[0].SourceName;
    if (twain) {
      ASSERT_TRUE(engine->SetSource(device));
      ASSERT_TRUE(engine->TwainSelected);
    } else {
      // A position past the TWAIN names: the WIA device of the same scanner.
      ASSERT_TRUE(engine->SetSourceIndex(int(twainNames.size())));
      ASSERT_FALSE(engine->TwainSelected);
    }
    // SourceIndex counts within the chosen interface, so the first device gives 0 on both sides,
    // whatever its combined position was.
    ASSERT_EQ(engine->SourceIndex, 0);
  }

  // Runs a scan and waits (pumping events) for its end.
  void Run() {
    // A run ends with either a finish or an error, so the sum of both is watched. It is read
    // before Scan so that an end that comes quickly is not missed: after one finished run it is 1,
    // and the wait ends at 2.
    const int before = finished + int(errors.size());
    engine->Scan();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished + int(errors.size()) > before; }, 60000));
    // The end is reported by a callback, which does not show that the thread itself has stopped.
    // The next run and any change of device options wait for that too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !engine->ScanThread->Running(); }, 10000));
  }

  // Every page equals what scanimage gives with the options the device applied.
  void ExpectScanimagePages(bool batch, size_t first = 0) {
    QTemporaryDir oracle;
    // The reference comes from the options that reached the device, not from the engine's
    // settings, so this checks the pixels on their way through the engine and not the choice of
    // options.
    auto images = SaneTest::ScanImage("test:0", SaneContext::LastAppliedOptions("test:0"), batch, oracle.path());
    ASSERT_EQ(size_t(images.size()), pages.size() - first);
    for (size_t i = first; i < pages.size(); ++i) {
      const TIEBitmap& page = pages[i];
      const auto& pnm = images[int(i - first)];
      ASSERT_EQ(page.Width(), pnm.width) << i;
      ASSERT_EQ(page.Height(), pnm.height) << i;
      for (int y = 0; y < pnm.height; ++y) {
        const uchar* src = reinterpret_cast<const uchar*>(pnm.data.constData()) + qsizetype(y) * pnm.BytesPerRow();
        for (int x = 0; x < pnm.width; ++x) {
          switch (page.PixelFormat()) {
            case ie1g:
              // In a one-bit PNM a set bit is black and the leftmost pixel is the highest bit,
              // while a set bit in the page is white, hence the comparison with 0. For x = 10 the
              // byte is src[1] and the mask 0x80 >> 2 = 0x20.
              ASSERT_EQ(page.GetBit(x, y), (src[x / 8] & (0x80 >> (x % 8))) == 0) << i << " " << x << "," << y;
              break;
            case ie8g:
              ASSERT_EQ(page.Scanline(y)[x], src[x]) << i << " " << x << "," << y;
              break;
            case ie24RGB: {
              TRGB c = page.GetRGB(x, y);
              // Kind 5 is a grey PNM with one byte a pixel; a 24-bit page made from it must repeat
              // that byte in its three channels. Otherwise the row holds three bytes a pixel.
              if (pnm.kind == 5)
                ASSERT_EQ(c, CreateRGB(src[x], src[x], src[x])) << i << " " << x << "," << y;
              else
                ASSERT_EQ(c, CreateRGB(src[x * 3], src[x * 3 + 1], src[x * 3 + 2])) << i << " " << x << "," << y;
              break;
            }
            default:
              FAIL() << "pixel format " << page.PixelFormat();
          }
        }
      }
    }
  }

  static QCoreApplication* app;
  QTemporaryDir dir;
  TThumbsViewer viewer;
  std::unique_ptr<TScanEngineV5> engine;
  int finished = 0;
  QStringList errors, files;
  std::vector<TIEBitmap> pages;
  // Called during the scan with the number of pages so far, starting at 1. Tests use it to act
  // between two pages, and clear pages before each run so that the number starts again.
  std::function<void(int)> onPage;
};
QCoreApplication* ScanEngineSane::app = nullptr;

// Names(9, 2) gives Scan_0009.bmp and Scan_0010.bmp: the precision in the format pads with zeros
// to four digits.
QStringList Names(int from, int count) {
  QStringList names;
  for (int i = from; i < from + count; ++i) names.append(QString::asprintf("Scan_%.4d.bmp", i));
  return names;
}

TEST_F(ScanEngineSane, FeederRunGivesTenPagesInOrderThroughBothInterfaces) {
  for (bool twain : {true, false}) {
    SCOPED_TRACE(twain ? "TWAIN" : "WIA");
    files.clear();
    pages.clear();
    viewer.Clear();
    Select(twain);
    engine->ColorMode = 1;
    engine->XDpi = engine->YDpi = 100;
    engine->Feeder = true;
    engine->PaperSize = 1;
    // The counter runs on between scans, so the first name is read before the run: 0 for the TWAIN
    // round, 10 for the WIA round, and 20 is left at the end.
    const int first = engine->PageCounter;
    Run();
    EXPECT_TRUE(errors.isEmpty()) << errors.join(",").toStdString();
    EXPECT_EQ(files, Names(first, 10));
    ASSERT_EQ(viewer.GetCount(), 10);
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(QFileInfo(viewer.GetThumb(i)->FileName).fileName(), Names(first, 10)[i]);
      // Pages count as front and back in turn: 0, 2, 4 are recto and 1, 3, 5 verso.
      EXPECT_EQ(viewer.GetThumb(i)->Recto, i % 2 == 0);
    }
    // Grey pages: 24-bit through TWAIN, 8-bit through WIA.
    EXPECT_EQ(pages[0].PixelFormat(), twain ? ie24RGB : ie8g);
    ExpectScanimagePages(true);
  }
  EXPECT_EQ(finished, 2);
  EXPECT_EQ(engine->PageCounter, 20);
}

TEST_F(ScanEngineSane, FlatbedGivesOnePageInColourAndBlackAndWhite) {
  struct Case {
    bool twain;
    int colour;
    TIEPixelFormat format;
  } cases[] = {{true, 2, ie24RGB}, {false, 2, ie24RGB}, {true, 0, ie1g}, {false, 0, ie1g}};
  // Only pages is cleared between the cases. Errors pile up, so one failure shows in the later
  // cases too, and finished reaches 4 over the four runs.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.twain ? "TWAIN " : "WIA ") + std::to_string(c.colour));
    pages.clear();
    Select(c.twain);
    engine->ColorMode = c.colour;
    engine->XDpi = engine->YDpi = 50;
    engine->Feeder = false;
    engine->PaperSize = 5;
    Run();
    EXPECT_TRUE(errors.isEmpty()) << errors.join(",").toStdString();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].PixelFormat(), c.format);
    ExpectScanimagePages(false);
  }
  EXPECT_EQ(finished, 4);
}

TEST_F(ScanEngineSane, JamOnPageThreeKeepsTheFirstTwoPages) {
  for (bool twain : {false, true}) {
    SCOPED_TRACE(twain ? "TWAIN" : "WIA");
    viewer.Clear();
    errors.clear();
    pages.clear();
    // The round before left the jam set on the device, which would stop this round at its first
    // page.
    ResetDeviceOptions();
    Select(twain);
    engine->ColorMode = 1;
    engine->XDpi = engine->YDpi = 50;
    engine->Feeder = true;
    // The jam is set while page two is being handed over, so it meets the read of page three.
    onPage = [](int n) {
      if (n == 2) SaneContext::SetExtraOption("test:0", "read-return-value", "SANE_STATUS_JAMMED");
    };
    Run();
    // The two interfaces report the same jam with different texts. An error takes the place of the
    // finish callback, which is why finished stays 0 after both rounds.
    EXPECT_EQ(errors, QStringList{twain ? "20" : "1"});
    EXPECT_EQ(viewer.GetCount(), 2);
  }
  EXPECT_EQ(finished, 0);
}

TEST_F(ScanEngineSane, StopAfterPageThreeKeepsThreePagesAndFinishes) {
  for (bool twain : {true, false}) {
    SCOPED_TRACE(twain ? "TWAIN" : "WIA");
    viewer.Clear();
    pages.clear();
    Select(twain);
    engine->ColorMode = 1;
    engine->XDpi = engine->YDpi = 50;
    engine->Feeder = true;
    // The stop is asked for from within the page callback. Page three has been delivered by then
    // and must stay in the strip; the run then counts as finished, not as failed.
    onPage = [this](int n) {
      if (n == 3) engine->StopScan();
    };
    Run();
    EXPECT_TRUE(errors.isEmpty()) << errors.join(",").toStdString();
    EXPECT_EQ(viewer.GetCount(), 3);
  }
  EXPECT_EQ(finished, 2);
}

TEST_F(ScanEngineSane, StopBeforeTheFirstPageFinishesWithoutPages) {
  for (bool twain : {true, false}) {
    SCOPED_TRACE(twain ? "TWAIN" : "WIA");
    ResetDeviceOptions();
    Select(twain);
    engine->ColorMode = 1;
    engine->XDpi = engine->YDpi = 100;
    engine->Feeder = true;
    engine->PaperSize = 1;
    // Slow enough that the stop lands inside the first page.
    SaneContext::SetExtraOption("test:0", "read-delay", "yes");
    SaneContext::SetExtraOption("test:0", "read-delay-duration", "20000");
    // Forgets the options of earlier scans. Without this the wait below would be satisfied at once
    // by the round before, and the stop could come before the device has started.
    SaneContext::RecordAppliedOptions("test:0", {});
    const int before = finished;
    engine->Scan();
    // Acquire clears the flag: stop once the device has started.
    ASSERT_TRUE(QTest::qWaitFor([] { return !SaneContext::LastAppliedOptions("test:0").isEmpty(); }, 20000));
    engine->StopScan();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished > before || !errors.isEmpty(); }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !engine->ScanThread->Running(); }, 10000));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(",").toStdString();
    EXPECT_EQ(viewer.GetCount(), 0);
  }
}

TEST_F(ScanEngineSane, DestroyingTheEngineDuringARunReturns) {
  Select(true);
  engine->ColorMode = 1;
  engine->XDpi = engine->YDpi = 100;
  engine->Feeder = true;
  SaneContext::SetExtraOption("test:0", "read-delay", "yes");
  SaneContext::SetExtraOption("test:0", "read-delay-duration", "5000");
  engine->Scan();
  ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.GetCount() >= 1; }, 60000));
  engine.reset();
  const int count = viewer.GetCount();
  // Pumps events for a while after the engine is gone: a page still queued for the GUI thread
  // would now reach the strip and change the count.
  QTest::qWait(300);
  EXPECT_EQ(viewer.GetCount(), count);
  // The feeder gives ten pages, so a smaller count shows that the engine was destroyed in the
  // middle of the run and not after it.
  EXPECT_LT(count, 10);
}

}  // namespace
