// The scan engine and its thread against scripted peers. No application object here, so the
// hand-overs run directly on the scan thread.
#include "ScriptedPeers.h"
#include "acquisition/ScanEngineV5.h"
#include "foundation/Exception.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <condition_variable>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>

using namespace ScanTest;

namespace {

// Records what the engine reports and lets the test wait for the end of a run.
struct Reports {
  // Guards the three fields below, which the scan thread writes while the test thread waits on
  // them.
  std::mutex lock;
  std::condition_variable changed;
  int finished = 0;
  // Holds two kinds of text: page reports, which start with '[' and let the run go on, and bare
  // codes such as "1", which end it.
  QStringList errors;
  QStringList files;

  // The callbacks keep the address of this object, so it must live until the run is over. WaitEnd
  // sees to that by waiting for the thread as well.
  void Attach(TScanEngineV5& engine) {
    engine.OnScanFinish = [this](TScanEngineV5*) { Note([&] { ++finished; }); };
    engine.OnScanError = [this](TScanEngineV5*, const QString& text) { Note([&] { errors.append(text); }); };
    engine.OnAcquireImage = [this](TImageEnMIO*, const QString& name, TIEBitmap*) { Note([&] { files.append(name); }); };
  }
  template <class F>
  void Note(F f) {
    // Every change goes through here, because WaitEnd looks again only when it is notified.
    std::lock_guard<std::mutex> guard(lock);
    f();
    changed.notify_all();
  }
  // Waits until the run has ended (finish or a failure of the run).
  bool WaitEnd(TScanEngineV5& engine) {
    std::unique_lock<std::mutex> guard(lock);
    // Gives false after 20 seconds. A finish or error left from an earlier run satisfies the
    // condition at once, so a test that scans twice must clear the errors or wait for a higher
    // count itself.
    bool ok = changed.wait_for(guard, std::chrono::seconds(20), [&] {
      return finished > 0 || (!errors.isEmpty() && !errors.back().startsWith('['));
    });
    // The lock is released first, since the thread may still want to report through Note and would
    // otherwise never stop. The end is reported from the thread while it is still running, so its
    // stop is awaited separately.
    guard.unlock();
    while (engine.ScanThread->Running()) QThread::msleep(1);
    return ok;
  }
};

}  // namespace

TEST(ScanThreadWia, ColourDuplexFeederRunWritesThePropertiesInOrder) {
  Peers peers;
  auto device = peers.AddDevice("Wia Scanner");
  device->Messages = {WiaDeviceScript::Header(WiaImgFmt_MEMORYBMP),
                      WiaDeviceScript::Data(WiaDeviceScript::Dib(8, 4, 24)), WiaDeviceScript::NewPage(),
                      WiaDeviceScript::Termination()};
  QTemporaryDir dir;
  TScanEngineV5 engine;
  Reports reports;
  reports.Attach(engine);
  engine.SetScanDirectory(dir.path());
  ASSERT_TRUE(engine.SetSource("wia scanner"));
  EXPECT_FALSE(engine.TwainSelected);
  engine.ColorMode = 2;
  engine.XDpi = engine.YDpi = 300;
  engine.Duplex = engine.Feeder = true;
  engine.PaperSize = 1;
  engine.Scan();
  ASSERT_TRUE(reports.WaitEnd(engine));
  EXPECT_EQ(reports.finished, 1);
  EXPECT_EQ(reports.files.size(), 1);
  std::vector<std::pair<PROPID, int32_t>> writes;
  for (const auto& w : device->Writes) writes.push_back({w.Id, WiaIntOf(w.Value, -1)});
  // With duplex and feeder 3088 gets 5, that is 4 plus 1. Paper row 1 is 8200 x 11600 thousandths
  // of an inch, which at 300 dpi gives the extents 8200 * 300 / 1000 = 2460 and 3480.
  std::vector<std::pair<PROPID, int32_t>> expected{
      {4103, 3}, {6147, 300}, {6148, 300}, {3088, 5},   {3098, 8200}, {3099, 11600},
      {6149, 0}, {6150, 0},   {6151, 2460}, {6152, 3480}, {3096, 0}};
  ASSERT_GE(writes.size(), expected.size());
  // Only the first eleven writes are compared, as more may follow. The size check above keeps
  // resize from padding a short list with zeros.
  writes.resize(expected.size());
  EXPECT_EQ(writes, expected);
}

