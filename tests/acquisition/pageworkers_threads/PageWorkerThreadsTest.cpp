// Several page workers at once: every page drawn once at its place, the finished report
// only when nothing waits, and workers replaced or destroyed while they wait for the GUI
// thread without a deadlock or a lost page.
#include "tests/acquisition/pageworkers/PageWorkersFixture.h"

#include <QFileInfo>
#include <QtEndian>

#include <gmock/gmock.h>

#include <thread>

namespace {

class PageWorkerThreads : public PageWorkersFixture {
protected:
  PageWorkerThreads() {
    QObject::connect(strip.get(), &TThumbsViewer::OnDrawFinished, [this](TThumbWorker*) {
      if (strip->HasPendingThumbs()) ++finishedWithPending;
    });
  }
  void AddPages(int first, int count) {
    for (int i = first; i < first + count; ++i)
      strip->AddImage(MakePage(QStringLiteral("Scan_%1.bmp").arg(i, 4, 10, QChar('0')), ie1g, 120, 160), 300, true, true);
  }
  // Waits (without running hand-overs) until a worker waits for the GUI thread.
  bool WaitForHandOver() {
    for (int tries = 0; tries < 2000; ++tries) {
      for (int j = 0; j < strip->WorkerCount(); ++j)
        if (strip->Worker(j)->Channel->HasPending()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Every page drawn exactly once, at its place, as a TIFF page with no bitmap left.
  void ExpectEveryPageDrawnOnce() {
    for (int i = 0; i < strip->GetCount(); ++i) {
      TThumb& t = *strip->GetThumb(i);
      SCOPED_TRACE(t.FileName.toStdString());
      EXPECT_TRUE(t.Drawn);
      EXPECT_EQ(view.pictures[t.Id], 2);
      EXPECT_EQ(t.PanelLeft, strip->LayoutLeft(i));
      EXPECT_EQ(t.PanelTop, strip->LayoutTop(i));
      EXPECT_TRUE(t.FileName.endsWith(".tif"));
      EXPECT_TRUE(QFileInfo(t.FileName).isFile());
    }
    const QStringList left = QDir(Path("scan")).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left.filter(".bmp").size(), 0) << left.join(' ').toStdString();
    EXPECT_EQ(left.size(), strip->GetCount()) << left.join(' ').toStdString();
  }

  int finishedWithPending = 0;
};

}  // namespace

TEST_F(PageWorkerThreads, ThreeWorkersDrawThirtyPagesOnce) {
  strip->InitDrawThreadscount(3);
  AddPages(1, 30);
  ASSERT_TRUE(PumpUntilDrawn());
  ExpectEveryPageDrawnOnce();
  EXPECT_EQ(finishedWithPending, 0);
  EXPECT_TRUE(allDrawnAtFinish);
}

TEST_F(PageWorkerThreads, NewWorkerCountWhileWorkersWaitForTheGuiThread) {
  strip->InitDrawThreadscount(2);
  AddPages(1, 12);
  ASSERT_TRUE(WaitForHandOver());
  // Ends the waiting workers (running their hand-overs) and deals the rest anew.
  strip->InitDrawThreadscount(3);
  EXPECT_EQ(finished, 0);  // workers ended by the stop request report nothing
  ASSERT_TRUE(PumpUntilDrawn());
  ExpectEveryPageDrawnOnce();
  EXPECT_EQ(finishedWithPending, 0);
}

TEST_F(PageWorkerThreads, DestroyWhileWorkersWaitForTheGuiThread) {
  strip->InitDrawThreadscount(3);
  AddPages(1, 12);
  ASSERT_TRUE(WaitForHandOver());
  strip.reset();
  // Each page is whole: its bitmap or its finished TIFF page, never both, nothing else.
  const QStringList left = QDir(Path("scan")).entryList(QDir::Files | QDir::Hidden);
  EXPECT_EQ(left.size(), 12) << left.join(' ').toStdString();
  for (const QString& name : left) {
    EXPECT_TRUE(name.endsWith(".bmp") || name.endsWith(".tif")) << name.toStdString();
    // A finished little-endian TIFF with its directory after the strips. (No peer tool
    // here: a child process started under ThreadSanitizer upsets its later reports.)
    if (name.endsWith(".tif")) {
      const QByteArray tiff = TestSupport::ReadAll(Path("scan/" + name));
      ASSERT_GE(tiff.size(), 8) << name.toStdString();
      EXPECT_TRUE(tiff.startsWith(QByteArray("II*\0", 4))) << name.toStdString();
      const quint32 directory = qFromLittleEndian<quint32>(tiff.constData() + 4);
      EXPECT_GT(directory, 8u) << name.toStdString();
      EXPECT_LT(directory, quint32(tiff.size())) << name.toStdString();
    }
  }
}

TEST_F(PageWorkerThreads, PagesAddedWhileTheFinishIsReportedAreDrawn) {
  strip->InitDrawThreadscount(2);
  bool added = false;
  QObject::connect(strip.get(), &TThumbsViewer::OnDrawFinished, [&](TThumbWorker*) {
    if (added) return;
    added = true;
    AddPages(11, 5);
  });
  AddPages(1, 4);
  ASSERT_TRUE(PumpUntilDrawn(2));
  EXPECT_EQ(strip->GetCount(), 9);
  ExpectEveryPageDrawnOnce();
  EXPECT_EQ(finishedWithPending, 0);
}

TEST_F(PageWorkerThreads, SeveralWorkersDecodeAtOnce) {
  UseRealLibrary();
  strip->BarcodeMode = 3;
  strip->SplitMode = 2;
  strip->InitDrawThreadscount(3);
  const struct {
    const char* fixture;
    const char* barcode;
    bool keep;
    quint8 kind;
  } pages[] = {{"removesep.bmp", "SEP1", false, 1}, {"keepsep.bmp", "SEP1", true, 1},
               {"attach.bmp", "PJ7", true, 2}, {"plainsep.bmp", "", true, 0}};
  int n = 0;
  for (const auto& p : pages) {
    const QString page = Path(QStringLiteral("scan/Scan_%1.bmp").arg(++n, 4, 10, QChar('0')));
    ASSERT_TRUE(QFile::copy(DmPages() + p.fixture, page));
    strip->AddImage(page, 300, true, true);
  }
  ASSERT_TRUE(PumpUntilDrawn());
  n = 0;
  for (const auto& p : pages) {
    TThumb& t = *strip->GetThumb(n++);
    SCOPED_TRACE(p.fixture);
    EXPECT_EQ(t.Barcode, p.barcode);
    EXPECT_EQ(t.KeepPage, p.keep);
    EXPECT_EQ(t.PageKind, p.kind);
  }
  EXPECT_FALSE(strip->HasBarcodeError());
}
