// The strip's half of the page workers, with a stand-in worker thread: dealing, the
// re-deal when the worker count changes, ending workers that wait in a hand-over, and
// the finished notification.
#include "acquisition/ThumbsViewer.h"
#include "foundation/Synchronize.h"

#include <QCoreApplication>
#include <condition_variable>
#include <gtest/gtest.h>
#include <thread>

namespace {
// Shared by all stand-in workers of a test: how many pages they may still draw.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  int allowance = 0;
  void Allow(int pages) {
    {
      std::lock_guard<std::mutex> guard(lock);
      allowance += pages;
    }
    changed.notify_all();
  }
};

// Draws each undrawn page of its list through the strip's hand-over, once the gate
// allows it; stops between pages.
class StandInWorker : public TThumbWorker {
public:
  explicit StandInWorker(Gate& gate) : gate_(gate) {}
  ~StandInWorker() override {
    RequestStop();
    if (thread_.joinable()) thread_.join();
  }
  void Start() override { thread_ = std::thread([this] { Body(); }); }
  void RunSignal() override {
    {
      std::lock_guard<std::mutex> guard(gate_.lock);
      signal_ = true;
    }
    gate_.changed.notify_all();
  }
  void RequestStop() override {
    {
      std::lock_guard<std::mutex> guard(gate_.lock);
      stop_ = true;
    }
    gate_.changed.notify_all();
  }
  bool HasEnded() const override { return ended_; }
  void Join() override {
    if (thread_.joinable()) thread_.join();
  }
  std::atomic<int> drawn{0};

private:
  void Body() {
    SyncChannel::SetCurrent(Channel);
    for (;;) {
      {
        std::unique_lock<std::mutex> guard(gate_.lock);
        gate_.changed.wait(guard, [&] { return signal_ || stop_; });
        if (stop_) break;
        signal_ = false;
      }
      Done = false;
      bool stopped = false;
      for (int i = 0; i < PageList->Count(); ++i) {
        TWorkerPage page = PageList->At(i);
        if (!page.Thumb || page.Thumb->Drawn) continue;
        {
          std::unique_lock<std::mutex> guard(gate_.lock);
          gate_.changed.wait(guard, [&] { return gate_.allowance > 0 || stop_; });
          if (stop_) {
            stopped = true;
            break;
          }
          --gate_.allowance;
        }
        TIEBitmap thumbnail(6, 8, ie24RGB);
        Synchronize([&] { Viewer->LoadPictureEx(*page.Thumb, thumbnail, false, false); });
        page.Thumb->Drawn = true;
        ++drawn;
      }
      Done = true;
      if (stopped) break;
      Synchronize([&] {
        if (OnFinished) OnFinished(this);
      });
    }
    ended_ = true;
  }

  Gate& gate_;
  bool signal_ = false, stop_ = false;
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

class StripWorkers : public ::testing::Test {
protected:
  StripWorkers() {
    strip.WorkerFactory = [this] { return std::make_unique<StandInWorker>(gate); };
    strip.Resize(1020, 600);
    QObject::connect(&strip, &TThumbsViewer::OnDrawFinished, [this](TThumbWorker*) { ++finished; });
  }
  void Add(int pages) {
    for (int i = 0; i < pages; ++i) strip.AddImage(QStringLiteral("/tmp/p%1.bmp").arg(i), 200, i == 0, true);
  }
  std::vector<qint32> ListIds(int j) {
    std::vector<qint32> ids;
    auto list = strip.WorkerList(j);
    std::lock_guard<std::mutex> guard(list->Lock);
    for (auto& p : list->Pages) ids.push_back(p.Thumb->Id);
    return ids;
  }
  void PumpUntilDrawn() {
    PumpEventsUntil([&] { return !strip.HasPendingThumbs() && finished > 0; });
  }

  int argc = 1;
  char name[8] = "test";
  char* argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
  Gate gate;
  int finished = 0;
  TThumbsViewer strip;  // last: its workers go before the gate
};
}  // namespace

TEST_F(StripWorkers, PagesAreDealtRoundRobinAndDrawn) {
  strip.InitDrawThreadscount(3);
  gate.Allow(100);
  Add(7);
  EXPECT_EQ(ListIds(0), (std::vector<qint32>{0, 3, 6}));
  EXPECT_EQ(ListIds(1), (std::vector<qint32>{1, 4}));
  EXPECT_EQ(ListIds(2), (std::vector<qint32>{2, 5}));
  EXPECT_EQ(strip.WorkerList(0)->At(0).BlackAndWhite, true);
  EXPECT_EQ(strip.WorkerList(0)->At(1).Dpi, 200);
  PumpUntilDrawn();
  for (int i = 0; i < 7; ++i) {
    TThumb* t = strip.GetThumb(i);
    EXPECT_TRUE(t->PanelVisible);
    EXPECT_EQ(t->Picture.Width(), 6);
    EXPECT_EQ(t->PanelLeft, strip.LayoutLeft(i));
    EXPECT_EQ(t->PanelTop, strip.LayoutTop(i));
  }
  strip.DeleteImage(3);
  EXPECT_EQ(ListIds(0), (std::vector<qint32>{0, 6}));
}