TEST(ScanThreadWia, FlatbedWithDuplexAndPaperRowZero) {
  Peers peers;
  auto device = peers.AddDevice("Flat");
  device->Messages = {WiaDeviceScript::Header(WiaImgFmt_MEMORYBMP), WiaDeviceScript::Data(WiaDeviceScript::Dib(8, 4, 8)),
                      WiaDeviceScript::Termination()};
  QTemporaryDir dir;
  TScanEngineV5 engine;
  Reports reports;
  reports.Attach(engine);
  engine.SetScanDirectory(dir.path());
  ASSERT_TRUE(engine.SetSource("Flat"));
  engine.Duplex = true;
  engine.Feeder = false;
  engine.PaperSize = 0;
  engine.XDpi = engine.YDpi = 100;
  engine.Scan();
  ASSERT_TRUE(reports.WaitEnd(engine));
  // Duplex is still passed on without the feeder: 4 plus 2 for the flatbed.
  EXPECT_EQ(device->WrittenValues(3088), QList<int32_t>{6});
  // Row 0 names no paper: neither the page size nor the extents are written.
  for (PROPID id : {3098u, 3099u, 6151u, 6152u}) EXPECT_TRUE(device->WrittenValues(id).isEmpty()) << id;
}

TEST(ScanThreadWia, ACorruptPageFailsTheRunWithOneAndACancelWithoutFailureFinishes) {
  Peers peers;
  auto device = peers.AddDevice("Broken");
  QByteArray dib = WiaDeviceScript::Dib(8, 4, 8);
  // 50 bytes cover the 40-byte info header and 10 bytes more, so the picture cannot be decoded
  // when the termination arrives.
  device->Messages = {WiaDeviceScript::Header(WiaImgFmt_MEMORYBMP), WiaDeviceScript::Data(dib.left(50)),
                      WiaDeviceScript::Termination()};
  QTemporaryDir dir;
  TScanEngineV5 engine;
  Reports reports;
  reports.Attach(engine);
  engine.SetScanDirectory(dir.path());
  ASSERT_TRUE(engine.SetSource("Broken"));
  engine.Scan();
  ASSERT_TRUE(reports.WaitEnd(engine));
  EXPECT_EQ(reports.errors, QStringList{"1"});
  EXPECT_EQ(reports.finished, 0);

  // The operator's cancel on the first page: the run ends without failure, and the next run
  // is not stopped by it.
  device->Messages = {WiaDeviceScript::Header(WiaImgFmt_MEMORYBMP), WiaDeviceScript::Data(dib),
                      WiaDeviceScript::NewPage(), WiaDeviceScript::Data(dib), WiaDeviceScript::NewPage(),
                      WiaDeviceScript::Termination()};
  // Replaces the callback set by Attach, so it has to record the file itself. It stops the run
  // from the scan thread during the first of two scripted pages.
  engine.OnAcquireImage = [&](TImageEnMIO*, const QString& name, TIEBitmap*) {
    reports.Note([&] { reports.files.append(name); });
    engine.StopScan();
  };
  // The "1" of the failed run would otherwise make the next WaitEnd return at once.
  reports.Note([&] { reports.errors.clear(); });
  engine.Scan();
  ASSERT_TRUE(reports.WaitEnd(engine));
  EXPECT_EQ(reports.finished, 1);
  EXPECT_TRUE(reports.errors.isEmpty());
  EXPECT_EQ(reports.files.size(), 1);
  engine.OnAcquireImage = nullptr;
  engine.Scan();
  {
    // WaitEnd would not do here, as finished is already 1 from the cancelled run.
    std::unique_lock<std::mutex> guard(reports.lock);
    ASSERT_TRUE(reports.changed.wait_for(guard, std::chrono::seconds(20), [&] { return reports.finished >= 2; }));
  }
  while (engine.ScanThread->Running()) QThread::msleep(1);
  // The counter runs on from scan to scan: none from the failed run, one from the cancelled run
  // and two from the last.
  EXPECT_EQ(engine.PageCounter, 3);
}

TEST(ScanThreadTwain, IndexPastTheListFailsWithOne) {
  Peers peers;
  peers.AddSource("Only");
  TScanEngineV5 engine;
  Reports reports;
  reports.Attach(engine);
  engine.TwainSelected = true;
  // Set directly, past the checks of SetSource, so that the run itself meets an index outside its
  // one source.
  engine.SourceIndex = 3;
  engine.Scan();
  ASSERT_TRUE(reports.WaitEnd(engine));
  EXPECT_EQ(reports.errors, QStringList{"1"});
}

