#pragma once
// A strip with real page workers in a scratch program layout: bin/ (the program folder),
// Common/ (the decoder library the workers load), scan/ (page files), logs/ and tmp/.
#include "acquisition/ASyncThread.h"
#include "acquisition/ThumbsViewer.h"
#include "foundation/HVKLog.h"
#include "foundation/Headers.h"
#include "foundation/Synchronize.h"
#include "platform/imaging/BmpCodec.h"
#include "platform/imaging/JpegCodec.h"
#include "platform/paths/Paths.h"
#include "tests/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>

// The DataMatrix pages made by tools/make-dm-fixtures.
inline QString DmPages() {
  const QString dir = TestSupport::BuildDir() + "/tests/dm-pages";
  if (QDir(dir).entryList({".made-by-*"}, QDir::Hidden | QDir::Files).isEmpty())
    TestSupport::Run(TestSupport::SourceDir() + "/tools/make-dm-fixtures", {dir}, nullptr, 600000);
  return dir + "/";
}

// Counts how often each tile's picture was set (AddImage sets it once).
class CountingView : public TThumbsView {
public:
  void PictureChanged(TThumb& thumb) override { ++pictures[thumb.Id]; }
  std::map<qint32, int> pictures;
};

class PageWorkersFixture : public ::testing::Test {
protected:
  PageWorkersFixture() {
    QDir().mkpath(Path("bin"));
    QDir().mkpath(Path("Common"));
    QDir().mkpath(Path("scan"));
    QDir().mkpath(Path("tmp"));
    Paths::SetProgramFolderForTests(Path("bin"));
    savedTmp_ = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(Path("tmp")));
    qputenv("QP_DMDECODE_SCRIPT", QFile::encodeName(Path("script.txt")));
    qputenv("QP_DMDECODE_CALLS", QFile::encodeName(Path("calls.txt")));
    InitializeLogs(Path("logs"));
    savedStartMode_ = StartMode;
    StartMode = 2;
    strip = std::make_unique<TThumbsViewer>();
    strip->SetView(&view);
    strip->Resize(1020, 600);
    strip->ScanFolder = Path("scan/");
    strip->WorkerFactory = [] { return std::make_unique<TASyncThread>(); };
    QObject::connect(strip.get(), &TThumbsViewer::OnDrawFinished, [this](TThumbWorker*) {
      ++finished;
      allDrawnAtFinish = !strip->HasPendingThumbs();
    });
  }
  ~PageWorkersFixture() override {
    strip.reset();
    Paths::SetProgramFolderForTests(QString());
    qputenv("TMPDIR", savedTmp_);
    qunsetenv("QP_DMDECODE_SCRIPT");
    qunsetenv("QP_DMDECODE_CALLS");
    StartMode = savedStartMode_;
  }

  QString Path(const QString& name) const { return dir_.path() + "/" + name; }

  // Common/libPtDMDecode.so: the real library, a scripted one, or none.
  void UseLibrary(const QString& fileName) {
    QFile::remove(Path("Common/libPtDMDecode.so"));
    if (!fileName.isEmpty()) QFile::link(fileName, Path("Common/libPtDMDecode.so"));
  }
  void UseRealLibrary() { UseLibrary(TestSupport::BuildDir() + "/Common/libPtDMDecode.so"); }
  void UseScriptedLibrary(const QByteArray& script) {
    UseLibrary(TestSupport::BuildDir() + "/tests/dmdecode-libs/libPtDMDecodeScripted.so");
    TestSupport::WriteAll(Path("script.txt"), script);
  }
  QStringList LibraryCalls() const {
    return QString::fromUtf8(TestSupport::ReadAll(Path("calls.txt"))).split('\n', Qt::SkipEmptyParts);
  }

  // A page file in the scan folder: white with a black block, in the given format.
  QString MakePage(const QString& name, TIEPixelFormat format, int width = 240, int height = 320,
                   int dpi = 300, bool blank = false) {
    TIEBitmap bitmap(width, height, format);
    TIOParamsVals params;
    params.DpiX = params.DpiY = dpi;
    params.XResolution = params.YResolution = dpi;
    if (format == ie24RGB) {
      bitmap.FillRGB(CreateRGB(250, 250, 245));
      for (int y = height / 4; y < height / 2 && !blank; ++y)
        for (int x = width / 4; x < width / 2; ++x) bitmap.SetRGB(x, y, CreateRGB(200, 30, 40));
    } else {
      bitmap.Fill(255);
      for (int y = height / 4; y < height / 2 && !blank; ++y)
        for (int x = width / 4; x < width / 2; ++x) {
          if (format == ie1g)
            bitmap.SetBit(x, y, false);
          else
            bitmap.Scanline(y)[x] = 0;
        }
    }
    const QString path = Path("scan/" + name);
    if (name.endsWith(".jpg"))
      SaveJpegFile(path, bitmap, params);
    else
      SaveBmpFile(path, bitmap, params);
    return path;
  }

  // Every line of the day's log and error files.
  QString Logs() const {
    QString all;
    for (const QString& f : QDir(Path("logs")).entryList({"*.log", "*.err"}, QDir::Files))
      all += QString::fromUtf8(TestSupport::ReadAll(Path("logs/" + f)));
    return all;
  }

  // Runs the event loop until done() or a minute has passed; false on the time-out.
  static bool Pump(const std::function<bool()>& done) {
    QDeadlineTimer deadline(60000);
    while (!done()) {
      if (deadline.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      QThread::msleep(1);
    }
    return true;
  }
  // Until every page is drawn and the strip reported it.
  bool PumpUntilDrawn(int finishedAtLeast = 1) {
    return Pump([&] { return !strip->HasPendingThumbs() && finished >= finishedAtLeast; });
  }
  // Until the strip reported the end of the workers' passes (pages may stay undrawn).
  bool PumpUntilFinished(int finishedAtLeast = 1) { return Pump([&] { return finished >= finishedAtLeast; }); }

  int argc_ = 1;
  char name_[8] = "test";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_{argc_, argv_};
  QTemporaryDir dir_;
  QByteArray savedTmp_;
  quint8 savedStartMode_ = 0;
  CountingView view;
  int finished = 0;
  bool allDrawnAtFinish = false;
  std::unique_ptr<TThumbsViewer> strip;
};