TEST_F(StripWorkers, ChangingTheWorkerCountDealsUndrawnPagesAgain) {
  strip.InitDrawThreadscount(1);
  Add(5);
  // Nothing is drawn yet; two workers take the five pages from the first one.
  strip.InitDrawThreadscount(2);
  EXPECT_EQ(ListIds(0), (std::vector<qint32>{0, 2, 4}));
  EXPECT_EQ(ListIds(1), (std::vector<qint32>{1, 3}));
  EXPECT_TRUE(strip.WorkerList(0)->At(0).BlackAndWhite);  // travels with the page
  EXPECT_EQ(strip.WorkerList(1)->At(0).Dpi, 200);
  gate.Allow(100);
  PumpUntilDrawn();
  EXPECT_FALSE(strip.HasPendingThumbs());
  // The cursor goes on from where the deal ended.
  strip.AddImage("/tmp/next.bmp", 300, false, true);
  EXPECT_EQ(ListIds(1), (std::vector<qint32>{1, 3, 5}));
}

TEST_F(StripWorkers, EndingWorkersThatWaitInAHandOver) {
  strip.InitDrawThreadscount(1);
  Add(4);
  gate.Allow(1);
  // The worker draws page 0 and waits for the GUI thread, which does not pump.
  auto* worker = strip.Worker(0);
  while (!worker->Channel->HasPending()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  strip.InitDrawThreadscount(2);
  // The page it finished is shown and drawn; the rest went to the new workers.
  EXPECT_TRUE(strip.GetThumb(0)->Drawn);
  EXPECT_TRUE(strip.GetThumb(0)->PanelVisible);
  EXPECT_EQ(ListIds(0), (std::vector<qint32>{1, 3}));
  EXPECT_EQ(ListIds(1), (std::vector<qint32>{2}));
  gate.Allow(100);
  PumpUntilDrawn();
  EXPECT_GE(finished, 1);
}

TEST_F(StripWorkers, DestroyingTheStripWhileAWorkerWaits) {
  auto other = std::make_unique<TThumbsViewer>();
  other->WorkerFactory = strip.WorkerFactory;
  other->InitDrawThreadscount(2);
  other->AddImage("/tmp/a.bmp", 300, false, true);
  other->AddImage("/tmp/b.bmp", 300, false, true);
  gate.Allow(1);
  PumpEventsUntil([&] {
    return other->Worker(0)->Channel->HasPending() || other->Worker(1)->Channel->HasPending();
  });
  other.reset();  // returns: the waiting hand-over is run, the workers end
  SUCCEED();
}

TEST_F(StripWorkers, DrawFinishedOnlyOnceEveryWorkerIsDone) {
  strip.InitDrawThreadscount(2);  // no page yet: no pass runs
  auto* w0 = strip.Worker(0);
  auto* w1 = strip.Worker(1);
  w1->Done = false;
  strip.ThreadDrawFinished(w0);
  EXPECT_EQ(finished, 0);
  w1->Done = true;
  strip.ThreadDrawFinished(w0);
  EXPECT_EQ(finished, 1);
  Add(1);
  gate.Allow(100);
  PumpUntilDrawn();
  // Barcode errors of any worker.
  EXPECT_FALSE(strip.HasBarcodeError());
  w1->BarcodeError = true;
  EXPECT_TRUE(strip.HasBarcodeError());
  strip.SetBarcodeError(false);
  EXPECT_FALSE(strip.HasBarcodeError());
}

TEST_F(StripWorkers, AFinishedNotificationWhileEndingWaitsForTheNewWorkers) {
  std::vector<int> workersAtFinish;
  QObject::connect(&strip, &TThumbsViewer::OnDrawFinished,
                   [&](TThumbWorker*) { workersAtFinish.push_back(strip.WorkerCount()); });
  strip.InitDrawThreadscount(1);
  Add(1);
  gate.Allow(1);
  auto* worker = strip.Worker(0);
  // Run its page hand-over here, leaving its finished hand-over waiting.
  while (!strip.GetThumb(0)->Drawn) {
    worker->Channel->RunPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  while (!worker->Channel->HasPending()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  strip.InitDrawThreadscount(3);
  EXPECT_EQ(workersAtFinish, (std::vector<int>{3}));
  QCoreApplication::processEvents();  // the claimed queued calls do nothing
  EXPECT_EQ(workersAtFinish, (std::vector<int>{3}));
}