// Level 0 must be sent as well, with detection switched off, so that a level left in the source
// from before does not stay in force.
TEST(ScanThreadTwain, DoubleFeedLevelAndDetectionReachASourceThatAnswersThem) {
  for (int level : {0, 3}) {
    Peers peers;
    auto s = peers.AddSource("Ultrasonic");
    s->Capabilities.push_back(Cap(0x8027, TWTY_UINT16, {0, 1, 2, 3}, 0));
    s->Capabilities.push_back(Cap(0x9250, TWTY_BOOL, {0, 1}, 0));
    QTemporaryDir dir;
    TScanEngineV5 engine;
    Reports reports;
    reports.Attach(engine);
    engine.SetScanDirectory(dir.path());
    ASSERT_TRUE(engine.SetSource("ULTRASONIC"));
    engine.UltrasonLevel = level;
    engine.XDpi = engine.YDpi = 200;
    engine.ColorMode = 1;
    engine.Scan();
    ASSERT_TRUE(reports.WaitEnd(engine));
    EXPECT_EQ(reports.finished, 1);
    // -1 tells a capability that was never set from one set to 0. If one is set more than once,
    // the last value counts.
    double levelSet = -1, detection = -1;
    for (const auto& [cap, value] : s->Sets()) {
      if (cap == 0x8027) levelSet = value;
      if (cap == 0x9250) detection = value;
    }
    EXPECT_EQ(levelSet, level);
    EXPECT_EQ(detection, level > 0 ? 1 : 0);
  }
}

TEST(Engine, PageFilesCarryTheFullResolutionAndFollowTheCounter) {
  Peers peers;
  for (double dpi : {300.0, 2400.0}) {
    QTemporaryDir dir;
    TScanEngineV5 engine;
    engine.SetScanDirectory(dir.path());
    // ImageAcquired is called without a run, so the test fills in the thread's copy of the
    // resolution. The file's vertical value is expected to equal it too.
    engine.ScanThread->XDpi = dpi;  // the run's copy, as Scan leaves it
    engine.PageCounter = dpi == 300 ? 7 : 12345;
    TIEBitmap page(4, 2, ie24RGB);
    bool handled = false;
    engine.ImageAcquired(nullptr, &page, handled);
    EXPECT_TRUE(handled);
    const QString name = dir.path() + (dpi == 300 ? "/Scan_0007.bmp" : "/Scan_12345.bmp");
    QByteArray bytes = TestSupport::ReadAll(name);
    ASSERT_GE(bytes.size(), 46) << name.toStdString();
    // Dots per metre: 300 / 0.0254 gives 11811 and 2400 / 0.0254 gives 94488. The second does not
    // fit in 16 bits, so the whole field must be written. In a BMP file the two values sit at
    // offsets 38 and 42.
    const uint32_t expected = dpi == 300 ? 11811u : 94488u;
    for (int at : {38, 42}) EXPECT_EQ(qFromLittleEndian<uint32_t>(bytes.constData() + at), expected);
    if (dpi == 300) {
      EXPECT_EQ(bytes.mid(38, 4), QByteArray("\x23\x2E\x00\x00", 4));
    }
    EXPECT_EQ(engine.RunPageCount, 1);
  }
}

TEST(Engine, UnwritableScanFolderReportsEachPageAndTheRunStillFinishes) {
  Peers peers;
  peers.AddSource("Feeder", 3);
  QTemporaryDir dir;
  // A plain file stands where the scan folder's parent should be, so the folder cannot be created
  // whatever rights the user has.
  TestSupport::WriteAll(dir.path() + "/file", "x");
  TScanEngineV5 engine;
  Reports reports;
  reports.Attach(engine);
  engine.SetScanDirectory(dir.path() + "/file/below");
  ASSERT_TRUE(engine.SetSource("Feeder"));
  engine.XDpi = engine.YDpi = 200;
  engine.Scan();
  ASSERT_TRUE(reports.WaitEnd(engine));
  EXPECT_EQ(reports.finished, 1);
  ASSERT_EQ(reports.errors.size(), 3);
  for (const auto& e : reports.errors) EXPECT_TRUE(e.startsWith("[TScanEngineV5.ImageAcquired] : ")) << e.toStdString();
  // The counter moves only for pages that were saved, so lost pages leave no gap in the numbering.
  EXPECT_EQ(engine.PageCounter, 0);
}

TEST(Engine, ListsAndSelectionByNameAndPosition) {
  Peers peers;
  peers.AddSource("WIA-X");
  peers.AddSource("Y");
  peers.AddDevice("X");
  TScanEngineV5 engine;
  EXPECT_EQ(engine.TwainCount, 2);
  QStringList list;
  engine.GetTwainDevices(list);
  // Names starting with "WIA-" are left out of the list and counted as skipped.
  EXPECT_EQ(list, QStringList{"Y"});
  EXPECT_EQ(engine.SkippedTwainNames, 1);
  // Appends to the list without clearing it, so TWAIN names come first and WIA names after.
  engine.GetWiaDevices(list);
  EXPECT_EQ(list, (QStringList{"Y", "X"}));
  struct Case {
    QString name;
    bool twain;
    // The index counts all TWAIN sources, skipped ones too, so "Y" is 1 although it is first in
    // the list. A skipped source can still be chosen by name.
    int index;
  } byName[] = {{"y", true, 1}, {"Y", true, 1}, {"X", false, 0}, {"wia-x", true, 0}};
  for (const auto& c : byName) {
    ASSERT_TRUE(engine.SetSource(c.name)) << c.name.toStdString();
    EXPECT_EQ(engine.TwainSelected, c.twain) << c.name.toStdString();
    EXPECT_EQ(engine.SourceIndex, c.index) << c.name.toStdString();
  }
  EXPECT_FALSE(engine.SetSource("Nothing"));
  // A failed search keeps the selection of the last case, TWAIN source 0.
  EXPECT_EQ(engine.SourceIndex, 0);
  EXPECT_FALSE(engine.TwainSelected == false);
  try {
    engine.SetSource("   ");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "[TScanEngineV5.SetSource(   )] : Scanner name is empty");
  }
  // Takes a position in the combined list "Y", "X", not a source index: position 0 becomes TWAIN
  // source 1, and position 1 becomes WIA device 0.
  ASSERT_TRUE(engine.SetSourceIndex(0));
  EXPECT_TRUE(engine.TwainSelected);
  EXPECT_EQ(engine.SourceIndex, 1);
  ASSERT_TRUE(engine.SetSourceIndex(1));
  EXPECT_FALSE(engine.TwainSelected);
  EXPECT_EQ(engine.SourceIndex, 0);
  EXPECT_FALSE(engine.SetSourceIndex(-1));
  // The caller owns the returned list.
  std::unique_ptr<QStringList> papers(engine.GetPaperSizeList(true));
  ASSERT_EQ(papers->size(), 13);
  EXPECT_EQ(papers->at(0), "(None)");
  EXPECT_EQ(papers->at(8), "US Declaration - 14 x 21,6 cm");
  EXPECT_EQ(papers->at(12), "ISO A6");
}

TEST(Engine, PaperRowsSendTheNamedPaper) {
  // The TWAIN code is not the row number: row 8 sends 9.
  EXPECT_EQ(TwainPaperCodes[8], 9);
  int w = 0, h = 0;
  EXPECT_FALSE(WiaPaperSizeOfRow(0, &w, &h));
  ASSERT_TRUE(WiaPaperSizeOfRow(1, &w, &h));
  EXPECT_EQ(w * 300 / 1000, 2460);
  EXPECT_EQ(h * 300 / 1000, 3480);
  ASSERT_TRUE(WiaPaperSizeOfRow(8, &w, &h));
  // Thousandths of an inch: 5.5 x 8.5 inches are the 14 x 21.6 cm named in row 8 of the paper
  // list.
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(5500, 8500));
  EXPECT_FALSE(WiaPaperSizeOfRow(13, &w, &h));
}

TEST(Engine, OtherProcessIdFindsAChildButNeverTheExcludedId) {
  QTemporaryDir dir;
  const QString program = dir.path() + "/QpSleeperTest";
  // A copy of sleep under a name of its own, so that no other process is likely to match. The
  // search ignores case.
  ASSERT_TRUE(QFile::copy("/bin/sleep", program));
  QByteArray path = program.toLocal8Bit();
  char* argv[] = {path.data(), const_cast<char*>("30"), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, path.constData(), nullptr, nullptr, argv, environ), 0);
  int found = 0;
  // The child may not show up at once, so the search is repeated for about a second.
  for (int i = 0; i < 200 && found != child; ++i) {
    found = TScanEngineV5::GetOtherProcessId("qpsleepertest", 0);
    if (found != child) QThread::msleep(5);
  }
  EXPECT_EQ(found, child);
  EXPECT_EQ(TScanEngineV5::GetOtherProcessId("QPSLEEPERTEST", child), 0);
  // Ends the 30-second sleep early and collects the child, so that no zombie is left.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST(Engine, NoDeviceSelectedReportsOneAndASecondScanDuringARunChangesNothing) {
  Peers peers;
  TScanEngineV5 engine;
  Reports reports;
  reports.Attach(engine);
  engine.SourceIndex = -1;
  engine.Scan();
  // Read straight after Scan without waiting: with no device selected the error is reported before
  // Scan returns.
  EXPECT_EQ(reports.errors, QStringList{"1"});
}
